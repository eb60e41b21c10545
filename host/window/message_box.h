// Message boxes. The SDL back end shows them (SDL's message box with the buttons of the
// flags). The null back end shows nothing: it records each box for tests and answers at once;
// once the window system runs without a screen it also writes "caption: text" to stderr.
#pragma once

#include <string>
#include <vector>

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

// Shows text under caption (either may be null: empty) with the buttons and icon of flags and
// returns the button chosen (closing an SDL box answers as its escape button). The null back
// end answers what MessageBoxSetAnswer set, else the first button of the set (IDOK, IDABORT,
// IDYES or IDRETRY); so does the SDL back end when the box cannot be shown.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT flags);

// For tests of the null back end: every box shown so far, oldest first, from any thread.
struct MessageBoxRecord {
    HWND Owner;
    std::u16string Caption;
    std::u16string Text;
    UINT Flags;
};
std::vector<MessageBoxRecord> MessageBoxLog();
void MessageBoxClearLog();
// The answer of the following boxes; 0 returns to the first button of each box.
void MessageBoxSetAnswer(int answer);

}  // namespace host
