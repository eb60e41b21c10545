// The application main function in this process: the skin's application window executes a
// handed-over command line, exactly the bytes sent, and closing it ends the run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "player/player.h"
#include "host/os/thread.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "runtime/context_global.h"
#include "tests/host/config_home_fixture.h"
#include "tests/host/env_restore.h"

namespace {

std::string g_mainSocket;  // the main window's instance socket

// Holds a lookup that missed the main window until the window and its socket exist, as when
// the user-interface thread makes them while the lookup runs.
void WaitForTheMainSocket() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(g_mainSocket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The running player's list, its paths joined by "|"; the window procedure has executed the
// text when its message call returns.
std::u16string ListText() {
    Context* ctx = ContextGetGlobal();
    if (!ctx || !ctx->Player)
        return u"(no player)";
    std::u16string text;
    const int count = NodeGetInt(ctx->Player, PLAY_LISTCOUNT, 0);
    for (int i = 0; i < count; ++i) {
        WChar path[PLAY_PATH_CHARS] = {};
        NodeGet(ctx->Player, PLAY_ENTRY_PATH + i, path, sizeof(path));
        text += (i ? u"|" : u"") + std::u16string(path);
    }
    return text;
}

class AppMainTest : public host::ConfigHome {
protected:
    // AppMain on a thread of its own (with the built-in skin); its main window is looked for,
    // takes two command lines and is closed. A run that the close does not end fails the test, and a quit message to
    // its thread then ends it.
    void HandOverAndClose(bool windowMadeDuringTheLookup);
};

void AppMainTest::HandOverAndClose(bool windowMadeDuringTheLookup) {
    // A single-instance lock of its own: a player or another test run on this machine would
    // otherwise take the command line.
    EnvRestore runtime("XDG_RUNTIME_DIR");
    const std::string runtimeFolder = Root + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(runtimeFolder));
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    g_mainSocket = runtimeFolder + "/";
    for (const WChar* c = className; *c; ++c)
        g_mainSocket += char(*c >= u'A' && *c <= u'Z' ? *c + 32 : *c);
    g_mainSocket += ".sock";
    AppSetScreenWanted(false);
    if (windowMadeDuringTheLookup)
        host::WindowSetFindPauseForTest(WaitForTheMainSocket);
    std::atomic<host::DWORD> uiThread{0};
    std::atomic<bool> done{false};
    std::thread ui([&] {
        uiThread = host::GetCurrentThreadId();
        AppMain(u"--batch");
        done = true;
    });

    host::HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
        window = host::FindWindowW(className, nullptr);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    host::WindowSetFindPauseForTest(nullptr);
    EXPECT_NE(window, nullptr);
    bool closing = false;
    if (window) {
        const WChar line[] = u"\"/music/a b.mp3\" --batch x";
        host::COPYDATASTRUCT data{0, sizeof(line), line};
        host::SendMessageW(window, host::WM_COPYDATA, reinterpret_cast<host::WPARAM>(window),
                           reinterpret_cast<host::LPARAM>(&data));
        EXPECT_EQ(ListText(), u"/music/a b.mp3");
        // A sender that leaves the terminator out still delivers exactly its characters.
        const WChar unterminated[] = {u'x', u'.', u'm', u'p', u'3'};
        host::COPYDATASTRUCT cut{0, sizeof(unterminated), unterminated};
        host::SendMessageW(window, host::WM_COPYDATA, reinterpret_cast<host::WPARAM>(window),
                           reinterpret_cast<host::LPARAM>(&cut));
        EXPECT_EQ(ListText(), u"x.mp3");
        closing = host::PostMessageW(window, host::WM_CLOSE, 0, 0);
        EXPECT_TRUE(closing) << "the close reaches the main window";
    }

    // A bound for a close that went nowhere, not a timing check.
    for (int i = 0; closing && i < 12000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "the run did not end at the close";
        while (!uiThread)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Its queue may not exist yet: the quit is posted until the queue takes it.
        for (int i = 0; i < 12000 && !done; ++i) {
            if (host::PostThreadMessageW(uiThread, host::WM_QUIT, 0, 0))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ui.join();
    EXPECT_EQ(ContextGetGlobal(), nullptr);
}

TEST_F(AppMainTest, HandedOverCommandLineReachesTheHookAndCloseEndsTheRun) {
    HandOverAndClose(false);
}

// The main window and its socket appear between the test's look at this process's windows
// and its look through the sockets: the window found is still the one a close is posted to.
TEST_F(AppMainTest, AMainWindowMadeDuringTheLookupTakesTheClose) {
    HandOverAndClose(true);
}

// The wait after which a second start gives up on a running instance that does not answer:
// the 5 s the README promises (the program once gave up only after 10), unless a test of the
// whole program names its own.
TEST(HandOverWait, IsFiveSecondsUnlessATestNamesAnother) {
    EnvRestore wait("NUVO_HANDOVER_WAIT_MS");
    struct Case {
        const char* Value;   // null: not set
        host::DWORD Wait;
    };
    const Case cases[] = {
        {nullptr, 5000}, {"", 5000},       {"0", 5000},          {"-5", 5000},
        {"12x", 5000},   {"600001", 5000}, {"1", 1},             {"250", 250},
        {"600000", 600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value ? c.Value : "not set");
        if (c.Value)
            setenv("NUVO_HANDOVER_WAIT_MS", c.Value, 1);
        else
            unsetenv("NUVO_HANDOVER_WAIT_MS");
        EXPECT_EQ(AppHandOverWait(), c.Wait);
    }
}

}  // namespace
