// FNV-1a 64, the digest of guest bytes throughout the port.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vantorelium {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

inline uint64_t fnv1a64(const uint8_t* bytes, size_t count, uint64_t hash = kFnvOffsetBasis) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// The digests of four byte ranges, each as fnv1a64 gives it. The four chains do not wait on one
// another, so a batch costs little more than its longest range.
inline void fnv1a64_4(const uint8_t* const bytes[4], const size_t counts[4], uint64_t digests[4]) {
    const size_t common = std::min({counts[0], counts[1], counts[2], counts[3]});
    uint64_t h0 = kFnvOffsetBasis, h1 = kFnvOffsetBasis, h2 = kFnvOffsetBasis, h3 = kFnvOffsetBasis;
    for (size_t i = 0; i < common; ++i) {
        h0 = (h0 ^ bytes[0][i]) * kFnvPrime;
        h1 = (h1 ^ bytes[1][i]) * kFnvPrime;
        h2 = (h2 ^ bytes[2][i]) * kFnvPrime;
        h3 = (h3 ^ bytes[3][i]) * kFnvPrime;
    }
    digests[0] = fnv1a64(bytes[0] + common, counts[0] - common, h0);
    digests[1] = fnv1a64(bytes[1] + common, counts[1] - common, h1);
    digests[2] = fnv1a64(bytes[2] + common, counts[2] - common, h2);
    digests[3] = fnv1a64(bytes[3] + common, counts[3] - common, h3);
}

}  // namespace vantorelium
