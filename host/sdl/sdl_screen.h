// The SDL back end of the host's windows: one SDL window is the device screen. Private to the
// host layer; every function but SdlScreenWake, SdlScreenWaitsForEvents and
// SdlScreenMessageBox runs on the user-interface thread.
//
// Private: one SDL window is the device screen; the presenter (dirty areas of the screen model
// converted to 32-bit pixels on the user-interface thread, all of it on expose), events, cursor
// and message boxes.
#pragma once

#include <cstdint>

#include "host/window/window.h"

namespace host {

// Opens the screen: SDL's video with SDL's own signal handlers left out and a window of the
// device profile's screen size, which shows the screen model. False when no display can be
// opened.
bool SdlScreenOpen();
void SdlScreenClose();

// Handles the pending events and presents what was written to the screen model since;
// SdlScreenWait first presents and waits for an event.
void SdlScreenPoll();
void SdlScreenWait(int timeoutMs);
// From any thread: ends SdlScreenWait.
void SdlScreenWake();
// From any thread: true when the screen's events are waited for in SdlScreenWait; false when
// the driver brings none but the program's own (dummy, offscreen), so that the user-interface
// thread waits on its message queue instead and polls the screen when woken.
bool SdlScreenWaitsForEvents();

void SdlScreenRaise();
void SdlScreenMinimize();
// The screen window's title (UTF-8).
void SdlScreenSetTitle(const char* title);
// IDC_ARROW, IDC_WAIT, IDC_SIZENWSE, or 0 to hide the cursor.
void SdlScreenSetCursor(uintptr_t cursorId);
// The cursor's display count went below 0 (hidden) or back: SdlScreenSetCursor shows a
// cursor only while it is not hidden.
void SdlScreenShowCursor(bool shown);

// Shows a message box with the buttons and icon of flags; the screen is its parent when
// called on the user-interface thread. Returns the button chosen, or 0 when it could not be
// shown.
int SdlScreenMessageBox(const char16_t* text, const char16_t* caption, UINT flags,
                        bool onUiThread);

}  // namespace host
