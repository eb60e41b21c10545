// The parsed form of one AAC individual channel stream: window information, window groups
// with their sections, band codebooks and scale factors, pulses and TNS filters. Filled by
// the channel stream parser, read by the coefficient stage (aac_coefficients.h) and the
// filter bank.
#pragma once

#include <cstdint>

enum : int {
    AAC_MAX_BANDS = 51,      // scale-factor bands of the densest long-window table
    AAC_MAX_GROUPS = 8,      // window groups (one per short window at most)
    AAC_MAX_WINDOWS = 8,
    AAC_MAX_TNS_FILTERS = 4,
    AAC_MAX_TNS_ORDER = 32,  // coefficients a TNS filter record holds
    AAC_MAX_PULSES = 4,
};

// Band codebooks with a meaning of their own.
enum : int {
    AAC_CB_ZERO = 0,
    AAC_CB_ESCAPE = 11,
    AAC_CB_NOISE = 13,
    AAC_CB_INTENSITY_OUT_OF_PHASE = 14,
    AAC_CB_INTENSITY = 15,
};

struct AacSection {
    uint8_t Codebook;
    uint8_t StartBand;
    uint8_t EndBand;
};

struct AacWindowGroup {
    int32_t WindowCount;
    int32_t SectionCount;
    uint8_t Codebook[AAC_MAX_BANDS];
    uint8_t MsUsed[AAC_MAX_BANDS];
    // First coded value of each band within the group: the running sum of WindowCount x
    // band width.
    uint16_t Offset[AAC_MAX_BANDS + 1];
    // The band's scale factor, noise energy or intensity position.
    int16_t ScaleFactor[AAC_MAX_BANDS];
    AacSection Section[AAC_MAX_BANDS];
};

struct AacTnsFilterRecord {
    uint8_t Length;
    uint8_t Order;
    uint8_t Direction;
    // Coded value in the low bits, coef_res in bit 4, coef_compress in bit 5: an index
    // into the TNS coefficient table.
    uint8_t Coef[AAC_MAX_TNS_ORDER];
};

struct AacTnsWindow {
    uint8_t FilterCount;
    AacTnsFilterRecord Filter[AAC_MAX_TNS_FILTERS];
};

struct AacIcs {
    int32_t* Coef;        // the channel's 1024 coefficients, in its channel buffer
    int WindowLength;     // stride between the eight short windows
    int MaxSfb;
    int NumSwb;
    int ScaleOffset;      // 40 for long windows, 28 for short ones
    // First coefficient of each band within one window, then the window's length.
    uint16_t SwbOffset[AAC_MAX_BANDS + 1];
    uint8_t GlobalGain;
    uint8_t WindowSequence;
    uint8_t WindowShape;
    uint8_t MsMaskPresent;
    uint8_t PulsePresent;
    uint8_t TnsPresent;
    uint8_t PredictorPresent;
    uint8_t NoiseUsed;
    uint8_t IntensityUsed;
    uint8_t PulseCount;   // number_pulse: pulses - 1
    uint8_t PulseStartSfb;
    uint8_t PulseOffset[AAC_MAX_PULSES];
    uint8_t PulseAmp[AAC_MAX_PULSES];   // pulse_amp x 2
    int GroupCount;
    AacWindowGroup Groups[AAC_MAX_GROUPS];
    int TnsCount;         // window records in use: 1 long, 8 short
    AacTnsWindow Tns[AAC_MAX_WINDOWS];
};
