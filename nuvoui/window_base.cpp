// UIMD and UIWB: modes and the window base.
#include "nuvoui/window_base.h"

#include "framework/node_notify.h"
#include "runtime/errors.h"

void WindowForgetWidget(Node* window, Node* widget) {
    WindowNode* w = AsWindow(window);
    if (w->SavedFocus == widget)
        w->SavedFocus = nullptr;
    if (w->Capture == widget)
        WindowSetCapture(window, nullptr);
    if (w->Hover == widget)
        WindowSetHover(window, nullptr);
}

int WindowSetCapture(Node* window, Node* widget) {
    const WindowVtable* vt = WindowGetVtable(window);
    return vt->SetCapture ? vt->SetCapture(window, widget) : ERR_NOTSUPPORTED;
}

int WindowSetHover(Node* window, Node* control) {
    const WindowVtable* vt = WindowGetVtable(window);
    return vt->SetHover ? vt->SetHover(window, control) : ERR_NOTSUPPORTED;
}
