/*
 * Counts paint messages per window in one list shared by the whole process: the window procedure
 * adds to it and PaintsOf searches it. Nothing here empties the list, so counts carry on from one
 * test to the next.
 */
#include "tests/host/display_test_support.h"

namespace display_test {

namespace {

host::LRESULT CountingProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                           host::LPARAM lParam)
{
    if (message == host::WM_PAINT) {
        for (PaintCount& p : Paints()) {
            if (p.Window == window) {
                p.Paints++;
                return 0;
            }
        }
        Paints().push_back({window, 1});
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::vector<PaintCount>& Paints()
{
    static std::vector<PaintCount> paints;
    return paints;
}

host::HWND CreateTestWindow()
{
    // Set on the first call only, so the class is registered once however many windows are made.
    static const host::ATOM atom = [] {
        const host::WNDCLASSW wc{CountingProc, u"DisplayTest"};
        return host::RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return host::CreateWindowW(u"DisplayTest", 0, nullptr, nullptr);
}

int PaintsOf(host::HWND window)
{
    for (const PaintCount& p : Paints()) {
        if (p.Window == window)
            return p.Paints;
    }
    // A window gets its entry with its first WM_PAINT.
    return 0;
}

}  // namespace display_test
