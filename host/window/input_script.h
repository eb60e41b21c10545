// The null back end's device: a script of input events that tests (and the fuzz targets) run
// through the same translation as the SDL back end's events. One event a line; blank lines
// and lines starting with '#' are skipped; numbers are decimal or 0x hexadecimal.
//
//   key NAME [down|up|press]   a key (press, the default, is down then up); NAME is a letter,
//                              a digit, a name (Enter, Escape, Backspace, Tab, Space, Shift,
//                              LShift, RShift, Ctrl, LCtrl, RCtrl, Alt, LAlt, RAlt, LWin,
//                              RWin, Apps, Left, Right, Up, Down, Home, End, PageUp,
//                              PageDown, Insert, Delete, CapsLock, NumLock, Num0-Num9,
//                              Multiply, Add, Subtract, Decimal, Divide, F1-F24 (F17-F24 are
//                              the application keys 1-8), App1-App15, VolumeMute, VolumeDown,
//                              VolumeUp, MediaNext, MediaPrev, MediaStop, MediaPlay), or a
//                              virtual key number 1-254
//   text TEXT                  the rest of the line (UTF-8) typed as characters
//   move X Y                   the pointer to a screen position
//   down|up|click BUTTON X Y   a button (left, right, middle) pressed, released, or both
//   wheel N                    the wheel turned N notches (negative: towards the user)
//   clock MS                   the clock moves MS milliseconds on (see below)
//   focus lost|gained          another program became active / this one again
//   memory low                 memory is short: WM_HIBERNATE to each window without owner
//   pump                       the calling thread's waiting messages taken, translated and
//                              dispatched (at most 10000)
//
// The first "clock" line puts the script's clock in place of GetTickCount's (starting where
// GetTickCount stood); InputScriptEnd gives the real clock back.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Runs the script's lines in order on the calling thread. True, or false at the first line
// it cannot read (error, optional, gets "line N: what"); the lines before it have run.
bool InputScriptRun(std::string_view script, std::string* error);
// The script's clock (if any) no longer stands in for GetTickCount.
void InputScriptEnd();

}  // namespace host
