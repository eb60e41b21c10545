// The program's entry: one instance, the context, and the skin's application window run by
// the desktop until it closes.
#include "app/app_main.h"

#include <cstdio>
#include <new>

#include "app/app_window.h"
#include "app/context_startup.h"
#include "framework/node.h"
#include "framework/node_notify.h"
#include "host/net/net.h"
#include "host/os/handle.h"
#include "host/os/sync.h"
#include "host/window/window.h"
#include "nuvoui/desktop.h"
#include "platform/crash_report.h"
#include "platform/instance.h"
#include "runtime/errors.h"

namespace {

bool g_screenWanted;
// The run is the program's own (WinMain): once it ends, it ends with the process.
bool g_wholeProgram;

// The application window goes for good: no thread may stay behind waiting for a network
// peer (the player's reader, holding its locks, in a read), and a signal no longer cuts short
// the saving that follows.
void ProgramEnding() {
    host::SocketStopRaise();
    host::WindowSystemSignalsWhileEnding(true);
}

// A word for the user when the program cannot run or hand over; no window exists then.
void TellUser(const char* text) { fprintf(stderr, "NuvoPlayer: %s.\n", text); }

// The skin's application window runs until it closes without a reload; a signal that came
// before it could be shown ends the start without it.
void RunUserInterface(Context* ctx) {
    host::WindowSystemStart(g_screenWanted);
    CrashReportPrepareNotice();
    AppSetEndingHook(ProgramEnding);
    if (!host::ProgramEndRequested() && DesktopRun(ctx) == 0)
        TellUser("the skin has no application window; nothing to run");
    DesktopUnload(ctx);
    AppSetEndingHook(nullptr);
    ContextSetWindow(ctx, nullptr);
    ContextInstallUiHooks(ctx, nullptr, nullptr);
    ctx->NotifyPoster = nullptr;
    host::WindowSystemStop();
}

}  // namespace

void AppSetScreenWanted(bool wanted) { g_screenWanted = wanted; }

int AppMain(const WChar* commandLine) {
    Context* ctx = ContextCreate(nullptr);
    if (!ctx)
        return ERR_OUTOFMEMORY;
    if (commandLine) {
        size_t length = StrLen(commandLine) + 1;
        ctx->CommandLine = new (std::nothrow) WChar[length];
        if (!ctx->CommandLine) {
            ContextDestroy(ctx);
            return ERR_OUTOFMEMORY;
        }
        StrCopy(ctx->CommandLine, length, commandLine);
    }
    AppSetIdentity(ctx);
    if (ContextInit(ctx, nullptr) == 0)
        RunUserInterface(ctx);
    WChar* stored = ctx->CommandLine;
    ContextDestroy(ctx);
    delete[] stored;
    // Nothing waits any more: a later run in this process starts without the stop, and
    // signals do again what they did before. The program's own run keeps them dropped to
    // its exit, which sanitizers and libraries may make take a moment.
    host::SocketStopClear();
    if (!g_wholeProgram)
        host::WindowSystemSignalsWhileEnding(false);
    return 0;
}

host::DWORD AppHandOverWait() {
    return host::HandOverWaitFromEnvironment(INSTANCE_HANDOVER_WAIT_MS);
}

int WinMain(void*, void*, const WChar* commandLine, int) {
    // A running instance that no longer reads its requests is given up on within the wait the
    // hand-over promises, however many tries it takes.
    const host::DWORD handOverWait = AppHandOverWait();
    host::SetRemoteTakeLimit(handOverWait);
    const int found = InstanceActivateExisting(commandLine);
    if (found == 1)
        return 0;
    if (found == ERR_TIMEOUT) {
        TellUser("already running, but the running instance does not answer");
        return WINMAIN_EXIT_HANDOVER_FAILED;
    }
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    if (!mutex) {
        // Running without the lock would let a second start run beside this one.
        TellUser("no private folder for the single-instance lock (see XDG_RUNTIME_DIR and "
                 "TMPDIR); not started");
        return WINMAIN_EXIT_NOT_STARTED;
    }
    if (host::GetLastError() == host::ERROR_ALREADY_EXISTS) {
        host::CloseHandle(mutex);
        // The running instance may still be starting: it answers once its window exists.
        const int handedOver = InstanceHandOver(commandLine, handOverWait);
        if (handedOver == 1)
            return 0;
        TellUser(handedOver == ERR_TIMEOUT
                     ? "already running, but the running instance does not answer"
                     : "already running, but the running instance did not take the command line");
        return WINMAIN_EXIT_HANDOVER_FAILED;
    }
    // From here on this is the running instance: no signal may end it before its end has run.
    host::ProgramSignalsStart();
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_WAIT));
    g_wholeProgram = true;
    // A fault or an abort anywhere in the application, on any of its threads, leaves
    // "crash.txt" and ends the process.
    CrashReportForEveryThread();
    const int result = CrashGuardRun(
        [](void* line) { return AppMain(static_cast<const WChar*>(line)); },
        const_cast<WChar*>(commandLine));
    host::CloseHandle(mutex);
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_ARROW));
    if (result == ERR_OUTOFMEMORY) {
        TellUser("not enough memory to start");
        return WINMAIN_EXIT_NOT_STARTED;
    }
    return 0;
}
