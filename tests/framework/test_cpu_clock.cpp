#include "framework/cpu_clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

#if defined(__x86_64__)
// The time stamp counter runs at the rated clock: the one in the brand text after "@" where it
// has one ("... CPU @ 2.90GHz"), else the clock the kernel gives (a virtual machine's is the
// host's rated clock). Within 5 %.
TEST(CpuClock, TheTimeStampCounterGivesTheRatedClock)
{
    double rated = 0;
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line) && !rated;) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (line.rfind("model name", 0) == 0 && line.find('@') != std::string::npos)
            rated = std::stod(line.substr(line.find('@') + 1)) * 1000;
        else if (line.rfind("cpu MHz", 0) == 0)
            rated = std::stod(line.substr(colon + 1));
    }
    if (rated <= 0)
        GTEST_SKIP() << "/proc/cpuinfo gives no clock";
    const int mhz = CpuMeasureMhz();
    EXPECT_NEAR(mhz, rated, rated * 0.05);
}
#endif

}  // namespace
