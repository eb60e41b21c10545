// Bit counting on 32-bit words.
#pragma once

#include <bit>
#include <cstdint>

inline int BitCountOnes(uint32_t word) { return std::popcount(word); }

// Zero bits below the lowest set bit; 0 for 0.
inline int BitCountTrailingZeros(uint32_t word) {
    return word ? std::countr_zero(word) : 0;
}
