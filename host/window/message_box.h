// Message boxes. On the SDL back end a box is a window of the screen: a modal one with its own
// message loop on the user-interface thread, its owner disabled meanwhile while the other
// windows go on painting; a box asked for on another thread is handed to the user-interface
// thread's loop and the caller waits for its answer. Where no loop can take it (no window
// system with a screen, a screen without events of its own such as SDL's dummy and offscreen
// drivers, or a user-interface thread that has no window or has ended), a box is shown
// outside the screen's windows: SDL's own message box where the SDL back end runs;
// otherwise the null back end records it for tests and answers at once, and once the window
// system runs without a screen also writes "caption: text" to stderr. Every box is recorded.
//
// The box in the screen: the caption's text in a caption bar, the text wrapped to the screen in
// the system font, and the buttons of the flags in a row below, the first one focused. Left,
// Right, Up, Down and Tab move the focus between the buttons; Enter and Space choose the
// focused one; a pointer press and release on a button choose it; Escape and the caption's
// close box answer as the escape button (below); a box whose window goes (its owner was
// destroyed) or whose loop meets WM_QUIT (posted again for the loop outside) answers so too.
//
// A thread that waits for a box handed to the user-interface thread does not handle what is
// sent to its own windows meanwhile, and the user-interface thread must come back to its loop.
#pragma once

#include <string>
#include <vector>

#include "host/os/system_info.h"
#include "host/window/window.h"

namespace host {

// Buttons (the low four bits of the flags).
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons.
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
// Placement.
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The class of the boxes' windows.
constexpr char16_t kMessageBoxClassName[] = u"MSGBOX";
// The longest text a box shows (longer ones are cut).
constexpr size_t kMessageBoxMostText = 4096;

// Shows text under caption (either may be null: empty) with the buttons and icon of flags and
// returns the button chosen. Closing a box answers as its escape button: IDCANCEL where the
// buttons have it, IDNO for MB_YESNO, IDIGNORE for MB_ABORTRETRYIGNORE, IDOK for MB_OK. Boxes
// shown outside the screen on the null back end answer what MessageBoxSetAnswer set, else the
// first button of the set (IDOK, IDABORT, IDYES or IDRETRY); so does the SDL back end when its
// box cannot be shown.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT flags);
// As MessageBoxW, always outside the screen's windows, for a program that may be failing (its
// windows and loops not to be trusted).
int MessageBoxOutsideScreenW(HWND owner, const char16_t* text, const char16_t* caption,
                             UINT flags);

// For tests of the null back end: every box shown so far, oldest first, from any thread.
struct MessageBoxRecord {
    HWND Owner;
    std::u16string Caption;
    std::u16string Text;
    UINT Flags;
    int Answer = 0;
    bool InScreen = false;  // shown as a window of the screen
};
std::vector<MessageBoxRecord> MessageBoxLog();
void MessageBoxClearLog();
// The answer of the following boxes; 0 returns to the first button of each box.
void MessageBoxSetAnswer(int answer);
// For tests of the null back end: boxes are shown in the screen as the SDL back end shows
// them, with the given thread as the user-interface thread (0: no longer).
void MessageBoxInScreenForTest(DWORD uiThreadId);
// For tests: the rectangle of a box's button (client coordinates), by its place in the row;
// false when there is no such box or button.
bool MessageBoxButtonRect(HWND box, int index, RECT* rect);

}  // namespace host
