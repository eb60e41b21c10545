// The presenter's conversion of the screen's stored pixels to 0x00RRGGBB, a row at a time: one
// routine per screen format in a table chosen once (the portable set, and on x86-64 an SSE2 set
// for the formats where it pays). Every set computes exactly the per-pixel meaning of the
// stored value (GetPixel's colour). Private to the host layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/device/device_profile.h"

namespace host {

// Converts count stored pixels of one screen row: the first starts bit bits (0..7) after the
// first bit of from, each next one step bits after the one before (the pixel's size in a
// plain row; a turned or mirrored layout steps by its row or backwards). Pixels of less than a
// byte keep the leftmost in the high bits, wider ones are little-endian. colours: the colours
// of the 256 stored values of palette and grey screens (unused by the RGB formats).
using ScreenRowFunc = void (*)(const uint8_t* from, int bit, ptrdiff_t step, int count,
                               const uint32_t* colours, uint32_t* out);

constexpr int SCREEN_FORMAT_COUNT = SCREEN_GREY2 + 1;

struct ScreenRowRoutines {
    ScreenRowFunc Row[SCREEN_FORMAT_COUNT];  // by ScreenFormat
};

// The set the presenter runs: on x86-64 the SSE2 set (every x86-64 core has it), else the
// portable one. Never null.
const ScreenRowRoutines* ScreenRowsSelect();

// The portable set, on every build: the reference the other sets are checked against.
const ScreenRowRoutines* ScreenRowsPortable();

#if defined(__x86_64__)
// SSE2 routines for the plain rows of 565, 555, 444 and 8888 screens; any other row and
// format goes to the portable routine.
const ScreenRowRoutines* ScreenRowsX86Sse2();
#endif

}  // namespace host
