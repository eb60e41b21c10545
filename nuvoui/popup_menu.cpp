// UIPM.
#include "nuvoui/popup_menu.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/menu.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"

namespace {

// A positive PosX picks the left edge and a positive PosY the bottom one in PopupPush, so a new
// button opens its menu below itself from the left.
int PmCreate(Node* popup) {
    AsPopup(popup)->PosX = 1;
    AsPopup(popup)->PosY = 1;
    AsWidget(popup)->Flags |= WFLAG_NOPUSH;
    return 0;
}

int PmMenuChanged(Node* popup) {
    NodeNotify(popup, UIPM_TITLE);
    return 0;
}

// The size is in bytes while PopupGetTitle counts characters, so the division rounds down and a
// buffer too small for one character is refused first.
int PmTitleGet(Node* popup, int, void* out, size_t size) {
    if (!out || size < sizeof(WChar))
        return ERR_INVALIDDATA;
    return PopupGetTitle(popup, static_cast<WChar*>(out), size / sizeof(WChar));
}

int PmEnumSet(Node* popup, int, const void* in, size_t size) {
    if (!in || size != sizeof(ParamRef))
        return ERR_INVALIDDATA;
    ParamRef ref;
    // Copied out because an untyped pointer promises no alignment for a ParamRef.
    memcpy(&ref, in, sizeof(ref));
    return PopupSetEnum(popup, &ref);
}

}  // namespace

int PopupGetTitle(Node* popup, WChar* out, size_t capacity) {
    if (!out || !capacity)
        return ERR_INVALIDDATA;
    // Terminated first, so that a button without a menu yields an empty string and still succeeds.
    out[0] = 0;
    if (Node* menu = AsPopup(popup)->Menu)
        MenuItemText(menu, out, capacity, 0);
    return 0;
}

// Points the button's action at the window's current pop-up menu and gives it its own menu as
// value. Under no window, or one that is not a UIWB, the binding is skipped but the base start
// still runs.
int PopupStart(Node* popup) {
    Node* window = WidgetFindWindow(popup);
    if (window && NodeIsA(window, CLASS_UIWB)) {
        const ParamRef ref{window, UIWB_POPUPMENU};
        NodeSet(popup, UICO_ACTION, &ref, sizeof(ref));
        Node* menu = AsPopup(popup)->Menu;
        NodeSet(popup, UIBT_VALUE, &menu, sizeof(menu));
    }
    return ControlBaseStart(popup);
}

int PopupPush(Node* popup) {
    Node* window = WidgetFindWindow(popup);
    Node* menu = AsPopup(popup)->Menu;
    if (!window || !menu || !NodeIsA(window, CLASS_UIWB))
        return ERR_INVALIDDATA;
    WidgetRect rect;
    WidgetGetWindowRect(popup, &rect);
    const PopupNode* p = AsPopup(popup);
    // With Left 10 and Right 50, PosX -1 gives 50, 0 gives 30 and 1 gives 10.
    const int x = p->PosX < 0 ? rect.Right : p->PosX == 0 ? (rect.Left + rect.Right) / 2 : rect.Left;
    // Here the negative side is the near edge: with Top 20 and Bottom 40, PosY -1 gives 20, 0
    // gives 30 and 1 gives 40.
    const int y = p->PosY < 0 ? rect.Top : p->PosY == 0 ? (rect.Top + rect.Bottom) / 2 : rect.Bottom;
    NodeNotify(menu, UICO_STATE);
    return WindowGetVtable(window)->PopupMenu(window, menu, {x, y}, p->PosX, p->PosY, &rect);
}

// The first call without a menu builds a hidden one with a single enum item; later calls reuse it
// and only retarget that item.
int PopupSetEnum(Node* popup, const ParamRef* ref) {
    PopupNode* p = AsPopup(popup);
    if (!p->Menu) {
        Node* menu = WidgetCreateChild(popup, nullptr, CLASS_UIME);
        if (!menu)
            return ERR_OUTOFMEMORY;
        WidgetSetVisible(menu, 0);
        Node* item = WidgetCreateChild(menu, nullptr, CLASS_UIME);
        if (item)
            NodeSetInt(item, UIME_ENUM, 1);
        // Stored directly rather than through UIPM_MENU, so PmMenuChanged does not run and Title
        // is notified by hand.
        p->Menu = menu;
        NodeNotify(popup, UIPM_TITLE);
    }
    // Only the first enum item among the direct children gets the parameter; a menu without one is
    // left as it is and 0 is returned.
    for (Node* c = WidgetFirstChild(p->Menu); c; c = WidgetNext(c))
        if (NodeIsA(c, CLASS_UIME) && WidgetHas(c, WFLAG_ENUM))
            return NodeSet(c, UICO_ACTION, ref, sizeof(*ref));
    return 0;
}

const NodeMeta PopupMenuClassTable[] = {
    NM_CLASS(CLASS_UIPM),
    NM_SIZE(sizeof(PopupNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"popupmenu"),
    NM_CREATE(PmCreate),
    NM_SLOT(WidgetVtable, Start, PopupStart),
    NM_SLOT(ButtonVtable, Push, PopupPush),
    NM_PARAM(UIPM_MENU, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPM_MENU, u"Menu"),
    NM_CLASSFILTER(UIPM_MENU, CLASS_UIME),
    NM_STORE(UIPM_MENU, TYPE_NODE, PopupNode, Menu),
    NM_ONCHANGE(UIPM_MENU, PmMenuChanged),
    NM_PARAM(UIPM_TITLE, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIPM_TITLE, u"Title"),
    NM_GET(UIPM_TITLE, PmTitleGet),
    NM_PARAM(UIPM_POSX, TYPE_INT | PFLAG_SAVE),
    NM_NAME(UIPM_POSX, u"PosX"),
    NM_STORE(UIPM_POSX, TYPE_INT, PopupNode, PosX),
    NM_PARAM(UIPM_POSY, TYPE_INT | PFLAG_SAVE),
    NM_NAME(UIPM_POSY, u"PosY"),
    NM_STORE(UIPM_POSY, TYPE_INT, PopupNode, PosY),
    NM_PARAM(UIPM_ENUM, TYPE_PARAMREF),
    NM_NAME(UIPM_ENUM, u"Enum"),
    NM_SET(UIPM_ENUM, PmEnumSet),
    NM_END(CLASS_UIBT),
};
