// Random device input, through the null back end's script, into the three windows of the host
// that run on their own: an edit box, a pop-up menu in its tracking loop and a message box in
// its modal loop. The first byte picks the window; every further four bytes make one event
// (a key, a character, the pointer, a button, the wheel, the clock, a focus change, memory
// pressure, a pump). The events are fed from a timer of the running loop, so they reach a
// menu or box while it is open; when they are used up the window is destroyed, and its loop
// must end with it. A crash, a hang (the fuzzer's time-out) or a loop that outlives its window
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/os/thread.h"
#include "host/window/display.h"
#include "host/window/edit.h"
#include "host/window/input.h"
#include "host/window/input_script.h"
#include "host/window/menu.h"
#include "host/window/message_box.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace {

using namespace host;

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
// Timer ticks after the events before the open window is destroyed.
constexpr int kGraceTicks = 4;

std::vector<std::string> g_events;
size_t g_next = 0;
int g_grace = 0;
HWND g_main = nullptr;

const char* const kKeys[] = {"Enter", "Escape", "Backspace", "Tab",  "Space", "Shift", "Ctrl",
                             "Alt",   "Left",   "Right",     "Up",   "Down",  "Home",  "End",
                             "Delete", "Insert", "F1",       "F2",   "F17",   "a",     "z",
                             "0",     "9",      "LWin",      "Apps", "PageUp"};

std::string EventFrom(const uint8_t* b)
{
    const int x = b[1] * kScreenWidth / 256;
    const int y = b[2] * kScreenHeight / 256;
    const char* const buttons[] = {"left", "right", "middle"};
    const char* const moves[] = {"down", "up", "click"};
    char line[96];
    switch (b[0] % 11) {
    case 0:
    case 1: {
        const char* const ways[] = {"press", "down", "up"};
        std::snprintf(line, sizeof line, "key %s %s", kKeys[b[1] % std::size(kKeys)], ways[b[2] % 3]);
        break;
    }
    case 2: {
        // Printable ASCII, or a few UTF-8 characters outside it.
        const char* const wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5"};
        if (b[1] < 0xE0)
            std::snprintf(line, sizeof line, "text %c", char(0x20 + b[1] % 0x5F));
        else
            std::snprintf(line, sizeof line, "text %s", wide[b[1] % 3]);
        break;
    }
    case 3:
        std::snprintf(line, sizeof line, "move %d %d", x, y);
        break;
    case 4:
    case 5:
        std::snprintf(line, sizeof line, "%s %s %d %d", moves[b[3] % 3], buttons[b[3] / 3 % 3], x, y);
        break;
    case 6:
        std::snprintf(line, sizeof line, "wheel %d", int(int8_t(b[1])) / 32);
        break;
    case 7:
        std::snprintf(line, sizeof line, "clock %d", b[1] * 4);
        break;
    case 8:
        std::snprintf(line, sizeof line, "focus %s", b[1] & 1 ? "lost" : "gained");
        break;
    case 9:
        std::snprintf(line, sizeof line, "%s", b[1] < 16 ? "memory low" : "pump");
        break;
    default:
        std::snprintf(line, sizeof line, "pump");
        break;
    }
    return line;
}

HWND FindOfClass(const char16_t* className)
{
    struct Search {
        const char16_t* Name;
        HWND Found;
    } search{className, nullptr};
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            char16_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::u16string_view(name) != s->Name)
                return TRUE;
            s->Found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// Runs inside whatever loop the thread is in: one event per tick, then the modal windows go.
void FeedTick(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_next < g_events.size()) {
        std::string error;
        InputScriptRun(g_events[g_next++], &error);
        return;
    }
    if (g_grace++ < kGraceTicks)
        return;
    for (const char16_t* name : {kMenuWindowClass, kMessageBoxClassName}) {
        if (HWND open = FindOfClass(name))
            DestroyWindow(open);
    }
}

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static DeviceProfile profile;
    if (!DeviceProfileBuiltIn("ppc420", &profile))
        abort();
    profile.Format = SCREEN_RGB565;
    profile.ScreenWidth = kScreenWidth;
    profile.ScreenHeight = kScreenHeight;
    DeviceProfileSetForTest(&profile);
    DisplayModelReset();
    static const WNDCLASSW wc{MainProc, u"FuzzInputMain"};
    if (!RegisterClassW(&wc))
        abort();
    MessageBoxInScreenForTest(GetCurrentThreadId());
}

void DrainQueue()
{
    MSG msg;
    for (int i = 0; i < 100000 && PeekMessageW(&msg, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT)
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4 * 400 + 1)
        return 0;
    Setup();
    g_events.clear();
    for (size_t at = 1; at + 4 <= size; at += 4)
        g_events.push_back(EventFrom(data + at));
    g_next = 0;
    g_grace = 0;

    g_main = CreateWindowExW(0, u"FuzzInputMain", u"main", WS_VISIBLE, 0, 0, kScreenWidth,
                             kScreenHeight, nullptr, nullptr, nullptr, nullptr);
    if (!g_main)
        abort();
    const UINT_PTR timer = SetTimer(nullptr, 0, 0, FeedTick);

    switch (data[0] % 3) {
    case 0: {
        HWND edit = CreateWindowExW(0, u"EDIT", u"text", WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                        (data[0] & 0x10 ? ES_NUMBER : 0) |
                                        (data[0] & 0x20 ? ES_UPPERCASE : 0) |
                                        (data[0] & 0x40 ? ES_AUTOHSCROLL : 0),
                                    10, 10, 200, 24, g_main, nullptr, nullptr, nullptr);
        if (!edit)
            abort();
        SetFocus(edit);
        if (data[0] & 0x80)
            SendMessageW(edit, EM_LIMITTEXT, 8, 0);
        // The events, then the grace ticks, on the thread's own loop.
        MSG msg;
        while (g_next < g_events.size() || g_grace <= kGraceTicks) {
            if (!GetMessageW(&msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        break;
    }
    case 1: {
        HMENU menu = CreatePopupMenu();
        HMENU sub = CreatePopupMenu();
        InsertMenuW(sub, 0, MF_BYPOSITION | MF_STRING, 11, u"&Inner");
        InsertMenuW(sub, 1, MF_BYPOSITION | MF_STRING | MF_GRAYED, 12, u"Grey");
        InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 1, u"&Open\tCtrl+O");
        InsertMenuW(menu, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        InsertMenuW(menu, 2, MF_BYPOSITION | MF_STRING | MF_CHECKED, 2, u"Checked");
        InsertMenuW(menu, 3, MF_BYPOSITION | MF_POPUP, UINT_PTR(sub), u"More");
        InsertMenuW(menu, 4, MF_BYPOSITION | MF_STRING | MF_GRAYED, 3, u"Greyed");
        const UINT align = (data[0] >> 2) % 4;
        const UINT flags = (align & 1 ? 0x4u : 0u) | (align & 2 ? 0x10u : 0u) |
                           (data[0] & 0x40 ? TPM_RETURNCMD : 0u);
        TrackPopupMenuEx(menu, flags, (data[0] * 7) % kScreenWidth, (data[0] * 13) % kScreenHeight,
                         g_main, nullptr);
        DestroyMenu(menu);
        break;
    }
    default: {
        const UINT kinds[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL,
                              MB_ABORTRETRYIGNORE};
        MessageBoxW(g_main, u"A question that takes a line or two of the box?", u"Caption",
                    kinds[(data[0] >> 2) % std::size(kinds)]);
        break;
    }
    }
    // Whatever ran, no modal window outlives its loop.
    if (FindOfClass(kMenuWindowClass) || FindOfClass(kMessageBoxClassName))
        abort();
    KillTimer(nullptr, timer);
    InputScriptEnd();
    DestroyWindow(g_main);
    g_main = nullptr;
    DrainQueue();
    return 0;
}
