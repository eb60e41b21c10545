// Geometry and painting belong to the window records of this process: a handle that stands
// for another process's window has none here.
#include <gtest/gtest.h>

#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "tests/host/window_process_fixture.h"

namespace host {
namespace {

LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr char16_t kRemoteClass[] = u"PaintRemote";

// Exit codes of the child.
enum : int { CHILD_OK, CHILD_NOT_FOUND, CHILD_HAS_RECT, CHILD_SHOWN, CHILD_INVALIDATED };

class WindowPaintTest : public WindowsTest {};

TEST_F(WindowPaintTest, AnotherProcesssWindowHasNoGeometryHere)
{
    static const WNDCLASSW remote{PlainProc, kRemoteClass};
    static const bool registered = RegisterClassW(&remote) != 0;
    ASSERT_TRUE(registered);
    ChildProcess child([] {
        const HWND found = FindWindowW(kRemoteClass, nullptr);
        if (!found || !IsWindow(found))
            return CHILD_NOT_FOUND;
        RECT rect;
        if (GetWindowRect(found, &rect) || GetLastError() != ERROR_INVALID_WINDOW_HANDLE)
            return CHILD_HAS_RECT;
        ShowWindow(found, SW_SHOW);
        if (IsWindowVisible(found))
            return CHILD_SHOWN;
        if (InvalidateRect(found, nullptr, FALSE))
            return CHILD_INVALIDATED;
        return CHILD_OK;
    });
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    Create(kRemoteClass);
    child.Go();
    EXPECT_EQ(ExitCode(child.Wait()), CHILD_OK);
}

}  // namespace
}  // namespace host
