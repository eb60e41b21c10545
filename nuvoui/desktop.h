// The desktop: the single root of the widget tree. UDSK (abstract) holds the skin and the
// screen's metrics; DESK, the saved singleton ("desktop" in skin expressions), adds the idle
// list and brackets the native back end (window class, shell libraries, the context's hooks).
// DesktopRun is the skin loop: load the skin, run its application window, again on a reload.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"
#include "runtime/pixel_format.h"

struct Context;

inline constexpr FourCC CLASS_DESK = FCC("DESK");
inline constexpr FourCC CLASS_UDSK = FCC("UDSK");
inline constexpr FourCC CLASS_UIAP = FCC("UIAP");

// Class state of the desktop: the screen is at most 240 96-dpi units high.
inline constexpr uint32_t WFLAG_SMALLSCREEN = 0x1000000;

// Parameters of UDSK that this part of the desktop keeps.
enum : int {
    UDSK_RELOAD = 0x101,   // the reload request (no name)
};
// Parameters of DESK.
enum : int {
    DESK_IDLEPAUSED = 0x107,   // stops the idle timer while set (no name)
};

// UDSK's record.
struct DesktopNode {
    WidgetNode Widget;
    VideoFormat Screen;       // palette and 24-bit screens recorded as 32-bit 8:8:8
    int32_t DpiX;             // logical pixels per inch, SkinZoom applied
    int32_t DpiY;
    int32_t ReloadRequest;    // param 0x101
    LayoutValues SavedApp;    // the application window's rectangle, kind-1 values
    Node* AppWindow;          // the UIAP window DesktopRun runs, null between runs
};

// DESK's record, after UDSK's.
struct DeskNode {
    DesktopNode Desktop;
    Node* IdleHead;           // first idle entry (UIIL)
    int32_t IdleInput;        // 1 after an idle pass, 0 after user input (key, pen)
    int32_t IdlePaused;       // param 0x107
    Node* AllKeysHolder;      // the window that holds the system's all-keys mode, or null
};

inline DesktopNode* AsDesktop(Node* node) { return reinterpret_cast<DesktopNode*>(node); }
inline DeskNode* AsDesk(Node* node) { return reinterpret_cast<DeskNode*>(node); }

// UDSK, and DESK on it (registered after UDSK).
extern const NodeMeta DesktopBaseClassTable[];
extern const NodeMeta DeskClassTable[];

// Called once the saved settings are applied (the desktop is made before they are read): the
// remote-control bridge starts with the saved WidAud. Nothing without a desktop.
void DesktopSettingsLoaded(Context* ctx);
// The skin loop: 1 without a desktop or when the application window closed without a reload
// request, 0 when a loaded skin has no application window (UIAP).
int DesktopRun(Context* ctx);
// DesktopClear on the desktop, when there is one.
void DesktopUnload(Context* ctx);
// Deletes every child of the desktop except hot-key nodes (UIHK), which survive a reload.
void DesktopClear(Node* desktop);
// Loads the skin into the desktop. Until the skin loader exists this is a hook (null: nothing
// is loaded), which tests set to build their own tree.
using DesktopLoadSkinFn = int (*)(Node* desktop);
void DesktopSetSkinLoader(DesktopLoadSkinFn loader);
int DesktopLoadSkin(Node* desktop);

// Screen format, rectangle, dpi (SkinZoom applied) and the small-screen state, refreshed on
// every NODE_SETTINGS_CHANGED.
void DesktopUpdateMetrics(Node* desktop);
// The screen's horizontal and vertical dots per inch (device capabilities 88 and 90).
void ScreenGetDpi(int dpi[2]);

// User input (key or pen) happened: the idle input flag is cleared.
void DesktopUserInput(Node* desktop);

// The context's error-report hook; data is the desktop. Shown at once on the user-interface
// thread unless it holds the player's locks; from another thread, or under those locks, a heap
// copy goes to a window of the desktop, or without one to the user-interface thread's loop, or
// to stderr while no loop runs.
void DesktopErrorHook(void* desktop, FourCC cls, const WChar* text);
// Stops playback and full screen, stops clipping the video to the window, and shows the box.
void DesktopShowError(Node* window, const WChar* text);
