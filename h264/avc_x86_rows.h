// Rows of 2, 4, 8 or 16 samples in the low lanes of a 128-bit register, for the SSE2 routines of
// the H.264 table: each load reads the row's bytes and no others. Private to each including
// file.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

inline __m128i AvcSse2Load4(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void AvcSse2Store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
}

inline __m128i AvcSse2Load2(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
}

inline void AvcSse2Store2(uint8_t* p, __m128i v) {
    const uint16_t w = uint16_t(_mm_cvtsi128_si32(v));
    memcpy(p, &w, 2);
}

// N bytes (2, 4, 8 or 16) in the low lanes.
template <int N>
inline __m128i AvcSse2LoadRow(const uint8_t* p) {
    if constexpr (N == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else if constexpr (N == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else if constexpr (N == 4)
        return AvcSse2Load4(p);
    else
        return AvcSse2Load2(p);
}

template <int N>
inline void AvcSse2StoreRow(uint8_t* p, __m128i v) {
    if constexpr (N == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else if constexpr (N == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else if constexpr (N == 4)
        AvcSse2Store4(p, v);
    else
        AvcSse2Store2(p, v);
}

}  // namespace
