// Timer nodes, the idle list and idle tasks on the native window's timers, with the input
// script's clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/batch.h"

namespace ctltest {
namespace {

struct TimerRecord {
    int Fired = 0;
    int Restarts = 0;        // how many more times the callback starts the timer again
    bool StopAfterRestart = false;
    bool DeleteItself = false;
};
TimerRecord& Rec() {
    static TimerRecord record;
    return record;
}

void OnTimer(Node*, Node* timer) {
    ++Rec().Fired;
    if (Rec().Restarts > 0) {
        --Rec().Restarts;
        TimerStart(timer, reinterpret_cast<TimerNode*>(timer)->Period);
        if (Rec().StopAfterRestart)
            TimerStop(timer);
    }
    if (Rec().DeleteItself)
        NodeDelete(timer);
}

int g_idleRuns = 0;
int g_idleAnswer = 1;
int OnIdle(Node*, Node*) {
    ++g_idleRuns;
    return g_idleAnswer;
}

struct TimerTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable, ButtonClassTable, BatchClassTable, IdleTaskClassTable, kControlTestClasses};
        Build();
        Rec() = TimerRecord{};
        g_idleRuns = 0;
        g_idleAnswer = 1;
        window = MakeWindow(CLASS_UIAP);
        AsDesktop(desktop)->AppWindow = window;
        owner = WidgetCreate(window, nullptr, kTestLeaf, nullptr);
    }
    void TearDown() override {
        AsDesktop(desktop)->AppWindow = nullptr;
        NativeTest::TearDown();
    }
    void Clock(int ms) {
        Script("clock " + std::to_string(ms));
        Pump();
    }
    Node* window = nullptr;
    Node* owner = nullptr;
    Node* audio = nullptr;
};

TEST_F(TimerTest, APeriodInTicksBecomesMillisecondsAndATimerFiresOnce) {
    struct Row {
        int32_t Period;
        int Ms;
    };
    for (const Row& r : {Row{0x4000, 1000}, Row{8192, 500}, Row{1000, 61}}) {
        SCOPED_TRACE(r.Period);
        Rec() = TimerRecord{};
        Node* timer = WidgetGetTimer(owner, OnTimer);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(WidgetGetTimer(owner, OnTimer), timer);   // the same one again
        ASSERT_EQ(TimerStart(timer, r.Period), 0);
        EXPECT_TRUE(TimerIsRunning(timer));
        Clock(r.Ms - 1);
        EXPECT_EQ(Rec().Fired, 0);
        Clock(1);
        EXPECT_EQ(Rec().Fired, 1);
        EXPECT_FALSE(TimerIsRunning(timer));
        Clock(5 * r.Ms);
        EXPECT_EQ(Rec().Fired, 1);
    }
}

TEST_F(TimerTest, ARestartFromTheCallbackKeepsItGoingAndAStopThereIsFinal) {
    Node* timer = WidgetGetTimer(owner, OnTimer);
    Rec().Restarts = 2;
    TimerStart(timer, 8192);
    for (int i = 0; i < 6; ++i)
        Clock(500);
    EXPECT_EQ(Rec().Fired, 3);
    Rec() = TimerRecord{};
    Rec().Restarts = 5;
    Rec().StopAfterRestart = true;
    TimerStart(timer, 8192);
    for (int i = 0; i < 6; ++i)
        Clock(500);
    EXPECT_EQ(Rec().Fired, 1);
    EXPECT_FALSE(TimerIsRunning(timer));
}

TEST_F(TimerTest, ATimerOutsideAWindowCannotStart) {
    Node* alone = WidgetGetTimer(nullptr, OnTimer);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(TimerStart(alone, 8192), ERR_INVALIDPARAM);
    EXPECT_FALSE(TimerIsRunning(alone));
    NodeDelete(alone);
}

// The WM_TIMER message the window's queue gives next for a timer of a node (not one of the
// window's own timers 500-503); false when none comes.
bool TakeNodeTimerMessage(host::MSG* msg) {
    for (int i = 0; i < 100 && host::PeekMessageW(msg, host::PM_REMOVE); ++i) {
        if (msg->message == host::WM_TIMER && (msg->wParam < 500 || msg->wParam > 503))
            return true;
        WindowPreTranslate(nullptr, msg);
    }
    return false;
}

TEST_F(TimerTest, AQueuedTimerMessageOfADeletedNodeDoesNothing) {
    Node* timer = WidgetGetTimer(owner, OnTimer);
    TimerStart(timer, 8192);
    Script("clock 500");
    host::MSG held{};
    ASSERT_TRUE(TakeNodeTimerMessage(&held));
    host::PostMessageW(WindowHandle(window), host::WM_TIMER, held.wParam, 0);
    NodeDelete(timer);
    Pump();
    Clock(1000);
    EXPECT_EQ(Rec().Fired, 0);
    // A callback that deletes its own timer.
    Node* other = WidgetGetTimer(owner, OnTimer);
    Rec().DeleteItself = true;
    TimerStart(other, 8192);
    Clock(500);
    EXPECT_EQ(Rec().Fired, 1);
    EXPECT_EQ(WidgetFirstChild(owner), nullptr);
}

// A timer message still on its way when its node is deleted does not fire a timer made in the
// node's place and started on the same window.
TEST_F(TimerTest, AHeldTimerMessageSkipsTheTimerMadeInItsPlace) {
    Node* first = WidgetGetTimer(owner, OnTimer);
    TimerStart(first, 8192);
    Script("clock 500");
    host::MSG held{};
    ASSERT_TRUE(TakeNodeTimerMessage(&held));
    NodeDelete(first);
    Node* second = WidgetGetTimer(owner, OnTimer);
    ASSERT_EQ(second, first) << "the pool gives the freed place to the next timer";
    TimerStart(second, 0x4000);
    WindowPreTranslate(nullptr, &held);
    EXPECT_EQ(Rec().Fired, 0);
    Clock(1000);
    EXPECT_EQ(Rec().Fired, 1) << "the second timer fires at its own time";
}

TEST_F(TimerTest, IdleWorkRunsBackToBackUntilInputThenWaits200ms) {
    Node* entry = WidgetGetIdle(owner, OnIdle);
    ASSERT_NE(entry, nullptr);
    IdleAdd(entry);
    EXPECT_TRUE(IdleIsListed(entry));
    Clock(199);
    EXPECT_EQ(g_idleRuns, 0);
    Clock(1);
    EXPECT_GT(g_idleRuns, 1);   // after the first pass the next ones follow at once
    Script("key A");
    g_idleRuns = 0;
    Pump();
    Clock(150);
    EXPECT_EQ(g_idleRuns, 0);
    Clock(50);
    EXPECT_GT(g_idleRuns, 0);
    // Paused by the desktop, and resumed.
    NodeSetInt(desktop, DESK_IDLEPAUSED, 1);
    g_idleRuns = 0;
    Clock(1000);
    EXPECT_EQ(g_idleRuns, 0);
    NodeSetInt(desktop, DESK_IDLEPAUSED, 0);
    Clock(200);
    EXPECT_GT(g_idleRuns, 0);
    // A callback that answers 0 leaves the list.
    g_idleAnswer = 0;
    g_idleRuns = 0;
    Clock(200);
    EXPECT_EQ(g_idleRuns, 1);
    EXPECT_FALSE(IdleIsListed(entry));
    Clock(1000);
    EXPECT_EQ(g_idleRuns, 1);
}

TEST(IdleEntryTest, WithoutADesktopNoEntryIsMade) {
    NodeTestContext t;
    t.Register(TreeClassTable);
    t.Register(WidgetClassTable);
    t.Register(TimerClassTable);
    EXPECT_EQ(WidgetCreate(nullptr, nullptr, CLASS_UIIL, nullptr), nullptr);
    Node* timer = WidgetCreate(nullptr, nullptr, CLASS_UITM, nullptr);
    EXPECT_NE(timer, nullptr);   // a timer needs a window only to start
    NodeDelete(timer);
}

int g_steps = 0;
int Step(Node*, Node*) { return ++g_steps < 3; }

TEST_F(TimerTest, AnIdleTaskStepsUntilDoneAndTakesItsArgumentWithIt) {
    g_steps = 0;
    Node* argument = WidgetCreate(nullptr, nullptr, kTestLeaf, nullptr);
    const size_t before = ctx->LiveNodes();
    Node* task = IdleTaskStart(Step, argument);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(ctx->LiveNodes(), before + 2);   // the task and its idle entry
    for (int i = 0; i < 5; ++i)
        Clock(200);
    EXPECT_EQ(g_steps, 3);
    // The task, its entry and its argument are gone.
    EXPECT_EQ(ctx->LiveNodes(), before - 1);
}

TEST_F(TimerTest, DeletingAnIdleTaskBeforeItsStepDeletesItsArgument) {
    g_steps = 0;
    Node* argument = WidgetCreate(nullptr, nullptr, kTestLeaf, nullptr);
    const size_t before = ctx->LiveNodes();
    Node* task = IdleTaskStart(Step, argument);
    ASSERT_NE(task, nullptr);
    NodeDelete(task);
    EXPECT_EQ(ctx->LiveNodes(), before);   // task and argument gone; the entry waits
    for (int i = 0; i < 3; ++i)
        Clock(200);
    EXPECT_EQ(g_steps, 0);
    EXPECT_EQ(ctx->LiveNodes(), before - 1);
}

TEST_F(TimerTest, ABatchOfButtonsSetsItsTargetsInChildListOrder) {
    audio = NodeCreate(kAudio);
    static std::vector<int> seen;
    seen.clear();
    NodeSubscribe(audio, T_VOLUME, [](void*) { return seen.push_back(Target(kAudio)->Volume), 0; }, nullptr);
    Node* batch = WidgetCreate(desktop, nullptr, CLASS_BATC, nullptr);
    for (int value : {10, 20, 30}) {
        Node* b = WidgetCreate(batch, nullptr, CLASS_UIBT, WidgetFirstChild(batch));
        Aim(b, kAudio, T_VOLUME);
        NodeSetInt(b, UIBT_VALUE, value);
    }
    WidgetSetSkip(WidgetFirstChild(batch), 1);   // the last of the document is left out
    EXPECT_EQ(BatchRun(batch), 0);
    // The child list runs against the document: 20 before 10.
    EXPECT_EQ(seen, (std::vector<int>{20, 10}));
    EXPECT_EQ(Target(kAudio)->Volume, 10);
    NodeDelete(batch);
    NodeDelete(audio);
}

}  // namespace
}  // namespace ctltest
