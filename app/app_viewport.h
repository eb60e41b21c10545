// The application window's video area and UIVW, the viewport: where the skin puts the video,
// told to the player as SkinViewport; full screen followed both ways; paints paced after a
// change of the video area; the colour key and the borders around the picture painted; taps on
// the video; the cursor hidden over the video a while after the last pen movement.
//
// The video area is in the coordinates of the screen: the viewport's edges summed up to and
// including its native window (whose own edges are the screen's).
#pragma once

#include <cstdint>

#include "framework/class_registry.h"
#include "framework/node.h"
#include "nuvoui/draw.h"
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UIVW = FCC("UIVW");

enum : int {
    UIVW_MOUSEHIDE = 0x200,   // "mousehide": ticks after the last pen movement; 0 never hides
};

struct ViewportNode {
    DrawNode Draw;
    Node* ColorKeyStyle;   // the application window's DefaultStyle, set by AppSyncViewport
    Node* Player;          // the PLAY singleton, found at creation
    int32_t MouseHide;
};

inline ViewportNode* AsViewport(Node* node) { return reinterpret_cast<ViewportNode*>(node); }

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

// The widget itself when it is exactly a UIVW, else the first one depth-first among its
// children that are not skipped (skipped subtrees are not searched); null when none.
Node* ViewportFind(Node* widget);

// UIVW's operations.
int ViewportCreate(Node* viewport);
int ViewportEvent(Node* viewport, int event, intptr_t arg, void* extra);
int ViewportStart(Node* viewport);
void ViewportStop(Node* viewport);
void ViewportSetRect(Node* viewport, const WidgetRect* rect);
void ViewportPaint(Node* viewport, Painter* painter, const WidgetRect* clip);

// UIVW's class entries, ending the application window's table.
#define VIEWPORT_CLASS_ENTRIES                                                                  \
    NM_CLASS(CLASS_UIVW), NM_SIZE(sizeof(ViewportNode)), NM_FLAGS(CFLAG_NODUMP),                \
        NM_STRING(CLASS_STRING_NAME, u"viewport"), NM_CREATE(ViewportCreate),                   \
        NM_SLOT(WidgetVtable, Event, ViewportEvent), NM_SLOT(WidgetVtable, Start, ViewportStart), \
        NM_SLOT(WidgetVtable, Stop, ViewportStop), NM_SLOT(WidgetVtable, SetRect, ViewportSetRect), \
        NM_SLOT(WidgetVtable, Paint, ViewportPaint),                                            \
        NM_PARAM(UIVW_MOUSEHIDE, TYPE_TICK | PFLAG_SAVE | PFLAG_OMITZERO),                      \
        NM_NAME(UIVW_MOUSEHIDE, u"mousehide"),                                                  \
        NM_STORE(UIVW_MOUSEHIDE, TYPE_TICK, ViewportNode, MouseHide), NM_END(CLASS_UIDR)

// UIVW alone, for tests.
extern const NodeMeta ViewportClassTable[];
