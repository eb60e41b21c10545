// Composition: what of each window shows (z-order, children, siblings, window regions), and
// the update regions that showing, hiding, moving, restacking and reshaping leave.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/window/display.h"
#include "host/window/region.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

LRESULT ComposeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

std::string Text(const std::vector<RECT>& rects)
{
    std::string out;
    for (const RECT& r : rects)
        out += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    return out;
}

class WindowComposeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW wc{ComposeProc, u"ComposeTest"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        DisplayModelReset();
    }
    void TearDown() override
    {
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            if (IsWindow(*it))
                DestroyWindow(*it);
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
        }
    }

    HWND Make(DWORD style, HWND parent, RECT r)
    {
        HWND w = CreateWindowExW(0, u"ComposeTest", nullptr, style | WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                                 nullptr);
        Made.push_back(w);
        return w;
    }

    // The visible client area in screen coordinates, as a window DC draws it.
    std::string Visible(HWND w)
    {
        POINT origin{};
        std::vector<RECT> visible;
        EXPECT_TRUE(WindowDrawTarget(w, &origin, &visible));
        return Text(visible);
    }

    // The update region's rectangles as a banded list in client coordinates.
    std::string Update(HWND w)
    {
        RECT box{};
        if (!GetUpdateRect(w, &box, FALSE))
            return "";
        return Text(std::vector<RECT>{box});
    }

    void ValidateAll()
    {
        for (HWND w : Made)
            if (IsWindow(w))
                ValidateRect(w, nullptr);
    }

    std::vector<HWND> Made;
};

TEST_F(WindowComposeTest, VisibleAreasFollowZOrderChildrenSiblingsAndRegions)
{
    HWND back = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND front = Make(WS_BORDER, nullptr, {50, 50, 150, 150});
    HWND child = Make(WS_CHILD, front, {10, 10, 30, 30});
    HWND sibling = Make(WS_CHILD, front, {20, 0, 40, 20});  // above child, overlapping
    HWND outside = Make(WS_CHILD, child, {15, 15, 40, 40});  // cut to its parent's client area

    EXPECT_EQ(Visible(back), "(0,0,100,50)(0,50,50,100)");
    // front's client starts at (51, 51); its children are cut out.
    EXPECT_EQ(Visible(front),
              "(51,51,71,61)(91,51,149,61)(51,61,61,71)(91,61,149,71)(51,71,61,81)"
              "(81,71,149,81)(51,81,149,149)");
    EXPECT_EQ(Visible(sibling), "(71,51,91,71)");
    // child: (61,61)-(81,81) less sibling (71..91 x 51..71) and its own child (76..81).
    EXPECT_EQ(Visible(child), "(61,61,71,71)(61,71,81,76)(61,76,76,81)");
    EXPECT_EQ(Visible(outside), "(76,76,81,81)");

    // A window region: front keeps only its left half; what it gives up shows back.
    HRGN half = CreateRectRgn(0, 0, 50, 100);
    SetWindowRgn(front, half, FALSE);
    EXPECT_EQ(Visible(back), "(0,0,100,50)(0,50,50,100)");  // front's left half still covers
    ShowWindow(front, SW_HIDE);
    EXPECT_EQ(Visible(back), "(0,0,100,100)");
    EXPECT_EQ(Visible(child), "") << "hidden with its parent";
}

TEST_F(WindowComposeTest, ChangesInvalidateExactlyWhatIsNewlyUncovered)
{
    HWND back = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND front = Make(WS_OVERLAPPED, nullptr, {50, 50, 150, 150});
    HWND other = Make(WS_OVERLAPPED, nullptr, {200, 0, 300, 100});
    ValidateAll();

    // Hiding front uncovers back's lower right quarter, nothing of other.
    ShowWindow(front, SW_HIDE);
    EXPECT_EQ(Update(back), "(50,50,100,100)");
    EXPECT_EQ(Update(other), "");
    ValidateAll();

    // Shown again: front is painted whole, back loses nothing it must paint.
    ShowWindow(front, SW_SHOWNA);
    EXPECT_EQ(Update(front), "(0,0,100,100)");
    EXPECT_EQ(Update(back), "");
    ValidateAll();

    // Moving front to the right uncovers a 25-pixel strip of back.
    MoveWindow(front, 75, 50, 100, 100, FALSE);
    EXPECT_EQ(Update(back), "(50,50,75,100)");
    ValidateAll();

    // Restacking back to the top uncovers what front covered of it.
    SetForegroundWindow(back);
    EXPECT_EQ(Update(back), "(75,50,100,100)");
    EXPECT_EQ(Update(front), "");
    ValidateAll();

    // Reshaping back (a region without its lower half) uncovers front's part below it.
    HRGN top = CreateRectRgn(0, 0, 100, 75);
    SetWindowRgn(back, top, FALSE);
    EXPECT_EQ(Update(front), "(0,25,25,50)");
    EXPECT_EQ(Update(back), "");
    ValidateAll();

    // A child hidden uncovers its parent's area under it only.
    HWND child = Make(WS_CHILD, other, {10, 10, 20, 20});
    ValidateAll();
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(Update(other), "(10,10,20,20)");
    ValidateAll();
    // Destroying a window uncovers like hiding it: what its region still covered.
    DestroyWindow(back);
    EXPECT_EQ(Update(front), "(0,0,25,25)");
}

TEST_F(WindowComposeTest, RedrawReachesChildrenOnlyWithAllChildren)
{
    HWND parent = Make(WS_BORDER, nullptr, {0, 0, 102, 102});
    HWND child = Make(WS_CHILD, parent, {10, 10, 30, 30});
    HWND grandchild = Make(WS_CHILD, child, {5, 5, 10, 10});
    HWND away = Make(WS_CHILD, parent, {60, 60, 70, 70});
    ValidateAll();
    const RECT area{0, 0, 20, 20};  // parent client coordinates
    RedrawWindow(parent, &area, nullptr, RDW_INVALIDATE);
    EXPECT_EQ(Update(child), "");
    ValidateAll();
    RedrawWindow(parent, &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_EQ(Update(parent), "(0,0,20,20)");
    EXPECT_EQ(Update(child), "(0,0,10,10)");
    EXPECT_EQ(Update(grandchild), "(0,0,5,5)");
    EXPECT_EQ(Update(away), "");
    ValidateAll();
    // The whole screen's redraw, in screen coordinates (the parent's client starts at 1, 1).
    const RECT screen{61, 61, 200, 200};
    RedrawWindow(nullptr, &screen, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_EQ(Update(parent), "(60,60,100,100)");
    EXPECT_EQ(Update(away), "(0,0,10,10)");
    EXPECT_EQ(Update(child), "");
}

}  // namespace
}  // namespace host
