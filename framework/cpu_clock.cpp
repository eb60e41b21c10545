// The measurement of the processor clock.
#include "framework/cpu_clock.h"

#include <chrono>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "framework/context.h"
#include "host/os/time.h"
#include "runtime/context_global.h"
#include "runtime/sync.h"

int CpuSnapMhz(int mhz)
{
    if (mhz % 104 == 1 || mhz == 207)
        return mhz - 1;
    if (mhz % 104 == 103 || mhz == 205)
        return mhz + 1;
    if (mhz % 10 == 1)
        return mhz - 1;
    if (mhz % 10 == 9)
        return mhz + 1;
    if (mhz % 100 % 33 == 1)
        return mhz - 1;
    if (mhz % 100 % 33 == 32)
        return mhz + 1;
    return mhz;
}

#if defined(__arm__)

int64_t CpuTimingLoop(int rounds)
{
    int count = rounds;
    int sink = 0;
    asm volatile("1:\n\t"
                 ".rept 100\n\t"
                 "add %1, %1, #1\n\t"
                 ".endr\n\t"
                 "subs %0, %0, #1\n\t"
                 "bne 1b"
                 : "+r"(count), "+r"(sink)
                 :
                 : "cc");
    return static_cast<int64_t>(rounds) * 103;
}

namespace {

constexpr int TICK_RATE = 1000;  // GetTickCount counts milliseconds
constexpr uint32_t SMARTPHONE = 3;

struct TickEdge {
    uint32_t Tick;
    int64_t Polls;
};

// Spins until the tick counter changes, so that a measurement starts on a tick edge.
TickEdge WaitTickChange()
{
    uint32_t start = host::GetTickCount();
    TickEdge edge{start, 0};
    while (edge.Tick == start) {
        edge.Tick = host::GetTickCount();
        edge.Polls++;
    }
    return edge;
}

int MeasureMhz()
{
    const int64_t minTicks = TICK_RATE / 250 < 2 ? 2 : TICK_RATE / 250;
    // Calibration: how many polls one tick takes, from the quieter of two intervals.
    int64_t keptTicks = 8;
    int64_t keptPolls = 1;
    for (int round = 1; round <= 16; round++) {
        TickEdge a = WaitTickChange();
        TickEdge b = WaitTickChange();
        TickEdge c = WaitTickChange();
        int64_t ticks = static_cast<uint32_t>(b.Tick - a.Tick);
        int64_t polls = b.Polls;
        if (c.Polls < b.Polls) {
            ticks = static_cast<uint32_t>(c.Tick - b.Tick);
            polls = c.Polls;
        }
        if (polls * keptTicks > keptPolls * ticks) {
            keptTicks = ticks;
            keptPolls = polls;
        }
        if (round > 6 && keptTicks >= minTicks)
            return 0;  // the counter is too coarse
    }

    Context* ctx = ContextGetGlobal();
    bool smartphone = ctx && ctx->Platform.Type == SMARTPHONE;
    int64_t best = 0;
    int agreeing = 0;
    int64_t rounds = 800000 / TICK_RATE;
    for (int round = 0; round < 64; round++) {
        CpuTimingLoop(1);
        TickEdge start = WaitTickChange();
        int64_t cycles = CpuTimingLoop(static_cast<int>(rounds));
        TickEdge end = WaitTickChange();
        int64_t elapsed = static_cast<uint32_t>(end.Tick - start.Tick);
        if (smartphone)
            cycles += 2000 * elapsed;
        // In 1/100000 tick, without the time spent waiting for the closing edge.
        int64_t duration = elapsed * 100000 - end.Polls * keptTicks * 100000 / keptPolls;
        if (duration < 25000) {
            rounds *= 2;
            continue;
        }
        if (duration < 50000) {
            rounds += rounds / 8;
            continue;
        }
        int64_t hz = cycles * TICK_RATE * 99600 / duration;
        if (hz > best) {
            best = hz;
            agreeing = 1;
        } else if (hz >= best * 127 / 128 && ++agreeing > 16) {
            break;
        }
    }
    return CpuSnapMhz(static_cast<int>((best + 500000) / 1000000));
}

}  // namespace

int CpuMeasureMhz()
{
    int previous = ThreadSetPriority(nullptr, -100);
    int mhz = MeasureMhz();
    ThreadSetPriority(nullptr, previous);
    return mhz;
}

#elif defined(__x86_64__) || defined(__i386__)

namespace {

constexpr auto kTscSpan = std::chrono::milliseconds(20);
constexpr int kTscPairTries = 5;

struct TscPair {
    uint64_t Cycles;
    std::chrono::steady_clock::time_point Time;
};

// The time stamp counter beside the monotonic clock: of a few tries, the pair that the counter
// brackets most tightly, so that a preemption between the two reads does not count.
TscPair ReadTscPair() {
    TscPair best{};
    uint64_t narrowest = UINT64_MAX;
    for (int i = 0; i < kTscPairTries; ++i) {
        const uint64_t before = __rdtsc();
        const auto time = std::chrono::steady_clock::now();
        const uint64_t after = __rdtsc();
        if (after - before < narrowest) {
            narrowest = after - before;
            best = {before + (after - before) / 2, time};
        }
    }
    return best;
}

}  // namespace

// The time stamp counter runs at the processor's rated clock: its count over a span of the
// monotonic clock.
int CpuMeasureMhz()
{
    const TscPair start = ReadTscPair();
    while (std::chrono::steady_clock::now() - start.Time < kTscSpan) {
    }
    const TscPair end = ReadTscPair();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end.Time - start.Time).count();
    if (ns <= 0 || end.Cycles <= start.Cycles)
        return 0;
    const uint64_t khz = (end.Cycles - start.Cycles) * 1000000 / uint64_t(ns);
    return CpuSnapMhz(int((khz + 500) / 1000));
}

#else

// The timing loop's cycle count is known only for ARM cores.
int CpuMeasureMhz() { return 0; }

#endif
