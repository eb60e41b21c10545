// The program's entry: one instance, the context and the user interface.
#pragma once

#include "host/os/types.h"
#include "runtime/str.h"

// Exit codes of WinMain besides 0 and the crash report's CRASH_EXIT_CODE; each comes with a
// line on stderr.
inline constexpr int WINMAIN_EXIT_HANDOVER_FAILED = 2;  // the running instance did not take it
inline constexpr int WINMAIN_EXIT_NOT_STARTED = 3;      // no single-instance lock, or no memory

// Hands the command line to a running instance, waiting up to INSTANCE_HANDOVER_WAIT_MS for
// one that is still starting, or runs the application under the crash guard while holding
// the single-instance mutex. Returns 0, or one of the exit codes above.
int WinMain(void* instance, void* previous, const WChar* commandLine, int show);
// How long WinMain waits for a running instance to take the command line before it gives up
// (WINMAIN_EXIT_HANDOVER_FAILED), in milliseconds: INSTANCE_HANDOVER_WAIT_MS, the 5 s the
// README promises, unless NUVO_HANDOVER_WAIT_MS names another wait for a test.
host::DWORD AppHandOverWait();
// Creates and starts the context, runs the skin's application window (which executes the
// command line) until it closes for good, and destroys the context. 0, or ERR_OUTOFMEMORY
// when the context or the copy of the command line could not be had.
int AppMain(const WChar* commandLine);

// Whether AppMain opens the device screen (SDL) or runs headless; headless by default.
void AppSetScreenWanted(bool wanted);
