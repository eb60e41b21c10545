// The desktop classes (UDSK, DESK), the skin loop and the screen's metrics.
#include "nuvoui/desktop.h"

#include "framework/context.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/os/library.h"
#include "host/window/display.h"
#include "nuvoui/cursor.h"
#include "nuvoui/native_window.h"
#include "nuvoui/remote_bridge.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "platform/instance.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"
#include "runtime/muldiv.h"

namespace {

// Ties the desktop node to the native back end and drives the skin loop. Creating DESK registers
// the window class, binds the shell and installs the error hook, and deleting it takes these back.
// In between, DesktopRun loads a skin through this hook, or through SkinDesktopLoad while it is
// null, and runs the window it finds. A settings change recomputes the screen metrics on the node.
DesktopLoadSkinFn g_deskSkinLoader;

int DeskSettingsChanged(Node* desktop) {
    DesktopUpdateMetrics(desktop);
    return 0;
}

int DeskCreate(Node* desktop) {
    Context* ctx = NodeGetContext(desktop);
    NativeBackend& shell = NativeShell();
    // Zeroed first, so a project name that cannot be read leaves it empty and the fallback name is
    // used.
    WChar project[64] = {};
    NodeGet(ContextNode(ctx), PLAT_PROJNAME, project, sizeof(project));
    const WChar* name = project[0] ? project : u"nuvoui";
    InstanceWindowClass(name, shell.ClassName, sizeof(shell.ClassName) / sizeof(shell.ClassName[0]));
    shell.Instance = host::GetModuleHandleW(nullptr);
    host::WNDCLASSW cls{WindowProc, shell.ClassName};
    cls.style = host::CS_VREDRAW | host::CS_HREDRAW | host::CS_DBLCLKS;
    cls.hCursor = host::LoadCursorW(nullptr, host::IDC_ARROW);
    // An existing registration of the class keeps its procedure; windows made by this one
    // still come here only when it is WindowProc.
    host::RegisterClassW(&cls);
    NativeShellBind(NodeGetInt(ctx->Advanced, ADVP_OLDSHELL, 0) != 0);
    MenuBarResourcesRegister();
    ContextInstallUiHooks(ctx, DesktopErrorHook, desktop);
    WmpPluginsAttach(ctx);
    return 0;
}

// The error hook goes first, so that later reports no longer carry this desktop as their data.
void DeskDelete(Node* desktop) {
    Context* ctx = NodeGetContext(desktop);
    // Another desktop may have installed its own hook since; only the one that carries this node
    // is cleared.
    if (ctx->ErrorHandlerData == desktop) {
        ctx->ErrorHandler = nullptr;
        ctx->ErrorHandlerData = nullptr;
    }
    IdleDesktopGone(desktop);
    // Texts that no window or loop showed any more are not lost silently.
    ErrorTextDrain();
    WmpPluginsDetach(ctx);
    RemoteBridgeDestroyWindow();
    NativeBackend& shell = NativeShell();
    // UnregisterClassW fails while a window of the class exists, so such windows must be gone by
    // here. An empty name means there is no class to take back.
    if (shell.ClassName[0])
        host::UnregisterClassW(shell.ClassName, shell.Instance);
    shell.ClassName[0] = 0;
    NativeShellUnbind();
}

}  // namespace

void DesktopSettingsLoaded(Context* ctx) {
    if (ctx && ContextFindNode(ctx, CLASS_DESK))
        RemoteBridgeStart(ctx);
}

const NodeMeta DesktopBaseClassTable[] = {
    NM_CLASS(CLASS_UDSK),
    NM_SIZE(sizeof(DesktopNode)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_PARAM(NODE_SETTINGS_CHANGED, TYPE_EVENT),
    NM_ACTION(NODE_SETTINGS_CHANGED, DeskSettingsChanged),
    SKIN_DESKTOP_PARAMS,
    NM_END_NEXT(CLASS_UIGD),
    SKIN_DATA_CLASS,
};

namespace {
int DeskIdlePausedChanged(Node* desktop) {
    IdleTimerUpdate(desktop);
    return 0;
}
}  // namespace

const NodeMeta DeskClassTable[] = {
    NM_CLASS(CLASS_DESK),
    NM_SIZE(sizeof(DeskNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE | CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_SECTION, u"desktop"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"vsk:K"),
    NM_CREATE(DeskCreate),
    NM_DELETE(DeskDelete),
    NM_PARAM(DESK_IDLEPAUSED, TYPE_BOOL),
    NM_STORE(DESK_IDLEPAUSED, TYPE_BOOL, DeskNode, IdlePaused),
    NM_ONCHANGE(DESK_IDLEPAUSED, DeskIdlePausedChanged),
    NM_END(CLASS_UDSK),
};

void DesktopSetSkinLoader(DesktopLoadSkinFn loader) { g_deskSkinLoader = loader; }

int DesktopLoadSkin(Node* desktop) {
    return g_deskSkinLoader ? g_deskSkinLoader(desktop) : SkinDesktopLoad(desktop);
}

int DesktopRun(Context*) {
    Node* desktop = NodeFind(CLASS_DESK);
    if (!desktop)
        return 1;
    DesktopNode* d = AsDesktop(desktop);
    for (;;) {
        // Taken and cleared before the load, so a request made while the skin loads or the window
        // runs is seen after WindowRun and starts another pass.
        const int reload = d->ReloadRequest;
        d->ReloadRequest = 0;
        // The pointer from the previous pass must not outlive that window, which a load may
        // replace.
        d->AppWindow = nullptr;
        DesktopLoadSkin(desktop);
        CursorShow(nullptr);
        Node* app = nullptr;
        for (Node* c = WidgetFirstChild(desktop); c && !app; c = WidgetNext(c))
            if (NodeIsA(c, CLASS_UIAP))
                app = c;
        if (!app)
            return 0;
        // Only a reload puts the saved rectangle back; on a first pass the window keeps the layout
        // its skin gave it.
        if (reload)
            WidgetSetLayout(app, UIGD_EDGES, &d->SavedApp);
        d->AppWindow = app;
        WindowRun(app, nullptr);
        if (!d->ReloadRequest) {
            d->AppWindow = nullptr;
            return 1;
        }
    }
}

void DesktopUnload(Context*) {
    if (Node* desktop = NodeFind(CLASS_DESK))
        DesktopClear(desktop);
}

// With children A, UIHK, B: A is deleted and the walk restarts at the first child; UIHK is kept; B
// is deleted and the walk goes on from UIHK.
void DesktopClear(Node* desktop) {
    Node* kept = nullptr;   // the last child the walk kept
    Node* c = WidgetFirstChild(desktop);
    while (c) {
        if (NodeIsA(c, CLASS_UIHK)) {
            kept = c;
        } else {
            NodeDelete(c);
        }
        // The next child is looked up from the last survivor, never from the deleted node, whose
        // links are gone.
        c = kept ? WidgetNext(kept) : WidgetFirstChild(desktop);
    }
}

void ScreenGetDpi(int dpi[2]) {
    host::HDC screen = host::GetDC(nullptr);
    dpi[0] = host::GetDeviceCaps(screen, host::LOGPIXELSX);
    dpi[1] = host::GetDeviceCaps(screen, host::LOGPIXELSY);
    host::ReleaseDC(nullptr, screen);
}

void DesktopUpdateMetrics(Node* desktop) {
    DesktopNode* d = AsDesktop(desktop);
    VideoFormat format{};
    DisplayGetFormat(&format);
    const PixelFormat& pf = format.PixelFormat;
    if ((pf.Flags & PF_PALETTE) || pf.BitCount == 24) {
        // The pixel size changes here, so the pitch has to be computed again from the new format.
        PixelFormatSetRgb(&format.PixelFormat, 32, 8, 8, 8, 0, 0, 0);
        VideoFormatSetPitch(&format);
    }
    d->Screen = format;
    int dpi[2] = {96, 96};
    ScreenGetDpi(dpi);
    Fraction zoom{0, 0};
    Node* advanced = NodeGetContext(desktop)->Advanced;
    // A zoom with a zero part is ignored, which also keeps the division below from dividing by
    // zero. A zoom of 3/2 turns 96 dpi into 144.
    if (advanced && NodeGet(advanced, ADVP_SKINZOOM, &zoom, sizeof(zoom)) == 0 && zoom.Num &&
        zoom.Den) {
        dpi[0] = int(MulDiv64(dpi[0], zoom.Num, zoom.Den));
        dpi[1] = int(MulDiv64(dpi[1], zoom.Num, zoom.Den));
    }
    d->DpiX = dpi[0];
    d->DpiY = dpi[1];
    const WidgetRect screen{0, 0, format.Width, format.Height};
    WidgetSetRect(desktop, &screen);
    // The height is converted to 96-dpi units: 480 pixels at 192 dpi give 240, which is small,
    // while 480 at 96 dpi are not. SkinZoom therefore counts too. The dpi test guards the
    // division.
    const bool small = d->DpiY > 0 && int64_t(format.Height) * 96 / d->DpiY <= 240;
    WidgetSetFlag(desktop, WFLAG_SMALLSCREEN, small);
}

void DesktopUserInput(Node* desktop) { IdleInput(desktop); }
