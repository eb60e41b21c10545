// The focus path (a chain of WFLAG_FOCUS widgets from the window down to the focused one),
// tab order and the key event tests.
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/widget.h"

namespace {

bool Eligible(Node* w, uint32_t mask) {
    const uint32_t flags = WidgetFlags(w);
    return (flags & WFLAG_VISIBLE) && !(flags & (WFLAG_SKIP | WFLAG_DISABLED)) &&
           (flags & mask) == mask;
}

bool Visit(Node* c, Node** current, uint32_t mask, bool inOrder);

// Walks one child list: from its end (document order) or from its start.
bool WalkList(Node* first, Node** current, uint32_t mask, bool inOrder) {
    if (!inOrder) {
        for (Node* c = first; c; c = WidgetNext(c))
            if (Visit(c, current, mask, inOrder))
                return true;
        return false;
    }
    // Document order: the list backwards, without a buffer, by recursion on the rest.
    if (!first)
        return false;
    if (WalkList(WidgetNext(first), current, mask, inOrder))
        return true;
    return Visit(first, current, mask, inOrder);
}

bool Visit(Node* c, Node** current, uint32_t mask, bool inOrder) {
    const bool eligible = Eligible(c, mask);
    if (c == *current) {
        *current = nullptr;   // passed: the next eligible one is taken
    } else if (eligible) {
        if (!*current) {
            *current = c;
            return true;
        }
        return false;
    }
    if (eligible || WidgetHas(c, WFLAG_SKIP))
        return false;
    // A page its browser hides is left out whole: the keys would act on a list nobody sees
    // (other hidden widgets are still entered).
    if (!WidgetHas(c, WFLAG_VISIBLE) && NodeIsA(c, CLASS_UIPA))
        return false;
    return WalkList(WidgetFirstChild(c), current, mask, inOrder);
}

int FindFocus(Node* first, Node** current, uint32_t mask, bool inOrder) {
    Node* start = *current;
    Node* at = start;
    if (WalkList(first, &at, mask, inOrder) && at) {
        *current = at;
        return 1;
    }
    *current = start;
    return 0;
}

}  // namespace

int WidgetFindFocusInOrder(Node* first, Node** current, uint32_t mask) {
    return FindFocus(first, current, mask, true);
}

int WidgetFindNextFocus(Node* first, Node** current, uint32_t mask) {
    return FindFocus(first, current, mask, false);
}

void WidgetBaseSetFocus(Node* widget) {
    Node* top = widget;
    while (top && !WidgetHas(top, WFLAG_WINDOW | WFLAG_SKIP | WFLAG_FOCUS))
        top = WidgetParent(top);
    // The old path below the meeting point goes, deepest last.
    Node* previous = nullptr;
    for (Node* at = top ? WidgetFocusedChild(top) : nullptr; at; at = WidgetFocusedChild(at)) {
        if (at == widget || WidgetIsDescendant(at, widget))
            continue;   // still on the new path
        AsWidget(at)->Flags &= ~WFLAG_FOCUS;
        WidgetEvent(at, WEVENT_FOCUS, 0, widget);
        NodeNotify(at, UIGD_FOCUS);
        previous = at;
    }
    if (WidgetHas(widget, WFLAG_WINDOW))
        return;
    // The new path, top-down: collect it from the widget up to the window or a skipped one.
    Node* path[64];
    int depth = 0;
    for (Node* at = widget; at && !WidgetHas(at, WFLAG_WINDOW | WFLAG_SKIP) && depth < 64;
         at = WidgetParent(at))
        path[depth++] = at;
    for (int i = depth - 1; i >= 0; --i) {
        if (!WidgetSetFlag(path[i], WFLAG_FOCUS, 1))
            continue;
        WidgetEvent(path[i], WEVENT_FOCUS, 1, previous);
        NodeNotify(path[i], UIGD_FOCUS);
    }
    // Scrolling containers bring the path into view.
    for (Node* c = widget; !WidgetHas(c, WFLAG_WINDOW);) {
        Node* parent = WidgetParent(c);
        if (!parent)
            break;
        WidgetRect rect = WidgetGetRect(c);
        WidgetEvent(parent, WEVENT_SHOWRECT, reinterpret_cast<intptr_t>(&rect), nullptr);
        c = parent;
    }
}

void WidgetFocusFirst(Node* widget) {
    Node* found = nullptr;
    if (!WidgetFindFocusInOrder(WidgetFirstChild(widget), &found, WFLAG_TABSTOP | WFLAG_DEFAULT)) {
        found = nullptr;
        if (!WidgetFindFocusInOrder(WidgetFirstChild(widget), &found, WFLAG_TABSTOP))
            return;
    }
    WidgetSetFocus(found);
}

int WidgetFocusAttached(Node* widget, int quiet) {
    Node* attached = nullptr;
    if (NodeGet(widget, UIGD_ATTACHED, &attached, sizeof(attached)) != 0 || !attached ||
        WidgetHas(attached, WFLAG_DISABLED))
        return 0;
    WidgetSetFocus(attached);
    if (!quiet)
        WidgetEvent(attached, WEVENT_ATTACHED, reinterpret_cast<intptr_t>(widget), nullptr);
    return 1;
}

int KeyEventIs(const KeyEvent* event, uint32_t code, int allowRepeat) {
    const uint32_t ignore = allowRepeat ? uint32_t(KEYMOD_REPEAT) : 0u;
    return (event->Key & ~ignore) == code || (event->Action & ~ignore) == code;
}

int KeyEventIsModifier(const KeyEvent* event) {
    const auto isModifier = [](uint32_t code) {
        code &= 0xFFFF;
        return code >= KEY_SHIFTKEY && code <= KEY_WINKEY;
    };
    return isModifier(event->Key) || isModifier(event->Action);
}
