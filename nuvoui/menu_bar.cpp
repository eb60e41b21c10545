// UIMB, the menu bar: a grid of copies of its item template, one per item of its menu or the
// window's, hidden again a while after the last touch when it hides by itself.
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/grid.h"
#include "nuvoui/menu.h"
#include "nuvoui/template.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"

namespace {

MenuBarNode* AsMenuBar(Node* node) { return reinterpret_cast<MenuBarNode*>(node); }

Node* MbWindowMenu(Node* window) {
    if (!window || !NodeIsA(window, CLASS_UIWB))
        return nullptr;
    WindowNode* w = AsWindow(window);
    if (Node* mode = w->CurrentMode)
        if (Node* menu = reinterpret_cast<ModeNode*>(mode)->Menu)
            return menu;
    return w->Mode.Menu;
}

void MbHide(Node* bar, Node*) { WidgetSetVisible(bar, 0); }

void MbStartHideTimer(Node* bar) {
    if (Node* timer = WidgetGetTimer(bar, MbHide))
        TimerStart(timer, AsMenuBar(bar)->AutoHide);
}

int MbItemTouched(void* user) {
    Node* bar = static_cast<Node*>(user);
    if (WidgetHas(bar, WFLAG_VISIBLE) && !WidgetHas(bar, WFLAG_SKIP) && AsMenuBar(bar)->AutoHide)
        MbStartHideTimer(bar);
    return 0;
}

void MbClearItems(Node* bar) {
    std::vector<Node*> widgets;
    const GridCell* cells = ArrayBegin<GridCell>(&AsGrid(bar)->Cells);
    for (size_t i = 0; i < ArrayCount<GridCell>(&AsGrid(bar)->Cells); ++i)
        widgets.push_back(cells[i].Widget);
    for (Node* w : widgets)
        NodeDelete(w);
    ArrayClear(&AsGrid(bar)->Cells);
}

Node* MbWindow(Node* bar) {
    Node* parent = WidgetParent(bar);
    Node* window = parent ? WidgetFindWindow(parent) : nullptr;
    return window && NodeIsA(window, CLASS_UIWB) ? window : nullptr;
}

// A bar without its own Menu shows the window's: the window knows it while it is attached.
void MbForget(Node* bar) {
    Node* window = MbWindow(bar);
    if (!AsMenuBar(bar)->Menu && window && AsWindow(window)->MenuBarWidget == bar)
        AsWindow(window)->MenuBarWidget = nullptr;
}

void MbSetDetached(Node* bar, int detached) {
    MenuBarNode* m = AsMenuBar(bar);
    Node* window = MbWindow(bar);
    if (!detached) {
        MbClearItems(bar);
        Node* menu = m->Menu;
        if (!menu && window) {
            menu = MbWindowMenu(window);
            AsWindow(window)->MenuBarWidget = bar;
        }
        if (menu && m->MenuItem) {
            // Menu items in document order: the child list runs the other way.
            std::vector<Node*> items;
            for (Node* c = WidgetFirstChild(menu); c; c = WidgetNext(c))
                if (NodeIsA(c, CLASS_UIME))
                    items.insert(items.begin(), c);
            int n = 0;
            for (Node* item : items) {
                Node* copy = WidgetCloneTree(m->MenuItem, bar, nullptr, nullptr);
                if (!copy)
                    continue;
                NodeSet(copy, MENUITEM_COPY_MENU, &item, sizeof(item));
                NodeSubscribe(copy, UICO_STATE, MbItemTouched, bar);
                GridSetCell(bar, copy, n++, 0);
            }
        }
    } else {
        MbForget(bar);
    }
    WidgetBaseSetDetached(bar, detached);
}

// Skipping or deleting a bar detaches what lies below it but not the bar itself: the window
// must not keep a bar that no longer shows, nor one deleted.
int MbSetSkip(Node* bar, int on) {
    const int r = WidgetBaseSetSkip(bar, on);
    if (WidgetHas(bar, WFLAG_SKIP))
        MbForget(bar);
    else if (!AsMenuBar(bar)->Menu && !WidgetIsDetached(bar))
        if (Node* window = MbWindow(bar))
            AsWindow(window)->MenuBarWidget = bar;
    return r;
}

void MbDelete(Node* bar) { MbForget(bar); }

int MbSetVisible(Node* bar, int on) {
    if (on && AsMenuBar(bar)->AutoHide)
        MbStartHideTimer(bar);
    return WidgetBaseSetVisible(bar, on);
}

}  // namespace

const NodeMeta MenuBarClassTable[] = {
    NM_CLASS(CLASS_UIMB),
    NM_SIZE(sizeof(MenuBarNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"menubar"),
    NM_DELETE(MbDelete),
    NM_SLOT(WidgetVtable, SetDetached, MbSetDetached),
    NM_SLOT(WidgetVtable, SetVisible, MbSetVisible),
    NM_SLOT(WidgetVtable, SetSkip, MbSetSkip),
    NM_PARAM(UIMB_MENU, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIMB_MENU, u"Menu"),
    NM_CLASSFILTER(UIMB_MENU, CLASS_UIME),
    NM_STORE(UIMB_MENU, TYPE_NODE, MenuBarNode, Menu),
    NM_PARAM(UIMB_MENUITEM, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIMB_MENUITEM, u"MenuItem"),
    NM_CLASSFILTER(UIMB_MENUITEM, CLASS_UITE),
    NM_STORE(UIMB_MENUITEM, TYPE_NODE, MenuBarNode, MenuItem),
    NM_PARAM(UIMB_AUTOHIDE, TYPE_TICK | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIMB_AUTOHIDE, u"AutoHide"),
    NM_STORE(UIMB_AUTOHIDE, TYPE_TICK, MenuBarNode, AutoHide),
    NM_END(CLASS_UIGR),
};
