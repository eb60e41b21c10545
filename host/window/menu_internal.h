// What the menu files share: a menu's items as the tracking loop and the bars read them.
// Private to the host layer.
#pragma once

#include <string>
#include <vector>

#include "host/window/menu.h"

namespace host {

struct MenuItemView {
    bool Separator = false;
    std::u16string Text;  // as given: "&" and "\t" not yet interpreted
    UINT Id = 0;
    bool Grayed = false;  // MF_GRAYED or MF_DISABLED
    bool Checked = false;
    HMENU SubMenu = nullptr;
};

// A copy of the menu's items; false for a bad menu.
bool MenuSnapshot(HMENU menu, std::vector<MenuItemView>* items);

// A menu text as it is drawn: the part before the first "\t" and the part after it, without
// the "&" marks; underline is the position in left of the character after the first single
// "&" (-1: none).
struct MenuLabel {
    std::u16string Left;
    std::u16string Right;
    int Underline = -1;
};
MenuLabel MenuLabelOf(const std::u16string& text);

}  // namespace host
