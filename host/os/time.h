// Clocks and sleeping, in the manner of the Windows CE functions of the same names.
#pragma once

#include <cstdint>

#include "host/os/types.h"

namespace host {

// Milliseconds on the monotonic clock, wrapping at 32 bits.
DWORD GetTickCount();

// For tests: GetTickCount answers source() until a null source restores the clock.
using TickSource = DWORD (*)();
void SetTickSource(TickSource source);
// True while GetTickCount follows the monotonic clock, so that a wait of n milliseconds ends
// n ticks later; false while a test's source stands in, whose ticks move without notice.
bool TickCountFollowsClock();

// Sleeps at least the given milliseconds (INFINITE: for ever); 0 yields the processor.
void Sleep(DWORD milliseconds);
// For fuzz targets and tests: finite sleeps call standIn instead of sleeping, until a null
// stand-in restores them.
using SleepStandIn = void (*)(DWORD milliseconds);
void SetSleepStandIn(SleepStandIn standIn);

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1..12
    uint16_t wDayOfWeek;  // 0 Sunday .. 6 Saturday
    uint16_t wDay;        // 1..31
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// The current time in UTC.
void GetSystemTime(SYSTEMTIME* time);

}  // namespace host
