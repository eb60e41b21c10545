// AOUT: the abstract base of the audio outputs. Only its parameters are declared here; the
// wave-out output gives them their meaning.
#pragma once

#include "engine/flow.h"

inline constexpr FourCC CLASS_AOUT = FCC("AOUT");

// Parameter ids.
enum : int {
    AOUT_VOL = 0x51,       // "Vol"
    AOUT_MUTE = 0x52,      // "Mute"
    AOUT_QUALITY = 0x53,   // "Quality"
    AOUT_STEREO = 0x59,    // "Stereo"
    AOUT_MODE = 0x5a,      // "Mode"
    AOUT_TIMER = 0x5b,     // "Timer": the output's own clock (a TIMR node), when it has one
    AOUT_BALANCE = 0x5c,   // the left/right balance
    AOUT_PREAMP = 0x5d,    // the pre-amplification
};

extern const NodeMeta AOUTClassTable[];
