// A model of the Wireless MMX intrinsics of GCC's <mmintrin.h> for the x86-64 build, written
// from the instruction definitions (saturation included), so that a routine source written
// with them compiles and runs natively and is judged on every input, also where qemu computes
// the instruction wrongly. Force-included (-include) into such a source, which then skips
// <mmintrin.h>. Only the intrinsics the routines use are modelled.
#pragma once

#include <cstdint>

#define NUVO_IWMMXT_MODEL 1

using __m64 = unsigned long long;

namespace iwmmxt_model {

inline unsigned Byte(__m64 v, int lane) { return unsigned(v >> (8 * lane)) & 0xff; }

// Applies op to each byte lane pair; op's result is taken modulo 256.
template <typename Op>
inline __m64 Bytes(__m64 a, __m64 b, Op op) {
    __m64 r = 0;
    for (int lane = 0; lane < 8; ++lane)
        r |= __m64(unsigned(op(Byte(a, lane), Byte(b, lane))) & 0xff) << (8 * lane);
    return r;
}

}  // namespace iwmmxt_model

// WALIGNR: bytes n..n + 7 of the pair (high:low), n the low three bits of the wCGR register.
static inline __m64 _mm_align_si64(__m64 low, __m64 high, int n) {
    const int bytes = n & 7;
    if (bytes == 0)
        return low;
    return (low >> (8 * bytes)) | (high << (64 - 8 * bytes));
}

// WAVG2BR: (a + b + 1) >> 1 per unsigned byte.
static inline __m64 _mm_avg_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return (x + y + 1) >> 1; });
}

// WAVG2B: (a + b) >> 1 per unsigned byte.
static inline __m64 _mm_avg2_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return (x + y) >> 1; });
}

// WADDB: byte sums modulo 256.
static inline __m64 _mm_add_pi8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x + y; });
}

// WADDBUS: unsigned byte sums saturated to 255.
static inline __m64 _mm_adds_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x + y > 255 ? 255u : x + y; });
}

// WSUBBUS: unsigned byte differences saturated to 0.
static inline __m64 _mm_subs_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x < y ? 0u : x - y; });
}

// WAND.
static inline __m64 _mm_and_si64(__m64 a, __m64 b) { return a & b; }

// WSRLD: a 64-bit logical right shift; 64 or more gives 0.
static inline __m64 _mm_srli_si64(__m64 a, int count) {
    return count < 0 || count > 63 ? 0 : a >> count;
}

// The byte in every lane.
static inline __m64 _mm_set1_pi8(char b) {
    return 0x0101010101010101ull * static_cast<unsigned char>(b);
}

// ---- Lanes, packs and products for the H.264 routine set.

namespace iwmmxt_model {

// Saturating events (a lane that an instruction clamped) since the last reset: tests judge the
// real instructions under an emulator only on inputs where this stays 0.
inline unsigned long SaturationEvents = 0;

inline int Half(__m64 v, int lane) { return int16_t(uint16_t(v >> (16 * lane))); }
inline int32_t Word(__m64 v, int lane) { return int32_t(uint32_t(v >> (32 * lane))); }
inline __m64 FromHalves(int h0, int h1, int h2, int h3) {
    return __m64(uint16_t(h0)) | __m64(uint16_t(h1)) << 16 | __m64(uint16_t(h2)) << 32 | __m64(uint16_t(h3)) << 48;
}
inline __m64 FromWords(int64_t w0, int64_t w1) {
    return __m64(uint32_t(w0)) | __m64(uint32_t(w1)) << 32;
}
inline int Clamp(int64_t v, int64_t low, int64_t high) {
    if (v < low || v > high) {
        SaturationEvents++;
        return int(v < low ? low : high);
    }
    return int(v);
}

}  // namespace iwmmxt_model

// TMCRR and friends: the 32-bit value zero-extended, and the low 32 bits.
static inline __m64 _mm_cvtsi32_si64(int i) { return __m64(uint32_t(i)); }
static inline int _mm_cvtsi64_si32(__m64 v) { return int(uint32_t(v)); }
static inline __m64 _mm_setzero_si64() { return 0; }
static inline __m64 _mm_set_pi32(int i1, int i0) { return iwmmxt_model::FromWords(i0, i1); }
static inline __m64 _mm_set_pi16(short w3, short w2, short w1, short w0) {
    return iwmmxt_model::FromHalves(w0, w1, w2, w3);
}
static inline __m64 _mm_set1_pi16(short w) { return iwmmxt_model::FromHalves(w, w, w, w); }

// WUNPCKELUB / WUNPCKEHUB: the low / high four bytes zero-extended to halfwords.
static inline __m64 _mm_unpackel_pu8(__m64 a) {
    using iwmmxt_model::Byte;
    return iwmmxt_model::FromHalves(Byte(a, 0), Byte(a, 1), Byte(a, 2), Byte(a, 3));
}
static inline __m64 _mm_unpackeh_pu8(__m64 a) {
    using iwmmxt_model::Byte;
    return iwmmxt_model::FromHalves(Byte(a, 4), Byte(a, 5), Byte(a, 6), Byte(a, 7));
}
// WUNPCKELSH / WUNPCKEHSH: the low / high two halfwords sign-extended to words.
static inline __m64 _mm_unpackel_pi16(__m64 a) {
    return iwmmxt_model::FromWords(iwmmxt_model::Half(a, 0), iwmmxt_model::Half(a, 1));
}
static inline __m64 _mm_unpackeh_pi16(__m64 a) {
    return iwmmxt_model::FromWords(iwmmxt_model::Half(a, 2), iwmmxt_model::Half(a, 3));
}
// WUNPCKILH / WUNPCKIHH: halfwords of the low / high halves interleaved, a first.
static inline __m64 _mm_unpacklo_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromHalves(Half(a, 0), Half(b, 0), Half(a, 1), Half(b, 1));
}
static inline __m64 _mm_unpackhi_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromHalves(Half(a, 2), Half(b, 2), Half(a, 3), Half(b, 3));
}
// WUNPCKILW / WUNPCKIHW.
static inline __m64 _mm_unpacklo_pi32(__m64 a, __m64 b) { return iwmmxt_model::FromWords(uint32_t(a), uint32_t(b)); }
static inline __m64 _mm_unpackhi_pi32(__m64 a, __m64 b) {
    return iwmmxt_model::FromWords(uint32_t(a >> 32), uint32_t(b >> 32));
}

// WADDH, WSUBH, WADDW: lane sums modulo 2^16 / 2^32.
static inline __m64 _mm_add_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromHalves(Half(a, 0) + Half(b, 0), Half(a, 1) + Half(b, 1), Half(a, 2) + Half(b, 2),
                                    Half(a, 3) + Half(b, 3));
}
static inline __m64 _mm_sub_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromHalves(Half(a, 0) - Half(b, 0), Half(a, 1) - Half(b, 1), Half(a, 2) - Half(b, 2),
                                    Half(a, 3) - Half(b, 3));
}
static inline __m64 _mm_add_pi32(__m64 a, __m64 b) {
    return iwmmxt_model::FromWords(int64_t(uint32_t(a)) + uint32_t(b), int64_t(uint32_t(a >> 32)) + uint32_t(b >> 32));
}

// WSLLHG / WSRAHG / WSRAWG: lane shifts; counts past the lane width give 0 / the sign.
static inline __m64 _mm_slli_pi16(__m64 a, int count) {
    using iwmmxt_model::Half;
    if (count < 0 || count > 15)
        return 0;
    return iwmmxt_model::FromHalves(Half(a, 0) * (1 << count), Half(a, 1) * (1 << count), Half(a, 2) * (1 << count),
                                    Half(a, 3) * (1 << count));
}
static inline __m64 _mm_srai_pi16(__m64 a, int count) {
    using iwmmxt_model::Half;
    const int n = count < 0 || count > 15 ? 15 : count;
    return iwmmxt_model::FromHalves(Half(a, 0) >> n, Half(a, 1) >> n, Half(a, 2) >> n, Half(a, 3) >> n);
}
static inline __m64 _mm_srai_pi32(__m64 a, int count) {
    const int n = count < 0 || count > 31 ? 31 : count;
    return iwmmxt_model::FromWords(iwmmxt_model::Word(a, 0) >> n, iwmmxt_model::Word(a, 1) >> n);
}

// WMULUL / WMULSL: the low 16 bits of each lane product.
static inline __m64 _mm_mullo_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromHalves(Half(a, 0) * Half(b, 0), Half(a, 1) * Half(b, 1), Half(a, 2) * Half(b, 2),
                                    Half(a, 3) * Half(b, 3));
}

// WMADDS: signed lane products added in pairs into two words (modulo 2^32).
static inline __m64 _mm_madd_pi16(__m64 a, __m64 b) {
    using iwmmxt_model::Half;
    return iwmmxt_model::FromWords(int64_t(Half(a, 0)) * Half(b, 0) + int64_t(Half(a, 1)) * Half(b, 1),
                                   int64_t(Half(a, 2)) * Half(b, 2) + int64_t(Half(a, 3)) * Half(b, 3));
}

// WPACKHUS: signed halfwords of a, then of b, into bytes saturated to 0..255.
static inline __m64 _mm_packs_pu16(__m64 a, __m64 b) {
    using iwmmxt_model::Clamp;
    using iwmmxt_model::Half;
    __m64 r = 0;
    for (int lane = 0; lane < 4; ++lane) {
        r |= __m64(Clamp(Half(a, lane), 0, 255)) << (8 * lane);
        r |= __m64(Clamp(Half(b, lane), 0, 255)) << (8 * (lane + 4));
    }
    return r;
}

// WPACKWSS: signed words of a, then of b, into halfwords saturated to -32768..32767.
static inline __m64 _mm_packs_pi32(__m64 a, __m64 b) {
    using iwmmxt_model::Clamp;
    using iwmmxt_model::Word;
    return iwmmxt_model::FromHalves(Clamp(Word(a, 0), -32768, 32767), Clamp(Word(a, 1), -32768, 32767),
                                    Clamp(Word(b, 0), -32768, 32767), Clamp(Word(b, 1), -32768, 32767));
}

// WOR, WXOR (also the compiler's register copies and zeroing).
static inline __m64 _mm_or_si64(__m64 a, __m64 b) { return a | b; }
static inline __m64 _mm_xor_si64(__m64 a, __m64 b) { return a ^ b; }
