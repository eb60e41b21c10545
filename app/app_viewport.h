// The application window's video area and UIVW, the viewport: where the skin puts the video,
// told to the player as SkinViewport; full screen followed both ways; paints paced after a
// change of the video area.
#pragma once

#include <cstdint>

#include "framework/class_registry.h"
#include "framework/node.h"
#include "nuvoui/draw.h"
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UIVW = FCC("UIVW");

struct ViewportNode {
    DrawNode Draw;
    Node* ColorKeyStyle;
    Node* Player;
    int32_t MouseHide;
};

// The application window's operations of its video area (slots of UIAP).
void AppSetRect(Node* app, const WidgetRect* rect);
void AppPaint(Node* app, Painter* painter, const WidgetRect* clip);
int AppSetFullScreen(Node* app, int on);
int AppEndUpdate(Node* app);
// Tells the player the video area of the viewport (app or viewport may be null).
void AppSyncViewport(Node* app, Node* viewport, int force);
// The player's subscription to Invalidate: the viewport repainted.
void AppInvalidateViewport(Node* app);
// The pending viewport and rotation events handed to the player; answers the previous
// ViewportChanged.
int AppFlushViewportEvents(Node* app);

// UIVW's class entries, ending the application window's table.
#define VIEWPORT_CLASS_ENTRIES                                                           \
    NM_CLASS(CLASS_UIVW), NM_SIZE(sizeof(ViewportNode)), NM_FLAGS(CFLAG_NODUMP),         \
        NM_STRING(CLASS_STRING_NAME, u"viewport"), NM_END(CLASS_UIDR)
