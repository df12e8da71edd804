// Random floats for tests that compare two ways of computing the same matrices bit for bit: exact
// zeros of both signs and unit values turn up often, since that is where a changed order of terms
// or a dropped zero term shows.
#pragma once

#include <cstdint>
#include <random>

namespace dravix::testkit {

class FloatSource {
public:
    explicit FloatSource(uint32_t seed) : rng_(seed) {}

    float component(float range) {
        switch (std::uniform_int_distribution<int>(0, 7)(rng_)) {
            case 0: return 0.0f;
            case 1: return -0.0f;
            case 2: return 1.0f;
            case 3: return -1.0f;
            default: return std::uniform_real_distribution<float>(-range, range)(rng_);
        }
    }

protected:
    std::mt19937 rng_;
};

}  // namespace dravix::testkit
