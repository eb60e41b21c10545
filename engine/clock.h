// TIMR, the clock interface the player paces playback by, and SYST, the system clock that
// counts the OS millisecond tick and serves until an audio output offers its device clock.
//
// SYST's time while playing is base time + elapsed ms x (Speed numerator x 16384) /
// (Speed denominator x 1000); every Speed or Play change first folds the elapsed part into
// the base time, so the time never jumps. Its own lock makes each read and change atomic:
// the processing thread reads it while the player's control paths change it.
#pragma once

#include "framework/node.h"

inline constexpr FourCC CLASS_TIMR = FCC("TIMR");
inline constexpr FourCC CLASS_SYST = FCC("SYST");

// Parameter ids.
enum : int {
    TIMR_TIME = 0x60,    // "Time" (Tick): the current media time; a write sets it now
    TIMR_SPEED = 0x62,   // "Speed" (Fraction): 1/1 real time, numerator 0 halted
    TIMR_PLAY = 0x63,    // "Play": 1 while the clock runs
};

// The time a halted clock (Speed numerator 0) answers.
inline constexpr int32_t TIMR_TIME_HALTED = -3;

// TIMR and SYST.
extern const NodeMeta ClockClassTable[];
