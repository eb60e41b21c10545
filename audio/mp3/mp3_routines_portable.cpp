// The portable MPEG audio routine set. It fixes the arithmetic the ARM sets reproduce: every
// product with a constant keeps the high word of the 64-bit product (one SMULL or SMMUL),
// sums wrap at 32 bits, and every right shift truncates. Since wrapping sums are associative,
// only the products and shifts below must match; the order of additions is free.
#include <cstddef>

#include "audio/mp3/mp3_routine_tables.h"
#include "audio/mp3/mp3_routines.h"
#include "runtime/arm_arith.h"

namespace {

// out[m] = sum over k of MulHi(in[k], matrix[N m + k]); the size is fixed at compile time so
// that the loops unroll.
template <int N>
void Mp3MatVec(const int32_t* in, const int32_t* matrix, int32_t* out, ptrdiff_t stride)
{
    for (int m = 0; m < N; ++m) {
        int32_t sum = 0;
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k)
            sum = ArmAdd(sum, ArmMulHigh(in[k], matrix[N * m + k]));
        out[m * stride] = sum;
    }
}

void Mp3Dct9(const int32_t* in, int32_t* out, const int32_t* matrix)
{
    Mp3MatVec<9>(in, matrix, out, 1);
}

// Where value i of the 36-point output is read from the 18-point DCT-IV result.
int Mp3LongSource(int i)
{
    if (i < 9)
        return i + 9;
    return i < 27 ? 26 - i : i - 27;
}

// The same for the 12-point output and the 6-point DCT-IV.
int Mp3ShortSource(int i)
{
    if (i < 3)
        return i + 3;
    return i < 9 ? 8 - i : i - 9;
}

const int32_t* Mp3Window(int subband, int blockType)
{
    return Mp3ImdctWindow + (subband & 1) * MP3_IMDCT_WINDOWS +
           blockType * MP3_IMDCT_WINDOW_LENGTH;
}

// The 36-point IMDCT of subbands 0..count-1 as an 18-point DCT-IV: pre-multiplication, the
// pairs (k, 17 - k) into a 9-point DCT-II and a 9-point DCT-IV, then z[n] = W[n] + W[n + 1].
void Mp3ImdctLong(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int count,
                  int blockType)
{
    for (int sb = 0; sb < count; ++sb) {
        const int32_t* x = spectrum + MP3_SUBBAND_LINES * sb;
        int32_t* keep = overlap + MP3_SUBBAND_LINES * sb;
        int32_t t[18];
        for (int k = 0; k < 18; ++k)
            t[k] = ArmShl(ArmMulHigh(x[k], Mp3ImdctPre[k]), MP3_IMDCT_PRE_SHIFT);
        int32_t sums[9], differences[9];
        for (int k = 0; k < 9; ++k) {
            sums[k] = ArmAdd(t[k], t[17 - k]);
            differences[k] = ArmSub(t[k], t[17 - k]);
        }
        int32_t even[10], odd[9];
        Mp3Dct9(sums, even, Mp3Dct9Even);
        Mp3Dct9(differences, odd, Mp3Dct9Odd);
        even[9] = 0;
        int32_t z[18];
        for (int m = 0; m < 9; ++m) {
            z[2 * m] = ArmAdd(even[m], odd[m]);
            z[2 * m + 1] = ArmAdd(odd[m], even[m + 1]);
        }
        const int32_t* window = Mp3Window(sb, blockType);
        for (int i = 0; i < MP3_GRANULE_SLOTS; ++i) {
            int32_t v = ArmShl(ArmMulHigh(z[Mp3LongSource(i)], window[i]), MP3_IMDCT_LONG_SHIFT);
            slots[MP3_SUBBANDS * i + sb] = ArmAdd(v, keep[i]);
        }
        for (int i = MP3_GRANULE_SLOTS; i < 36; ++i)
            keep[i - MP3_GRANULE_SLOTS] =
                ArmShl(ArmMulHigh(z[Mp3LongSource(i)], window[i]), MP3_IMDCT_LONG_SHIFT);
    }
}

// Three 12-point IMDCTs (6-point DCT-IVs) of one subband, overlap-added at 6, 12 and 18.
void Mp3ImdctShort(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int sb)
{
    const int32_t* x = spectrum + MP3_SUBBAND_LINES * sb;
    int32_t* keep = overlap + MP3_SUBBAND_LINES * sb;
    const int32_t* window = Mp3Window(sb, MP3_BLOCK_SHORT);
    int32_t v[3][12];
    for (int w = 0; w < 3; ++w) {
        int32_t lines[6], z[6];
        for (int k = 0; k < 6; ++k)
            lines[k] = x[3 * k + w];
        Mp3MatVec<6>(lines, Mp3ImdctShortCos, z, 1);
        for (int i = 0; i < 12; ++i)
            v[w][i] = ArmShl(ArmMulHigh(z[Mp3ShortSource(i)], window[i]), MP3_IMDCT_SHORT_SHIFT);
    }
    for (int t = 0; t < MP3_GRANULE_SLOTS; ++t) {
        int32_t s = keep[t];
        if (t >= 6)
            s = ArmAdd(s, v[0][t - 6]);
        if (t >= 12)
            s = ArmAdd(s, v[1][t - 12]);
        slots[MP3_SUBBANDS * t + sb] = s;
    }
    for (int t = 0; t < MP3_GRANULE_SLOTS; ++t) {
        int32_t s = t < 6 ? v[1][t + 6] : 0;
        keep[t] = t < 12 ? ArmAdd(s, v[2][t]) : s;
    }
}

// One more than the highest subband holding a non-zero line, at least 2.
int Mp3ActiveSubbands(const int32_t* spectrum)
{
    int last = MP3_GRANULE_VALUES;
    while (last > 2 * MP3_SUBBAND_LINES && spectrum[last - 1] == 0)
        --last;
    return (last + MP3_SUBBAND_LINES - 1) / MP3_SUBBAND_LINES;
}

int Mp3ImdctPortable(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int blockType,
                     int mixed)
{
    blockType &= 3;
    int n = Mp3ActiveSubbands(spectrum);
    if (blockType == MP3_BLOCK_SHORT) {
        int longCount = mixed ? 2 : 0;
        Mp3ImdctLong(spectrum, slots, overlap, longCount, MP3_BLOCK_NORMAL);
        for (int sb = longCount; sb < n; ++sb)
            Mp3ImdctShort(spectrum, slots, overlap, sb);
    } else {
        Mp3ImdctLong(spectrum, slots, overlap, n, blockType);
    }
    // Silent subbands: what transforming zeros would give.
    for (int sb = n; sb < MP3_SUBBANDS; ++sb) {
        int32_t* keep = overlap + MP3_SUBBAND_LINES * sb;
        for (int t = 0; t < MP3_GRANULE_SLOTS; ++t) {
            slots[MP3_SUBBANDS * t + sb] = keep[t];
            keep[t] = 0;
        }
    }
    return MP3_IMDCT_RESULT;
}

// One halving step of the DCT-II of size 2 Half: the sums of the pairs (k, 2 Half - 1 - k)
// stay in x for the next step, their differences give the odd outputs through a DCT-IV
// matrix.
template <int Half>
void Mp3Dct32Step(int32_t* x, const int32_t* matrix, int32_t* out, ptrdiff_t stride)
{
    int32_t differences[Half];
    for (int k = 0; k < Half; ++k) {
        int32_t a = x[k];
        int32_t b = x[2 * Half - 1 - k];
        x[k] = ArmAdd(a, b);
        differences[k] = ArmSub(a, b);
    }
    Mp3MatVec<Half>(differences, matrix, out + stride, 2 * stride);
}

// The 32-point DCT-II by halving. The last value is halved so that every output has the same
// 26 fraction bits.
void Mp3Dct32(const int32_t* in, int32_t* out)
{
    int32_t x[32];
    for (int k = 0; k < 32; ++k)
        x[k] = in[k];
    const int32_t* matrix = Mp3SynthCos;
    Mp3Dct32Step<16>(x, matrix, out, 1);
    matrix += 16 * 16;
    Mp3Dct32Step<8>(x, matrix, out, 2);
    matrix += 8 * 8;
    Mp3Dct32Step<4>(x, matrix, out, 4);
    matrix += 4 * 4;
    Mp3Dct32Step<2>(x, matrix, out, 8);
    matrix += 2 * 2;
    Mp3Dct32Step<1>(x, matrix, out, 16);
    out[0] = x[0] >> 1;
}

// Slots are read from the even slot at or below the phase on, wrapping in pairs: these are
// the 8 even slots of one time slot's sums in tap order.
void Mp3SynthSlots(int phase, int* slots)
{
    const int first = phase >> 1;
    for (int u = 0; u < 8; ++u)
        slots[u] = 2 * ((first + u) & 7);
}

// One output: the 16 consecutive taps over history rows a (even taps) and b.
int32_t Mp3WindowSum(const int32_t* a, const int32_t* b, const int* slots, const int32_t* coefficient)
{
    uint32_t sum = 0;
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        sum += uint32_t(a[slots[u]]) * uint32_t(coefficient[2 * u]);
        sum += uint32_t(b[slots[u] + 1]) * uint32_t(coefficient[2 * u + 1]);
    }
    return int32_t(sum) >> MP3_SYNTH_PCM_SHIFT;
}

// Outputs j and 32 - j read the same history values; their taps interleave.
void Mp3WindowPair(const int32_t* a, const int32_t* b, const int* slots, const int32_t* coefficient,
                   int32_t* low, int32_t* high)
{
    uint32_t lowSum = 0;
    uint32_t highSum = 0;
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        const uint32_t even = uint32_t(a[slots[u]]);
        const uint32_t odd = uint32_t(b[slots[u] + 1]);
        lowSum += even * uint32_t(coefficient[4 * u]) + odd * uint32_t(coefficient[4 * u + 2]);
        highSum += even * uint32_t(coefficient[4 * u + 1]) + odd * uint32_t(coefficient[4 * u + 3]);
    }
    *low = int32_t(lowSum) >> MP3_SYNTH_PCM_SHIFT;
    *high = int32_t(highSum) >> MP3_SYNTH_PCM_SHIFT;
}

// Odd phases meet the taps one place later, which the leading copy of the last tap of each
// window group absorbs; they also swap the rows of the even and odd taps.
void Mp3SynthWindowSums(const int32_t* history, int phase, int32_t* pcm)
{
    int slots[8];
    Mp3SynthSlots(phase, slots);
    const int odd = phase & 1;
    const int lead = 1 - odd;
    auto row = [history](int m) { return history + MP3_HISTORY_SLOTS * m; };
    const int32_t* group = Mp3SynthWindow;
    pcm[0] = Mp3WindowSum(row(16), row(16), slots, group + lead);
    group += MP3_SYNTH_GROUP;
    for (int j = 1; j < 16; ++j) {
        const int32_t* rowEven = row(16 + j);
        const int32_t* rowOdd = row(16 - j);
        Mp3WindowPair(odd ? rowOdd : rowEven, odd ? rowEven : rowOdd, slots, group + 2 * lead,
                      &pcm[j], &pcm[32 - j]);
        group += 2 * MP3_SYNTH_GROUP;
    }
    // Output 16 has no even taps (their coefficients are 0); row 0 keeps the reads in range.
    pcm[16] = Mp3WindowSum(row(0), row(0), slots, group + lead);
}

int Mp3SynthPortable(const int32_t* slots, int32_t* pcm, int32_t* pcmEnd, int32_t* history,
                     int phase)
{
    phase &= MP3_HISTORY_SLOTS - 1;
    constexpr int32_t kRound = 1 << (MP3_SYNTH_HISTORY_SHIFT - 1);
    while (pcmEnd - pcm >= MP3_SUBBANDS) {
        int32_t matrixed[32];
        Mp3Dct32(slots, matrixed);
        for (int m = 0; m < 32; ++m)
            history[phase + MP3_HISTORY_SLOTS * m] =
                ArmAdd(matrixed[m], kRound) >> MP3_SYNTH_HISTORY_SHIFT;
        Mp3SynthWindowSums(history, phase, pcm);
        phase = (phase - 1) & (MP3_HISTORY_SLOTS - 1);
        slots += MP3_SUBBANDS;
        pcm += MP3_SUBBANDS;
    }
    return phase;
}

constexpr Mp3Routines kMp3Portable = {Mp3ImdctPortable, Mp3SynthPortable};

}  // namespace

void Mp3ImdctLongPortable(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int count,
                          int blockType)
{
    Mp3ImdctLong(spectrum, slots, overlap, count, blockType);
}

void Mp3ImdctShortPortable(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int subband)
{
    Mp3ImdctShort(spectrum, slots, overlap, subband);
}

const Mp3Routines* Mp3RoutinesPortable()
{
    return &kMp3Portable;
}
