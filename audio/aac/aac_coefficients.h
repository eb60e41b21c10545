// The coefficient stage of AAC LC, in the order the element decoders call it:
// dequantisation, noise substitution, M/S stereo, intensity stereo and
// temporal noise shaping. Integer only; they work in place on the channel's coefficients.
//
// A coefficient has 27 fraction bits and holds the standard's dequantised value times 2^-25
// (long windows) or 2^-22 (short windows): scale factors count from ScaleOffset + 160
// instead of 100, which with the unnormalised inverse transform makes 1.0 the 16-bit full
// scale at the filter bank's output.
#pragma once

#include <cstdint>

#include "audio/aac/aac_ics.h"

enum : int {
    AAC_SCALE_OFFSET_LONG = 40,
    AAC_SCALE_OFFSET_SHORT = 28,
    AAC_TNS_MAX_ORDER_USED = 20,
};

// Builds the shared tables (|x|^(4/3) and the small-value products) once per process,
// safely from any thread.
void AacBuildTables();

// The magnitude of a coded value q = (|x| << 1) | sign: |x|^(4/3) x factor x 2^-shift with
// 27 fraction bits, factor having 27 fraction bits. Magnitudes above 1023 come from the
// table by halving.
int32_t AacPow43(uint32_t q, int32_t factor, int shift);

// Writes all coefficients of the channel from its coded values (stored group by group,
// band by band, the band's windows one after the other).
void AacDequantise(const AacIcs* ics, const uint16_t* values);

// Noise substitution of a channel, or of a channel pair with M/S (b not null): noise bands
// get the generator's values scaled to their energy; with ms_used the second channel's band
// copies the first's.
void AacNoise(uint32_t* seed, AacIcs* a, AacIcs* b);
// One band: coef[start..end) = noise of energy 2^(energy / 2) (energy as stored, minus the
// scale offset).
void AacNoiseBand(uint32_t* seed, int32_t* coef, int energy, int start, int end);

void AacMidSide(AacIcs* a, AacIcs* b);
// The second channel's intensity bands from the first channel's final values.
void AacIntensity(const AacIcs* a, AacIcs* b);
void AacTnsFilter(AacIcs* ics, int sfIndex);

// Exposed for tests: the shared tables and the constants.
extern const int32_t kAacPow2Quarter[4];     // 2^(k/4), 27 fraction bits
extern const int32_t kAacPow2MinusQuarter[4];
int32_t AacTnsCoefficient(int index);
int AacTnsMaxBands(int sfIndex, bool shortWindows);
