// The skin menu bar: one template copy per menu item in document order, the window's menu when
// the bar names none, the window's menu bar forgotten on detach, and the auto-hide timer on
// the host's fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/grid.h"
#include "nuvoui/menu.h"
#include "nuvoui/template.h"

namespace {

using namespace ctltest;

// The stand-in of the template's pop-up button: shows the menu item set as its Menu.
constexpr FourCC kMbItem = FCC("TMBI");
struct MbItemNode {
    ControlNode Control;
    Node* Menu;
};
const NodeMeta kMbItemClass[] = {
    NM_CLASS(kMbItem),
    NM_SIZE(sizeof(MbItemNode)),
    NM_PARAM(MENUITEM_COPY_MENU, TYPE_NODE),
    NM_NAME(MENUITEM_COPY_MENU, u"Menu"),
    NM_STORE(MENUITEM_COPY_MENU, TYPE_NODE, MbItemNode, Menu),
    NM_END(CLASS_UICO),
};

constexpr int kTicksPerSecond = 16384;

struct MenuBarTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable, ButtonClassTable,   MenuClassTable,   TimerClassTable,
                       TemplateClassTable, ScrollAreaClassTable, GridClassTable, MenuBarClassTable,
                       kMbItemClass};
        Build();
        menu = WidgetCreate(desktop, nullptr, CLASS_UIME, nullptr);
        other = WidgetCreate(desktop, nullptr, CLASS_UIME, nullptr);
        for (const char16_t* text : {u"File", u"Edit", u"View", u"Tools", u"Help"})
            Item(menu, text);
        Item(other, u"Only");
        templ = WidgetCreate(desktop, nullptr, CLASS_UITE, nullptr);
        WidgetCreate(templ, nullptr, kMbItem, nullptr);
        window = MakeWindow(CLASS_UIW_, nullptr,
                            [this](Node* w) { NodeSet(w, UIMD_MENU, &menu, sizeof(menu)); });
    }
    Node* Item(Node* parent, const char16_t* text) {
        Node* item = WidgetCreate(parent, nullptr, CLASS_UIME, WidgetFirstChild(parent));
        NodeSet(item, UIME_TEXT, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
        return item;
    }
    // A bar made apart and then put into the window, so that it attaches there.
    Node* Bar(Node* ownMenu, int autoHide) {
        Node* bar = WidgetCreate(nullptr, nullptr, CLASS_UIMB, nullptr);
        if (ownMenu)
            NodeSet(bar, UIMB_MENU, &ownMenu, sizeof(ownMenu));
        NodeSet(bar, UIMB_MENUITEM, &templ, sizeof(templ));
        NodeSetInt(bar, UIMB_AUTOHIDE, autoHide);
        EXPECT_EQ(TreeSetParent(bar, window, nullptr), 0);
        return bar;
    }
    std::vector<std::string> Labels(Node* bar) {
        std::vector<std::string> out;
        for (int n = 0;; ++n) {
            Node* copy = GridGetCell(bar, n, 0);
            if (!copy)
                break;
            EXPECT_EQ(GridGetCell(bar, n, 1), nullptr);
            WChar text[32] = {};
            MenuItemText(reinterpret_cast<MbItemNode*>(copy)->Menu, text, 32, 0);
            std::string s;
            for (const WChar* c = text; *c; ++c)
                s += char(*c);
            out.push_back(s);
        }
        return out;
    }
    void Clock(int ms) {
        Script("clock " + std::to_string(ms));
        Pump();
    }
    Node* menu = nullptr;
    Node* other = nullptr;
    Node* templ = nullptr;
    Node* window = nullptr;
};

TEST_F(MenuBarTest, FiveItemsGiveOneRowOfTemplateCopiesInDocumentOrder) {
    Node* bar = Bar(nullptr, 0);
    EXPECT_EQ(Labels(bar), (std::vector<std::string>{"File", "Edit", "View", "Tools", "Help"}));
    EXPECT_EQ(AsWindow(window)->MenuBarWidget, bar);
    // Each copy lies side by side in the bar's one row.
    EXPECT_LT(WidgetGetRect(GridGetCell(bar, 0, 0)).Left, WidgetGetRect(GridGetCell(bar, 4, 0)).Left);
    // Attached again: the copies are made afresh, not doubled.
    WidgetSetSkip(bar, 1);
    EXPECT_EQ(AsWindow(window)->MenuBarWidget, nullptr);
    WidgetSetSkip(bar, 0);
    EXPECT_EQ(Labels(bar).size(), 5u);
    EXPECT_EQ(ArrayCount<GridCell>(&AsGrid(bar)->Cells), 5u);
}

TEST_F(MenuBarTest, ABarWithItsOwnMenuShowsItAndLeavesTheWindowsMenuBarAlone) {
    Node* bar = Bar(other, 0);
    EXPECT_EQ(Labels(bar), (std::vector<std::string>{"Only"}));
    EXPECT_EQ(AsWindow(window)->MenuBarWidget, nullptr);
    NodeDelete(bar);
    EXPECT_EQ(AsWindow(window)->MenuBarWidget, nullptr);
}

TEST_F(MenuBarTest, ADeletedBarIsForgottenByItsWindow) {
    Node* bar = Bar(nullptr, 0);
    ASSERT_EQ(AsWindow(window)->MenuBarWidget, bar);
    NodeDelete(bar);
    EXPECT_EQ(AsWindow(window)->MenuBarWidget, nullptr);
}

TEST_F(MenuBarTest, AutoHideHidesTheBarThreeSecondsAfterTheLastTouch) {
    Node* bar = Bar(nullptr, 3 * kTicksPerSecond);
    WidgetSetVisible(bar, 0);
    WidgetSetVisible(bar, 1);   // showing starts the timer
    Clock(2000);
    NodeNotify(GridGetCell(bar, 2, 0), UICO_STATE);   // a touch starts it again
    Clock(2999);
    EXPECT_TRUE(WidgetHas(bar, WFLAG_VISIBLE));
    Clock(1);
    EXPECT_FALSE(WidgetHas(bar, WFLAG_VISIBLE));
    // Touches while hidden do nothing; without AutoHide the bar stays.
    NodeNotify(GridGetCell(bar, 0, 0), UICO_STATE);
    NodeSetInt(bar, UIMB_AUTOHIDE, 0);
    WidgetSetVisible(bar, 1);
    NodeNotify(GridGetCell(bar, 0, 0), UICO_STATE);
    Clock(10000);
    EXPECT_TRUE(WidgetHas(bar, WFLAG_VISIBLE));
}

}  // namespace
