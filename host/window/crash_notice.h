// The crash notice: the message a crashed program leaves its user, shown in a way that cannot
// stop the crash's end. A crashed program may hold any lock, and a fork would run its fork
// handlers in the child: the notice neither forks nor takes a lock nor allocates.
//
// With the window system's screen on a display (SDL) the notice is a process of its own: this
// program started again by posix_spawn, with its environment and its standard streams but
// nothing else of the crashed process (neither the single-instance lock nor an instance
// socket), in a session of its own; it shows the box on a screen of its own (its window titled
// by the caption) and ends when the user answers, and the crashed process does not wait for it. Without a display (no screen, or SDL's dummy or
// offscreen driver) the notice is a line on stderr.
#pragma once

#include "host/window/window.h"

namespace host {

// Makes the notice ready, before any crash: its caption, text and message-box flags. Until
// then a crash shows no notice. May be called again (the last call counts).
void CrashNoticePrepare(const char16_t* caption, const char16_t* text, UINT flags);

// Shows the prepared notice and returns at once. Async-signal-safe. The notice process's id,
// or 0 when none was started (no display: the line went to stderr; nothing prepared).
int CrashNoticeShow();

// Whether this process was started by CrashNoticeShow to be the notice.
bool CrashNoticeRequested(int argc, char** argv);
// The notice process's work: shows the box and answers 0 once the user has closed it, 1 when
// it could not be shown.
int CrashNoticeRun(int argc, char** argv);

}  // namespace host
