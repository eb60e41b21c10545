// UIPM, the pop-up menu button: a button that opens its menu at one of its edges. While the
// menu is open the button shows Down (its target is the window's current pop-up menu, its
// value its own menu).
#pragma once

#include "nuvoui/control.h"

inline constexpr FourCC CLASS_UIPM = FCC("UIPM");

enum : int {
    UIPM_MENU = 0x200,    // UIME, saved; a change notifies Title
    UIPM_TITLE = 0x201,   // the menu's text, read-only
    UIPM_POSX = 0x202,    // the edge the menu opens at: < 0 right, 0 middle, > 0 left
    UIPM_POSY = 0x203,    // < 0 top (the menu opens above), 0 middle, > 0 bottom
    UIPM_ENUM = 0x204,    // set only: the menu lists the choices of that parameter
};

struct PopupNode {
    ControlNode Control;
    Node* Menu;
    int32_t PosX;
    int32_t PosY;
};

extern const NodeMeta PopupMenuClassTable[];

inline PopupNode* AsPopup(Node* node) { return reinterpret_cast<PopupNode*>(node); }

int PopupStart(Node* popup);
// The window's WindowPopupMenu, or ERR_INVALIDDATA (-3) without a window or a menu.
int PopupPush(Node* popup);
int PopupSetEnum(Node* popup, const ParamRef* ref);
// The menu's text; "" without a menu.
int PopupGetTitle(Node* popup, WChar* out, size_t capacity);
