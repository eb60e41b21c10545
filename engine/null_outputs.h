// NULA and NULV: outputs that take decoded audio (PCM) or uncompressed video, count it and
// throw it away, paced like a real output. The metadata reader ends its graphs with them; they
// declare no timer, so with only null outputs the player keeps the system clock.
#pragma once

#include "engine/audio_output.h"
#include "engine/video_output.h"

inline constexpr FourCC CLASS_NULA = FCC("NULA");
inline constexpr FourCC CLASS_NULV = FCC("NULV");

// NULA and NULV.
extern const NodeMeta NullOutputClassTable[];
