// menulink.so with windows on a second thread, as the shell and a player of this process run
// theirs: a shell window that unloads its modules lets registration go on, and an item's
// command reaches a player's main window under its modal dialog, which comes forward.
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/os/sync.h"
#include "host/window/window.h"
#include "tests/menulink/menulink_harness.h"

namespace {

using menulink_test::MenulinkLibrary;
using namespace std::chrono_literals;

constexpr host::UINT kStop = host::WM_APP + 1;

struct Seen {
    std::mutex Mutex;
    std::vector<host::UINT> ShellMessages;
    std::vector<std::u16string> Commands;
    std::vector<host::WPARAM> CommandWindows;
};
Seen seen;

host::LRESULT ShellProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                        host::LPARAM lParam)
{
    if (message == menulink::SHELL_UNLOAD_MESSAGE) {
        std::lock_guard<std::mutex> hold(seen.Mutex);
        seen.ShellMessages.push_back(message);
        host::HANDLE unloaded = host::OpenEvent(menulink::SHELL_UNLOADED_EVENT);
        if (unloaded) {
            host::SetEvent(unloaded);
            host::CloseHandle(unloaded);
        }
        return 0;
    }
    if (message == kStop) {
        host::PostQuitMessage(0);
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

host::LRESULT PlayerProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                         host::LPARAM lParam)
{
    if (message == host::WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const host::COPYDATASTRUCT*>(lParam);
        std::lock_guard<std::mutex> hold(seen.Mutex);
        seen.Commands.emplace_back(static_cast<const char16_t*>(copy->lpData));
        seen.CommandWindows.push_back(wParam);
        return 1;
    }
    if (message == kStop) {
        host::PostQuitMessage(0);
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// A thread that makes windows with make (on the thread) and handles their messages until the
// first of them is asked to stop.
class WindowThread {
public:
    explicit WindowThread(std::function<std::vector<host::HWND>()> make)
    {
        std::promise<std::vector<host::HWND>> made;
        std::future<std::vector<host::HWND>> windows = made.get_future();
        Thread = std::thread([made = std::move(made), make]() mutable {
            std::vector<host::HWND> windows = make();
            made.set_value(windows);
            host::MSG msg;
            while (host::GetMessageW(&msg))
                host::DispatchMessageW(&msg);
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                host::DestroyWindow(*it);
        });
        Windows = windows.get();
    }
    ~WindowThread()
    {
        if (!Windows.empty() && Windows[0])
            host::PostMessageW(Windows[0], kStop, 0, 0);
        Thread.join();
    }
    std::vector<host::HWND> Windows;

private:
    std::thread Thread;
};

class MenulinkShell : public MenulinkLibrary {
protected:
    void SetUp() override
    {
        MenulinkLibrary::SetUp();
        std::lock_guard<std::mutex> hold(seen.Mutex);
        seen.ShellMessages.clear();
        seen.Commands.clear();
        seen.CommandWindows.clear();
    }
    static void RegisterClass(const char16_t* name, host::WNDPROC proc)
    {
        host::WNDCLASSW windowClass{proc, name};
        host::RegisterClassW(&windowClass);  // once for the process
    }
};

// The shell unloads its modules when asked and sets its event: registration goes on without
// the 30 seconds it would wait for a shell that does not.
TEST_F(MenulinkShell, AShellThatSetsItsEventLetsRegistrationGoOn) {
    RegisterClass(menulink::SHELL_WINDOW_CLASS, ShellProc);
    WindowThread shell([] {
        return std::vector<host::HWND>{host::CreateWindowW(menulink::SHELL_WINDOW_CLASS, 0,
                                                           nullptr, nullptr)};
    });
    ASSERT_NE(shell.Windows[0], nullptr);
    for (int flag : {1, 0}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Register(u"NuvoPlayer", flag), 0);
        // Only a bound that ends a hang: the wait without the event is 30 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
        EXPECT_EQ(IsRegistered(u"NuvoPlayer"), flag);
    }
    std::lock_guard<std::mutex> hold(seen.Mutex);
    EXPECT_EQ(seen.ShellMessages, (std::vector<host::UINT>{0x806E, 0x806E}));
}

// A player of this process whose main window a modal dialog keeps disabled: the dialog comes
// to the front and the main window takes the command.
TEST_F(MenulinkShell, RunBringsTheDialogForwardAndHandsTheCommandToTheMainWindow) {
    const std::u16string playerClass = menulink::PlayerWindowClass(menulink::PRODUCT_NAME);
    RegisterClass(playerClass.c_str(), PlayerProc);
    RegisterClass(u"MenulinkTestDialog", PlayerProc);
    WindowThread player([&] {
        host::HWND main = host::CreateWindowW(playerClass.c_str(), host::WS_VISIBLE, nullptr,
                                              nullptr);
        host::HWND dialog = host::CreateWindowW(u"MenulinkTestDialog",
                                                host::WS_POPUP | host::WS_VISIBLE, main, nullptr);
        host::HWND other = host::CreateWindowW(u"MenulinkTestDialog", host::WS_VISIBLE, nullptr,
                                               nullptr);
        host::EnableWindow(main, host::FALSE);
        host::SetForegroundWindow(other);
        return std::vector<host::HWND>{main, dialog, other};
    });
    ASSERT_NE(player.Windows[0], nullptr);
    ASSERT_NE(player.Windows[1], nullptr);
    ASSERT_EQ(host::GetForegroundWindow(), player.Windows[2]);
    ASSERT_EQ(Register(u"NuvoPlayer", 1), 0);
    EXPECT_EQ(Run(u"NuvoPlayerN"), host::S_OK);
    EXPECT_EQ(host::GetForegroundWindow(), player.Windows[1]) << "the dialog is in front";
    {
        std::lock_guard<std::mutex> hold(seen.Mutex);
        EXPECT_EQ(seen.Commands, std::vector<std::u16string>{u"--batch view_now"});
        EXPECT_EQ(seen.CommandWindows,
                  std::vector<host::WPARAM>{reinterpret_cast<host::WPARAM>(player.Windows[0])});
    }
    EXPECT_EQ(StandinRuns(1, 200ms), std::vector<std::string>{}) << "no player was started";
}

}  // namespace
