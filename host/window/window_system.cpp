// The program's window system: the choice of back end, the hand-over of SIGINT and SIGTERM to
// the main window through a self-pipe (with the stop of the network waits), the program's own
// end with its watchdog, and the cursor.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/net/net.h"
#include "host/os/module.h"
#include "host/os/text.h"
#include "host/os/thread.h"
#include "host/window/input.h"
#include "host/window/window_internal.h"

#if NUVO_HAVE_SDL
#include "host/sdl/sdl_screen.h"
#endif

namespace host {

struct CursorTag {
    uintptr_t Id;
};

namespace {

CursorTag g_arrow{IDC_ARROW};
CursorTag g_wait{IDC_WAIT};
CursorTag g_sizeNwse{IDC_SIZENWSE};
std::atomic<HCURSOR> g_cursor{&g_arrow};

std::atomic<WindowBackend> g_backend{WINDOW_BACKEND_NONE};
std::atomic<DWORD> g_uiThread{0};

// The write end of the self-pipe, read by the signal handler.
std::atomic<int> g_signalWrite{-1};

struct Signals {
    int Pipe[2] = {-1, -1};
    std::thread Watcher;
    struct sigaction OldInt {};
    struct sigaction OldTerm {};
    // While the program ends (WindowSystemSignalsWhileEnding): set when the stop left the
    // signals ignored, the actions to restore afterwards.
    bool IgnoredAtStop = false;
    struct sigaction RestoreInt {};
    struct sigaction RestoreTerm {};
};

// The program is ending on its own: a signal has nothing left to close and is dropped, so
// that the end's saving and clean-up are not cut short.
std::atomic<bool> g_ending{false};

// The program's own run (ProgramSignalsStart): the signals never again take their old action.
std::atomic<bool> g_program{false};
// A signal has asked the program to end; later ones are held.
std::atomic<bool> g_endRequested{false};
// How far the program's end has come, for its watchdog.
enum EndStage : int { END_RUNNING, END_BEGUN, END_SAVED, END_MARKER_GONE };
std::atomic<int> g_endStage{END_RUNNING};
// The marker to remove when the watchdog ends a run whose saves are done (ProgramEndSaved).
char g_endMarker[PATH_MAX];

// A byte in the signal pipe besides the signals and the watcher's stop (0): the end has begun.
constexpr unsigned char kEndBegun = 0xFF;

std::mutex g_startMutex;  // Start and Stop

// Never destroyed: a program may end without stopping the window system, its watcher still
// running.
Signals& TheSignals()
{
    static Signals* const signals = new Signals;
    return *signals;
}

void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)write(g_signalWrite.load(), &byte, 1);
    errno = saved;
}

void SayOnStderr(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// The end did not finish in time: a thread did not end. A run whose settings and library are
// saved is ended as cleanly as it can be, its marker removed; one stuck before its saves ends
// as a run that did not end cleanly, the marker left for the next start to see.
[[noreturn]] void EndWatchdogFired()
{
    const int stage = g_endStage.load();
    if (stage >= END_SAVED) {
        if (stage == END_SAVED && g_endMarker[0])
            unlink(g_endMarker);
        SayOnStderr("NuvoPlayer: a thread did not end in time; ended after saving.\n");
        _exit(0);
    }
    SayOnStderr("NuvoPlayer: the end did not finish in time (a thread did not end); ended "
                "without saving.\n");
    _exit(1);
}

// The program's own run: the first signal asks for the end (WM_CLOSE to the main window when
// there is one, else ProgramEndRequested tells the start), later ones are held while the end
// runs. Every wait for a network peer ends at once. As before the program's own signals, a
// signal that was ignored at the start (a background job's SIGINT) closes only a window.
void ProgramSignal(int signal)
{
    if (g_endRequested.load())
        return;
    const HWND main = OldestUnownedWindow(g_uiThread.load());
    const Signals& s = TheSignals();
    const struct sigaction& before = signal == SIGINT ? s.OldInt : s.OldTerm;
    if (!main && !g_ending.load() && before.sa_handler == SIG_IGN)
        return;
    SocketStopRaise();
    if (g_endRequested.exchange(true))
        return;
    if (main)
        PostMessageW(main, WM_CLOSE, 0, 0);
}

// Turns each signal into WM_CLOSE to the main window; a 0 byte ends the watcher. The
// program is ending, so every wait for a network peer ends at once: the user-interface
// thread may be waiting in one (opening a URL) instead of reading its messages. In the
// program's own run the watcher also keeps the end's watchdog.
void Watch(int readFd)
{
    using Clock = std::chrono::steady_clock;
    bool watching = false;
    Clock::time_point deadline{};
    for (;;) {
        int timeout = -1;
        if (watching) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                EndWatchdogFired();
            timeout = int(left);
        }
        pollfd readable{readFd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeout);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        unsigned char signal = 0;
        const ssize_t got = read(readFd, &signal, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || signal == 0)
            return;
        if (g_program.load()) {
            if (signal != kEndBegun) {
                ProgramSignal(signal);
                if (!g_endRequested.load())
                    continue;
            }
            if (!watching) {
                watching = true;
                deadline = Clock::now() + std::chrono::milliseconds(PROGRAM_END_WATCHDOG_MS);
                int running = END_RUNNING;
                g_endStage.compare_exchange_strong(running, END_BEGUN);
            }
            continue;
        }
        if (signal == kEndBegun)
            continue;
        const HWND main = OldestUnownedWindow(g_uiThread.load());
        if (main)
            SocketStopRaise();
        if (main && PostMessageW(main, WM_CLOSE, 0, 0))
            continue;
        if (g_ending.load())
            continue;
        // Nothing to close: the signal does what it did before the start.
        const Signals& s = TheSignals();
        const struct sigaction& before = signal == SIGINT ? s.OldInt : s.OldTerm;
        if (before.sa_handler == SIG_IGN)
            continue;
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigaction(signal, &defaults, nullptr);
        kill(getpid(), signal);
    }
}

bool StartSignals()
{
    Signals& s = TheSignals();
    if (s.Watcher.joinable())
        return true;   // the program's own, started before the window system
    if (pipe2(s.Pipe, O_CLOEXEC) != 0)
        return false;
    // A full pipe drops the signal in the handler instead of blocking it.
    fcntl(s.Pipe[1], F_SETFL, fcntl(s.Pipe[1], F_GETFL) | O_NONBLOCK);
    g_signalWrite.store(s.Pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &s.OldInt);
    sigaction(SIGTERM, &action, &s.OldTerm);
    // Started after the old actions are kept: it reads them. Signals meanwhile wait in the pipe.
    s.Watcher = std::thread(Watch, s.Pipe[0]);
    return true;
}

void StopSignals()
{
    Signals& s = TheSignals();
    // The program's own watcher stays to the process's end: it holds the signals and keeps
    // the end's watchdog.
    if (!s.Watcher.joinable() || g_program.load())
        return;
    if (g_ending.load()) {
        // The rest of the end runs without the watcher: the signals stay ignored until
        // WindowSystemSignalsWhileEnding(false) gives the old actions back.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, nullptr);
        sigaction(SIGTERM, &ignore, nullptr);
        s.RestoreInt = s.OldInt;
        s.RestoreTerm = s.OldTerm;
        s.IgnoredAtStop = true;
    } else {
        sigaction(SIGINT, &s.OldInt, nullptr);
        sigaction(SIGTERM, &s.OldTerm, nullptr);
    }
    // The watcher drains the pipe, so a full one takes the stop byte soon.
    const unsigned char stop = 0;
    while (write(s.Pipe[1], &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd writable{s.Pipe[1], POLLOUT, 0};
        poll(&writable, 1, -1);
    }
    s.Watcher.join();
    g_signalWrite.store(-1);
    close(s.Pipe[0]);
    close(s.Pipe[1]);
    s.Pipe[0] = s.Pipe[1] = -1;
}

}  // namespace

WindowBackend WindowSystemStart(bool wantScreen)
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    if (g_backend.load() != WINDOW_BACKEND_NONE)
        return g_backend.load();
    g_uiThread.store(GetCurrentThreadId());
    WindowBackend backend = WINDOW_BACKEND_NULL;
#if NUVO_HAVE_SDL
    if (wantScreen && SdlScreenOpen()) {
        backend = WINDOW_BACKEND_SDL;
        SdlScreenSetCursor(g_cursor.load() ? g_cursor.load()->Id : 0);
    }
#else
    (void)wantScreen;
#endif
    StartSignals();
    g_backend.store(backend);
    return backend;
}

void WindowSystemStop()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    const WindowBackend backend = g_backend.exchange(WINDOW_BACKEND_NONE);
    if (backend == WINDOW_BACKEND_NONE)
        return;
    StopSignals();
#if NUVO_HAVE_SDL
    if (backend == WINDOW_BACKEND_SDL)
        SdlScreenClose();
#endif
    g_uiThread.store(0);
}

void WindowSystemSignalsWhileEnding(bool ending)
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_ending.store(ending);
    if (ending && g_program.load()) {
        // The end has begun: the watcher starts its watchdog.
        const unsigned char begun = kEndBegun;
        (void)!write(g_signalWrite.load(), &begun, 1);
    }
    Signals& s = TheSignals();
    if (ending || !s.IgnoredAtStop)
        return;
    s.IgnoredAtStop = false;
    sigaction(SIGINT, &s.RestoreInt, nullptr);
    sigaction(SIGTERM, &s.RestoreTerm, nullptr);
}

WindowBackend WindowSystemBackend() { return g_backend.load(); }

void ProgramSignalsStart()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    if (g_program.load())
        return;
    g_program.store(true);
    StartSignals();
}

bool ProgramEndRequested() { return g_endRequested.load(); }

void ProgramEndSaved(const char16_t* marker)
{
    if (!g_program.load())
        return;
    const std::string path = marker ? Utf16ToUtf8(marker) : std::string();
    if (path.size() < sizeof g_endMarker) {
        memcpy(g_endMarker, path.c_str(), path.size() + 1);
        g_endStage.store(END_SAVED);
    }
}

void ProgramEndMarkerRemoved()
{
    if (g_program.load())
        g_endStage.store(END_MARKER_GONE);
}

bool WindowSystemRunning() { return g_backend.load() != WINDOW_BACKEND_NONE; }

bool BackendPumpsThread(DWORD threadId)
{
    return g_backend.load() == WINDOW_BACKEND_SDL && g_uiThread.load() == threadId;
}

#if NUVO_HAVE_SDL
void BackendPoll() { SdlScreenPoll(); }
void BackendWait(int timeoutMs) { SdlScreenWait(timeoutMs); }

bool BackendWaitsForEvents()
{
    return g_backend.load() == WINDOW_BACKEND_SDL && SdlScreenWaitsForEvents();
}

void BackendWake()
{
    if (g_backend.load() != WINDOW_BACKEND_SDL)
        return;
    if (SdlScreenWaitsForEvents())
        SdlScreenWake();
    else
        WakeThreadQueue(g_uiThread.load());
}
void BackendRaise() { SdlScreenRaise(); }
void BackendMinimize() { SdlScreenMinimize(); }

bool BackendMessageBox(HWND, const char16_t* text, const char16_t* caption, UINT flags,
                       int* answer)
{
    if (g_backend.load() != WINDOW_BACKEND_SDL)
        return false;
    *answer = SdlScreenMessageBox(text, caption, flags,
                                  g_uiThread.load() == GetCurrentThreadId());
    return *answer > 0;
}
#else
void BackendPoll() {}
void BackendWait(int) {}
bool BackendWaitsForEvents() { return false; }
void BackendWake() {}
void BackendRaise() {}
void BackendMinimize() {}

bool BackendMessageBox(HWND, const char16_t*, const char16_t*, UINT, int*) { return false; }
#endif

HCURSOR LoadCursorW(void* instance, uintptr_t cursorId)
{
    if (!instance) {
        if (cursorId == IDC_ARROW)
            return &g_arrow;
        if (cursorId == IDC_WAIT)
            return &g_wait;
        if (cursorId == IDC_SIZENWSE)
            return &g_sizeNwse;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR previous = g_cursor.exchange(cursor);
#if NUVO_HAVE_SDL
    // SDL's cursors belong to the user-interface thread; other threads only record theirs.
    if (BackendPumpsThread(GetCurrentThreadId()))
        SdlScreenSetCursor(cursor ? cursor->Id : 0);
#endif
    return previous;
}

HCURSOR GetCursor() { return g_cursor.load(); }

}  // namespace host
