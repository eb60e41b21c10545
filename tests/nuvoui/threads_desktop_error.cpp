// The desktop's error hook on and off the user-interface thread: shown at once on it, unless it
// holds the player's locks; from another thread (or under those locks) shown later by the
// window, or by the loop without a window, or on stderr while no loop runs; a text whose window
// went is shown by the loop or freed; a text the hook did not post is left alone.
#include "native_test_fixture.h"

#include <atomic>
#include <thread>

#include "framework/error_report.h"
#include "host/os/thread.h"

using namespace nativetest;

namespace {

// --- Errors ---

struct DesktopErrorTest : NativeTest {
    static std::vector<host::MessageBoxRecord> Boxes() { return host::MessageBoxLog(); }
    // The hook called from a second thread.
    void ReportFromThread(const char16_t* text) {
        std::thread other([&] { DesktopErrorHook(desktop, 0, text); });
        other.join();
    }
};

TEST_F(DesktopErrorTest, OnTheUserInterfaceThreadTheBoxShowsAtOnceAndStopsThePlayer) {
    ASSERT_NE(player, nullptr);
    player->Fullscreen = 1;
    Node* w = MakeWindow();
    DesktopErrorHook(desktop, 0, u"cannot open");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"cannot open");
    EXPECT_EQ(boxes[0].Owner, WindowHandle(w));
    EXPECT_EQ(boxes[0].Flags, 0x50000u);
    EXPECT_EQ(player->Cleared, 1);
    EXPECT_EQ(player->Fullscreen, 0);
}

// Under the player's locks the box would run its loop where a close or a setting stops the
// player's threads, which wait for those locks: the window shows it once they are given back.
TEST_F(DesktopErrorTest, UnderThePlayersLocksTheWindowShowsItLater) {
    ASSERT_NE(player, nullptr);
    Node* w = MakeWindow();
    ctx->Ctx->MainWindow = WindowHandle(w);
    PlayerLockMain(&player->P);
    DesktopErrorHook(desktop, 0, u"cannot open");
    EXPECT_TRUE(Boxes().empty());
    PlayerUnlockMain(&player->P);
    Pump();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"cannot open");
    EXPECT_EQ(boxes[0].Owner, WindowHandle(w));
}

TEST_F(DesktopErrorTest, FromAnotherThreadTheWindowShowsItLater) {
    Node* w = MakeWindow();
    ctx->Ctx->MainWindow = WindowHandle(w);
    ReportFromThread(u"from the player");
    EXPECT_TRUE(Boxes().empty());
    Pump();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"from the player");
    EXPECT_EQ(boxes[0].Owner, WindowHandle(w));
}

TEST_F(DesktopErrorTest, WithoutAWindowTheLoopShowsItOrWithoutLoopStderrHasIt) {
    NativeShell().LoopsRunning.fetch_add(1);
    ReportFromThread(u"no window yet");
    EXPECT_TRUE(Boxes().empty());
    Pump();
    NativeShell().LoopsRunning.fetch_sub(1);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"no window yet");
    EXPECT_EQ(boxes[0].Owner, nullptr);

    testing::internal::CaptureStderr();
    ReportFromThread(u"while ending");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("while ending"), std::string::npos);
    Pump();
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(DesktopErrorTest, ATextWhoseWindowWentIsShownByTheLoopOrFreed) {
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop);
        host::MessageBoxClearLog();
        Node* w = MakeWindow();
        ctx->Ctx->MainWindow = WindowHandle(w);
        ReportFromThread(u"orphan");
        if (loop)
            NativeShell().LoopsRunning.fetch_add(1);
        windows.pop_back();
        NodeDelete(w);   // its messages go with it
        ctx->Ctx->MainWindow = nullptr;
        Pump();
        if (loop) {
            NativeShell().LoopsRunning.fetch_sub(1);
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].Text, u"orphan");
        } else {
            EXPECT_TRUE(Boxes().empty());
            testing::internal::CaptureStderr();
            ErrorTextDrain();
            EXPECT_NE(testing::internal::GetCapturedStderr().find("orphan"), std::string::npos);
        }
    }
}

// A text's message still queued after the text was drained shows nothing, not even the next
// text, which may have been given the drained one's memory: each message names its own text.
TEST_F(DesktopErrorTest, AStaleMessageShowsNotTheTextThatTookItsPlace) {
    ASSERT_NE(player, nullptr);
    Node* w = MakeWindow();
    ctx->Ctx->MainWindow = WindowHandle(w);
    const auto postHere = [&](const char16_t* text) {
        PlayerLockMain(&player->P);
        DesktopErrorHook(desktop, 0, text);
        PlayerUnlockMain(&player->P);
    };
    postHere(u"first text");
    testing::internal::CaptureStderr();
    ErrorTextDrain();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("first text"), std::string::npos);
    postHere(u"later text");
    host::MSG msg{};
    ASSERT_TRUE(host::PeekMessageW(&msg, host::PM_REMOVE));
    WindowPreTranslate(nullptr, &msg);   // the first text's message
    EXPECT_TRUE(Boxes().empty());
    Pump();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"later text");
}

// A thread reports while the user-interface thread sets and clears the main window, as
// ContextSetWindow does: the hook reads the window as the atomic it is written as.
TEST_F(DesktopErrorTest, TheHookReadsTheMainWindowWhileItChanges) {
    Node* w = MakeWindow();
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        while (!started.load()) {
        }
        for (int i = 0; i < 50; ++i)
            DesktopErrorHook(desktop, 0, u"while the window changes");
        done = true;
    });
    testing::internal::CaptureStderr();
    for (int i = 0; !done.load() || i < 50; ++i) {
        std::atomic_ref<void*>(ctx->Ctx->MainWindow).store(i % 2 ? nullptr : WindowHandle(w));
        started = true;
    }
    reporter.join();
    std::atomic_ref<void*>(ctx->Ctx->MainWindow).store(WindowHandle(w));
    Pump();
    testing::internal::GetCapturedStderr();
    ErrorTextDrain();
}

TEST_F(DesktopErrorTest, AnErrorTextThatWasNotPostedHereIsIgnored) {
    Node* w = MakeWindow();
    static WChar forged[] = u"forged";
    host::PostMessageW(WindowHandle(w), MSG_ERROR_TEXT, CLASS_ERR, host::LPARAM(forged));
    host::PostThreadMessageW(host::GetCurrentThreadId(), MSG_ERROR_TEXT, CLASS_ERR,
                             host::LPARAM(forged));
    Pump();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(forged[0], u'f');
}

}  // namespace
