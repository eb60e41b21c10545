// The G.726 decoder core: one ADPCM code word of 2, 3, 4 or 5 bits (16, 24, 32 or 40 kbit/s)
// to one linear sample, with the adaptive quantiser and predictor state of one channel.
#pragma once

#include <cstdint>

struct G726State {
    int32_t Yl;       // locked (slow) quantiser scale factor
    int32_t Yu;       // unlocked (fast) quantiser scale factor
    int32_t Dms;      // short-term average of F[I]
    int32_t Dml;      // long-term average of F[I]
    int32_t Ap;       // speed control
    int32_t A[2];     // pole predictor coefficients
    int32_t B[6];     // zero predictor coefficients
    int32_t Pk[2];    // signs of the last two partial reconstructions
    int16_t Dq[6];    // last six quantised differences, floating format
    int32_t Sr[2];    // last two reconstructed signals, floating format
    int32_t Td;       // tone detected
};

void G726Init(G726State* state);

// The sample of one code. At 32 kbit/s it is saturated to 16 bits; the other rates return
// the reconstruction x 4 unsaturated and the caller keeps its low 16 bits, as the reference
// decoder does.
int G726Decode40(int code, G726State* state);
int G726Decode32(int code, G726State* state);
int G726Decode24(int code, G726State* state);
int G726Decode16(int code, G726State* state);
