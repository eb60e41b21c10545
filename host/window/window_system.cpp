// The program's window system: the choice of back end, the hand-over of SIGINT and SIGTERM to
// the main window through a self-pipe (with the stop of the network waits), and the cursor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "host/net/net.h"
#include "host/os/module.h"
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

// Turns each signal into WM_CLOSE to the main window; a 0 byte ends the watcher. The
// program is ending, so every wait for a network peer ends at once: the user-interface
// thread may be waiting in one (opening a URL) instead of reading its messages.
void Watch(int readFd)
{
    for (;;) {
        unsigned char signal = 0;
        const ssize_t got = read(readFd, &signal, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || signal == 0)
            return;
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
    if (!s.Watcher.joinable())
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
    Signals& s = TheSignals();
    if (ending || !s.IgnoredAtStop)
        return;
    s.IgnoredAtStop = false;
    sigaction(SIGINT, &s.RestoreInt, nullptr);
    sigaction(SIGTERM, &s.RestoreTerm, nullptr);
}

WindowBackend WindowSystemBackend() { return g_backend.load(); }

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
