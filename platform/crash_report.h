// The crash report: when a fault or an abort (a failed check, an exception nobody caught,
// memory that operator new could not get) reaches the outermost guard of a program thread
// (the application's main function, the player's reader and processing threads),
// "crash.txt" is written into the documents folder as XML (root "CRASH": the exception, the
// registers, 256 stack words and a dump of every node), the user is told (host/window/
// crash_notice.h: a message box in a process of its own, or a line on stderr without a
// screen), the physical-memory mappings are released and the process ends with exit code 1.
// The crashed process does not wait for the user's answer.
//
// The report runs inside the crashed process, on a thread of its own started before any crash
// (the crashed thread's signal handler only hands it the fault and waits, with calls that are
// safe there), so a lock or heap state the faulting code held could stop it: the crashed
// thread's wait, or a watchdog where no such thread could be started, ends the process with
// exit code 1 when the report's end (the file, the notice, the release of the mappings) has
// not finished in time. The file, whose name is found beforehand, is written through buffers
// set aside beforehand with the system's plain calls.
#pragma once

#include <cstddef>

#include "framework/node.h"
#include "host/os/fault_guard.h"

inline constexpr const WChar* CRASH_FILE_NAME = u"crash.txt";
// The text of the user's notice and its caption (PLAT texts).
inline constexpr int CRASH_TEXT_NOTICE = 0x64;
inline constexpr int CRASH_TEXT_CAPTION = 0x65;
// Message-box flags of the notice: set-foreground, topmost, stop icon.
inline constexpr unsigned CRASH_BOX_FLAGS = 0x50010;
// The exit code of a crashed process.
inline constexpr int CRASH_EXIT_CODE = 1;
// Time the writing of the file may take before the watchdog ends the process.
inline constexpr unsigned CRASH_WATCHDOG_MS = 10000;

// Writes the report of the fault, shows the notice and ends the process. Returns 1 (the fault
// counts as handled) only when the process could not be ended.
int CrashReport(const host::FaultRecord* record);

// The write operation of the report's file stream: writes to the open file, stores the
// bytes taken in written (optional). 0, or ERR_WRITE.
int CrashWriteFile(Node* stream, const void* data, size_t length, size_t* written);

// The name of an exception code ("Access violation"; "Unknown" for codes without one).
const WChar* CrashCodeName(uint32_t code);

// Runs a thread function inside the outermost guard of its thread, whose fault filter writes
// the crash report; an exception leaving the function counts as an abort. Returns the
// function's result. Starts the report's thread first unless this process has it.
using CrashThreadFn = int (*)(void* arg);
int CrashGuardRun(CrashThreadFn function, void* arg);

// Finds the report's file in the documents folder, once the platform's functions are bound:
// a crash then only opens it. Called again when the folder may have changed.
void CrashReportPrepareFile();

// Makes the notice ready from the PLAT texts 0x65 (caption) and 0x64 (text), once the
// language texts are loaded and the window system runs: a crash reads nothing then. Finds
// the file again too.
void CrashReportPrepareNotice();

// A fault or an abort on a thread outside every guard (a library's thread, a worker) is
// reported as one inside a guard is, and ends the process the same way. Starts the report's
// thread unless this process has it.
void CrashReportForEveryThread();

// Test knobs: the watchdog's time in milliseconds (0: CRASH_WATCHDOG_MS), and the function
// that ends the process (null: the real end). A replacement that returns makes CrashReport
// return 1 as when ending fails.
void CrashReportSetWatchdogMs(unsigned ms);
// Test knob: ends this process's report thread, which the next guard or
// CrashReportForEveryThread starts again. A test that forks to crash in the child does so
// from one thread (a thread sanitizer refuses threads started in the child of a process that
// had several).
void CrashReportStopThread();
void CrashReportSetTerminate(void (*terminate)(int exitCode));
