// What the host paints and moves on the screen: frames, the bare screen, BeginPaint's clip,
// ScrollWindowEx, and the pointer on a frame (caption drag, close and OK boxes); pixel tables
// on 16- and 32-bit screens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/window/gdi.h"
#include "host/window/region.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"
#include "tests/host/display_test_support.h"

namespace host {
namespace {

constexpr UINT kMove = 0x0200;
constexpr UINT kDown = 0x0201;
constexpr UINT kUp = 0x0202;

std::vector<UINT> g_messages;
// What WM_PAINT does: nothing but validating, or fill the whole client area in this colour
// through BeginPaint.
COLORREF g_paintColour = CLR_INVALID;
PAINTSTRUCT g_lastPaint;

LRESULT FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_messages.push_back(message);
    if (message == WM_PAINT && g_paintColour != CLR_INVALID) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        g_lastPaint = ps;
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(g_paintColour);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

COLORREF Pixel(int x, int y) { return GetPixel(GetDC(nullptr), x, y); }

// The colour as a 5:6:5 screen keeps it.
COLORREF Kept565(COLORREF c) { return c & 0xF8FCF8; }

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE))
        DispatchMessageW(&msg);
}

LPARAM At(int x, int y) { return LPARAM(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16); }

bool FrameSeen(UINT message)
{
    for (UINT m : g_messages)
        if (m == message)
            return true;
    return false;
}

class WindowFramesTest : public ::testing::TestWithParam<ScreenFormat> {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW wc{FrameProc, u"FrameTest"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        display_test::UseProfile("ppc420", [](DeviceProfile& p) {
            p.Format = GetParam();
            p.ScreenWidth = 240;
            p.ScreenHeight = 320;
            p.Dpi = 96;
        });
        g_messages.clear();
        g_paintColour = CLR_INVALID;
    }
    void TearDown() override
    {
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            if (IsWindow(*it))
                DestroyWindow(*it);
        ReleaseCapture();
        Pump();
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }

    HWND Make(DWORD style, DWORD exStyle, RECT r, const char16_t* text = nullptr,
              HWND parent = nullptr)
    {
        HWND w = CreateWindowExW(exStyle, u"FrameTest", text, style | WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                                 nullptr);
        Made.push_back(w);
        return w;
    }

    // The colour as the screen under test keeps it.
    static COLORREF Kept(COLORREF c) { return GetParam() == SCREEN_RGB565 ? Kept565(c) : c; }
    static COLORREF Pixel(int x, int y) { return host::Pixel(x, y); }

    std::vector<HWND> Made;
};

constexpr COLORREF kBorder = RGB(128, 128, 128);
constexpr COLORREF kCaption = RGB(0, 0, 128);
constexpr COLORREF kBox = RGB(192, 192, 192);
constexpr COLORREF kLight = RGB(224, 224, 224);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

TEST_P(WindowFramesTest, FramesAreDrawnWhereTheyShow)
{
    // 100 x 80 at (10, 10): border 1, caption 20, client edge 2.
    HWND w = Make(WS_CAPTION | WS_SYSMENU, WS_EX_CAPTIONOKBTN | WS_EX_CLIENTEDGE,
                  {10, 10, 110, 90}, u"Hi");
    struct Probe {
        int X, Y;
        COLORREF Colour;
        const char* What;
    } probes[] = {
        {10, 10, kBorder, "top left border"},
        {109, 50, kBorder, "right border"},
        {60, 89, kBorder, "bottom border"},
        {40, 12, kCaption, "caption"},
        {40, 30, kCaption, "caption's last row"},
        // Close box: 16 x 16 at 2 from the caption's right and top.
        {108 - 16, 13, kBox, "close box corner"},
        {106, 28, kBox, "close box other corner"},
        {106 - 16, 20, kCaption, "between the boxes"},
        // OK box: 32 wide left of the close box.
        {106 - 16 - 32, 13, kBox, "OK box corner"},
        {12, 40, kBorder, "client edge, dark left"},
        {60, 32, kBorder, "client edge, dark top"},
        {107, 40, kLight, "client edge, light right"},
        {60, 87, kLight, "client edge, light bottom"},
        {60, 60, kBlack, "client area, not painted by the host"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(Pixel(p.X, p.Y), Kept(p.Colour)) << p.What;
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 100 - 6);
    EXPECT_EQ(client.bottom, 80 - 21 - 1 - 4);

    // The caption's text is inked in white at its left (builds without the font library
    // measure text but ink no glyphs).
    const auto whiteInCaption = [] {
        int white = 0;
        for (int y = 11; y < 31; y++)
            for (int x = 11; x < 40; x++)
                white += Pixel(x, y) == Kept(kWhite);
        return white;
    };
#ifdef NUVO_HAVE_SDL_TTF
    EXPECT_GT(whiteInCaption(), 5);
#endif

    // A window above hides part of the caption; moved away, the caption shows there again.
    HWND above = Make(WS_POPUP, 0, {30, 0, 60, 20});
    g_paintColour = kRed;
    Pump();
    EXPECT_EQ(Pixel(40, 12), Kept(kRed));
    EXPECT_EQ(Pixel(40, 25), Kept(kCaption));
    MoveWindow(above, 150, 150, 30, 20, TRUE);
    EXPECT_EQ(Pixel(40, 12), Kept(kCaption));
    // A new caption text is drawn at once.
    SetWindowTextW(w, u"");
    EXPECT_EQ(whiteInCaption(), 0);
}

TEST_P(WindowFramesTest, TheScreenNoWindowCoversIsBlack)
{
    HDC screen = GetDC(nullptr);
    const RECT all{0, 0, 240, 320};
    FillRect(screen, &all, GetStockObject(WHITE_BRUSH));
    HWND w = Make(WS_POPUP, 0, {0, 0, 50, 50});
    HWND top = Make(WS_POPUP, 0, {40, 40, 60, 60});
    g_paintColour = kRed;
    Pump();
    EXPECT_EQ(Pixel(10, 10), Kept(kRed));
    // Moved right by 100: what it left is black, except under the window above.
    MoveWindow(w, 100, 0, 50, 50, TRUE);
    EXPECT_EQ(Pixel(10, 10), Kept(kBlack));
    EXPECT_EQ(Pixel(45, 45), Kept(kRed)) << "the window above keeps its pixels";
    EXPECT_EQ(Pixel(55, 55), Kept(kRed));
    EXPECT_EQ(Pixel(200, 200), Kept(kWhite)) << "only what a window left is painted";
    Pump();
    EXPECT_EQ(Pixel(110, 10), Kept(kRed));
    ShowWindow(top, SW_HIDE);
    EXPECT_EQ(Pixel(45, 45), Kept(kBlack));
    EXPECT_EQ(Pixel(55, 55), Kept(kBlack));
    DestroyWindow(w);
    EXPECT_EQ(Pixel(110, 10), Kept(kBlack));
}

TEST_P(WindowFramesTest, BeginPaintDrawsOnlyTheUpdateRegion)
{
    HWND w = Make(WS_POPUP, 0, {0, 0, 40, 40});
    Pump();
    const RECT part{10, 10, 20, 20};
    InvalidateRect(w, &part, TRUE);
    g_paintColour = kRed;
    Pump();
    EXPECT_EQ(g_lastPaint.rcPaint.left, 10);
    EXPECT_EQ(g_lastPaint.rcPaint.bottom, 20);
    EXPECT_TRUE(g_lastPaint.fErase);
    EXPECT_EQ(Pixel(10, 10), Kept(kRed));
    EXPECT_EQ(Pixel(19, 19), Kept(kRed));
    EXPECT_EQ(Pixel(20, 19), Kept(kBlack));
    EXPECT_EQ(Pixel(5, 5), Kept(kBlack));
    RECT box;
    EXPECT_FALSE(GetUpdateRect(w, &box, FALSE));
    // UpdateWindow hands the region to the procedure's BeginPaint too.
    const RECT other{25, 25, 30, 30};
    InvalidateRect(w, &other, FALSE);
    g_lastPaint = {};
    UpdateWindow(w);
    EXPECT_EQ(g_lastPaint.rcPaint.left, 25);
    EXPECT_EQ(g_lastPaint.rcPaint.bottom, 30);
    EXPECT_FALSE(g_lastPaint.fErase);
    EXPECT_EQ(Pixel(27, 27), Kept(kRed));
    EXPECT_EQ(Pixel(24, 24), Kept(kBlack));
    EXPECT_FALSE(GetUpdateRect(w, &box, FALSE));
    // Outside WM_PAINT nothing waits: BeginPaint's context draws nothing.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    ASSERT_NE(dc, nullptr);
    const RECT all{0, 0, 40, 40};
    FillRect(dc, &all, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(EndPaint(w, &ps));
    EXPECT_EQ(Pixel(5, 5), Kept(kBlack));
    EXPECT_EQ(BeginPaint(reinterpret_cast<HWND>(-5), &ps), nullptr);
}

TEST_P(WindowFramesTest, ScrollingMovesWhatShowsAndInvalidatesTheRest)
{
    HWND w = Make(WS_POPUP, 0, {0, 0, 40, 40});
    Pump();
    // Bands of 10 rows: red, green, blue, white.
    const COLORREF bands[4] = {kRed, RGB(0, 255, 0), RGB(0, 0, 255), kWhite};
    HDC dc = GetDC(w);
    for (int i = 0; i < 4; i++) {
        const RECT r{0, i * 10, 40, i * 10 + 10};
        HBRUSH b = CreateSolidBrush(bands[i]);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ReleaseDC(w, dc);

    // Up by 10 with the rows 15..25 hidden under another window: what came from there, and
    // the rows left at the bottom, are to be painted.
    HWND cover = Make(WS_POPUP, 0, {0, 15, 40, 25});
    Pump();
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT bounds;
    EXPECT_EQ(ScrollWindowEx(w, 0, -10, nullptr, nullptr, update, &bounds, SW_INVALIDATE),
              COMPLEXREGION);
    EXPECT_EQ(Pixel(5, 2), Kept(bands[1])) << "rows 10..15 moved to 0..5";
    EXPECT_EQ(Pixel(5, 27), Kept(bands[3])) << "rows 35..40 moved to 25..30";
    EXPECT_EQ(Pixel(5, 37), Kept(bands[3])) << "left as it was, to be painted";
    EXPECT_EQ(bounds.top, 5);
    EXPECT_EQ(bounds.bottom, 40);
    EXPECT_TRUE(PtInRegion(update, 5, 10));
    EXPECT_FALSE(PtInRegion(update, 5, 20));
    EXPECT_TRUE(PtInRegion(update, 5, 35));
    RECT pending;
    ASSERT_TRUE(GetUpdateRect(w, &pending, FALSE));
    EXPECT_EQ(pending.top, 5);
    DeleteObject(update);
    DestroyWindow(cover);
    ValidateRect(w, nullptr);

    // Inside a rectangle, without invalidating: the update region within it moves along.
    const RECT pendingPart{0, 30, 10, 35};
    InvalidateRect(w, &pendingPart, FALSE);
    const RECT scroll{0, 20, 40, 40};
    EXPECT_EQ(ScrollWindowEx(w, 0, -5, &scroll, nullptr, nullptr, &bounds, 0), SIMPLEREGION);
    EXPECT_EQ(bounds.top, 35);
    ASSERT_TRUE(GetUpdateRect(w, &pending, FALSE));
    EXPECT_EQ(pending.top, 25);
    EXPECT_EQ(pending.bottom, 30);
    EXPECT_EQ(ScrollWindowEx(reinterpret_cast<HWND>(-5), 0, 1, nullptr, nullptr, nullptr,
                             nullptr, 0),
              RGN_ERROR);
}

TEST_P(WindowFramesTest, CaptionDragMovesTheWindow)
{
    // Caption from (21, 31) to (119, 51); client from (21, 51).
    HWND w = Make(WS_CAPTION, 0, {20, 30, 120, 110}, u"Drag");
    Pump();
    g_messages.clear();
    // A press on the caption at (60, 40) on the screen: client (39, -11).
    ASSERT_TRUE(PostInputMessage(w, kDown, 1, At(39, -11)));
    Pump();
    EXPECT_EQ(GetCapture(), w);
    // Two moves before the queue is looked at: only the last counts.
    ASSERT_TRUE(PostInputMessage(w, kMove, 1, At(44, -6)));
    ASSERT_TRUE(PostInputMessage(w, kMove, 1, At(54, -1)));  // (75, 50): 15 right, 10 down
    Pump();
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 35);
    EXPECT_EQ(r.top, 40);
    // The release, where the window is now.
    ASSERT_TRUE(PostInputMessage(w, kUp, 0, At(39, -11)));
    Pump();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FALSE(FrameSeen(kDown) || FrameSeen(kUp) || FrameSeen(kMove)) << "the frame's messages are the host's";
    EXPECT_TRUE(FrameSeen(WM_MOVE));
    EXPECT_EQ(Pixel(40, 45), Kept(kCaption)) << "the frame drawn where it went";
    EXPECT_EQ(Pixel(25, 35), Kept(kBlack)) << "the screen it left is bare";

    // A press on the border does nothing; with the capture the window takes it as its own.
    g_messages.clear();
    ASSERT_TRUE(PostInputMessage(w, kDown, 1, At(-1, 30)));
    Pump();
    EXPECT_FALSE(FrameSeen(kDown));
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_TRUE(PostInputMessage(w, kUp, 0, At(-1, 30)));
    SetCapture(w);
    ASSERT_TRUE(PostInputMessage(w, kDown, 1, At(39, -11)));
    Pump();
    EXPECT_TRUE(FrameSeen(kDown));
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 35);
}

TEST_P(WindowFramesTest, CloseAndOkBoxesAnswerAPressAndReleaseOnThem)
{
    // Close box (16 x 16) at window (82..98, 3..19); OK box at (48..80, 3..19).
    HWND w = Make(WS_CAPTION | WS_SYSMENU, WS_EX_CAPTIONOKBTN, {0, 0, 100, 80});
    Pump();
    const auto client = [](int x, int y) { return At(x - 1, y - 21); };
    // Released elsewhere: nothing.
    PostInputMessage(w, kDown, 1, client(90, 10));
    PostInputMessage(w, kUp, 0, client(30, 10));
    // On the OK box: WM_COMMAND IDOK.
    PostInputMessage(w, kDown, 1, client(60, 10));
    PostInputMessage(w, kUp, 0, client(61, 11));
    g_messages.clear();
    Pump();
    EXPECT_EQ(g_messages, std::vector<UINT>{WM_COMMAND});
    EXPECT_TRUE(IsWindow(w));
    // On the close box: WM_CLOSE, which the default handling ends the window with.
    PostInputMessage(w, kDown, 1, client(90, 10));
    PostInputMessage(w, kUp, 0, client(90, 10));
    Pump();
    EXPECT_TRUE(FrameSeen(WM_CLOSE));
    EXPECT_FALSE(IsWindow(w));
}

INSTANTIATE_TEST_SUITE_P(Depths, WindowFramesTest,
                         ::testing::Values(SCREEN_RGB565, SCREEN_RGB8888),
                         [](const auto& info) {
                             return info.param == SCREEN_RGB565 ? std::string("Rgb565")
                                                                : std::string("Rgb8888");
                         });

}  // namespace
}  // namespace host
