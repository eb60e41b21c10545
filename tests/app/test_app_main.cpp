// The application main function in this process: its main window takes a handed-over
// command line to the installed hook and ends the run when it closes.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "host/os/thread.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "runtime/context_global.h"
#include "tests/host/config_home_fixture.h"
#include "tests/host/env_restore.h"

namespace {

std::u16string g_received;

class AppMainTest : public host::ConfigHome {};

TEST_F(AppMainTest, HandedOverCommandLineReachesTheHookAndCloseEndsTheRun) {
    // A single-instance lock of its own: a player or another test run on this machine would
    // otherwise take the command line.
    EnvRestore runtime("XDG_RUNTIME_DIR");
    const std::string runtimeFolder = Root + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(runtimeFolder));
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    AppSetScreenWanted(false);
    AppSetCommandLineHook([](const WChar* line) { g_received = line; });
    std::atomic<bool> done{false};
    std::thread ui([&] {
        AppMain(u"--batch");
        done = true;
    });

    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    host::HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
        window = host::FindWindowW(className, nullptr);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(window, nullptr);

    const WChar line[] = u"\"/music/a b.mp3\" --batch x";
    host::COPYDATASTRUCT data{0, sizeof(line), line};
    host::SendMessageW(window, host::WM_COPYDATA, reinterpret_cast<host::WPARAM>(window),
                       reinterpret_cast<host::LPARAM>(&data));
    EXPECT_EQ(g_received, u"\"/music/a b.mp3\" --batch x");
    // A sender that leaves the terminator out still delivers exactly its characters.
    const WChar unterminated[] = {u'x', u'.', u'm', u'p', u'3'};
    host::COPYDATASTRUCT cut{0, sizeof(unterminated), unterminated};
    host::SendMessageW(window, host::WM_COPYDATA, reinterpret_cast<host::WPARAM>(window),
                       reinterpret_cast<host::LPARAM>(&cut));
    EXPECT_EQ(g_received, u"x.mp3");

    host::PostMessageW(window, host::WM_CLOSE, 0, 0);
    ui.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ContextGetGlobal(), nullptr);
    AppSetCommandLineHook(nullptr);
}

}  // namespace
