/*
 * Checks the host's tick count, sleep and UTC time against the POSIX clocks. Ticks are 32-bit
 * milliseconds that wrap, so elapsed time is taken as a difference cast back to DWORD. One test
 * swaps in a fake tick source and must end with SetTickSource(nullptr), or later tests would see
 * frozen ticks.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "host/os/time.h"

namespace {

host::DWORD g_fakeTicks = 0;
host::DWORD FakeTicks() { return g_fakeTicks; }

}  // namespace

TEST(GetTickCount, IsTheMonotonicClockInMilliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const host::DWORD expected = host::DWORD(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
    const host::DWORD ticks = host::GetTickCount();
    // The unsigned difference bounds both sides: ticks one behind expected would give 0xFFFFFFFF
    // and fail.
    EXPECT_LT(host::DWORD(ticks - expected), 1000u);
}

TEST(Sleep, WaitsAtLeastTheGivenTime)
{
    for (host::DWORD ms : {0u, 1u, 30u}) {
        const host::DWORD start = host::GetTickCount();
        host::Sleep(ms);
        EXPECT_GE(host::DWORD(host::GetTickCount() - start), ms);
    }
}

TEST(GetTickCount, FollowsAnInjectedSourceAndWraps)
{
    EXPECT_TRUE(host::TickCountFollowsClock());
    host::SetTickSource(FakeTicks);
    EXPECT_FALSE(host::TickCountFollowsClock()) << "waits must look at a test's ticks";
    g_fakeTicks = 0xFFFFFFF0u;
    const host::DWORD before = host::GetTickCount();
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which 32 bits cut to 0x10.
    g_fakeTicks += 0x20;
    const host::DWORD after = host::GetTickCount();
    EXPECT_EQ(after, 0x10u);
    EXPECT_EQ(host::DWORD(after - before), 0x20u) << "differences survive the wrap";
    host::SetTickSource(nullptr);
    EXPECT_TRUE(host::TickCountFollowsClock());
    EXPECT_NE(host::GetTickCount(), 0x10u);
}

TEST(GetSystemTime, IsTheCurrentUtcTime)
{
    host::SYSTEMTIME st;
    // The clock GetSystemTime reads: time() follows a coarser one that can lag it by a tick
    // across a second's change.
    const auto realSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    // Readings on both sides of the call allow for the second changing in between.
    const time_t before = realSeconds();
    host::GetSystemTime(&st);
    const time_t after = realSeconds();
    tm t = {};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    // timegm takes the fields as UTC, where mktime would apply the local time zone.
    const time_t seconds = timegm(&t);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(st.wDayOfWeek, t.tm_wday);  // timegm normalised tm_wday from the date
    EXPECT_LT(st.wMilliseconds, 1000);
}
