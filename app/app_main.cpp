// The program's entry and its placeholder user interface: an empty main window of the
// product's class, whose message loop runs until the window closes. Until the application
// window exists, the placeholder plays the command line's files (command_line_play.h).
#include "app/app_main.h"

#include <cstdio>
#include <new>

#include "app/command_line_play.h"
#include "app/context_startup.h"
#include "framework/node.h"
#include "framework/node_notify.h"
#include "host/net/net.h"
#include "host/os/handle.h"
#include "host/os/sync.h"
#include "host/window/window.h"
#include "platform/crash_report.h"
#include "platform/instance.h"
#include "runtime/errors.h"

namespace {

AppCommandLineFn g_commandLineHook;
bool g_screenWanted;
// The run is the program's own (WinMain): once it ends, it ends with the process.
bool g_wholeProgram;
host::HWND g_mainWindow;

// The identity the context carries from creation.
void SetIdentity(Context* ctx) {
    Node* node = ContextNode(ctx);
    FourCC project = FCC("Z4Q9");
    NodeSet(node, PLAT_PROJFOURCC, &project, sizeof(project));
    const WChar name[] = u"NuvoPlayer";
    NodeSet(node, PLAT_PROJNAME, name, sizeof(name));
    const WChar vendor[] = u"NuvoWorks";
    NodeSet(node, PLAT_PROJVENDOR, vendor, sizeof(vendor));
    const WChar version[] = u"1.1.3";
    NodeSet(node, PLAT_PROJVERSION, version, sizeof(version));
    int build = 2976;
    NodeSet(node, PLAT_BUILDVERSION, &build, sizeof(build));
    const WChar mime[] = u"application/vnd.nuvoworks.nuvoplayer";
    NodeSet(node, PLAT_APPMIME, mime, sizeof(mime));
    int16_t identity = 1;
    NodeSet(node, PLAT_IDENTITY, &identity, sizeof(identity));
}

host::LRESULT MainWindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam) {
    Context* ctx = ContextGetGlobal();
    switch (message) {
    case MSG_NODE_NOTIFY:
        return ContextHandleNotifyMessage(ctx, wParam, lParam);
    case host::WM_COPYDATA: {
        const auto* data = reinterpret_cast<const host::COPYDATASTRUCT*>(lParam);
        if (g_commandLineHook && data && data->lpData && data->cbData >= sizeof(WChar)) {
            // The text arrives terminated; a sender that left the terminator out gets a
            // bounded copy.
            size_t chars = data->cbData / sizeof(WChar);
            const auto* text = static_cast<const WChar*>(data->lpData);
            if (text[chars - 1] == 0) {
                g_commandLineHook(text);
            } else {
                WChar* copy = new (std::nothrow) WChar[chars + 1];
                if (!copy)
                    return 0;  // not taken: the sender says so
                StrCopyN(copy, chars + 1, text, chars);
                g_commandLineHook(copy);
                delete[] copy;
            }
        }
        return 1;
    }
    case host::WM_DESTROY:
        // The program ends: no thread may stay behind waiting for a network peer (the
        // player's reader, holding its locks, in a read), and a signal no longer cuts short
        // its saving.
        host::SocketStopRaise();
        host::WindowSystemSignalsWhileEnding(true);
        CommandLinePlayEnd(ctx);
        ContextSetWindow(ctx, nullptr);
        host::PostQuitMessage(0);
        return 0;
    default:
        return host::DefWindowProcW(window, message, wParam, lParam);
    }
}

// A second start's command line, while no user interface installed its own hook.
void PlaySecondStart(const WChar* commandLine) {
    CommandLinePlay(ContextGetGlobal(), g_mainWindow, commandLine, false);
}

// Until the skinned interface exists: the main window and its message loop. Answers the open
// error of the command line's first file, else 0.
int RunUserInterface(Context* ctx) {
    host::WindowSystemStart(g_screenWanted);
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, sizeof(className) / sizeof(className[0]));
    host::WNDCLASSW windowClass{MainWindowProc, className};
    host::RegisterClassW(&windowClass);
    // Error reports keep the message box until the skinned interface queues them.
    ContextInstallUiHooks(ctx, nullptr, nullptr);
    host::HWND window = host::CreateWindowW(className, 0, nullptr, nullptr);
    int result = 0;
    if (window) {
        ContextSetWindow(ctx, window);
        g_mainWindow = window;
        const bool ownHook = !g_commandLineHook;
        if (ownHook)
            g_commandLineHook = PlaySecondStart;
        result = CommandLinePlay(ctx, window, ctx->CommandLine, true);
        // An open that a signal cut short did not fail: the user ended the program.
        if (host::SocketStopRaised())
            result = 0;
        host::MSG msg;
        while (host::GetMessageW(&msg)) {
            host::TranslateMessage(&msg);
            host::DispatchMessageW(&msg);
        }
        if (ownHook)
            g_commandLineHook = nullptr;
        g_mainWindow = nullptr;
    }
    ContextInstallUiHooks(ctx, nullptr, nullptr);
    ctx->NotifyPoster = nullptr;
    host::WindowSystemStop();
    return result;
}

// A word for the user when the program cannot run or hand over; no window exists then.
void TellUser(const char* text) { fprintf(stderr, "NuvoPlayer: %s.\n", text); }

}  // namespace

void AppSetCommandLineHook(AppCommandLineFn hook) { g_commandLineHook = hook; }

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
    SetIdentity(ctx);
    int result = 0;
    if (ContextInit(ctx, nullptr) == 0)
        result = RunUserInterface(ctx);
    WChar* stored = ctx->CommandLine;
    ContextDestroy(ctx);
    delete[] stored;
    // Nothing waits any more: a later run in this process starts without the stop, and
    // signals do again what they did before. The program's own run keeps them dropped to
    // its exit, which sanitizers and libraries may make take a moment.
    host::SocketStopClear();
    if (!g_wholeProgram)
        host::WindowSystemSignalsWhileEnding(false);
    return result;
}

int WinMain(void*, void*, const WChar* commandLine, int) {
    if (InstanceActivateExisting(commandLine) == 1)
        return 0;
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
        if (InstanceHandOver(commandLine) == 1)
            return 0;
        TellUser("already running, but the running instance did not take the command line");
        return WINMAIN_EXIT_HANDOVER_FAILED;
    }
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_WAIT));
    g_wholeProgram = true;
    // A fault or an abort anywhere in the application leaves "crash.txt" and ends the process.
    const int result = CrashGuardRun(
        [](void* line) { return AppMain(static_cast<const WChar*>(line)); },
        const_cast<WChar*>(commandLine));
    host::CloseHandle(mutex);
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_ARROW));
    if (result == ERR_OUTOFMEMORY) {
        TellUser("not enough memory to start");
        return WINMAIN_EXIT_NOT_STARTED;
    }
    // The player has told the user why the file did not open.
    return result < 0 ? WINMAIN_EXIT_OPEN_FAILED : 0;
}
