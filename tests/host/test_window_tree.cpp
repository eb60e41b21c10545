// The window tree: children, frames and geometry, texts and window values, the z-order of
// owned and topmost windows; activation, focus and capture with the order of their messages.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/system_info.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

// Acts on real window records and checks both the resulting state and the messages sent on the
// way. TreeProc appends the messages chosen by Recorded to g_seen before default handling, and a
// test calls Take to fetch and empty that log, so each comparison covers only the steps since the
// last Take. Comparing whole Seen values checks the order, the receiver and both parameters at
// once. WindowTreeTest::Make keeps the handles for TearDown, and TopDown uses the same list to
// ignore foreign windows in the z-order.
struct Seen {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    bool operator==(const Seen&) const = default;
};
// Global because a window procedure is a plain function with no access to the fixture. Creating,
// showing and destroying windows all may add to it.
std::vector<Seen> g_seen;

// Messages of the activation, focus, capture, placement and destruction, in order.
bool Recorded(UINT message)
{
    return message == WM_ACTIVATE || message == WM_SETFOCUS || message == WM_KILLFOCUS ||
           message == WM_CAPTURECHANGED || message == WM_MOVE || message == WM_SIZE ||
           message == WM_DESTROY;
}

// Logging comes before DefWindowProcW, so a message stands ahead of any that its default handling
// sends in turn.
LRESULT TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Recorded(message))
        g_seen.push_back({window, message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

// The procedure that SubclassProc hands on to. It must be set before a message reaches
// SubclassProc.
WNDPROC g_before;
// Adds 7 to the old procedure's answer to WM_USER, so the result shows that both procedures ran;
// other messages pass through unchanged.
LRESULT SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        return 7 + CallWindowProcW(g_before, window, message, wParam, lParam);
    return CallWindowProcW(g_before, window, message, wParam, lParam);
}

// Gives WM_USER a fixed answer for the subclassing check; the rest goes to TreeProc and is logged
// as usual.
LRESULT AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        return 100;
    return TreeProc(window, message, wParam, lParam);
}

const char16_t* const kTreeClass = u"TreeTest";

// Window handles travel as integers in lParam; this gives the form the expected messages need.
LPARAM Handle(HWND window) { return reinterpret_cast<LPARAM>(window); }

class WindowTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW tree{TreeProc, kTreeClass};
            const WNDCLASSW answer{AnswerProc, u"TreeAnswer"};
            return RegisterClassW(&tree) && RegisterClassW(&answer);
        }();
        ASSERT_TRUE(registered);
        DisplayModelReset();
        // Cleared last, so messages from the previous test's TearDown or from the reset above do
        // not count towards this test.
        g_seen.clear();
    }
    void TearDown() override
    {
        // Children and owned windows were made after their parents, so going backwards destroys
        // them first. IsWindow skips those a test destroyed or that went with a parent.
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            if (IsWindow(*it))
                DestroyWindow(*it);
        // Capture, focus and queued messages can outlast a test body, so they are released and
        // drained before the next test.
        ReleaseCapture();
        SetFocus(nullptr);
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
        }
    }

    // Takes edges and passes on a width and height: {10, 20, 110, 100} becomes 100 by 80 at (10,
    // 20). For a child the position counts from the parent's client area, and the id travels in
    // the menu parameter.
    HWND Make(DWORD style, HWND parent, RECT r = {0, 0, 100, 100}, DWORD exStyle = 0,
              const char16_t* name = nullptr, uintptr_t id = 0)
    {
        HWND w = CreateWindowExW(exStyle, kTreeClass, name, style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent,
                                 reinterpret_cast<HMENU>(id), nullptr, nullptr);
        Made.push_back(w);
        return w;
    }

    // The swap leaves g_seen empty, so a call whose result is ignored simply discards what was
    // logged.
    std::vector<Seen> Take()
    {
        std::vector<Seen> out;
        out.swap(g_seen);
        return out;
    }

    std::vector<HWND> Made;
};

TEST_F(WindowTreeTest, ChildrenFormATreeAndGoWithTheirParent)
{
    // The tree is top with children a and b, and grand below a.
    HWND top = Make(WS_OVERLAPPED, nullptr);
    HWND a = Make(WS_CHILD, top, {0, 0, 10, 10}, 0, nullptr, 11);
    HWND b = Make(WS_CHILD, top, {0, 0, 10, 10}, 0, nullptr, 12);
    HWND grand = Make(WS_CHILD, a);
    ASSERT_TRUE(top && a && b && grand);

    EXPECT_EQ(GetParent(a), top);
    EXPECT_EQ(GetParent(grand), a);
    // IsChild looks through all levels: grand is two below top. Siblings do not count, nor does
    // the reverse direction.
    EXPECT_TRUE(IsChild(top, grand));
    EXPECT_FALSE(IsChild(a, b));
    EXPECT_FALSE(IsChild(grand, top));
    // The 12 was given to CreateWindowExW in its menu parameter, which for a child holds the id.
    EXPECT_EQ(GetWindowLongW(b, GWL_ID), 12);
    // The newest child is on top; GW_HWNDNEXT walks down.
    EXPECT_EQ(GetWindow(top, GW_CHILD), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b);
    EXPECT_EQ(GetWindow(grand, GW_CHILD), nullptr);
    // A child is not a top-level window: FindWindowW and EnumWindows do not see it.
    EXPECT_EQ(FindWindowW(nullptr, u"x"), nullptr);

    // A child needs a parent.
    EXPECT_EQ(CreateWindowExW(0, kTreeClass, nullptr, WS_CHILD, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // Drops what creation logged, so the list below starts with the destruction.
    Take();
    ASSERT_TRUE(DestroyWindow(top));
    for (HWND w : {top, a, b, grand})
        EXPECT_FALSE(IsWindow(w));
    const std::vector<Seen> destroyed = Take();
    std::vector<HWND> order;
    // Other recorded messages may come in between; only the order of WM_DESTROY is under test.
    for (const Seen& s : destroyed)
        if (s.Message == WM_DESTROY)
            order.push_back(s.Window);
    // The parent hears of it first, then its children, top child first.
    EXPECT_EQ(order, (std::vector<HWND>{top, b, a, grand}));
}

// Expected results for one outer rectangle, 100 by 80 at (10, 20). With WS_CAPTION the width is
// 100 - 2 = 98 and the height 80 - 2 - 20 = 58, and the client origin is (10 + 1, 20 + 1 + 20) =
// (11, 41). A client edge takes 2 more on each side: 94 by 54 at (13, 43).
struct FrameCase {
    DWORD Style;
    DWORD ExStyle;
    RECT Client;  // GetClientRect
    POINT Origin; // ClientToScreen of (0, 0)
};

TEST_F(WindowTreeTest, FramesSurroundTheClientArea)
{
    // A 96-dpi screen: a 1-pixel border, a 20-pixel caption, a 2-pixel client edge.
    const FrameCase cases[] = {
        {WS_OVERLAPPED, 0, {0, 0, 100, 80}, {10, 20}},
        {WS_BORDER, 0, {0, 0, 98, 78}, {11, 21}},
        {WS_CAPTION, 0, {0, 0, 98, 58}, {11, 41}},
        {WS_OVERLAPPEDWINDOW, 0, {0, 0, 98, 58}, {11, 41}},
        {WS_POPUP, WS_EX_CLIENTEDGE, {0, 0, 96, 76}, {12, 22}},
        {WS_CAPTION, WS_EX_CLIENTEDGE, {0, 0, 94, 54}, {13, 43}},
    };
    for (const FrameCase& c : cases) {
        // Names the failing case by its style bits in hexadecimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.Style << " " << c.ExStyle);
        HWND w = Make(c.Style, nullptr, {10, 20, 110, 100}, c.ExStyle);
        RECT client{};
        ASSERT_TRUE(GetClientRect(w, &client));
        EXPECT_EQ(client.right, c.Client.right);
        EXPECT_EQ(client.bottom, c.Client.bottom);
        POINT origin{0, 0};
        // Converts the point in place, so origin now holds screen coordinates.
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x, c.Origin.x);
        EXPECT_EQ(origin.y, c.Origin.y);
        // AdjustWindowRectEx gives back the window's rectangle.
        RECT adjusted{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        // The reverse calculation, from client area to outer rectangle. For WS_CAPTION, {11, 41,
        // 109, 99} grows to {10, 20, 110, 100}. The FALSE says there is no menu bar to allow for.
        AdjustWindowRectEx(&adjusted, c.Style, FALSE, c.ExStyle);
        EXPECT_EQ(adjusted.left, 10);
        EXPECT_EQ(adjusted.top, 20);
        EXPECT_EQ(adjusted.right, 110);
        EXPECT_EQ(adjusted.bottom, 100);

        // A child sits in the client area; its rectangle is answered in screen coordinates.
        HWND child = Make(WS_CHILD | WS_BORDER, w, {5, 6, 25, 26});
        RECT r{};
        GetWindowRect(child, &r);
        // The child was placed at (5, 6) in the client area, so in the WS_CAPTION case its left
        // edge is 11 + 5 = 16.
        EXPECT_EQ(r.left, c.Origin.x + 5);
        EXPECT_EQ(r.top, c.Origin.y + 6);
        POINT inner{0, 0};
        ClientToScreen(child, &inner);
        // One more than the child's left edge, because its own border is 1 pixel wide.
        EXPECT_EQ(inner.x, c.Origin.x + 6);
        // Starts from the screen point just computed, so the two conversions must cancel out.
        ScreenToClient(child, &inner);
        EXPECT_EQ(inner.x, 0);
        EXPECT_EQ(inner.y, 0);
    }
}

TEST_F(WindowTreeTest, MoveAndSizeAreSentOnChangeOnly)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 50, 40});
    HWND child = Make(WS_CHILD, w, {1, 2, 11, 12});
    Take();
    MoveWindow(w, 5, 6, 50, 40, FALSE);
    // The same rectangle again: nothing changes, so no second WM_MOVE is expected.
    MoveWindow(w, 5, 6, 50, 40, FALSE);
    // SWP_NOMOVE makes the call ignore the 0, 0 position; the window stays at (5, 6) and only its
    // size is reported.
    SetWindowPos(w, nullptr, 0, 0, 70, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(child, nullptr, 3, 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Both messages pack two 16-bit values into lParam, x or width low and y or height high; <<
    // binds tighter than |, so 5 | 6 << 16 is x 5, y 6. The child's position is relative to its
    // parent's client area, and moving the parent sent the child no WM_MOVE.
    EXPECT_EQ(Take(), (std::vector<Seen>{
                          {w, WM_MOVE, 0, 5 | 6 << 16},
                          {w, WM_SIZE, SIZE_RESTORED, 70 | 30 << 16},
                          {child, WM_MOVE, 0, 3 | 4 << 16},
                      }));
}

TEST_F(WindowTreeTest, MaximizeFillsTheWorkAreaAndMinimizeHides)
{
    // The work area is asked for, so the test does not depend on a particular screen size.
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    HWND w = Make(WS_OVERLAPPED, nullptr, {3, 4, 53, 44});
    ShowWindow(w, SW_SHOWNA);
    ShowWindow(w, SW_MAXIMIZE);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, work.left);
    EXPECT_EQ(r.top, work.top);
    EXPECT_EQ(r.right, work.right);
    EXPECT_EQ(r.bottom, work.bottom);
    EXPECT_TRUE(IsZoomed(w));
    // Maximizing must have kept the earlier placement: left 3 and bottom 4 + 40 = 44 come back.
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.bottom, 44);
    EXPECT_FALSE(IsZoomed(w));
    ShowWindow(w, SW_MINIMIZE);
    // A minimized window counts as not visible here, whereas desktop Windows leaves WS_VISIBLE set
    // on it.
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_TRUE(IsIconic(w));
}

TEST_F(WindowTreeTest, TextsValuesAndProperties)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 10, 10}, 0, u"Main Title");
    // Titles are matched without regard to case, as class names are.
    EXPECT_EQ(FindWindowW(nullptr, u"main title"), w);
    // The class matches but the title does not; both conditions must hold.
    EXPECT_EQ(FindWindowW(kTreeClass, u"Other"), nullptr);
    ASSERT_TRUE(SetWindowTextW(w, u"Other"));
    EXPECT_EQ(FindWindowW(kTreeClass, u"Other"), w);
    EXPECT_EQ(GetWindowTextLengthW(w), 5);
    char16_t text[4];
    // The size of 4 includes the terminating zero, so three characters of "Other" fit and the
    // returned count leaves the zero out.
    EXPECT_EQ(GetWindowTextW(w, text, 4), 3);
    EXPECT_EQ(std::u16string(text), u"Oth");
    char16_t name[32];
    EXPECT_EQ(GetClassNameW(w, name, 32), 8);
    EXPECT_EQ(std::u16string(name), kTreeClass);

    // The return value is the previous one, which is 0 for a new window.
    EXPECT_EQ(SetWindowLongW(w, GWL_USERDATA, -5), 0);
    EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), -5);
    // With 8-byte pointers the value is shifted up by 16 bits and no longer fits in 32, so a
    // truncated store would show. With 4-byte pointers it stays unshifted.
    const LONG_PTR big = LONG_PTR(uintptr_t(0x12345678) << (sizeof(LONG_PTR) > 4 ? 16 : 0));
    SetWindowLongW(w, GWL_USERDATA, big);
    EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), big) << "pointer-sized";
    // Zero can also be a stored value, so the last error is what tells a bad index apart.
    EXPECT_EQ(GetWindowLongW(w, 12345), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

    // Style bits follow the enabled state and the visibility.
    EnableWindow(w, FALSE);
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_DISABLED);
    // Writing the style replaces all its bits: WS_DISABLED is absent and so the window is enabled
    // again, and WS_VISIBLE makes it visible without ShowWindow.
    SetWindowLongW(w, GWL_STYLE, WS_VISIBLE);
    EXPECT_TRUE(IsWindowEnabled(w));
    EXPECT_TRUE(IsWindowVisible(w));

    // Subclassing: the new procedure takes the messages and hands on to the old.
    HWND answering = CreateWindowExW(0, u"TreeAnswer", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
    // Created without Make because its class differs, so it has to be listed by hand for TearDown.
    Made.push_back(answering);
    // Replacing the procedure returns the old one, which SubclassProc needs in order to pass
    // messages on.
    g_before = reinterpret_cast<WNDPROC>(
        SetWindowLongW(answering, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    EXPECT_EQ(g_before, AnswerProc);
    // AnswerProc gives 100 and SubclassProc adds 7.
    EXPECT_EQ(SendMessageW(answering, WM_USER, 0, 0), 107);

    // Only the addresses matter: they are two distinct values to store as properties.
    int a = 0, b = 0;
    EXPECT_TRUE(SetPropW(w, u"Node", reinterpret_cast<HANDLE>(&a)));
    // A name whose pointer value fits in 16 bits is an atom, not a string, so it must not be read
    // as text. It names a separate property from "Node".
    EXPECT_TRUE(SetPropW(w, reinterpret_cast<const char16_t*>(uintptr_t(0xC123)),
                         reinterpret_cast<HANDLE>(&b)));
    // Setting an existing name replaces its value, here &a by &b.
    EXPECT_TRUE(SetPropW(w, u"Node", reinterpret_cast<HANDLE>(&b)));
    EXPECT_EQ(GetPropW(w, u"Node"), reinterpret_cast<HANDLE>(&b));
    EXPECT_EQ(GetPropW(w, reinterpret_cast<const char16_t*>(uintptr_t(0xC123))),
              reinterpret_cast<HANDLE>(&b));
    // Removal hands back the stored value; what it points to remains the caller's.
    EXPECT_EQ(RemovePropW(w, u"Node"), reinterpret_cast<HANDLE>(&b));
    EXPECT_EQ(GetPropW(w, u"Node"), nullptr);
    EXPECT_EQ(GetPropW(w, u"Unknown"), nullptr);
}

TEST_F(WindowTreeTest, ClassesUnregisterOnlyWithoutWindows)
{
    const WNDCLASSW wc{TreeProc, u"TreeShortLived", CS_DBLCLKS};
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND w = CreateWindowW(u"TreeShortLived", 0, nullptr, nullptr);
    ASSERT_TRUE(w);
    // The lower-case name does find the class, since the error is about its remaining window and
    // not about an unknown class.
    EXPECT_FALSE(UnregisterClassW(u"treeshortlived", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    // The last window of the class has to go before the class can be unregistered.
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassW(u"TreeShortLived", nullptr));
    EXPECT_EQ(CreateWindowW(u"TreeShortLived", 0, nullptr, nullptr), nullptr);
    EXPECT_FALSE(UnregisterClassW(u"TreeShortLived", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// The top-level windows this test made, top first.
std::vector<HWND> TopDown(const std::vector<HWND>& made)
{
    // The list must not be empty, and its first window must be a live top-level one: GW_HWNDFIRST
    // starts from that window's siblings, so a child would lead to a walk among children.
    std::vector<HWND> order;
    for (HWND w = GetWindow(made.front(), GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
        if (std::find(made.begin(), made.end(), w) != made.end())
            order.push_back(w);
    return order;
}

TEST_F(WindowTreeTest, OwnedWindowsStayAboveTheOwnerAndTopmostAboveTheRest)
{
    HWND owner = Make(WS_OVERLAPPED, nullptr);
    HWND owned = Make(WS_POPUP, owner);
    HWND other = Make(WS_OVERLAPPED, nullptr);
    HWND pinned = Make(WS_POPUP, nullptr, {0, 0, 1, 1}, WS_EX_TOPMOST);
    // Each new window goes on top of its group: owned over owner, then other over both, with
    // pinned above them as the topmost one.
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{pinned, other, owned, owner}));

    // Raising the owner brings its owned window along above it.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{pinned, owned, owner, other}));
    // An owned window sent to the bottom stops just above its owner.
    SetWindowPos(owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The order is unchanged because owned was already directly above its owner.
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{pinned, owned, owner, other}));
    // A topmost window stays above the others until it is made not topmost.
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{pinned, other, owned, owner}));
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Now other is topmost too and enters that group at its top, above pinned.
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{other, pinned, owned, owner}));
    SetWindowPos(pinned, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Losing topmost puts pinned at the head of the ordinary windows, so the order looks the same.
    // The next step shows the difference.
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{other, pinned, owned, owner}));
    // An ordinary window can now pass pinned, and owner takes owned along; other, still topmost,
    // stays above them.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(TopDown(Made), (std::vector<HWND>{other, owned, owner, pinned}));
    // Children restack among themselves.
    HWND c1 = Make(WS_CHILD, owner);
    HWND c2 = Make(WS_CHILD, owner);
    SetWindowPos(c2, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(owner, GW_CHILD), c1);
    // The second argument names the window to be placed below, so c2 goes under c1, where it
    // already is.
    SetWindowPos(c2, c1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(owner, GW_CHILD), c1);
    EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c2);
}

TEST_F(WindowTreeTest, OwnedPopUpLifecycleOrder)
{
    HWND owner = Make(WS_OVERLAPPED, nullptr);
    ShowWindow(owner, SW_SHOW);
    // No window was active or focused before, so both messages name no counterpart.
    EXPECT_EQ(Take(), (std::vector<Seen>{{owner, WM_ACTIVATE, WA_ACTIVE, 0},
                                         {owner, WM_SETFOCUS, 0, 0}}));
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);

    // A pop-up created visible is activated at once, with no ShowWindow call.
    HWND popup = Make(WS_POPUP | WS_VISIBLE, owner);
    // Both activation messages come before both focus messages, and in each pair the loser hears
    // first. The other window is named in lParam for WM_ACTIVATE but in wParam for the focus
    // messages.
    EXPECT_EQ(Take(), (std::vector<Seen>{
                          {owner, WM_ACTIVATE, WA_INACTIVE, Handle(popup)},
                          {popup, WM_ACTIVATE, WA_ACTIVE, Handle(owner)},
                          {owner, WM_KILLFOCUS, WPARAM(popup), 0},
                          {popup, WM_SETFOCUS, WPARAM(owner), 0},
                      }));

    // Shown without activation, a second pop-up changes nothing.
    HWND quiet = Make(WS_POPUP, owner);
    ShowWindow(quiet, SW_SHOWNA);
    EXPECT_TRUE(Take().empty());
    DestroyWindow(quiet);
    // Discards the WM_DESTROY of quiet so that the next comparison holds only popup's messages.
    Take();

    DestroyWindow(popup);
    // Activation and focus return to the owner before WM_DESTROY, so popup is still a window while
    // these messages name it.
    EXPECT_EQ(Take(), (std::vector<Seen>{
                          {popup, WM_ACTIVATE, WA_INACTIVE, Handle(owner)},
                          {owner, WM_ACTIVATE, WA_ACTIVE, Handle(popup)},
                          {popup, WM_KILLFOCUS, WPARAM(owner), 0},
                          {owner, WM_SETFOCUS, WPARAM(popup), 0},
                          {popup, WM_DESTROY, 0, 0},
                      }));
    EXPECT_EQ(GetActiveWindow(), owner);
}

TEST_F(WindowTreeTest, FocusOnAChildActivatesItsTopLevelWindow)
{
    // Created visible, first is active and has the focus when the test begins.
    HWND first = Make(WS_OVERLAPPED | WS_VISIBLE, nullptr);
    HWND second = Make(WS_OVERLAPPED, nullptr);
    HWND edit = Make(WS_CHILD | WS_VISIBLE, second);
    Take();
    // The return value is the window that had the focus before.
    EXPECT_EQ(SetFocus(edit), first);
    // Activation names the top-level second, while focus names the child edit; second gets no
    // WM_SETFOCUS of its own on the way.
    EXPECT_EQ(Take(), (std::vector<Seen>{
                          {first, WM_ACTIVATE, WA_INACTIVE, Handle(second)},
                          {second, WM_ACTIVATE, WA_ACTIVE, Handle(first)},
                          {first, WM_KILLFOCUS, WPARAM(edit), 0},
                          {edit, WM_SETFOCUS, WPARAM(first), 0},
                      }));
    // A disabled window takes no focus.
    EnableWindow(first, FALSE);
    // The refused call returns null and leaves the focus with edit.
    EXPECT_EQ(SetFocus(first), nullptr);
    EXPECT_EQ(GetFocus(), edit);
    // Hiding the focused child hands the focus to its parent.
    ShowWindow(edit, SW_HIDE);
    // There is no WM_ACTIVATE, since the focus moves within second, which stays active.
    EXPECT_EQ(Take(), (std::vector<Seen>{{edit, WM_KILLFOCUS, WPARAM(second), 0},
                                         {second, WM_SETFOCUS, WPARAM(edit), 0}}));
}

TEST_F(WindowTreeTest, CaptureMovesAndIsLost)
{
    HWND a = Make(WS_OVERLAPPED | WS_VISIBLE, nullptr);
    HWND b = Make(WS_CHILD | WS_VISIBLE, a);
    Take();
    // SetCapture returns the previous holder, and there is none yet.
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(SetCapture(b), a);
    EXPECT_EQ(GetCapture(), b);
    // Hiding the holder ends the capture; it does not go back to a, which held it before.
    ShowWindow(b, SW_HIDE);
    EXPECT_EQ(GetCapture(), nullptr);
    SetCapture(a);
    ReleaseCapture();
    // Takes the capture once more so that there is something to lose when the screen goes.
    SetCapture(a);
    // Losing the screen (another program active) ends the capture and deactivates with no
    // other window; getting it back activates the same window again.
    WindowScreenFocus(false);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    WindowScreenFocus(true);
    EXPECT_EQ(GetActiveWindow(), a);
    // The four capture messages are, in order, the handover from a to b, the hiding of b,
    // ReleaseCapture, and the loss of the screen. Only the first names a new holder. Regaining the
    // screen brings back activation and focus but not the capture.
    EXPECT_EQ(Take(), (std::vector<Seen>{
                          {a, WM_CAPTURECHANGED, 0, Handle(b)},
                          {b, WM_CAPTURECHANGED, 0, 0},
                          {a, WM_CAPTURECHANGED, 0, 0},
                          {a, WM_CAPTURECHANGED, 0, 0},
                          {a, WM_ACTIVATE, WA_INACTIVE, 0},
                          {a, WM_KILLFOCUS, 0, 0},
                          {a, WM_ACTIVATE, WA_ACTIVE, 0},
                          {a, WM_SETFOCUS, 0, 0},
                      }));
}

}  // namespace
}  // namespace host
