// ADPC, the block-based ADPCM decoders into 16-bit PCM: ADMS (Microsoft ADPCM), ADIM (IMA
// ADPCM as stored in WAV), ADIQ (QuickTime IMA ADPCM) and G726. One codec holds the logic and
// picks the block layout by the class of the node.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_ADPC = FCC("ADPC");
inline constexpr FourCC CLASS_ADMS = FCC("ADMS");
inline constexpr FourCC CLASS_ADIM = FCC("ADIM");
inline constexpr FourCC CLASS_ADIQ = FCC("ADIQ");
inline constexpr FourCC CLASS_G726 = FCC("G726");

// The IMA step sizes and step-index adjustments, indexed by step index and by code.
inline constexpr int IMA_STEP_COUNT = 89;
extern const int16_t ImaStepTable[IMA_STEP_COUNT];
extern const int8_t ImaIndexTable[16];

// ADPC, ADMS, ADIM, ADIQ and G726.
extern const NodeMeta AdpcmClassTable[];
