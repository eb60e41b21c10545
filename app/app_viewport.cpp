#include "app/app_viewport.h"

#include "app/app_window.h"

namespace {

const WindowVtable* AvSuper(Node* app) {
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(app, CLASS_UIAP));
}

}  // namespace

void AppSetRect(Node* app, const WidgetRect* rect) { AvSuper(app)->Base.SetRect(app, rect); }

void AppPaint(Node* app, Painter* painter, const WidgetRect* clip) {
    AvSuper(app)->Base.Paint(app, painter, clip);
}

int AppSetFullScreen(Node* app, int on) { return AvSuper(app)->SetFullScreen(app, on); }

int AppEndUpdate(Node* app) { return AvSuper(app)->EndUpdate(app); }

void AppSyncViewport(Node*, Node*, int) {}

void AppInvalidateViewport(Node*) {}

int AppFlushViewportEvents(Node*) { return 0; }
