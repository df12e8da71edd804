// FNV-1a 64, the digest of guest bytes throughout the port.
#pragma once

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

}  // namespace vantorelium
