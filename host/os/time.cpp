// GetTickCount (monotonic, with a fake source for tests), Sleep, GetSystemTime.
#include "host/os/time.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace host {

namespace {

// Null means the real clock. It is atomic so that one thread can swap the source while others ask
// for ticks.
std::atomic<TickSource> g_tickSource{nullptr};
std::atomic<SleepStandIn> g_sleepStandIn{nullptr};

}  // namespace

DWORD GetTickCount()
{
    if (const TickSource source = g_tickSource.load(std::memory_order_acquire))
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7
    // days; measure spans by unsigned subtraction.
    return DWORD(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

void SetTickSource(TickSource source) { g_tickSource.store(source, std::memory_order_release); }

bool TickCountFollowsClock() { return g_tickSource.load(std::memory_order_acquire) == nullptr; }

void SetSleepStandIn(SleepStandIn standIn) { g_sleepStandIn.store(standIn, std::memory_order_release); }

void Sleep(DWORD milliseconds)
{
    if (const SleepStandIn standIn = g_sleepStandIn.load(std::memory_order_acquire)) {
        if (milliseconds != INFINITE) {
            standIn(milliseconds);
            return;
        }
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // pause returns after a handled signal, hence the loop.
        for (;;)
            pause();
    }
    // An absolute wake-up time, so that interrupted sleeps resume without drifting.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    // 1500 ms adds 1 s above and 500000000 ns here; both nanosecond parts stay below a second, so
    // one carry is enough.
    until.tv_nsec += long(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_nsec -= 1000000000;
        ++until.tv_sec;
    }
    // clock_nanosleep returns its error instead of setting errno; EINTR retries against the same
    // deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void GetSystemTime(SYSTEMTIME* time)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    // tm counts years from 1900 and months from 0: 124 becomes 2024.
    time->wYear = uint16_t(utc.tm_year + 1900);
    time->wMonth = uint16_t(utc.tm_mon + 1);
    time->wDayOfWeek = uint16_t(utc.tm_wday);
    time->wDay = uint16_t(utc.tm_mday);
    time->wHour = uint16_t(utc.tm_hour);
    time->wMinute = uint16_t(utc.tm_min);
    time->wSecond = uint16_t(utc.tm_sec);
    time->wMilliseconds = uint16_t(now.tv_nsec / 1000000);
}

}  // namespace host
