// CursorShow: the arrow cursor over widgets that ask for it, none elsewhere.
#include "nuvoui/cursor.h"

#include "host/window/window.h"
#include "nuvoui/widget.h"

void CursorShow(Node* widget) {
    if (!widget || WidgetHas(widget, WFLAG_ARROW))
        host::SetCursor(host::LoadCursorW(nullptr, host::IDC_ARROW));
    else
        host::SetCursor(nullptr);
}
