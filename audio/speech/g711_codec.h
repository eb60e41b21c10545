// LAW_, the G.711 expanders: ALAW and ULAW turn each 8-bit A-law or µ-law code into one 16-bit
// linear sample through a table built when the node is created.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_LAW_ = FCC("LAW_");
inline constexpr FourCC CLASS_ALAW = FCC("ALAW");
inline constexpr FourCC CLASS_ULAW = FCC("ULAW");

// The linear sample of each code.
int16_t G711ALawSample(uint8_t code);
int16_t G711ULawSample(uint8_t code);

// LAW_, ALAW and ULAW.
extern const NodeMeta G711ClassTable[];
