// The program's entry and its placeholder user interface: an empty main window of the
// product's class, whose message loop runs until the window closes.
#include "app/app_main.h"

#include "app/context_startup.h"
#include "framework/node.h"
#include "framework/node_notify.h"
#include "host/handle.h"
#include "host/sync.h"
#include "host/window.h"
#include "platform/crash_report.h"
#include "platform/instance.h"

namespace {

AppCommandLineFn g_commandLineHook;
bool g_screenWanted;

// The identity the context carries from creation.
void SetIdentity(Context* ctx) {
    Node* node = ContextNode(ctx);
    FourCC project = FCC("Z4Q9");
    NodeSet(node, 0x103, &project, sizeof(project));
    const WChar name[] = u"NuvoPlayer";
    NodeSet(node, 0x100, name, sizeof(name));
    const WChar vendor[] = u"NuvoWorks";
    NodeSet(node, 0x101, vendor, sizeof(vendor));
    const WChar version[] = u"1.1.3";
    NodeSet(node, 0x102, version, sizeof(version));
    int build = 2976;
    NodeSet(node, 0x105, &build, sizeof(build));
    const WChar mime[] = u"application/vnd.nuvoworks.nuvoplayer";
    NodeSet(node, 0x106, mime, sizeof(mime));
    int16_t identity = 1;
    NodeSet(node, 0x107, &identity, sizeof(identity));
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
                WChar* copy = new WChar[chars + 1];
                StrCopyN(copy, chars + 1, text, chars);
                g_commandLineHook(copy);
                delete[] copy;
            }
        }
        return 1;
    }
    case host::WM_DESTROY:
        ContextSetWindow(ctx, nullptr);
        host::PostQuitMessage(0);
        return 0;
    default:
        return host::DefWindowProcW(window, message, wParam, lParam);
    }
}

// Until the skinned interface exists: the main window and its message loop.
void RunUserInterface(Context* ctx) {
    host::WindowSystemStart(g_screenWanted);
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, sizeof(className) / sizeof(className[0]));
    host::WNDCLASSW windowClass{MainWindowProc, className};
    host::RegisterClassW(&windowClass);
    // Error reports keep the message box until the skinned interface queues them.
    ContextInstallUiHooks(ctx, nullptr, nullptr);
    host::HWND window = host::CreateWindowW(className, 0, nullptr, nullptr);
    if (window) {
        ContextSetWindow(ctx, window);
        host::MSG msg;
        while (host::GetMessageW(&msg)) {
            host::TranslateMessage(&msg);
            host::DispatchMessageW(&msg);
        }
    }
    ContextInstallUiHooks(ctx, nullptr, nullptr);
    ctx->NotifyPoster = nullptr;
    host::WindowSystemStop();
}

}  // namespace

void AppSetCommandLineHook(AppCommandLineFn hook) { g_commandLineHook = hook; }

void AppSetScreenWanted(bool wanted) { g_screenWanted = wanted; }

void AppMain(const WChar* commandLine) {
    Context* ctx = ContextCreate(nullptr);
    if (!ctx)
        return;
    if (commandLine) {
        size_t length = StrLen(commandLine) + 1;
        ctx->CommandLine = new WChar[length];
        StrCopy(ctx->CommandLine, length, commandLine);
    }
    SetIdentity(ctx);
    if (ContextInit(ctx, nullptr) == 0)
        RunUserInterface(ctx);
    WChar* stored = ctx->CommandLine;
    ContextDestroy(ctx);
    delete[] stored;
}

int WinMain(void*, void*, const WChar* commandLine, int) {
    if (InstanceActivateExisting(commandLine))
        return 0;
    host::HANDLE mutex = host::CreateMutex(INSTANCE_PRODUCT_NAME);
    if (host::GetLastError() == host::ERROR_ALREADY_EXISTS) {
        if (mutex)
            host::CloseHandle(mutex);
        return 0;
    }
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_WAIT));
    // A fault anywhere in the application leaves "crash.txt" and ends the process.
    CrashGuardRun(
        [](void* line) {
            AppMain(static_cast<const WChar*>(line));
            return 0;
        },
        const_cast<WChar*>(commandLine));
    if (mutex)
        host::CloseHandle(mutex);
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_ARROW));
    return 0;
}
