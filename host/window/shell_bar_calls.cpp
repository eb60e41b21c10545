// The shell library models' calls beside the bars: the recorded ones, the input panel's
// state, the dialog set-up, the Back key's hand-over and the tap-and-hold gesture.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "host/os/time.h"
#include "host/window/input.h"
#include "host/window/shell_bar.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Upper end of the range, counted from WM_MOUSEMOVE, that SHRecognizeGesture treats as pointer
// messages.
constexpr UINT kGestureMouseLast = 0x020D;
constexpr DWORD kGestureHoldMs = 500;
constexpr int kGestureSlop = 4;
// Calls kept for tests; the oldest go beyond this.
constexpr size_t kShellMostCalls = 4096;

// One mutex guards both the calls and the panel flag, so ShellCallsClear resets the two as one
// step.
struct ShellCallLog {
    std::mutex Mutex;
    std::vector<ShellCall> Calls;
    bool SipUp = false;
};

ShellCallLog& TheShellCallLog()
{
    // Allocated once and never deleted, so calls made while the process's static objects are being
    // destroyed still find a live log and mutex.
    static ShellCallLog* const state = new ShellCallLog;
    return *state;
}

void RecordShellCall(const char* function, std::vector<uintptr_t> args)
{
    ShellCallLog& s = TheShellCallLog();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.Calls.size() >= kShellMostCalls)
        s.Calls.erase(s.Calls.begin());
    s.Calls.push_back(ShellCall{function, std::move(args)});
}

uintptr_t ShellCallNumber(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Scales a 96 dpi length to the screen's vertical resolution, rounding to nearest by adding half
// the divisor: 26 at 120 dpi gives (3120 + 48) / 96 = 33.
int ScaledSip(int pixels)
{
    HDC screen = GetDC(nullptr);
    const int dpi = std::max(1, GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    return (pixels * dpi + 48) / 96;
}

}  // namespace

BOOL SHFullScreen(HWND window, DWORD state)
{
    RecordShellCall("SHFullScreen", {ShellCallNumber(window), state});
    return IsWindow(window) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

BOOL SHInitDialog(SHINITDLGINFO* info)
{
    // A record refused here leaves no trace in the log, while one with a bad window is recorded
    // before it fails.
    if (!info || !(info->dwMask & SHIDIM_FLAGS))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    RecordShellCall("SHInitDialog", {ShellCallNumber(info->hDlg), info->dwFlags});
    if (!IsWindow(info->hDlg))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (info->dwFlags & SHIDIF_DONEBUTTON)
        SetWindowLongW(info->hDlg, GWL_EXSTYLE,
                       GetWindowLongW(info->hDlg, GWL_EXSTYLE) | LONG_PTR(WS_EX_CAPTIONOKBTN));
    // Stays empty when neither size flag is set, which the width test below takes as "leave the
    // dialog's place alone". With both flags the full screen wins.
    RECT r{};
    if (info->dwFlags & SHIDIF_SIZEDLGFULLSCREEN)
        r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    else if (info->dwFlags & SHIDIF_SIZEDLG)
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    if (r.right > r.left)
        SetWindowPos(info->hDlg, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info,
                        DWORD flags)
{
    // The activation record is logged by address only and not read, so null is accepted.
    RecordShellCall("SHHandleWMActivate", {ShellCallNumber(window), wParam, uintptr_t(lParam), ShellCallNumber(info), flags});
    return TRUE;
}

BOOL SHHandleWMSettingChange(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info)
{
    RecordShellCall("SHHandleWMSettingChange", {ShellCallNumber(window), wParam, uintptr_t(lParam), ShellCallNumber(info)});
    return TRUE;
}

void SHSendBackToFocusWindow(UINT message, WPARAM, LPARAM lParam)
{
    // The key sits in lParam's high word and the modifiers in its low word: 0x001B1000 is the Back
    // key's release, 0x001B0000 its press.
    if (message != kShellHotKeyMessage || ((lParam >> 16) & 0xFFFF) != VK_TBACK)
        return;
    HWND focus = GetFocus();
    if (!focus)
        return;
    if (lParam & kShellModKeyUp)
        PostInputMessage(focus, WM_KEYUP, VK_BACK, LPARAM(0xC0000001u));
    else
        PostInputMessage(focus, WM_KEYDOWN, VK_BACK, 1);
}

DWORD SHRecognizeGesture(SHRGINFO* info)
{
    if (!info || info->cbSize != sizeof(SHRGINFO) || !IsWindow(info->hwndClient))
        return Fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
    const HWND client = info->hwndClient;
    const POINT down = info->ptDown;
    const int slop = ScaledSip(kGestureSlop);
    // The elapsed time is an unsigned difference, so it survives the tick count's wrap: from
    // 0xFFFFFF00 to 0x00000100 it is 512 ms.
    const DWORD start = GetTickCount();
    // Its WM_TIMER wakes the wait below when the hold is complete.
    const UINT_PTR timer = SetTimer(nullptr, 0, kGestureHoldMs, nullptr);
    DWORD result = 0;
    for (;;) {
        // Tested before the queue on each turn, so a steady stream of small moves cannot put off
        // the answer; the timer's message is made only when nothing else waits.
        if (GetTickCount() - start >= kGestureHoldMs) {
            result = GN_CONTEXTMENU;
            break;
        }
        MSG msg{};
        // Only looks at first, because a message that ends the gesture must remain queued for the
        // caller's own loop.
        if (PeekMessageW(&msg, PM_NOREMOVE)) {
            const bool pointer = msg.message >= WM_MOUSEMOVE && msg.message <= kGestureMouseLast;
            if (pointer) {
                // The coordinates are signed 16-bit halves, so 0xFFFE reads as -2. With a slop of
                // 4 and a press at x = 100, a move to 104 continues and one to 105 ends the
                // gesture.
                const bool near = msg.hwnd == client && msg.message == WM_MOUSEMOVE &&
                                  std::abs(int(int16_t(msg.lParam & 0xFFFF)) - int(down.x)) <= slop &&
                                  std::abs(int(int16_t((msg.lParam >> 16) & 0xFFFF)) - int(down.y)) <= slop;
                if (!near)
                    break;  // the gesture ends; the message stays for the client
                PeekMessageW(&msg, PM_REMOVE);
                continue;
            }
            // Left in the queue so that the caller's message loop still sees the quit; the answer
            // is then 0.
            if (msg.message == WM_QUIT)
                break;
            PeekMessageW(&msg, PM_REMOVE);
            // The gesture's own timer message is dropped: it serves only to bring the loop back to
            // the time test.
            if (!(msg.message == WM_TIMER && !msg.hwnd && msg.wParam == timer))
                DispatchMessageW(&msg);
            continue;
        }
        // Nothing waits: sleep until something comes (the timer at the latest).
        if (!GetMessageW(&msg)) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        // Pointer messages are judged in the peek branch alone, so one taken here goes back for
        // the next turn.
        const bool pointer = msg.message >= WM_MOUSEMOVE && msg.message <= kGestureMouseLast;
        if (pointer) {
            // It came while the queue was empty, so it is first again when posted back.
            PostInputMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
            continue;
        }
        if (!(msg.message == WM_TIMER && !msg.hwnd && msg.wParam == timer))
            DispatchMessageW(&msg);
    }
    // The loop is left only by break, so each way out passes here; otherwise the timer would fall
    // due again every 500 ms.
    KillTimer(nullptr, timer);
    return result;
}

BOOL UnregisterFunc1(UINT modifiers, UINT id)
{
    RecordShellCall("UnregisterFunc1", {modifiers, id});
    return TRUE;
}

BOOL AllKeys(BOOL all)
{
    RecordShellCall("AllKeys", {uintptr_t(all)});
    return TRUE;
}

BOOL SipShowIM(DWORD flags)
{
    ShellCallLog& s = TheShellCallLog();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.SipUp = (flags & SIPF_ON) != 0;
    return TRUE;
}

BOOL SipGetInfo(SIPINFO* info)
{
    if (!info || info->cbSize != sizeof(SIPINFO))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // The flag is copied under the lock, which is released before the screen and work area are
    // queried.
    bool up = false;
    {
        ShellCallLog& s = TheShellCallLog();
        std::lock_guard<std::mutex> lock(s.Mutex);
        up = s.SipUp;
    }
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The panel stands above the 26 pixels kept for the menu bar. At 96 dpi with a work area
    // ending at 320, it spans 214 to 294, and the visible desktop ends at 214 while it is up, at
    // 320 while it is down.
    const LONG bottom = work.bottom - ScaledSip(26);
    info->fdwFlags = up ? SIPF_ON : SIPF_OFF;
    info->rcSipRect = RECT{work.left, bottom - ScaledSip(80), work.right, bottom};
    info->rcVisibleDesktop = work;
    if (up)
        info->rcVisibleDesktop.bottom = info->rcSipRect.top;
    info->dwImDataSize = 0;
    info->pvImData = nullptr;
    return TRUE;
}

std::vector<ShellCall> ShellCalls()
{
    ShellCallLog& s = TheShellCallLog();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Returns a copy made under the lock, so later calls do not change what the caller holds.
    return s.Calls;
}

void ShellCallsClear()
{
    ShellCallLog& s = TheShellCallLog();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Calls.clear();
    s.SipUp = false;
}

}  // namespace host
