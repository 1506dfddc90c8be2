// The fuzz targets' choices that a control byte of the input seeds: piece and block sizes,
// reading plans.
#pragma once

#include <cstdint>

namespace fuzz {

// Small deterministic generator for the choices that a control byte seeds.
class Prng {
public:
    explicit Prng(uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A number in [0, n); n > 0.
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t state_;
};

}  // namespace fuzz
