// The LSP spectral envelope: ten line-spectral-pair codes make an order-10 prediction
// polynomial A, whose inverse square-root magnitude on the unit circle shapes the spectrum.
// All integer: the polynomial in 40 fraction bits, the evaluation angles from a rotation in 62;
// near the envelope's peaks |A| is small, and coarser steps show there.
#include <bit>
#include <cstdlib>

#include "audio/wma/wma_internal.h"
#include "runtime/muldiv.h"
#include "tables/wma_tables.h"

namespace {

constexpr int kWmaLspWidths[WMA_LSP_CODES] = {3, 4, 4, 4, 4, 4, 4, 4, 3, 3};
constexpr int kWmaLspOrder = WMA_LSP_CODES;
constexpr int kWmaCodebookQ = 30;
constexpr int kWmaPolyQ = 40;
constexpr int kWmaQ62 = 62;
constexpr int64_t kWmaPolyOne = int64_t(1) << kWmaPolyQ;
constexpr int64_t kWmaOne62 = int64_t(1) << kWmaQ62;
constexpr int kWmaLspMinSize = 64;
constexpr int kWmaLspMaxSize = 2048;
// The envelope value of |A| = 1.
constexpr int kWmaEnvelopeOneBits = 21;
constexpr int kWmaRootIndexBits = 8;
constexpr int kWmaRootFractionBits = 8;
constexpr int kWmaRootFractionQ = 31;   // WmaInverseFourthRoot
constexpr int kWmaPowerFractionQ = 30;  // WmaFourthRootOf2

// (1 +- z^-1) times the five factors 1 + x z^-1 + z^-2 of every other code, from `first`.
void WmaLspProduct(const int32_t codes[WMA_LSP_CODES], int first, int sign, int64_t out[kWmaLspOrder + 2]) {
    int64_t p[kWmaLspOrder + 2] = {kWmaPolyOne, sign * kWmaPolyOne};
    int degree = 1;
    for (int j = first; j < kWmaLspOrder; j += 2) {
        const int32_t x = WmaLspCodebook[j][codes[j]];
        for (int k = degree + 2; k >= 0; --k) {
            int64_t v = p[k];
            if (k >= 1)
                v += MulShift128(p[k - 1], x, kWmaCodebookQ);
            if (k >= 2)
                v += p[k - 2];
            p[k] = v;
        }
        degree += 2;
    }
    for (int k = 0; k < kWmaLspOrder + 2; ++k)
        out[k] = p[k];
}

// A = (P + Q) / 2: a[0] = 1 through a[10], 40 fraction bits (the largest below 2^49).
void WmaLspPolynomial(const int32_t codes[WMA_LSP_CODES], int64_t a[kWmaLspOrder + 1]) {
    int64_t p[kWmaLspOrder + 2];
    int64_t q[kWmaLspOrder + 2];
    WmaLspProduct(codes, 0, 1, p);
    WmaLspProduct(codes, 1, -1, q);
    for (int k = 0; k <= kWmaLspOrder; ++k)
        a[k] = (p[k] + q[k]) / 2;
}

// (re^2 + im^2)^(-1/4) x 2^21 for re and im with 40 fraction bits; 0 gives the largest value.
int32_t WmaLspInverseRoot(int64_t re, int64_t im) {
    const uint64_t mag = uint64_t(std::llabs(re) > std::llabs(im) ? std::llabs(re) : std::llabs(im));
    if (mag == 0)
        return INT32_MAX;
    const int shift = std::bit_width(mag) > 31 ? std::bit_width(mag) - 31 : 0;
    const int64_t r = re >> shift;
    const int64_t i = im >> shift;
    const uint64_t sum = uint64_t(r * r) + uint64_t(i * i);
    const int lead = std::countl_zero(sum);
    const uint64_t n = sum << lead;
    // |A|^2 = 2^e (1 + f), the fraction f in the bits below n's top bit.
    const int e = 63 - 2 * kWmaPolyQ - lead + 2 * shift;
    const int k = int(n >> (63 - kWmaRootIndexBits)) & ((1 << kWmaRootIndexBits) - 1);
    const int frac = int(n >> (63 - kWmaRootIndexBits - kWmaRootFractionBits)) & ((1 << kWmaRootFractionBits) - 1);
    const int64_t low = WmaInverseFourthRoot[k];
    const int64_t root = low + (((int64_t(WmaInverseFourthRoot[k + 1]) - low) * frac) >> kWmaRootFractionBits);
    // 2^(-e/4) = 2^q x 2^(r/4) with r in 0..3.
    const int q = -e >= 0 ? -e / 4 : -((e + 3) / 4);
    const int rest = -e - 4 * q;
    const uint64_t product = uint64_t(root) * WmaFourthRootOf2[rest];
    const int down = kWmaRootFractionQ + kWmaPowerFractionQ - kWmaEnvelopeOneBits - q;
    if (down <= 0)
        return INT32_MAX;
    if (down >= 64)
        return 0;
    const uint64_t value = ((product >> (down - 1)) + 1) >> 1;
    return value > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(value);
}

// Sums of a[k] cos(k w) and a[k] sin(k w) by k mod 4, for the pair (cos w, sin w) in 62 bits.
void WmaLspSums(const int64_t a[kWmaLspOrder + 1], int64_t cw, int64_t sw, int64_t c[4], int64_t s[4]) {
    c[0] = a[0];
    s[0] = 0;
    c[1] = c[2] = c[3] = s[1] = s[2] = s[3] = 0;
    int64_t ck = kWmaOne62;
    int64_t sk = 0;
    for (int k = 1; k <= kWmaLspOrder; ++k) {
        const int64_t nc = MulShift128(ck, cw, kWmaQ62) - MulShift128(sk, sw, kWmaQ62);
        const int64_t ns = MulShift128(sk, cw, kWmaQ62) + MulShift128(ck, sw, kWmaQ62);
        ck = nc;
        sk = ns;
        c[k & 3] += MulShift128(a[k], ck, kWmaQ62);
        s[k & 3] += MulShift128(a[k], sk, kWmaQ62);
    }
}

}  // namespace

int32_t WmaLspEnvelope(const int32_t codes[WMA_LSP_CODES], int size, int length, int32_t* env, int32_t* max) {
    if (length <= 0 || length > size || size < kWmaLspMinSize || size > kWmaLspMaxSize || !std::has_single_bit(unsigned(size)))
        return WMA_E_FAIL;
    int64_t a[kWmaLspOrder + 1];
    WmaLspPolynomial(codes, a);
    const int64_t* step = WmaLspRotation[std::countr_zero(unsigned(size / kWmaLspMinSize))];
    const int quarter = size / 4;
    const int half = size / 2;
    int64_t cw = kWmaOne62;
    int64_t sw = 0;
    // The points i, a/2 - i, a/2 + i and a - i share one angle; i = 0 and a/4 give two each.
    for (int i = 0; i <= quarter; ++i) {
        int64_t c[4];
        int64_t s[4];
        WmaLspSums(a, cw, sw, c, s);
        env[i] = WmaLspInverseRoot(c[0] + c[1] + c[2] + c[3], s[0] + s[1] + s[2] + s[3]);
        if (i < quarter)
            env[half - i] = WmaLspInverseRoot(c[0] + s[1] - c[2] - s[3], s[0] - c[1] - s[2] + c[3]);
        if (i > 0) {
            env[half + i] = WmaLspInverseRoot(c[0] - s[1] - c[2] + s[3], -s[0] - c[1] + s[2] + c[3]);
            if (i < quarter)
                env[size - i] = WmaLspInverseRoot(c[0] - c[1] + c[2] - c[3], s[0] - s[1] + s[2] - s[3]);
        }
        const int64_t nc = MulShift128(cw, step[0], kWmaQ62) - MulShift128(sw, step[1], kWmaQ62);
        sw = MulShift128(sw, step[0], kWmaQ62) + MulShift128(cw, step[1], kWmaQ62);
        cw = nc;
    }
    int32_t largest = 0;
    for (int i = 0; i < length; ++i)
        largest = env[i] > largest ? env[i] : largest;
    *max = largest;
    return largest > 0 ? WMA_S_OK : WMA_E_FAIL;
}

namespace {

// A kept envelope taken from the block length it was made for to the current one: every
// (a / b)-th value for a shorter block, each value repeated for a longer one (from the end,
// so the buffer serves as both).
int32_t WmaLspConvert(WmaChannel& ch) {
    const int from = ch.EnvelopeLength;
    const int to = ch.BlockLength;
    if (from <= 0 || to <= 0)
        return WMA_E_FAIL;
    if (to < from) {
        const int step = from / to;
        for (int i = 0; i < to; ++i)
            ch.Envelope[i] = ch.Envelope[i * step];
    } else if (to > from) {
        const int repeat = to / from;
        for (int i = from - 1; i >= 0; --i)
            for (int r = repeat - 1; r >= 0; --r)
                ch.Envelope[i * repeat + r] = ch.Envelope[i];
    }
    ch.EnvelopeLength = to;
    return WMA_S_OK;
}

void WmaLspFlat(WmaChannel& ch) {
    for (int i = 0; i < ch.BlockLength; ++i)
        ch.Envelope[i] = WMA_FLAT_ENVELOPE;
    ch.EnvelopeMax = WMA_FLAT_ENVELOPE;
    ch.EnvelopeLength = ch.BlockLength;
}

}  // namespace

int32_t WmaLspRun(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBlock& b = dec->Block;
    for (; b.Channel < s.Channels; ++b.Channel, b.Index = 0) {
        WmaChannel& ch = dec->Channel[b.Channel];
        const int fresh = ch.NewExponents[ch.BlockIndex + 1];
        if (!fresh) {
            if (ch.BlockIndex > 0) {
                if (const int32_t r = WmaLspConvert(ch))
                    return r;
            }
            continue;
        }
        if (!ch.Coded) {
            WmaLspFlat(ch);
            continue;
        }
        for (; b.Index < WMA_LSP_CODES; ++b.Index) {
            uint32_t code = 0;
            if (const int32_t r = WmaBitsRead(&dec->In.Bits, kWmaLspWidths[b.Index], &code))
                return r;
            b.LspCodes[b.Index] = int32_t(code);
        }
        const int size = s.EnvelopeAtBlockSize ? ch.BlockLength : s.FrameLength;
        if (const int32_t r = WmaLspEnvelope(b.LspCodes, size, ch.BlockLength, ch.Envelope, &ch.EnvelopeMax))
            return r;
        ch.EnvelopeLength = ch.BlockLength;
    }
    return WMA_S_OK;
}
