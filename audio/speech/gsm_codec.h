// GSMC decodes GSM 06.10 full-rate frames of 33 bytes through libgsm into 16-bit mono PCM;
// its subclass GSMS the Microsoft WAV packing of two frames in 65 bytes.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_GSMC = FCC("GSMC");
inline constexpr FourCC CLASS_GSMS = FCC("GSMS");

// GSMC and GSMS.
extern const NodeMeta GsmClassTable[];
