// The SDL window that shows the device screen.
#include "host/sdl/sdl_screen.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/os/text.h"
#include "host/os/thread.h"
#include "host/sdl/sdl_input.h"
#include "host/window/input.h"
#include "host/window/message_box.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

namespace {

// The refresh period while a frame pointer is out (about 30 frames a second).
constexpr int SDL_REFRESH_MS = 33;

struct Screen {
    SDL_Window* Window = nullptr;
    SDL_Cursor* Arrow = nullptr;
    SDL_Cursor* Wait = nullptr;
    SDL_Cursor* SizeNwse = nullptr;
    uintptr_t CursorId = IDC_ARROW;  // the last one set; 0: none
    bool CursorHidden = false;       // ShowCursor's count is below 0
    Uint32 WakeEvent = 0;
    std::mutex WakeMutex;  // keeps SdlScreenWake off a closing screen
    bool Open = false;
    std::atomic<bool> WakePending{false};
    std::atomic<bool> OwnEvents{true};  // see SdlScreenWaitsForEvents
    // The presenter's buffers, kept from one present to the next.
    std::vector<ScreenArea> Areas;
    std::vector<RECT> Written;
    std::vector<SDL_Rect> Shown;
    // Events taken from SDL that wait for their turn, in their order (see Offer).
    std::deque<SDL_Event> Held;
};

Screen& S()
{
    static Screen* const screen = new Screen;
    return *screen;
}

// Shows what was written to the screen model since the last time, or all of it. The window
// surface takes 32-bit pixels: SDL has no 2-bit indexed format for the grey screens. A window
// of 0x00RRGGBB pixels (an X server of 24 or 32 bits, the dummy driver) has the rows converted
// straight into it; any other gets them through SDL's conversion.
void Present(bool whole)
{
    Screen& s = S();
    SDL_Surface* target = SDL_GetWindowSurface(s.Window);
    if (target && target->format->format == SDL_PIXELFORMAT_RGB888 && target->pitch % 4 == 0 &&
        SDL_LockSurface(target) == 0) {
        ScreenTakeDirtyInto(whole, static_cast<uint32_t*>(target->pixels), target->pitch / 4,
                            target->w, target->h, &s.Written);
        SDL_UnlockSurface(target);
        std::vector<SDL_Rect>& shown = s.Shown;
        shown.clear();
        for (const RECT& r : s.Written)
            shown.push_back({int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)});
        if (!shown.empty())
            SDL_UpdateWindowSurfaceRects(s.Window, shown.data(), int(shown.size()));
        return;
    }
    std::vector<ScreenArea>& areas = s.Areas;
    ScreenTakeDirty(whole, &areas);
    if (areas.empty() || !target || SDL_LockSurface(target) != 0)
        return;
    std::vector<SDL_Rect>& shown = s.Shown;
    shown.clear();
    for (const ScreenArea& a : areas) {
        const SDL_Rect r{int(a.Rect.left), int(a.Rect.top), int(a.Rect.right - a.Rect.left),
                         int(a.Rect.bottom - a.Rect.top)};
        if (r.x + r.w > target->w || r.y + r.h > target->h)
            continue;
        uint8_t* to = static_cast<uint8_t*>(target->pixels) + ptrdiff_t(r.y) * target->pitch +
                      r.x * target->format->BytesPerPixel;
        if (SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, a.Pixels.data(), r.w * 4,
                              target->format->format, to, target->pitch) == 0)
            shown.push_back(r);
    }
    SDL_UnlockSurface(target);
    if (!shown.empty())
        SDL_UpdateWindowSurfaceRects(s.Window, shown.data(), int(shown.size()));
}

void Handle(const SDL_Event& event)
{
    Screen& s = S();
    if (event.type == s.WakeEvent) {
        s.WakePending.store(false);
        return;
    }
    if (SdlInputHandle(event, SDL_GetWindowID(s.Window)))
        return;
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(s.Window))
        return;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        // Closing the screen asks the main window to close, as the system's close does.
        if (HWND main = OldestUnownedWindow(GetCurrentThreadId()))
            PostMessageW(main, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        WindowScreenFocus(true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        WindowScreenFocus(false);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        Present(true);
        break;
    default:
        break;
    }
}

// Whether the event must wait: a key, button or wheel event while the thread has messages it
// has not taken.
bool WaitsItsTurn(const SDL_Event& event)
{
    return SdlInputWaitsItsTurn(event) && CallerHasMessagesWaiting();
}

// Handles the held events whose turn has come.
void HandleHeld()
{
    Screen& s = S();
    while (!s.Held.empty() && !WaitsItsTurn(s.Held.front())) {
        const SDL_Event event = s.Held.front();
        s.Held.pop_front();
        Handle(event);
    }
}

// The user's keys, buttons and wheel become messages one at a time, each once the thread has
// taken what came before it: where one goes depends on what the one before did (a click made
// right after the Return that closes a dialog belongs to what lies beneath the dialog, not to
// the dialog on its way out). An event that must wait is held, and so is every event after it;
// a move held after another move replaces it.
void Offer(const SDL_Event& event)
{
    Screen& s = S();
    if (s.Held.empty() && !WaitsItsTurn(event)) {
        Handle(event);
        return;
    }
    if (event.type == SDL_MOUSEMOTION && !s.Held.empty() && s.Held.back().type == SDL_MOUSEMOTION)
        s.Held.back() = event;
    else
        s.Held.push_back(event);
}

struct Buttons {
    std::vector<SDL_MessageBoxButtonData> List;
};

// The buttons of the flags, the first one the default of the return key, the cancelling
// one that of the escape key.
Buttons ButtonsOf(UINT flags)
{
    const auto button = [](int id, const char* text, Uint32 keys = 0) {
        return SDL_MessageBoxButtonData{keys, id, text};
    };
    const Uint32 enter = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const Uint32 escape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    switch (flags & 0xF) {
    case MB_OKCANCEL:
        return {{button(IDOK, "OK", enter), button(IDCANCEL, "Cancel", escape)}};
    case MB_ABORTRETRYIGNORE:
        return {{button(IDABORT, "Abort", enter), button(IDRETRY, "Retry"),
                 button(IDIGNORE, "Ignore")}};
    case MB_YESNOCANCEL:
        return {{button(IDYES, "Yes", enter), button(IDNO, "No"),
                 button(IDCANCEL, "Cancel", escape)}};
    case MB_YESNO:
        return {{button(IDYES, "Yes", enter), button(IDNO, "No", escape)}};
    case MB_RETRYCANCEL:
        return {{button(IDRETRY, "Retry", enter), button(IDCANCEL, "Cancel", escape)}};
    default:
        return {{button(IDOK, "OK", enter | escape)}};
    }
}

Uint32 IconOf(UINT flags)
{
    switch (flags & 0xF0) {
    case MB_ICONHAND:
        return SDL_MESSAGEBOX_ERROR;
    case MB_ICONEXCLAMATION:
        return SDL_MESSAGEBOX_WARNING;
    default:
        return SDL_MESSAGEBOX_INFORMATION;
    }
}

}  // namespace

bool SdlScreenOpen()
{
    Screen& s = S();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The screen is a plain picture: SDL's own window framebuffer, no OpenGL behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    const DeviceProfile& profile = CurrentDeviceProfile();
    s.Window = SDL_CreateWindow("NuvoPlayer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                profile.ScreenWidth, profile.ScreenHeight, 0);
    s.WakeEvent = SDL_RegisterEvents(1);
    if (!s.Window || s.WakeEvent == Uint32(-1)) {
        if (s.Window)
            SDL_DestroyWindow(s.Window);
        s.Window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // These drivers have no input, and SDL's wait on them looks for events every millisecond.
    const char* driver = SDL_GetCurrentVideoDriver();
    s.OwnEvents.store(!driver || (std::strcmp(driver, "dummy") != 0 &&
                                  std::strcmp(driver, "offscreen") != 0));
    s.Arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    s.Wait = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    s.SizeNwse = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
    Present(true);
    std::lock_guard<std::mutex> lock(s.WakeMutex);
    s.Open = true;
    s.WakePending.store(false);
    return true;
}

void SdlScreenClose()
{
    Screen& s = S();
    {
        std::lock_guard<std::mutex> lock(s.WakeMutex);
        if (!s.Open)
            return;
        s.Open = false;
    }
    s.Held.clear();
    for (SDL_Cursor** cursor : {&s.Arrow, &s.Wait, &s.SizeNwse}) {
        if (*cursor)
            SDL_FreeCursor(*cursor);
        *cursor = nullptr;
    }
    SDL_DestroyWindow(s.Window);
    s.Window = nullptr;
    // Only the screen's own subsystem: the sound may go on.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlScreenPoll()
{
    ScreenRunControllerHook(false);
    HandleHeld();
    SDL_Event event;
    while (SDL_PollEvent(&event))
        Offer(event);
    Present(false);
}

void SdlScreenWait(int timeoutMs)
{
    // What this thread wrote is shown before it sleeps; other writers wake it. Writes
    // through a handed-out frame pointer that their writer does not tell wake nobody: the
    // screen is then shown again at the refresh rate.
    ScreenRunControllerHook(false);
    Present(false);
    if (ScreenPointerWritesUnmarked() && (timeoutMs < 0 || timeoutMs > SDL_REFRESH_MS))
        timeoutMs = SDL_REFRESH_MS;
    // Held events whose turn has come are handled instead of waiting.
    SDL_Event event;
    const bool waits = S().Held.empty();
    if (waits && (timeoutMs < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeoutMs)))
        Offer(event);
    SdlScreenPoll();
}

bool SdlScreenWaitsForEvents() { return S().OwnEvents.load(); }

void SdlScreenWake()
{
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.WakeMutex);
    // One wake-up event at a time is enough: the waiting thread looks at its whole queue.
    if (!s.Open || s.WakePending.exchange(true))
        return;
    SDL_Event event{};
    event.type = s.WakeEvent;
    if (SDL_PushEvent(&event) != 1)
        s.WakePending.store(false);
}

void SdlScreenRaise() { SDL_RaiseWindow(S().Window); }
void SdlScreenSetTitle(const char* title) { SDL_SetWindowTitle(S().Window, title); }
void SdlScreenMinimize() { SDL_MinimizeWindow(S().Window); }

void SdlScreenSetCursor(uintptr_t cursorId)
{
    Screen& s = S();
    s.CursorId = cursorId;
    if (cursorId == 0 || s.CursorHidden) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_Cursor* cursor = cursorId == IDC_WAIT       ? s.Wait
                         : cursorId == IDC_SIZENWSE ? s.SizeNwse
                                                    : s.Arrow;
    if (cursor)
        SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
}

void SdlScreenShowCursor(bool shown)
{
    Screen& s = S();
    s.CursorHidden = !shown;
    SdlScreenSetCursor(s.CursorId);
}

int SdlScreenMessageBox(const char16_t* text, const char16_t* caption, UINT flags,
                        bool onUiThread)
{
    const std::string body = Utf16ToUtf8(text ? text : u"");
    const std::string title = Utf16ToUtf8(caption ? caption : u"");
    const Buttons buttons = ButtonsOf(flags);
    const SDL_MessageBoxData box{IconOf(flags),
                                 onUiThread ? S().Window : nullptr,
                                 title.c_str(),
                                 body.c_str(),
                                 int(buttons.List.size()),
                                 buttons.List.data(),
                                 nullptr};
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0)
        return 0;
    // Closing the box without a button answers as its escape button would.
    if (chosen < 0) {
        chosen = buttons.List.back().buttonid;
        for (const SDL_MessageBoxButtonData& b : buttons.List)
            if (b.flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)
                chosen = b.buttonid;
    }
    return chosen;
}

}  // namespace host
