// The portable motion-compensation routines. The 8x8 predictors load aligned words and
// assemble the shifted source words from them, one instance per source alignment, and
// average four bytes at a time with carry-free byte-lane arithmetic; with 64-bit words they
// load each row of eight pixels as one word from any alignment and average eight at a time. The 4x4 bilinear ones
// work byte by byte with the weights of their position as constants.
#include "video/idct/motion_comp.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

static_assert(std::endian::native == std::endian::little, "words are assembled little-endian");

namespace {

// A word of pixels from any address, and back: four on 32-bit words, eight on 64-bit ones.
template <typename Word>
inline Word LoadWord(const uint8_t* p) {
    Word v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename Word>
inline void StoreWord(uint8_t* p, Word v) {
    std::memcpy(p, &v, sizeof(v));
}

inline uint32_t Load32(const uint8_t* p) {
    return LoadWord<uint32_t>(p);
}

inline void Store32(uint8_t* p, uint32_t v) {
    StoreWord(p, v);
}

// The byte B in every lane of a word.
template <typename Word>
constexpr Word ByteLanes(uint8_t b) {
    return Word(~Word(0)) / 0xff * b;
}

// The word that starts S bytes into lo (S = 0..4), hi being the next aligned word.
template <int S>
inline uint32_t Extract(uint32_t lo, uint32_t hi) {
    if constexpr (S == 0)
        return lo;
    else if constexpr (S == 4)
        return hi;
    else
        return (lo >> (8 * S)) | (hi << (32 - 8 * S));
}

// Per byte (a + b + 1) >> 1, or (a + b) >> 1 when Down.
template <bool Down, typename Word>
inline Word Average2(Word a, Word b) {
    const Word carry = Down ? a & b : a | b;
    constexpr Word kHalf = ByteLanes<Word>(0x7f);
    return ((a >> 1) & kHalf) + ((b >> 1) & kHalf) + (carry & ByteLanes<Word>(0x01));
}

// Per byte (a + b + c + d + 2) >> 2, or + 1 when Down: the high six and low two bits of
// each byte are summed apart so that no lane carries into the next.
template <bool Down, typename Word>
inline Word Average4(Word a, Word b, Word c, Word d) {
    constexpr Word kHigh = ByteLanes<Word>(0x3f), kLow = ByteLanes<Word>(0x03);
    const Word high = ((a >> 2) & kHigh) + ((b >> 2) & kHigh) + ((c >> 2) & kHigh) + ((d >> 2) & kHigh);
    const Word low = (a & kLow) + (b & kLow) + (c & kLow) + (d & kLow) + ByteLanes<Word>(Down ? 0x01 : 0x02);
    return high + ((low >> 2) & ByteLanes<Word>(0x0f));
}

enum McKind { kMcFull, kMcHalfH, kMcHalfV, kMcHalfHV };

// One source row as Words output words: the words at the source position (Left) and, for
// horizontal interpolation, one byte on (Right), from aligned loads starting A bytes before
// the source. An aligned row without Right needs no word beyond its own.
template <int A, int Words, bool WithRight>
struct McRow {
    static constexpr int kLoads = A == 0 && !WithRight ? Words : Words + 1;
    uint32_t Left[Words];
    uint32_t Right[Words];

    void Load(const uint8_t* aligned) {
        uint32_t w[Words + 1] = {};
        for (int i = 0; i < kLoads; ++i)
            w[i] = Load32(aligned + 4 * i);
        for (int i = 0; i < Words; ++i) {
            Left[i] = Extract<A>(w[i], w[i + 1]);
            if constexpr (WithRight)
                Right[i] = Extract<A + 1>(w[i], w[i + 1]);
        }
    }
};

// Rows x (4 x Words) pixels of the Kind prediction; with Average the prediction (rounding
// type 0) is averaged into dst instead of stored.
template <int A, McKind Kind, bool Down, bool Average, int Rows, int Words>
void McBlock(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    constexpr bool kRight = Kind == kMcHalfH || Kind == kMcHalfHV;
    const uint8_t* aligned = src - A;
    McRow<A, Words, kRight> row, next;
    row.Load(aligned);
    for (int r = 0; r < Rows; ++r) {
        __builtin_prefetch(aligned + 2 * srcStride);
        if constexpr (Kind == kMcHalfV || Kind == kMcHalfHV)
            next.Load(aligned + srcStride);
        for (int i = 0; i < Words; ++i) {
            uint32_t p;
            if constexpr (Kind == kMcFull)
                p = row.Left[i];
            else if constexpr (Kind == kMcHalfH)
                p = Average2<Down>(row.Left[i], row.Right[i]);
            else if constexpr (Kind == kMcHalfV)
                p = Average2<Down>(row.Left[i], next.Left[i]);
            else
                p = Average4<Down>(row.Left[i], row.Right[i], next.Left[i], next.Right[i]);
            if constexpr (Average)
                p = Average2<false>(Load32(dst + 4 * i), p);
            Store32(dst + 4 * i, p);
        }
        if constexpr (Kind == kMcHalfV || Kind == kMcHalfHV)
            row = next;
        else if (r + 1 < Rows)
            row.Load(aligned + srcStride);
        aligned += srcStride;
        dst += dstStride;
    }
}

// Where words are 64 bits wide, loads need no alignment and a row of eight pixels is one
// word: the same lane arithmetic on eight pixels at once, straight from the source.
constexpr bool kWideWords = sizeof(void*) == 8;

// Rows x (8 x Words) pixels, as McBlock computes them, eight pixels per word.
template <McKind Kind, bool Down, bool Average, int Rows, int Words>
void McBlockWide(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    constexpr bool kRight = Kind == kMcHalfH || Kind == kMcHalfHV;
    constexpr bool kDown = Kind == kMcHalfV || Kind == kMcHalfHV;
    uint64_t left[Words], right[Words] = {};
    for (int i = 0; i < Words; ++i) {
        left[i] = LoadWord<uint64_t>(src + 8 * i);
        if constexpr (kRight)
            right[i] = LoadWord<uint64_t>(src + 8 * i + 1);
    }
    for (int r = 0; r < Rows; ++r) {
        src += srcStride;
        for (int i = 0; i < Words; ++i) {
            uint64_t p;
            if constexpr (Kind == kMcFull) {
                p = left[i];
            } else if constexpr (Kind == kMcHalfH) {
                p = Average2<Down>(left[i], right[i]);
            } else if constexpr (Kind == kMcHalfV) {
                const uint64_t below = LoadWord<uint64_t>(src + 8 * i);
                p = Average2<Down>(left[i], below);
                left[i] = below;
            } else {
                const uint64_t below = LoadWord<uint64_t>(src + 8 * i);
                const uint64_t belowRight = LoadWord<uint64_t>(src + 8 * i + 1);
                p = Average4<Down>(left[i], right[i], below, belowRight);
                left[i] = below;
                right[i] = belowRight;
            }
            if constexpr (Average)
                p = Average2<false>(LoadWord<uint64_t>(dst + 8 * i), p);
            StoreWord(dst + 8 * i, p);
            if constexpr (!kDown) {
                if (r + 1 < Rows) {
                    left[i] = LoadWord<uint64_t>(src + 8 * i);
                    if constexpr (kRight)
                        right[i] = LoadWord<uint64_t>(src + 8 * i + 1);
                }
            }
        }
        dst += dstStride;
    }
}

template <McKind Kind, bool Down, bool Average, int Rows, int Words>
void McDispatch(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    if constexpr (kWideWords && Words % 2 == 0) {
        McBlockWide<Kind, Down, Average, Rows, Words / 2>(src, dst, srcStride, dstStride);
    } else {
        switch (reinterpret_cast<uintptr_t>(src) & 3) {
        case 0:
            return McBlock<0, Kind, Down, Average, Rows, Words>(src, dst, srcStride, dstStride);
        case 1:
            return McBlock<1, Kind, Down, Average, Rows, Words>(src, dst, srcStride, dstStride);
        case 2:
            return McBlock<2, Kind, Down, Average, Rows, Words>(src, dst, srcStride, dstStride);
        default:
            return McBlock<3, Kind, Down, Average, Rows, Words>(src, dst, srcStride, dstStride);
        }
    }
}

template <McKind Kind, bool Down>
void McPredict8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    McDispatch<Kind, Down, false, 8, 2>(src, dst, srcStride, dstStride);
}

template <McKind Kind>
void McAverage8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    McDispatch<Kind, false, true, 8, 2>(src, scratch, srcStride, MC_SCRATCH_STRIDE);
}

// The bilinear sample at (FX, FY) quarters from its four neighbours, rounding type R.
template <int FX, int FY, int R>
inline int McBilinear(const uint8_t* s, int stride) {
    int sum = (4 - FX) * (4 - FY) * s[0];
    if constexpr (FX != 0)
        sum += FX * (4 - FY) * s[1];
    if constexpr (FY != 0)
        sum += (4 - FX) * FY * s[stride];
    if constexpr (FX != 0 && FY != 0)
        sum += FX * FY * s[stride + 1];
    return (sum + 8 - R) >> 4;
}

template <int Index, int R>
void McPredict4(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            dst[r * dstStride + k] = uint8_t(McBilinear<(Index & 3), (Index >> 2), R>(src + r * srcStride + k, srcStride));
}

template <int Index>
void McAverage4(const uint8_t* src, uint8_t* scratch, int srcStride) {
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            uint8_t& s = scratch[r * MC_SCRATCH_STRIDE + k];
            s = uint8_t((s + McBilinear<(Index & 3), (Index >> 2), 0>(src + r * srcStride + k, srcStride) + 1) >> 1);
        }
}

template <int Rows, int Words>
void CopyAligned(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    if constexpr (kWideWords && Words % 2 == 0) {
        for (int r = 0; r < Rows; ++r)
            for (int i = 0; i < Words / 2; ++i)
                StoreWord(dst + r * dstStride + 8 * i, LoadWord<uint64_t>(src + r * srcStride + 8 * i));
    } else {
        for (int r = 0; r < Rows; ++r)
            for (int i = 0; i < Words; ++i)
                Store32(dst + r * dstStride + 4 * i, Load32(src + r * srcStride + 4 * i));
    }
}

template <int R, int... I>
constexpr auto McPredict4Set(std::integer_sequence<int, I...>) {
    return std::array<McPredictFn, MC_QUARTER_PEL>{McPredict4<I, R>...};
}

template <int... I>
constexpr auto McAverage4Set(std::integer_sequence<int, I...>) {
    return std::array<McAverageFn, MC_QUARTER_PEL>{McAverage4<I>...};
}

McRoutines McMakePortable() {
    McRoutines set = {
        {{McPredict8<kMcFull, false>, McPredict8<kMcHalfH, false>, McPredict8<kMcHalfV, false>,
          McPredict8<kMcHalfHV, false>},
         {McPredict8<kMcFull, false>, McPredict8<kMcHalfH, true>, McPredict8<kMcHalfV, true>,
          McPredict8<kMcHalfHV, true>}},
        {McAverage8<kMcFull>, McAverage8<kMcHalfH>, McAverage8<kMcHalfV>, McAverage8<kMcHalfHV>},
        {},
        {},
        CopyAligned<4, 1>,
        CopyAligned<8, 2>,
        CopyAligned<16, 4>,
        McDispatch<kMcFull, false, false, 16, 4>,
    };
    const auto sequence = std::make_integer_sequence<int, MC_QUARTER_PEL>();
    const auto round0 = McPredict4Set<0>(sequence);
    const auto round1 = McPredict4Set<1>(sequence);
    const auto average = McAverage4Set(sequence);
    for (int i = 0; i < MC_QUARTER_PEL; ++i) {
        set.Predict4[0][i] = round0[i];
        set.Predict4[1][i] = round1[i];
        set.Average4[i] = average[i];
    }
    return set;
}

const McRoutines kMcPortable = McMakePortable();

}  // namespace

const McRoutines* McRoutinesPortable() {
    return &kMcPortable;
}
