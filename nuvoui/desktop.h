// The desktop's record: the root of the widget tree (DESK, on the skin-holding UDSK). The
// widget base reads its screen metrics; the classes themselves come with the desktop loop.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"
#include "runtime/pixel_format.h"

inline constexpr FourCC CLASS_DESK = FCC("DESK");
inline constexpr FourCC CLASS_UDSK = FCC("UDSK");

// Class state of the desktop: the screen is at most 240 96-dpi units high.
inline constexpr uint32_t WFLAG_SMALLSCREEN = 0x1000000;

struct DesktopNode {
    WidgetNode Widget;
    VideoFormat Screen;       // palette and 24-bit screens recorded as 32-bit 8:8:8
    int32_t DpiX;             // logical pixels per inch, SkinZoom applied
    int32_t DpiY;
    int32_t ReloadRequest;    // param 0x101
    LayoutValues SavedApp;    // the application window's rectangle, kind-1 values
    Node* AppWindow;          // the UIAP window DesktopRun runs, null between runs
};

inline DesktopNode* AsDesktop(Node* node) { return reinterpret_cast<DesktopNode*>(node); }
