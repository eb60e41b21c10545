// UIAP, the application window: the skin's one "app" element, a native window that ties the
// widget tree to the player. It opens media through the skin's file dialog, runs the start-up
// work (the command line, the language check, the player and library subscriptions, the
// now-playing resume) and the shut-down work, shows pending settings notices, keeps the device
// awake while playing and comes back to the front after a phone call. Its video-area side
// (viewport synchronisation, full screen, paint pacing) is in app/app_viewport.h.
#pragma once

#include <cstdint>

#include "framework/class_registry.h"
#include "framework/node.h"
#include "nuvoui/desktop.h"
#include "nuvoui/native_window.h"
#include "runtime/array.h"
#include "runtime/str.h"

struct Context;

// Parameters of UIAP.
enum : int {
    UIAP_BENCHMARK = 0x300,        // "benchmark": the window (UIW_) that shows the results
    UIAP_BENCHMARKSTART = 0x302,   // "benchmarkstart"
    UIAP_OPENMEDIA = 0x310,        // "OpenMedia"
    UIAP_ADDMEDIA = 0x311,         // "AddMedia"
    UIAP_OPENPLAYLIST = 0x312,     // "OpenPlaylist"
    UIAP_SAVEPLAYLIST = 0x313,     // "SavePlaylist"
    UIAP_OPENMODE = 0x314,         // "OpenMode": the mode (UIMD) shown after media were opened
};

// The application window's record, after the native window's.
struct AppWindowNode {
    NativeWindowNode Native;
    Node* Player;            // the PLAY singleton, found at creation
    int RotationChanged;     // the screen rotation changed since the player was last told
    int ViewportChanged;     // SkinViewport was written since the player was last told
    int WasActive;           // the window had the focus when a phone call began
    uint32_t LastPaintTick;  // OS milliseconds of the last paced paint
    Node* OpenMode;          // param 0x314
    Node* DefaultStyle;      // a UISY child made at creation: the viewport's colour-key style
    Node* BenchmarkWindow;   // param 0x300
};

inline AppWindowNode* AsApp(Node* node) { return reinterpret_cast<AppWindowNode*>(node); }

// UIAP and UIVW (the viewport, app/app_viewport.h).
extern const NodeMeta AppWindowClassTable[];

// The identity of the program on the context's PLAT node (project name, vendor, version,
// FourCC, build, MIME type); called once after the context is created. Answers 0.
int AppSetIdentity(Context* ctx);

// The file dialog's result functions of the actions (caller, folder shown, result list):
// open (the list replaced by the entries, played, the OpenMode shown unless the current mode
// has NoReplace), add (appended, playback untouched) and save (the list written to the first
// entry's path by the first playlist class that accepts it).
void AppOpenResult(Node* app, const WChar* path, const Array* list);
void AppAddResult(Node* app, const WChar* path, const Array* list);
void AppSaveResult(Node* app, const WChar* path, const Array* list);

// The window (a UIWB) changes to openMode unless openMode is null or the window's current
// mode has NoReplace.
void AppShowOpenMode(Node* window, Node* openMode);

// The media of a file dialog's result list from the player's index on: folders with the
// media files below them, files (playlists as their entries) as they are. The index after
// what was added.
int AppAddFiles(Node* player, const Array* list, int index);

// Called when the application window stops and no skin reload follows: the program ends.
using AppEndingFn = void (*)();
void AppSetEndingHook(AppEndingFn hook);
