#include "framework/cpu_clock.h"

#include <gtest/gtest.h>

#include "host/os/time.h"

namespace {

TEST(CpuClock, SnapsToUsualFrequencies)
{
    const int cases[][2] = {
        {415, 416}, {209, 208}, {399, 400}, {201, 200}, {134, 133}, {165, 166},
        {207, 206}, {205, 206}, {400, 400}, {624, 624}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuSnapMhz(c[0]), c[1]) << c[0];
}

// The clock is measured on ARM cores only, where the timing loop's cycles are known.
#if defined(__arm__)
// A counter that moves in 10-ms steps, every 50th read.
host::DWORD CoarseTicks()
{
    static host::DWORD reads;
    return ++reads / 50 * 10;
}

TEST(CpuClock, CoarseTickCounterCannotMeasure)
{
    host::SetTickSource(CoarseTicks);
    int mhz = CpuMeasureMhz();
    host::SetTickSource(nullptr);
    EXPECT_EQ(mhz, 0);
}

TEST(CpuClock, TimingLoopCountsItsCycles)
{
    EXPECT_EQ(CpuTimingLoop(1), 103);
    EXPECT_EQ(CpuTimingLoop(1000), 103000);
}

TEST(CpuClock, MillisecondCounterGivesAClock)
{
    EXPECT_GT(CpuMeasureMhz(), 0);
}
#endif

}  // namespace
