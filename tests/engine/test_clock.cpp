// The system clock over a scripted millisecond tick.
#include <functional>

#include "engine/clock.h"
#include "framework/node_lifecycle.h"
#include "host/os/time.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"
#include "runtime/tick.h"
#include "tests/engine/engine_test_context.h"

namespace {

// An id the clock classes do not declare.
constexpr int UNDECLARED_ID = 0x61;

// Milliseconds that ScriptedTick answers. Tests move time by adding to it, so nothing sleeps, and
// as an unsigned 32-bit value it can be pushed over its wrap.
uint32_t g_now = 0;
host::DWORD ScriptedTick() { return g_now; }

struct ClockTest : EngineTest {
    void SetUp() override {
        // The tick is set and installed before the engine starts, so whatever reads the time
        // during start-up already sees the scripted value.
        g_now = 1000;
        host::SetTickSource(ScriptedTick);
        EngineTest::SetUp();
        clock = NodeFind(CLASS_SYST);
        ASSERT_NE(clock, nullptr);
    }
    // Reverse order of SetUp: the engine goes down while the scripted tick is still installed, and
    // only then is the source cleared.
    void TearDown() override {
        EngineTest::TearDown();
        host::SetTickSource(nullptr);
    }
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; a failed read
    // is reported and the test goes on.
    Tick Time() {
        Tick t = 0;
        EXPECT_EQ(NodeGet(clock, TIMR_TIME, &t, sizeof(t)), 0);
        return t;
    }
    // A failed ASSERT in these setters leaves only the setter, not the test that called it.
    void SetTime(Tick t) { ASSERT_EQ(NodeSet(clock, TIMR_TIME, &t, sizeof(t)), 0); }
    void SetSpeed(int num, int den) {
        const Fraction speed{num, den};
        ASSERT_EQ(NodeSet(clock, TIMR_SPEED, &speed, sizeof(speed)), 0);
    }
    void SetPlay(int play) { ASSERT_EQ(NodeSet(clock, TIMR_PLAY, &play, sizeof(play)), 0); }

    Node* clock = nullptr;
};

TEST_F(ClockTest, IsOneSingletonThatStartsAtRealSpeedStopped) {
    EXPECT_EQ(NodeCreate(CLASS_SYST), clock);
    // Pairs with the create above. The reads that follow need the clock to outlive this delete.
    NodeDelete(clock);
    Fraction speed{};
    ASSERT_EQ(NodeGet(clock, TIMR_SPEED, &speed, sizeof(speed)), 0);
    EXPECT_EQ(speed.Num, 1);
    EXPECT_EQ(speed.Den, 1);
    int play = -1;
    ASSERT_EQ(NodeGet(clock, TIMR_PLAY, &play, sizeof(play)), 0);
    EXPECT_EQ(play, 0);
    EXPECT_EQ(NodeGetClass(clock)->Priority, 9000);
}

// The clock cases, one row each.
TEST_F(ClockTest, EdgeCasesOfTheSystemClock) {
    const struct {
        const char* Name;
        std::function<void()> Check;
    } cases[] = {
        {"two seconds after play at speed 1/1 read 32768",
         [&] {
             SetTime(0);
             SetPlay(1);
             g_now += 2000;
             EXPECT_EQ(Time(), 2 * TICKS_PER_SECOND);
         }},
        {"speed 1/2 set after one second reads 32768 at three seconds",
         [&] {
             SetTime(0);
             SetPlay(1);
             g_now += 1000;
             // The change counts from now on only: 1 s at 1/1 gives 16384 and 2 s at 1/2 give
             // another 16384. Applied from the start, 1/2 would read 24576.
             SetSpeed(1, 2);
             g_now += 2000;
             EXPECT_EQ(Time(), 2 * TICKS_PER_SECOND);
         }},
        {"speed 0/1 reads -3",
         [&] {
             SetPlay(1);
             SetSpeed(0, 1);
             EXPECT_EQ(Time(), TIMR_TIME_HALTED);
             g_now += 500;
             EXPECT_EQ(Time(), TIMR_TIME_HALTED);
         }},
        {"the tick counter's wrap keeps the time counting",
         [&] {
             g_now = 0xFFFFFC18u;   // 1000 ms before the wrap
             SetTime(TICKS_PER_SECOND);
             SetPlay(1);
             // The counter ends at 2000, yet the unsigned difference from the start is still 3000
             // ms, so three seconds are added to the one set before.
             g_now += 3000;
             EXPECT_EQ(Time(), 4 * TICKS_PER_SECOND);
         }},
        {"stopping keeps the time reached",
         [&] {
             SetTime(100);
             SetPlay(1);
             g_now += 1000;
             SetPlay(0);
             g_now += 5000;
             EXPECT_EQ(Time(), 100 + TICKS_PER_SECOND);
         }},
        {"an equal speed changes nothing",
         [&] {
             SetTime(0);
             SetPlay(1);
             g_now += 1000;
             // 2/2 differs from 1/1 in both fields but not in value, so the count must go on
             // unbroken.
             SetSpeed(2, 2);
             g_now += 1000;
             EXPECT_EQ(Time(), 2 * TICKS_PER_SECOND);
         }},
        {"ids outside the clock answer -4",
         [&] {
             int value = 0;
             EXPECT_EQ(NodeGet(clock, UNDECLARED_ID, &value, sizeof(value)), ERR_INVALIDPARAM);
             EXPECT_EQ(NodeSet(clock, UNDECLARED_ID, &value, sizeof(value)), ERR_INVALIDPARAM);
             EXPECT_EQ(NodeSet(clock, NODE_SETTINGS_CHANGED, nullptr, 0), ERR_INVALIDPARAM);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check();
        // The rows share one clock, so each must leave it stopped, at 1/1 and at zero. g_now is
        // not put back, since the rows depend only on differences.
        SetPlay(0);
        SetSpeed(1, 1);
        SetTime(0);
    }
}

TEST_F(ClockTest, TwiceTheSpeedCountsTwiceAsFast) {
    SetTime(0);
    SetSpeed(2, 1);
    SetPlay(1);
    g_now += 250;
    EXPECT_EQ(Time(), TICKS_PER_SECOND / 2);
}

}  // namespace
