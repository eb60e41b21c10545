// The queue's order (sent, posted, quit, input, WM_PAINT, WM_TIMER), moves coalescing, WM_PAINT
// made by the queue, loops nested in window procedures, and a press on a disabled owner.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/time.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

constexpr UINT kKeyDown = 0x0100;
constexpr UINT kChar = 0x0102;
constexpr UINT kMouseMove = 0x0200;
constexpr UINT kLeftDown = 0x0201;

DWORD g_ticks = 5000;
DWORD QueueTicks() { return g_ticks; }

std::vector<std::string> g_log;
bool g_validate = true;  // WM_PAINT goes to DefWindowProcW (BeginPaint and EndPaint)
HWND g_names[4];

std::string NameOf(HWND w)
{
    if (!w)
        return "-";
    for (int i = 0; i < 4; i++)
        if (g_names[i] == w)
            return std::string(1, char('A' + i));
    return "?";
}

LRESULT QueueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        g_log.push_back("paint " + NameOf(window));
        if (!g_validate)
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// What the queue hands out, in order, each dispatched; at most `most`.
std::vector<std::string> Drain(size_t most = 30)
{
    std::vector<std::string> out;
    MSG msg;
    while (out.size() < most && PeekMessageW(&msg, PM_REMOVE)) {
        std::string name;
        switch (msg.message) {
        case WM_QUIT: name = "quit"; break;
        case WM_PAINT: name = "paint"; break;
        case WM_TIMER: name = "timer"; break;
        case WM_USER: name = "post" + std::to_string(msg.wParam); break;
        case kKeyDown: name = "key"; break;
        case kChar: name = "char"; break;
        case kMouseMove: name = "move" + std::to_string(msg.lParam); break;
        case kLeftDown: name = "down"; break;
        default: name = "m" + std::to_string(msg.message); break;
        }
        out.push_back(name + " " + NameOf(msg.hwnd));
        DispatchMessageW(&msg);
    }
    return out;
}

using Seq = std::vector<std::string>;

class WindowQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW wc{QueueProc, u"QueueTest"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        DisplayModelReset();
        g_ticks = 5000;
        SetTickSource(QueueTicks);
        g_validate = true;
        g_log.clear();
        for (HWND& n : g_names)
            n = nullptr;
    }
    void TearDown() override
    {
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            if (IsWindow(*it))
                DestroyWindow(*it);
        g_validate = true;
        Drain(1000);
        SetTickSource(nullptr);
    }

    HWND Make(DWORD style, HWND parent, RECT r)
    {
        HWND w = CreateWindowExW(0, u"QueueTest", nullptr, style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                                 nullptr);
        g_names[Made.size()] = w;
        Made.push_back(w);
        return w;
    }

    std::vector<HWND> Made;
};

TEST_F(WindowQueueTest, SentPostedQuitInputPaintTimerInThatOrder)
{
    HWND a = Make(WS_VISIBLE, nullptr, {0, 0, 50, 50});
    Drain();
    g_log.clear();
    ASSERT_EQ(SetTimer(a, 1, 0, nullptr), 1u);
    InvalidateRect(a, nullptr, FALSE);
    ASSERT_TRUE(PostInputMessage(a, kKeyDown, 'A', 0));
    ASSERT_TRUE(PostInputMessage(a, kChar, 'a', 0));
    PostMessageW(a, WM_USER, 1, 0);
    PostQuitMessage(3);
    PostMessageW(a, WM_USER, 2, 0);
    ASSERT_TRUE(RunOnWindowThread(a, [] { g_log.push_back("sent"); }));
    EXPECT_EQ(Drain(8), (Seq{"post1 A", "post2 A", "quit -", "key A", "char A", "paint A",
                             "timer A", "timer A"}));
    EXPECT_EQ(g_log, (Seq{"sent", "paint A"}));
    KillTimer(a, 1);

    // Input keeps its order against later posts: a posted message still comes first.
    PostInputMessage(a, kKeyDown, 'B', 0);
    PostMessageW(a, WM_USER, 3, 0);
    EXPECT_EQ(Drain(), (Seq{"post3 A", "key A"}));
    // A window that has gone takes no input, and its queued input goes with it.
    PostInputMessage(a, kChar, 'c', 0);
    DestroyWindow(a);
    EXPECT_FALSE(PostInputMessage(a, kChar, 'd', 0));
    EXPECT_EQ(Drain(), Seq{});
}

TEST_F(WindowQueueTest, MovesCoalesceOnlyWhenLastQueuedForTheSameWindow)
{
    HWND a = Make(0, nullptr, {0, 0, 50, 50});
    HWND b = Make(0, nullptr, {60, 0, 110, 50});
    struct Case {
        const char* Name;
        std::vector<std::pair<HWND, std::pair<UINT, LPARAM>>> Posts;
        Seq Taken;
    } cases[] = {
        {"two moves", {{a, {kMouseMove, 1}}, {a, {kMouseMove, 2}}}, {"move2 A"}},
        {"a press between",
         {{a, {kMouseMove, 1}}, {a, {kLeftDown, 0}}, {a, {kMouseMove, 3}}, {a, {kMouseMove, 4}}},
         {"move1 A", "down A", "move4 A"}},
        {"another window", {{a, {kMouseMove, 1}}, {b, {kMouseMove, 2}}, {a, {kMouseMove, 3}}},
         {"move1 A", "move2 B", "move3 A"}},
    };
    for (const Case& c : cases) {
        for (const auto& [window, post] : c.Posts)
            ASSERT_TRUE(PostInputMessage(window, post.first, 0, post.second));
        EXPECT_EQ(Drain(), c.Taken) << c.Name;
    }
}

TEST_F(WindowQueueTest, PaintIsMadeOnceForEachGrowthParentsFirst)
{
    HWND a = Make(WS_VISIBLE, nullptr, {0, 0, 100, 100});
    HWND b = Make(WS_CHILD | WS_VISIBLE, a, {10, 10, 30, 30});
    HWND c = Make(WS_VISIBLE, nullptr, {50, 50, 150, 150});  // above a
    g_validate = false;
    EXPECT_EQ(Drain(), (Seq{"paint A", "paint B", "paint C"}));
    // Not validated: the region stays, and is not asked for again.
    RECT box;
    EXPECT_TRUE(GetUpdateRect(a, &box, FALSE));
    EXPECT_EQ(Drain(), Seq{});
    // Growing it asks again, for that window only.
    const RECT small{0, 0, 5, 5};
    InvalidateRect(b, &small, FALSE);
    EXPECT_EQ(Drain(), (Seq{"paint B"}));

    // Looking without taking leaves it; DefWindowProcW validates.
    g_validate = true;
    InvalidateRect(c, nullptr, FALSE);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, c) << "a's growth was taken already";
    EXPECT_EQ(Drain(), Seq{"paint C"});
    EXPECT_FALSE(GetUpdateRect(c, &box, FALSE));
    InvalidateRect(a, nullptr, FALSE);
    EXPECT_EQ(Drain(), (Seq{"paint A"}));
    EXPECT_FALSE(GetUpdateRect(a, &box, FALSE));

    // A hidden window is not painted until shown, when it is painted whole.
    ShowWindow(c, SW_HIDE);
    Drain();
    InvalidateRect(c, nullptr, FALSE);
    EXPECT_EQ(Drain(), (Seq{}));
    ShowWindow(c, SW_SHOWNA);
    EXPECT_EQ(Drain(), (Seq{"paint C"}));
}

// Loops nested in window procedures take the messages while they run and end in order.
std::vector<HWND> g_dialogs;
LRESULT NestingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 10) {
        // A modal loop that runs until its dialog goes.
        HWND dialog = CreateWindowW(u"QueueTest", 0, window, nullptr);
        g_dialogs.push_back(dialog);
        g_log.push_back("enter " + std::to_string(wParam));
        MSG msg;
        while (IsWindow(dialog) && GetMessageW(&msg)) {
            if (msg.message == WM_USER)
                g_log.push_back("inner" + std::to_string(wParam) + " " +
                                std::to_string(msg.wParam));
            DispatchMessageW(&msg);
        }
        g_log.push_back("leave " + std::to_string(wParam));
        return 0;
    }
    if (message == WM_APP) {
        // Closes the newest dialog.
        DestroyWindow(g_dialogs.back());
        g_dialogs.pop_back();
        return 0;
    }
    return QueueProc(window, message, wParam, lParam);
}

TEST_F(WindowQueueTest, NestedLoopsTakeTheMessagesAndUnwindInOrder)
{
    static const bool registered = [] {
        const WNDCLASSW wc{NestingProc, u"QueueNesting"};
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_dialogs.clear();
    HWND main = CreateWindowW(u"QueueNesting", 0, nullptr, nullptr);
    Made.push_back(main);
    PostMessageW(main, WM_USER + 10, 1, 0);  // the first loop
    PostMessageW(main, WM_USER, 1, 0);
    PostMessageW(main, WM_USER + 10, 2, 0);  // a second loop inside the first
    PostMessageW(main, WM_USER, 2, 0);
    PostMessageW(main, WM_APP, 0, 0);        // ends the second
    PostMessageW(main, WM_USER, 3, 0);
    PostMessageW(main, WM_APP, 0, 0);        // ends the first
    PostMessageW(main, WM_USER, 4, 0);
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE)) {
        if (msg.message == WM_USER)
            g_log.push_back("outer " + std::to_string(msg.wParam));
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(g_log, (Seq{"enter 1", "inner1 1", "enter 2", "inner2 2", "leave 2", "inner1 3",
                          "leave 1", "outer 4"}));
    EXPECT_TRUE(g_dialogs.empty());
}

// Done-when order table: a tap on a disabled owner brings its dialog forward and activates it.
std::vector<std::string> g_order;
LRESULT OrderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto other = [](LPARAM l) { return NameOf(reinterpret_cast<HWND>(l)); };
    if (message == WM_ACTIVATE)
        g_order.push_back(NameOf(window) + (wParam == WA_INACTIVE ? " inactive " : " active ") +
                          (lParam ? other(lParam) : "-"));
    else if (message == WM_KILLFOCUS)
        g_order.push_back(NameOf(window) + " killfocus " + (wParam ? other(LPARAM(wParam)) : "-"));
    else if (message == WM_SETFOCUS)
        g_order.push_back(NameOf(window) + " setfocus " + (wParam ? other(LPARAM(wParam)) : "-"));
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowQueueTest, TapOnADisabledOwnerActivatesItsDialog)
{
    static const bool registered = [] {
        const WNDCLASSW wc{OrderProc, u"QueueOrder"};
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    auto make = [&](HWND owner, RECT r) {
        HWND w = CreateWindowExW(0, u"QueueOrder", nullptr, WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, owner, nullptr, nullptr,
                                 nullptr);
        g_names[Made.size()] = w;
        Made.push_back(w);
        return w;
    };
    HWND owner = make(nullptr, {0, 0, 100, 100});       // A
    HWND dialog = make(owner, {20, 20, 80, 80});        // B, owned
    HWND inner = make(dialog, {30, 30, 60, 60});        // C, owned by the dialog, disabled
    HWND other = make(nullptr, {0, 0, 200, 200});       // D, another program window on top
    EnableWindow(owner, FALSE);
    EnableWindow(dialog, FALSE);
    EnableWindow(inner, TRUE);
    SetActiveWindow(other);
    g_order.clear();

    // A press on an enabled window changes nothing here.
    PointerPressOnWindow(other);
    EXPECT_TRUE(g_order.empty());
    // On the disabled owner: the chain is followed to the last enabled window.
    PointerPressOnWindow(owner);
    EXPECT_EQ(g_order, (Seq{"D inactive C", "C active D", "D killfocus C", "C setfocus D"}));
    EXPECT_EQ(GetActiveWindow(), inner);
    EXPECT_EQ(GetForegroundWindow(), inner);
    EXPECT_EQ(GetWindow(inner, GW_HWNDFIRST), inner) << "on top of the z-order";
    // The owner and the dialog went up with it, below it.
    EXPECT_EQ(GetWindow(inner, GW_HWNDNEXT), dialog);
    EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), owner);

    // Pressed again: it is active already.
    g_order.clear();
    PointerPressOnWindow(dialog);
    EXPECT_TRUE(g_order.empty());
    // With no enabled window in the chain nothing is activated.
    EnableWindow(inner, FALSE);
    SetActiveWindow(other);
    g_order.clear();
    PointerPressOnWindow(owner);
    EXPECT_TRUE(g_order.empty());
    EXPECT_EQ(GetActiveWindow(), other);
}

}  // namespace
}  // namespace host
