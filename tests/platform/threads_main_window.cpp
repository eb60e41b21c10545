// The screen's invalidation from a drawing thread while the user-interface thread sets and
// clears the main window (as ContextSetWindow does): the window is read as the atomic it is
// written as.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/window/window.h"
#include "platform/display_power.h"
#include "tests/platform/platform_test_fixture.h"

namespace {

host::LRESULT PlainProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                        host::LPARAM lParam) {
    return host::DefWindowProcW(window, message, wParam, lParam);
}

class MainWindowReadTest : public PlatformTest {};

TEST_F(MainWindowReadTest, DrawingThreadsReadTheMainWindowWhileItChanges) {
    Start("desktop");
    static const host::ATOM atom = [] {
        host::WNDCLASSW cls{PlainProc, u"MainWindowReadTest"};
        return host::RegisterClassW(&cls);
    }();
    ASSERT_NE(atom, 0);
    host::HWND window = host::CreateWindowW(u"MainWindowReadTest", 0, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread drawing([&] {
        while (!started.load()) {
        }
        const Rect area{0, 0, 8, 8};
        for (int i = 0; i < 200; ++i) {
            ScreenInvalidate(&area, 1);
            ScreenValidate(&area);
        }
        done = true;
    });
    for (int i = 0; !done.load() || i < 200; ++i) {
        std::atomic_ref<void*>(Ctx()->MainWindow).store(i % 2 ? nullptr : window);
        started = true;
    }
    drawing.join();
    std::atomic_ref<void*>(Ctx()->MainWindow).store(nullptr);
    host::DestroyWindow(window);
}

}  // namespace
