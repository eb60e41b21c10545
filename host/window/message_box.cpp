// Message boxes: modal windows of the screen with their own loop, else SDL's box or stderr;
// every one recorded.
#include "host/window/message_box.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "host/os/system_info.h"
#include "host/os/text.h"
#include "host/os/thread.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/input.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {

namespace {

// Asks the user a question and returns the id of the button chosen. MessageBoxW looks for a thread
// whose loop can carry the box: on that thread RunInScreen lays it out, creates its window and
// pumps messages until BoxProc has stored an answer; from another thread HandOver sends the same
// work across and blocks. When neither shows it, ShowOutside takes over. A running box's BoxWindow
// lives on RunInScreen's stack and its window reaches it through GWL_USERDATA, so the link is cut
// before that function returns. The log, the preset answer and the test thread are shared between
// threads under one mutex.
struct BoxState {
    std::mutex Mutex;
    std::vector<MessageBoxRecord> Log;
    int Answer = 0;
    DWORD TestUiThread = 0;
};

BoxState& State()
{
    static BoxState state;
    return state;
}

// Takes the state's mutex itself, which is not recursive, so a caller must not hold it;
// ShowOutside appends its own record for that reason.
void Record(HWND owner, const char16_t* text, const char16_t* caption, UINT flags, int answer,
            bool inScreen)
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Log.push_back(MessageBoxRecord{owner, caption ? caption : u"", text ? text : u"", flags,
                                     answer, inScreen});
}

// Must agree with the first entry ButtonsOf gives for the same flags. The default covers MB_OK,
// MB_OKCANCEL and values that name no set.
int FirstButton(UINT flags)
{
    // Icon and placement bits lie above the low four: MB_TOPMOST | MB_ICONHAND | MB_YESNO is
    // 0x40014, and masking leaves 4, MB_YESNO.
    switch (flags & 0xF) {
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}

// The buttons of the flags, left to right, and the one Escape and closing answer with.
struct ButtonSet {
    // The answer id and label of each button; the labels are string literals, so the pointers stay
    // valid.
    std::vector<std::pair<int, const char16_t*>> Buttons;
    int Escape;
};

ButtonSet ButtonsOf(UINT flags)
{
    switch (flags & 0xF) {
    case MB_OKCANCEL:
        return {{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {{{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}}, IDIGNORE};
    case MB_YESNOCANCEL:
        return {{{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    case MB_YESNO:
        return {{{IDYES, u"Yes"}, {IDNO, u"No"}}, IDNO};
    case MB_RETRYCANCEL:
        return {{{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    default:
        return {{{IDOK, u"OK"}}, IDOK};
    }
}

// Outside the screen's windows: SDL's box, else recorded (and told on stderr once the window
// system runs).
int ShowOutside(HWND owner, const char16_t* text, const char16_t* caption, UINT flags)
{
    int shown = 0;
    if (BackendMessageBox(owner, text, caption, flags, &shown)) {
        Record(owner, text, caption, flags, shown, false);
        return shown;
    }
    // A program without a screen still tells its user.
    if (WindowSystemRunning())
        fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // The preset answer is read and the record appended under one lock, so no other thread can
    // change the answer or clear the log in between.
    const int answer = s.Answer ? s.Answer : FirstButton(flags);
    s.Log.push_back(MessageBoxRecord{owner, caption ? caption : u"", text ? text : u"", flags,
                                     answer, false});
    return answer;
}

// --- The box in the screen ---

constexpr COLORREF kBoxFace = RGB(0xC0, 0xC0, 0xC0);
constexpr COLORREF kBoxInk = RGB(0, 0, 0);

// A box being shown: its layout (client coordinates) and how it ended.
struct BoxWindow {
    std::u16string Text;
    UINT Flags = 0;
    ButtonSet Set;
    std::vector<std::u16string> Lines;
    // Height of a text line in pixels; 13 stays only when LayOut cannot measure the font.
    int Cell = 13;
    int Margin = 8;
    // In the order of Set.Buttons, so one index (Focus, Pressed) serves both; filled by LayOut.
    std::vector<RECT> ButtonRects;
    int Focus = 0;
    int Pressed = -1;  // the button under a press, until its release
    // Ends the loop in RunInScreen; Answer means something only once this is set.
    bool Done = false;
    int Answer = 0;
};

// Sizes are given for 96 pixels per inch. The division truncates: 8 at 144 gives 12, 6 at 120
// gives 7.
int Scaled(int pixels, int dpi) { return pixels * dpi / 96; }

HFONT SystemFont() { return static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

// The width of a text in the system font (0 when it cannot be measured); fit receives how
// many leading units fit within most.
int TextWidth(HDC dc, std::u16string_view text, int most = 0, int* fit = nullptr)
{
    SIZE size{0, 0};
    if (!GetTextExtentExPointW(dc, text.data(), int(text.size()), most, fit, nullptr, &size)) {
        // When nothing can be measured the whole text counts as fitting, so WrapText keeps the
        // line in one piece.
        if (fit)
            *fit = int(text.size());
        return 0;
    }
    return int(size.cx);
}

// The text in lines no wider than most: broken at line feeds, then at the last blank that
// fits (or inside a word that does not).
std::vector<std::u16string> WrapText(HDC dc, std::u16string_view text, int most)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    // The end itself is a valid start: an empty text gives one empty line, and "a\n" gives "a" and
    // an empty line.
    while (start <= text.size()) {
        size_t stop = text.find(u'\n', start);
        if (stop == std::u16string_view::npos)
            stop = text.size();
        std::u16string_view rest = text.substr(start, stop - start);
        if (!rest.empty() && rest.back() == u'\r')
            rest.remove_suffix(1);
        // Runs at least once, so that an empty line of the text still takes up a line in the box.
        do {
            int fit = 0;
            TextWidth(dc, rest, most, &fit);
            // At least one unit is taken even if none fits, or the loop would never end. The inner
            // max keeps the upper bound from falling below the lower one for an empty rest, which
            // std::clamp does not allow.
            size_t take = std::clamp<size_t>(size_t(fit), 1, std::max<size_t>(rest.size(), 1));
            if (take < rest.size()) {
                // Looks one unit past what fits, since a blank there is a good break too: "hello
                // world" with 5 units fitting finds the blank at 5 and takes "hello".
                const size_t blank = rest.substr(0, take + 1).find_last_of(u' ');
                // A blank at 0 would take nothing, so it does not count. Without a usable blank
                // the word is split, but not between the halves of a surrogate pair: a split after
                // a high surrogate moves back one unit, or forward when that unit is the only one
                // taken.
                if (blank != std::u16string_view::npos && blank > 0)
                    take = blank;
                else if (take > 0 && rest[take - 1] >= 0xD800 && rest[take - 1] < 0xDC00)
                    take = take > 1 ? take - 1 : take + 1;
            }
            // Brings the forced minimum of 1 back to 0 for an empty rest.
            take = std::min(take, rest.size());
            lines.emplace_back(rest.substr(0, take));
            rest.remove_prefix(take);
            // The blank a line broke at starts no line.
            while (!rest.empty() && rest.front() == u' ')
                rest.remove_prefix(1);
        } while (!rest.empty());
        // Steps over the line feed; after the last line this passes the text's size and ends the
        // loop.
        start = stop + 1;
    }
    return lines;
}

// Lays the box out for the screen and the profile's pixels per inch; the client area's size.
SIZE LayOut(BoxWindow& b)
{
    // Measured on a context of its own: the screen's is shared with every thread.
    HDC dc = CreateCompatibleDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    if (dpi <= 0)
        dpi = 96;
    // The font has to be selected before anything is measured; the old object goes back before the
    // context is deleted.
    HGDIOBJ old = SelectObject(dc, SystemFont());
    SIZE cell{0, 0};
    // An empty string is enough here, as only the height is wanted.
    if (GetTextExtentExPointW(dc, u"", 0, 0, nullptr, nullptr, &cell) && cell.cy > 0)
        b.Cell = int(cell.cy);
    b.Margin = Scaled(8, dpi);
    RECT area{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        area = ScreenRect();
    // Frame and caption come around the client area.
    RECT frame{0, 0, 0, 0};
    // The same style RunInScreen creates the window with, so that the frame allowed for here is
    // the one the box gets.
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, 0);
    const int frameWide = frame.right - frame.left, frameHigh = frame.bottom - frame.top;
    // With a work area 640 wide, a frame taking 6 and margins of 8, text may be 618 wide. The
    // lower bound keeps the width positive on a tiny work area.
    const int mostText = std::max(Scaled(40, dpi), int(area.right - area.left) - frameWide -
                                                       2 * b.Margin);
    b.Lines = WrapText(dc, b.Text, mostText);
    int textWide = 0;
    for (const std::u16string& line : b.Lines)
        textWide = std::max(textWide, TextWidth(dc, line));
    // Buttons as wide as the widest caption needs, at least 56 pixels at 96 per inch.
    const int buttonHigh = b.Cell + Scaled(8, dpi);
    const int gap = Scaled(6, dpi);
    int buttonWide = Scaled(56, dpi);
    for (const auto& [id, label] : b.Set.Buttons)
        buttonWide = std::max(buttonWide, TextWidth(dc, label) + Scaled(12, dpi));
    const int count = int(b.Set.Buttons.size());
    // Three buttons of 56 with gaps of 6 make 3 * 56 + 2 * 6 = 180.
    const int rowWide = count * buttonWide + (count - 1) * gap;
    // As many lines as the work area has room for.
    const int roomHigh = int(area.bottom - area.top) - frameHigh - 3 * b.Margin - buttonHigh;
    // Three margins are set aside: above the text, between text and buttons, and below the
    // buttons. With 415 pixels left and lines of 13, 31 lines fit; at least one is kept however
    // small the area.
    const size_t fitLines = size_t(std::max(1, roomHigh / std::max(1, b.Cell)));
    // Lines past the room are dropped from the end so that the buttons stay on the screen; the
    // dropped ones have still counted towards the width.
    if (b.Lines.size() > fitLines)
        b.Lines.resize(fitLines);
    SIZE client{std::max(textWide, rowWide) + 2 * b.Margin,
                LONG(b.Lines.size()) * b.Cell + 3 * b.Margin + buttonHigh};
    int x = (client.cx - rowWide) / 2;
    const int y = client.cy - b.Margin - buttonHigh;
    for (int i = 0; i < count; i++) {
        // Rectangles are appended, so a BoxWindow may be laid out only once.
        b.ButtonRects.push_back(RECT{x, y, x + buttonWide, y + buttonHigh});
        x += buttonWide + gap;
    }
    if (old)
        SelectObject(dc, old);
    DeleteDC(dc);
    return client;
}

// Null until WM_CREATE has stored the pointer and again once RunInScreen has cut the link.
// Meaningful only for windows of the box class, since others may keep anything in their user data.
BoxWindow* BoxOf(HWND window)
{
    return reinterpret_cast<BoxWindow*>(GetWindowLongW(window, GWL_USERDATA));
}

// Draws the border inside the rectangle as four filled strips, so a thicker focus border does not
// spill over the button's edge.
void Frame(HDC dc, const RECT& r, int width, HBRUSH brush)
{
    const RECT sides[] = {{r.left, r.top, r.right, r.top + width},
                          {r.left, r.bottom - width, r.right, r.bottom},
                          {r.left, r.top, r.left + width, r.bottom},
                          {r.right - width, r.top, r.right, r.bottom}};
    for (const RECT& side : sides)
        FillRect(dc, &side, brush);
}

void PaintBox(HWND window, BoxWindow& b)
{
    HDC dc = GetDC(window);
    if (!dc)
        return;
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH face = CreateSolidBrush(kBoxFace);
    HBRUSH ink = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(dc, &client, face);
    HGDIOBJ old = SelectObject(dc, SystemFont());
    SetTextColor(dc, kBoxInk);
    // Text is drawn over the face already filled in, without a background block of its own.
    SetBkMode(dc, TRANSPARENT);
    int y = b.Margin;
    for (const std::u16string& line : b.Lines) {
        ExtTextOutW(dc, b.Margin, y, ETO_CLIPPED, &client, line.data(), UINT(line.size()), nullptr);
        y += b.Cell;
    }
    for (size_t i = 0; i < b.ButtonRects.size(); i++) {
        const RECT& r = b.ButtonRects[i];
        // The focused button is told apart by its border alone: 2 pixels instead of 1.
        Frame(dc, r, int(i) == b.Focus ? 2 : 1, ink);
        const std::u16string_view label = b.Set.Buttons[i].second;
        const int wide = TextWidth(dc, label);
        ExtTextOutW(dc, r.left + (r.right - r.left - wide) / 2,
                    r.top + (r.bottom - r.top - b.Cell) / 2, ETO_CLIPPED, &r, label.data(),
                    UINT(label.size()), nullptr);
    }
    if (old)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
    // The face brush is made for each paint and must be freed here; the ink brush is a stock
    // object and is not deleted.
    DeleteObject(face);
}

// The first answer stands; a later key, click or close does not change it.
void Choose(BoxWindow& b, int answer)
{
    if (b.Done)
        return;
    b.Done = true;
    b.Answer = answer;
}

int ButtonAt(const BoxWindow& b, LPARAM lParam)
{
    // The coordinates are signed 16-bit halves. While the box holds the capture the pointer may be
    // left of or above it: 0xFFFB must read as -5, not 65531.
    const int x = int(int16_t(uint16_t(lParam & 0xFFFF)));
    const int y = int(int16_t(uint16_t((lParam >> 16) & 0xFFFF)));
    for (size_t i = 0; i < b.ButtonRects.size(); i++) {
        const RECT& r = b.ButtonRects[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return int(i);
    }
    return -1;
}

LRESULT BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer given to CreateWindowExW arrives here and is stored for later messages; until
    // then they take the default path below.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    BoxWindow* box = BoxOf(window);
    if (!box)
        return DefWindowProcW(window, message, wParam, lParam);
    BoxWindow& b = *box;
    // Never 0 for a box: ButtonsOf gives at least one button and LayOut runs before the window is
    // created, so the modulo below is defined.
    const int count = int(b.ButtonRects.size());
    const auto focus = [&](int to) {
        // Wraps at both ends. With 3 buttons, -1 becomes (-1 + 3) % 3 = 2 and 3 becomes 0; adding
        // count is needed because % keeps the sign.
        b.Focus = (to % count + count) % count;
        InvalidateRect(window, nullptr, FALSE);
    };
    switch (message) {
    case WM_PAINT:
        PaintBox(window, b);
        // PaintBox draws through GetDC, which leaves the update region as it is; without this the
        // box would go on being asked to paint.
        ValidateRect(window, nullptr);
        return 0;
    case WM_KEYDOWN:
        switch (int(wParam)) {
        case VK_RETURN:
        case VK_SPACE:
            Choose(b, b.Set.Buttons[size_t(b.Focus)].first);
            break;
        case VK_ESCAPE:
            Choose(b, b.Set.Escape);
            break;
        case VK_LEFT:
        case VK_UP:
            focus(b.Focus - 1);
            break;
        case VK_RIGHT:
        case VK_DOWN:
            focus(b.Focus + 1);
            break;
        case VK_TAB:
            focus(b.Focus + ((GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1));
            break;
        default:
            break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        b.Pressed = ButtonAt(b, lParam);
        if (b.Pressed >= 0) {
            focus(b.Pressed);
            // With the capture the release comes here even if the pointer has left the box, so a
            // press cannot be left hanging.
            SetCapture(window);
        }
        return 0;
    case WM_LBUTTONUP: {
        // Read and cleared before the capture is released, because WM_CAPTURECHANGED resets
        // Pressed and the button would be lost.
        const int pressed = std::exchange(b.Pressed, -1);
        if (GetCapture() == window)
            ReleaseCapture();
        // Releasing elsewhere, even on another button, chooses nothing; the focus stays on the
        // button pressed.
        if (pressed >= 0 && ButtonAt(b, lParam) == pressed)
            Choose(b, b.Set.Buttons[size_t(pressed)].first);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Losing the capture abandons the press, so a later release does not choose a button.
        b.Pressed = -1;
        return 0;
    case WM_CLOSE:
        // Only stores the answer. DefWindowProcW would destroy the window here, whereas
        // RunInScreen first enables the owner again.
        Choose(b, b.Set.Escape);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool RegisterBoxClass()
{
    // Runs once, on the first box, and the result is kept, a failure included. A class that
    // already exists counts as registered.
    static const bool registered = [] {
        const WNDCLASSW wc{BoxProc, kMessageBoxClassName};
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Climbs only while the window is a child, so a popup is its own top level; null gives null.
HWND TopLevelOf(HWND window)
{
    while (window && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
        window = GetParent(window);
    return window;
}

// Shows the box as a window of the screen and runs its loop on the calling thread; false when
// its window could not be made.
bool RunInScreen(HWND owner, const char16_t* text, const char16_t* caption, UINT flags,
                 int* answer)
{
    if (!RegisterBoxClass())
        return false;
    // The window keeps a pointer to this local, so it must not outlive this call with that pointer
    // still set.
    BoxWindow b;
    b.Text = text ? text : u"";
    if (b.Text.size() > kMessageBoxMostText)
        b.Text.resize(kMessageBoxMostText);
    b.Flags = flags;
    // LayOut measures the buttons, so the set has to be filled in before it.
    b.Set = ButtonsOf(flags);
    const SIZE client = LayOut(b);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = (flags & MB_TOPMOST) ? WS_EX_TOPMOST : 0;
    RECT rect{0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    RECT area{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        area = ScreenRect();
    const int wide = rect.right - rect.left, high = rect.bottom - rect.top;
    // Centred, but never starting left of the work area: in one 640 wide, a box of 200 starts at
    // 220, and one of 700 at 0 rather than -30.
    const int x = std::max<int>(area.left, area.left + (area.right - area.left - wide) / 2);
    const int y = std::max<int>(area.top, area.top + (area.bottom - area.top - high) / 2);

    const HWND root = TopLevelOf(owner);
    // Only an owner that was enabled is disabled and later enabled again; one already disabled,
    // for instance by another box, stays so.
    const bool disabled = root && IsWindow(root) && IsWindowEnabled(root);
    if (disabled)
        EnableWindow(root, FALSE);
    HWND box = CreateWindowExW(exStyle, kMessageBoxClassName, caption ? caption : u"", style, x,
                               y, wide, high, root && IsWindow(root) ? root : nullptr, nullptr,
                               nullptr, &b);
    if (!box) {
        // The owner was disabled before the window was tried, so a failure has to undo that or it
        // would stay unusable.
        if (disabled)
            EnableWindow(root, TRUE);
        return false;
    }
    ShowWindow(box, SW_SHOW);
    if (flags & MB_SETFOREGROUND)
        SetForegroundWindow(box);
    SetFocus(box);
    InvalidateRect(box, nullptr, FALSE);
    UpdateWindow(box);
    bool quit = false;
    int quitCode = 0;
    // The window may go without an answer, as when its owner is destroyed; IsWindow ends the loop
    // then, and the escape answer is returned.
    while (!b.Done && IsWindow(box)) {
        MSG msg;
        if (!GetMessageW(&msg)) {
            quit = true;
            quitCode = int(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner takes the activation back as the box goes.
    if (disabled && IsWindow(root))
        EnableWindow(root, TRUE);
    if (IsWindow(box)) {
        // Messages sent while the window is being destroyed then find no box and go to
        // DefWindowProcW instead of touching b.
        SetWindowLongW(box, GWL_USERDATA, 0);
        DestroyWindow(box);
    }
    // Taking WM_QUIT cleared the request, so it is posted anew for the outer loop, and only now,
    // or this loop would have met it again.
    if (quit)
        PostQuitMessage(quitCode);
    *answer = b.Done ? b.Answer : b.Set.Escape;
    // True also when quitting or destruction ended the box: it was shown, and the caller must not
    // show it a second time outside.
    return true;
}

// The user-interface thread that shows boxes in the screen, or 0.
DWORD InScreenThread()
{
    {
        // The lock covers only this look at the test thread and is let go before the back end is
        // asked and the windows are gone through.
        BoxState& s = State();
        std::lock_guard<std::mutex> lock(s.Mutex);
        if (s.TestUiThread)
            return s.TestUiThread;
    }
    // A screen without events of its own (SDL's dummy and offscreen drivers) has no user to
    // answer a box in it.
    if (WindowSystemBackend() != WINDOW_BACKEND_SDL || !BackendWaitsForEvents())
        return 0;
    if (BackendPumpsThread(GetCurrentThreadId()))
        return GetCurrentThreadId();
    // Another thread: the one of the windows the screen's events go to.
    struct Find {
        DWORD Thread = 0;
    } find;
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            const DWORD thread = GetWindowThreadProcessId(window, nullptr);
            if (thread && BackendPumpsThread(thread)) {
                reinterpret_cast<Find*>(lParam)->Thread = thread;
                // Stops the enumeration at the first match; with none, Thread stays 0 and the box
                // goes outside the screen.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.Thread;
}

// A window of the thread to hand a box to: the owner's top-level window when it is the
// thread's, else the thread's first top-level window; null when it has none.
HWND WindowOfThread(DWORD thread, HWND owner)
{
    const HWND root = TopLevelOf(owner);
    if (root && GetWindowThreadProcessId(root, nullptr) == thread)
        return root;
    struct Find {
        DWORD Thread;
        HWND Window = nullptr;
    } find{thread};
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lParam);
            if (GetWindowThreadProcessId(window, nullptr) != f->Thread)
                return TRUE;
            f->Window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.Window;
}

// A box handed to another thread's loop: the caller waits until it has been answered, or until
// the hand-over was dropped (the thread ended) without showing it.
struct Handover {
    // Guards the three values below, which the window's thread writes and the waiting caller
    // reads.
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Over = false;
    bool Shown = false;
    int Answer = 0;
};

// Ends the wait when the last copy of the task goes, whether it ran or not.
struct HandoverEnd {
    explicit HandoverEnd(std::shared_ptr<Handover> h) : H(std::move(h)) {}
    ~HandoverEnd()
    {
        // The task's own lock on this mutex is a local of its body and is gone before the captured
        // end is, so locking here cannot block on itself.
        std::lock_guard<std::mutex> lock(H->Mutex);
        H->Over = true;
        H->Ended.notify_all();
    }
    // A copy would signal the end when it went, with the task perhaps still to run; the task's
    // copies share one object through a shared_ptr instead.
    HandoverEnd(const HandoverEnd&) = delete;
    HandoverEnd& operator=(const HandoverEnd&) = delete;
    std::shared_ptr<Handover> H;
};

bool HandOver(DWORD thread, HWND owner, const char16_t* text, const char16_t* caption,
              UINT flags, int* answer)
{
    const HWND target = WindowOfThread(thread, owner);
    if (!target)
        return false;
    auto handover = std::make_shared<Handover>();
    {
        // Lives in this inner block so that the caller's own reference is gone before the wait.
        // Held any longer, it would keep the destructor from running and the caller would wait
        // forever.
        auto end = std::make_shared<HandoverEnd>(handover);
        // The task carries its own strings, and the two flags below keep null apart from empty.
        const std::u16string boxText = text ? text : u"";
        const std::u16string boxCaption = caption ? caption : u"";
        const bool hasText = text != nullptr, hasCaption = caption != nullptr;
        if (!RunOnWindowThread(target, [end, owner, boxText, boxCaption, hasText, hasCaption,
                                        flags] {
                int chosen = 0;
                const bool shown =
                    RunInScreen(owner, hasText ? boxText.c_str() : nullptr,
                                hasCaption ? boxCaption.c_str() : nullptr, flags, &chosen);
                // Taken only after the box has closed, so nothing is locked while its loop runs.
                // The values are stored before the task is released, hence before Over is set.
                std::lock_guard<std::mutex> lock(end->H->Mutex);
                end->H->Shown = shown;
                end->H->Answer = chosen;
            }))
            return false;
    }
    std::unique_lock<std::mutex> lock(handover->Mutex);
    // The condition covers an end that came before the wait began as well as spurious wakeups. If
    // the task was dropped unrun, Shown is still false and MessageBoxW turns to ShowOutside.
    handover->Ended.wait(lock, [&] { return handover->Over; });
    *answer = handover->Answer;
    return handover->Shown;
}

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT flags)
{
    if (const DWORD ui = InScreenThread()) {
        int answer = 0;
        const bool shown = ui == GetCurrentThreadId()
                               ? RunInScreen(owner, text, caption, flags, &answer)
                               : HandOver(ui, owner, text, caption, flags, &answer);
        if (shown) {
            // Recorded by the calling thread once the answer is in, so nested boxes appear in the
            // log in the order they ended; ShowOutside records its own.
            Record(owner, text, caption, flags, answer, true);
            return answer;
        }
    }
    return ShowOutside(owner, text, caption, flags);
}

int MessageBoxOutsideScreenW(HWND owner, const char16_t* text, const char16_t* caption,
                             UINT flags)
{
    return ShowOutside(owner, text, caption, flags);
}

std::vector<MessageBoxRecord> MessageBoxLog()
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // The copy is made while the lock is held, so the caller can read it as other threads add
    // boxes.
    return s.Log;
}

void MessageBoxClearLog()
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Log.clear();
}

// Read only by ShowOutside when the back end showed no box; boxes in the screen and those the back
// end showed keep the user's answer.
void MessageBoxSetAnswer(int answer)
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Answer = answer;
}

// A thread set here takes precedence over the back end checks in InScreenThread.
void MessageBoxInScreenForTest(DWORD uiThreadId)
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.TestUiThread = uiThreadId;
}

bool MessageBoxButtonRect(HWND box, int index, RECT* rect)
{
    char16_t name[16] = {};
    // The class is checked before BoxOf, which would take another window's user data for a
    // BoxWindow.
    if (!GetClassNameW(box, name, 16) || std::u16string_view(name) != kMessageBoxClassName)
        return false;
    const BoxWindow* b = BoxOf(box);
    if (!b || index < 0 || size_t(index) >= b->ButtonRects.size())
        return false;
    *rect = b->ButtonRects[size_t(index)];
    return true;
}

}  // namespace host
