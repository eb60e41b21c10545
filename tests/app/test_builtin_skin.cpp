// The built-in skin (resource SKIN.VSK) loaded into the program's own context on the null back
// end, on the desktop and the Pocket PC profiles: the application window with its modes and
// viewports, the controls bound to their targets, the dialogs that code finds by name and the
// batches; and the archive as the build packs it, reproducibly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_viewport.h"
#include "app/app_window.h"
#include "app/command_line.h"
#include "app/context_startup.h"
#include "app/playlist_view.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "host/device/device_profile.h"
#include "host/os/module.h"
#include "host/window/display.h"
#include "host/window/input_script.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/batch.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/grid.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/library/field_list.h"
#include "nuvoui/library/item_editor.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/library/scan_list.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/list_view.h"
#include "nuvoui/menu.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/properties.h"
#include "nuvoui/split.h"
#include "nuvoui/template.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/keys.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/slider.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "tests/app/app_context_fixture.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/hotkey_choices.h"
#include "tests/support/test_files.h"

namespace {

struct BuiltinSkinTest : ProfileContextTest {
    void SetUp() override {
        ProfileContextTest::SetUp();
        if (HasFatalFailure())
            return;
        // The desktop comes with the built-in tables; registered here when they leave it out.
        if (!ContextFindNode(Ctx, CLASS_DESK))
            ClassRegisterTable(ContextNode(Ctx), DeskClassTable);
        Desktop = ContextFindNode(Ctx, CLASS_DESK);
        ASSERT_NE(Desktop, nullptr);
        ASSERT_EQ(DesktopLoadSkin(Desktop), 1);
    }
    void TearDown() override {
        host::InputScriptEnd();   // the clock of a test that moved it
        ProfileContextTest::TearDown();
    }
    Node* Top(const char16_t* name) { return WidgetFindChild(Desktop, name, 0, 0); }
    static Node* Inside(Node* parent, const char16_t* name) {
        return parent ? WidgetFindChild(parent, name, 0, 1) : nullptr;
    }
    static Node* Target(Node* control) {
        return control ? reinterpret_cast<ControlNode*>(control)->Target.Target : nullptr;
    }
    static int TargetId(Node* control) {
        return control ? reinterpret_cast<ControlNode*>(control)->Target.Id : -1;
    }

    Node* Desktop = nullptr;
};

TEST_P(BuiltinSkinTest, TheApplicationWindowHasItsModesViewportsAndControls) {
    Node* app = Top(u"main");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(NodeGetClassId(app), CLASS_UIAP);
    Node* meta = WidgetFindChild(app, u"meta", CLASS_UIMD, 0);
    Node* video = WidgetFindChild(app, u"video", CLASS_UIMD, 0);
    Node* full = WidgetFindChild(app, u"fullscreen", CLASS_UIMD, 0);
    ASSERT_TRUE(meta && video && full);
    EXPECT_EQ(AsApp(app)->OpenMode, meta);
    EXPECT_EQ(AsApp(app)->BenchmarkWindow, Top(u"benchmark"));
    ASSERT_NE(AsApp(app)->BenchmarkWindow, nullptr);
    for (Node* mode : {meta, video, full})
        EXPECT_EQ(NodeGetInt(mode, UIMD_NOREPLACE, 0), 1);

    // The viewports: none in the meta mode; full screen hides the cursor after two seconds.
    EXPECT_EQ(ViewportFind(meta), nullptr);
    ASSERT_NE(ViewportFind(video), nullptr);
    Node* fullView = ViewportFind(full);
    ASSERT_NE(fullView, nullptr);
    EXPECT_EQ(AsViewport(fullView)->MouseHide, 2 * 16384);
    EXPECT_EQ(AsViewport(ViewportFind(video))->MouseHide, 0);

    // Controls reach the player and the window.
    Node* player = ContextFindNode(Ctx, CLASS_PLAY);
    struct Bound {
        const char16_t* Name;
        Node* Owner;
        int Id;
    };
    for (const Bound& b : {Bound{u"position", player, PLAY_PERCENT}, Bound{u"play", player, PLAY_PLAY},
                           Bound{u"prev", player, PLAY_PREV}, Bound{u"next", player, PLAY_NEXT},
                           Bound{u"open", app, UIAP_OPENMEDIA}, Bound{u"toggle", app, UIWB_MODE},
                           Bound{u"vfull", player, PLAY_FULLSCREEN}}) {
        Node* control = Inside(app, b.Name);
        ASSERT_NE(control, nullptr) << std::string(b.Name, b.Name + std::char_traits<char16_t>::length(b.Name));
        EXPECT_EQ(Target(control), b.Owner);
        EXPECT_EQ(TargetId(control), b.Id);
    }
    EXPECT_EQ(NodeGetClassId(Inside(app, u"position")), CLASS_UISL);
    Node* playlist = WidgetFindChild(meta, u"playlist", 0, 1);
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(NodeGetClassId(playlist), CLASS_UIPL);
}

// The meta mode's title area: with soft keys (a Pocket PC) it holds the menu bar made from the
// "menuitem" template, one item per entry of the window's menu; with a command bar (the
// desktop, which shows that menu natively) the caption stands there instead.
TEST_P(BuiltinSkinTest, TheTitleAreaHoldsTheMenuBarWhereSoftKeysLeaveTheMenuOutOfTheBar) {
    Node* app = Top(u"main");
    ASSERT_NE(app, nullptr);
    Node* meta = WidgetFindChild(app, u"meta", CLASS_UIMD, 0);
    ASSERT_NE(meta, nullptr);
    Node* bar = WidgetFindChild(meta, u"titlemenu", 0, 0);
    Node* caption = WidgetFindChild(meta, u"caption", 0, 0);
    ASSERT_TRUE(bar && caption);
    ASSERT_EQ(NodeGetClassId(bar), CLASS_UIMB);
    const MenuBarNode* m = reinterpret_cast<const MenuBarNode*>(bar);
    EXPECT_EQ(m->MenuItem, Top(u"menuitem"));
    EXPECT_EQ(m->Menu, nullptr);   // the window's menu, as the command bar shows it
    const bool softKeys = NodeGetInt(app, UIWB_SOFTKEY, 0) != 0;
    EXPECT_EQ(softKeys, std::string(GetParam()) != "desktop");
    EXPECT_EQ(WidgetHas(bar, WFLAG_VISIBLE), softKeys);
    EXPECT_EQ(WidgetHas(caption, WFLAG_VISIBLE), !softKeys);
}

TEST_P(BuiltinSkinTest, TheDialogsAndBatchesAreWhereCodeFindsThem) {
    struct Named {
        const char16_t* Name;
        FourCC Class;
    };
    for (const Named& n : {Named{u"FileDialog", CLASS_UIFD}, Named{u"DialogInput", CLASS_UIID},
                           Named{u"urldialog", CLASS_UIUR}, Named{u"open_file", CLASS_BATC},
                           Named{u"open_url", CLASS_BATC}, Named{u"view_playing", CLASS_BATC}}) {
        Node* node = Top(n.Name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(NodeGetClassId(node), n.Class);
    }
    Node* dialog = Top(u"FileDialog");
    Node* list = WidgetFindChild(dialog, u"list", CLASS_UIFL, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Target(Inside(dialog, u"fdtyped")), list);
    EXPECT_EQ(TargetId(Inside(dialog, u"fdtyped")), UIFL_DIRECTPATH);
    EXPECT_EQ(Target(Inside(dialog, u"fdok")), dialog);
    EXPECT_EQ(TargetId(Inside(dialog, u"fdok")), UIWB_OK);
    EXPECT_NE(Inside(Top(u"DialogInput"), u"InputQuery"), nullptr);
    EXPECT_NE(Inside(Top(u"DialogInput"), u"InputResult"), nullptr);
    EXPECT_EQ(Target(Inside(Top(u"urldialog"), u"urladdress")), Top(u"urldialog"));
    // Each batch's button reaches its target.
    for (const char16_t* batch : {u"open_file", u"open_url", u"view_playing"}) {
        Node* button = WidgetFirstChild(Top(batch));
        ASSERT_NE(button, nullptr);
        EXPECT_NE(Target(button), nullptr);
    }
}

// The batch the shell menu runs to show what plays brings the application window back to its
// meta mode from another, through the real skin's button.
TEST_P(BuiltinSkinTest, TheViewPlayingBatchSwitchesToTheMetaMode) {
    Node* app = Top(u"main");
    ASSERT_NE(app, nullptr);
    Node* video = WidgetFindChild(app, u"video", CLASS_UIMD, 0);
    Node* meta = WidgetFindChild(app, u"meta", CLASS_UIMD, 0);
    ASSERT_TRUE(video && meta);
    NodeSet(app, UIWB_MODE, &video, sizeof(video));
    ASSERT_EQ(AsWindow(app)->CurrentMode, video);
    BatchRunByName(u"view_playing");
    EXPECT_EQ(AsWindow(app)->CurrentMode, meta);
    BatchRunByName(u"no_such_batch");
    EXPECT_EQ(AsWindow(app)->CurrentMode, meta);
}

// Every control reaches a target: buttons, menu items that are not sub-menus, sliders, edit
// boxes bound by Action. A misspelt path in the skin leaves one without.
void SkinCollectUnbound(Node* widget, std::vector<std::string>* unbound) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        // A template's controls are bound in its copies.
        if (NodeIsA(c, CLASS_UITE))
            continue;
        SkinCollectUnbound(c, unbound);
        if (!NodeIsA(c, CLASS_UICO))
            continue;
        const bool subMenu = NodeIsA(c, CLASS_UIME) && WidgetFindByClass(c, CLASS_UIME);
        const bool hotKeyGroup = NodeIsA(c, CLASS_UIHK) && WidgetFindByClass(c, CLASS_UIHK);
        // The input dialog binds its result box when it starts, a pop-up binds itself to its
        // window's menu then; lists and property editors are their own sources, a split's bar
        // moves its split, and a menu bar makes its items from the window's menu.
        const bool boundLater = NodeIsA(c, CLASS_UIEB) || NodeIsA(c, CLASS_UIPM);
        const bool ownSource = NodeIsA(c, CLASS_UILV) || NodeIsA(c, CLASS_UIPR) || NodeIsA(c, CLASS_UISB) ||
                               NodeIsA(c, CLASS_UIMB);
        if (subMenu || hotKeyGroup || boundLater || ownSource || reinterpret_cast<ControlNode*>(c)->Target.Target)
            continue;
        WChar name[64] = {};
        NodeGet(c, UIGD_NAME, name, sizeof(name));
        WChar text[64] = {};
        if (NodeIsA(c, CLASS_UIME))
            NodeGet(c, UIME_TEXT, text, sizeof(text));
        std::string shown;
        for (const WChar* p = name[0] ? name : text; *p; ++p)
            shown += char(*p);
        unbound->push_back(shown);
    }
}

TEST_P(BuiltinSkinTest, EveryControlReachesItsTarget) {
    std::vector<std::string> unbound;
    SkinCollectUnbound(Desktop, &unbound);
    EXPECT_TRUE(unbound.empty()) << ::testing::PrintToString(unbound);
}

// Seek buttons and a position slider on the player held under the pen tell its drag sources
// (the targets' companions) for as long as the pen stays down, through the button's repeat on
// the script's clock, and let go of them after the release (a button at its next tick).
TEST_P(BuiltinSkinTest, HeldSeekButtonsAndPositionSliderTellThePlayersDragSources) {
    Node* player = ContextFindNode(Ctx, CLASS_PLAY);
    ASSERT_NE(player, nullptr);
    // A short tone opened without sound output, so that the position has a place on a slider.
    const std::string tone = DataFolder() + "/tone.wav";
    test_support::WriteQuietWave(tone, 8000 * 4);
    ASSERT_EQ(NodeSetInt(ContextFindNode(Ctx, CLASS_AUDI), PLAY_AOUT, 0), 0);
    const std::u16string path(tone.begin(), tone.end());
    ASSERT_EQ(NodeSet(player, PLAY_ENTRY_PATH, path.c_str(), (path.size() + 1) * sizeof(WChar)), 0);
    ASSERT_EQ(NodeSetInt(player, PLAY_NEXTFILE, 1), 0);
    Fraction percent{-1, -1};
    ASSERT_EQ(NodeGet(player, PLAY_PERCENT, &percent, sizeof(percent)), 0);
    std::string error;
    ASSERT_TRUE(host::InputScriptRun("clock 0", &error)) << error;
    Node* window = WidgetCreate(Desktop, nullptr, CLASS_UIW_, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(window, CLASS_UIW_))->Run(window, nullptr), 0);
    WindowActivate(window, 1);
    const auto pump = [] {
        host::MSG msg;
        for (int i = 0; i < 10000 && host::PeekMessageW(&msg, host::PM_REMOVE); ++i) {
            host::TranslateMessage(&msg);
            host::DispatchMessageW(&msg);
        }
    };
    pump();
    const auto dragBits = [&] {
        int bits = -1;
        EXPECT_EQ(NodeGet(player, PLAY_DRAGBITS, &bits, sizeof(bits)), 0);
        return bits;
    };
    const auto pen = [](Node* control, int event) {
        PenEvent at{100, 10, 1, 0};
        if (event == WEVENT_PENDOWN)
            AsWidget(control)->Flags |= WFLAG_CAPTURED;
        EXPECT_EQ(WidgetEvent(control, event, reinterpret_cast<intptr_t>(&at), nullptr), 0);
        if (event == WEVENT_PENUP)
            AsWidget(control)->Flags &= ~WFLAG_CAPTURED;
    };
    struct Case {
        FourCC Class;
        int Id;
        int Bit;
    };
    for (const Case& c : {Case{CLASS_UIBT, PLAY_FORWARD, PLAY_DRAG_BIT_FORWARD},
                          Case{CLASS_UIBT, PLAY_BACKWARD, PLAY_DRAG_BIT_BACKWARD},
                          Case{CLASS_UISL, PLAY_PERCENT, PLAY_DRAG_BIT_PERCENT}}) {
        SCOPED_TRACE(c.Id);
        Node* control = WidgetCreate(window, nullptr, c.Class, nullptr);
        ASSERT_NE(control, nullptr);
        if (c.Class == CLASS_UISL) {
            ASSERT_NE(WidgetCreate(control, nullptr, CLASS_UITH, nullptr), nullptr);
        }
        const WidgetRect rect{10, 10, 210, 30};
        WidgetSetRect(control, &rect);
        const ParamRef target{player, c.Id};
        ASSERT_EQ(NodeSet(control, UICO_ACTION, &target, sizeof(target)), 0);
        WidgetStart(control);
        ASSERT_EQ(dragBits(), 0);
        pen(control, WEVENT_PENDOWN);
        EXPECT_EQ(dragBits(), c.Bit);
        // Held on: the button's repeat fires, the source stays told.
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(host::InputScriptRun("clock 250", &error)) << error;
            pump();
        }
        EXPECT_EQ(dragBits(), c.Bit);
        pen(control, WEVENT_PENUP);
        // The slider lets go at the release, a button at its repeat's next tick.
        EXPECT_EQ(dragBits(), c.Class == CLASS_UISL ? 0 : c.Bit);
        ASSERT_TRUE(host::InputScriptRun("clock 500", &error)) << error;   // a plain period
        pump();
        EXPECT_EQ(dragBits(), 0);
        NodeDelete(control);
    }
    NodeDelete(window);
    pump();
    host::InputScriptEnd();
}

// The hot keys' commands that choose a mode of the application are named as the menus name
// them, never by the modes' names in the skin.
TEST_P(BuiltinSkinTest, TheHotKeysCommandsNameTheModesAsTheMenusDo) {
    Node* group = Top(u"main_hotkey");
    ASSERT_NE(group, nullptr);
    Node* hotkey = WidgetFirstChild(group);
    ASSERT_NE(hotkey, nullptr);
    std::vector<std::u16string> values, names;
    ASSERT_EQ(HotKeyCommandChoices(hotkey, &values, &names), 0);
    ASSERT_EQ(values.size(), names.size());
    const struct {
        const char16_t* Mode;
        const char16_t* Label;
    } modes[] = {{u"meta", u"Playlist"}, {u"video", u"Video"}, {u"eqmode", u"Equalizer"}, {u"colormode", u"Colors"}};
    for (const auto& m : modes) {
        const std::u16string suffix = std::u16string(u"=") + m.Mode;
        const auto at = std::find_if(values.begin(), values.end(), [&](const std::u16string& v) {
            return v.size() > suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
        ASSERT_NE(at, values.end()) << std::string(m.Mode, m.Mode + std::char_traits<char16_t>::length(m.Mode));
        EXPECT_EQ(names[size_t(at - values.begin())], m.Label);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, BuiltinSkinTest,
                         ::testing::Values("desktop", "ppc420", "axim-x50v"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The library screens of the real skin in the running application window, over a library of
// three items: the batches that the command line runs by name, in the order their buttons
// act, and the lists of the browser.
struct LibraryScreensTest : BuiltinSkinTest {
    void SetUp() override {
        BuiltinSkinTest::SetUp();
        if (HasFatalFailure())
            return;
        App = Top(u"main");
        ASSERT_NE(App, nullptr);
        Node* host = ContextFindNode(Ctx, CLASS_DBHS);
        ASSERT_NE(host, nullptr);
        Node* view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(Ctx, CLASS_QYDB), FCC("DICT")));
        ASSERT_NE(items, nullptr);
        struct Item {
            const char16_t* Title;
            const char16_t* Artist;
        };
        int i = 0;
        for (const Item& item : {Item{u"Alpha", u"Xeno"}, Item{u"Bravo", u"Yara"}, Item{u"Charlie", u"Xeno"}}) {
            const std::string path = DataFolder() + "/song" + std::to_string(i++) + ".mp3";
            const int row = LibraryViewAddItem(view, std::u16string(path.begin(), path.end()).c_str(), 1, 0, 1);
            ASSERT_GT(row, 0);
            DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), uint32_t(row), item.Title);
            DbColumnSetText(DbTableFindColumn(items, FCC("TPE1")), uint32_t(row), item.Artist);
            Rows.push_back(row);
        }
        View = view;
        Meta = WidgetFindChild(App, u"meta", CLASS_UIMD, 0);
        Browser = WidgetFindChild(App, u"browser", CLASS_UIMD, 0);
        ASSERT_TRUE(Meta && Browser);
        Pages = WidgetFindChild(Browser, u"hhbrowser", CLASS_UIPB, 1);
        Sources = WidgetFindChild(Browser, u"browselist", CLASS_UIDS, 1);
        ASSERT_TRUE(Pages && Sources);
        Player = ContextFindNode(Ctx, CLASS_PLAY);
        ASSERT_NE(Player, nullptr);
        ASSERT_EQ(NodeSet(App, UIWB_MODE, &Meta, sizeof(Meta)), 0);
        ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(App, CLASS_UIW_))->Run(App, nullptr), 0);
        Pump();
        NodeSubscribe(App, UIWB_MODE, &LibraryScreensTest::ModeShown, this);
        NodeSubscribe(Pages, UIPB_CURRENTPAGE, &LibraryScreensTest::PageShown, this);
        NodeSubscribe(Player, PLAY_LISTCHANGED, &LibraryScreensTest::ListChanged, this);
    }
    void TearDown() override {
        if (App && Pages && Player) {
            NodeUnsubscribe(App, UIWB_MODE, &LibraryScreensTest::ModeShown, this);
            NodeUnsubscribe(Pages, UIPB_CURRENTPAGE, &LibraryScreensTest::PageShown, this);
            NodeUnsubscribe(Player, PLAY_LISTCHANGED, &LibraryScreensTest::ListChanged, this);
        }
        // The running window goes while its classes are all there, taking its native window. It
        // stops first, as the program's own end stops it: its native window's end hands the
        // hot keys kept in the background to it, and only its deletion after that takes them
        // back (a deletion stops a running window only after the window's own part has gone).
        if (App) {
            WidgetStop(App);
            NodeDelete(App);
        }
        Pump();
        BuiltinSkinTest::TearDown();
    }
    static void Pump() {
        host::MSG msg;
        for (int i = 0; i < 10000 && host::PeekMessageW(&msg, host::PM_REMOVE); ++i) {
            host::TranslateMessage(&msg);
            host::DispatchMessageW(&msg);
        }
    }
    // What happened, in order: "mode NAME", "page N", "list N entries".
    static int ModeShown(void* user) {
        auto* t = static_cast<LibraryScreensTest*>(user);
        WChar name[64] = {};
        if (Node* mode = AsWindow(t->App)->CurrentMode)
            NodeGet(mode, UIGD_NAME, name, sizeof(name));
        t->Events.push_back("mode " + std::string(name, name + StrLen(name)));
        return 0;
    }
    static int PageShown(void* user) {
        auto* t = static_cast<LibraryScreensTest*>(user);
        t->Events.push_back("page " + std::to_string(NodeGetInt(t->Pages, UIPB_CURRENTPAGE, -9)));
        return 0;
    }
    static int ListChanged(void* user) {
        auto* t = static_cast<LibraryScreensTest*>(user);
        t->Events.push_back("list " + std::to_string(NodeGetInt(t->Player, PLAY_LISTCOUNT, -1)) + " entries");
        return 0;
    }
    int Page() { return NodeGetInt(Pages, UIPB_CURRENTPAGE, -9); }
    void Run(const char16_t* line) {
        Events.clear();
        CmdLineExecute(App, line);
        Pump();
    }
    static std::vector<std::u16string> Cells(Node* list, int column = 0) {
        std::vector<std::u16string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row) {
            WChar text[LIST_CELL_CHARS] = {};
            ListGetCell(list, row, column, text, LIST_CELL_CHARS);
            out.push_back(text);
        }
        return out;
    }
    // The sources list's row of the current selection (its pages come first, by type; the
    // text is the second column, after the image).
    int SelectionRow() {
        const std::vector<std::u16string> rows = Cells(Sources, 1);
        const auto at = std::find(rows.begin(), rows.end(), u"Current Selection");
        return at == rows.end() ? -1 : int(at - rows.begin());
    }

    Node* App = nullptr;
    Node* Meta = nullptr;
    Node* Browser = nullptr;
    Node* Pages = nullptr;
    Node* Sources = nullptr;
    Node* Player = nullptr;
    Node* View = nullptr;
    std::vector<int> Rows;
    std::vector<std::string> Events;
};

// view_library from the playing screen: the library's page 5 first, then the browser mode,
// which shows that page; a name that no batch has changes nothing.
TEST_P(LibraryScreensTest, ViewLibrarySetsPageFiveThenTheBrowserMode) {
    Run(u"--batch view_library");
    EXPECT_EQ(AsWindow(App)->CurrentMode, Browser);
    EXPECT_EQ(Page(), 5);
    // The page is chosen first; the mode shows it (and tells it again as it starts).
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.front(), "page 5");
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "mode browser"), 1) << ::testing::PrintToString(Events);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "page 0"), 0) << ::testing::PrintToString(Events);
    EXPECT_TRUE(WidgetHas(WidgetFindChild(Pages, u"pgsources", CLASS_UIPA, 0), WFLAG_VISIBLE));
    Run(u"--batch no_such_batch");
    EXPECT_TRUE(Events.empty()) << ::testing::PrintToString(Events);
    EXPECT_EQ(AsWindow(App)->CurrentMode, Browser);
    EXPECT_EQ(Page(), 5);
    // And back, through the batches the now-playing list offers.
    Run(u"--batch switch_nowtometa");
    EXPECT_EQ(AsWindow(App)->CurrentMode, Meta);
    Run(u"--batch view_now");
    EXPECT_EQ(AsWindow(App)->CurrentMode, Browser);
    EXPECT_EQ(Page(), 1);
}

// view_now from another mode shows page 1 with the now-playing row current in the sources
// list, also when another row was current when the browser's mode was left.
TEST_P(LibraryScreensTest, ViewNowFromAnotherModeMakesTheNowPlayingRowCurrent) {
    Run(u"--batch view_library");
    ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 10), 0);
    const auto currentText = [&] {
        const int row = AsList(Sources)->Current;
        return row >= 0 ? Cells(Sources, 1)[size_t(row)] : std::u16string();
    };
    ASSERT_EQ(currentText(), u"Artist");
    ASSERT_EQ(NodeSet(App, UIWB_MODE, &Meta, sizeof(Meta)), 0);
    Run(u"--batch view_now");
    EXPECT_EQ(AsWindow(App)->CurrentMode, Browser);
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(currentText(), u"Now Playing");
    WChar title[64] = {};
    NodeGet(Sources, UIDS_PAGETITLE, title, sizeof(title));
    EXPECT_EQ(std::u16string(title), u"Now Playing");
}

// The browser's lists show the library once their pages show: the sources list its pages,
// the current selection every item, the artist page the artists; a tick there narrows the
// selection the page browser goes on to.
TEST_P(LibraryScreensTest, TheBrowserListsShowTheLibrarysItems) {
    Run(u"--batch view_library");
    ASSERT_EQ(Page(), 5);
    Node* selection = WidgetFindChild(Browser, u"selectionlist", CLASS_UIDB, 1);
    Node* artists = WidgetFindChild(Browser, u"flartist", CLASS_UIDL, 1);
    ASSERT_TRUE(selection && artists);
    const std::vector<std::u16string> sources = Cells(Sources, 1);
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources[0], u"Now Playing");
    EXPECT_EQ(sources[1], u"Current Selection");
    // Each row has its image, which the list sizes to the image's own extent.
    for (int row = 0; row < AsList(Sources)->Rows; ++row) {
        WChar text[LIST_CELL_CHARS] = {};
        Node* image = ListGetCell(Sources, row, 0, text, LIST_CELL_CHARS);
        ASSERT_NE(image, nullptr) << row;
        WidgetSize size{0, 0, 100, 100};
        WidgetGetMinSize(image, &size);
        EXPECT_GT(size.Width, 0);
        EXPECT_GT(size.Height, 0);
    }
    ListSetCurrent(Sources, 1, 1);
    ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 2), 0);
    std::vector<std::u16string> titles = Cells(selection);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Alpha", u"Bravo", u"Charlie"}));
    ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 10), 0);
    EXPECT_EQ(Cells(Sources, 1)[size_t(AsList(Sources)->Current)], u"Artist");
    EXPECT_EQ(Cells(artists), (std::vector<std::u16string>{u"All", u"Xeno", u"Yara"}));
    ListSetChecked(artists, 2, 1);
    ASSERT_EQ(NodeSet(Pages, UIPB_FINISHED, nullptr, 0), 0);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Cells(selection), (std::vector<std::u16string>{u"Bravo"}));
}

// add_now adds the current selection to the player's list, then shows page 1, where the
// now-playing list holds what was added.
TEST_P(LibraryScreensTest, AddNowAddsTheSelectionBeforeShowingTheNowPlayingList) {
    Run(u"--batch view_library");
    ASSERT_EQ(SelectionRow(), 1);
    ListSetCurrent(Sources, 1, 1);
    ASSERT_EQ(NodeGetInt(Player, PLAY_LISTCOUNT, -1), 0);
    Run(u"--batch add_now");
    EXPECT_EQ(NodeGetInt(Player, PLAY_LISTCOUNT, -1), 3);
    EXPECT_EQ(Page(), 1);
    const auto added = std::find(Events.begin(), Events.end(), "list 3 entries");
    const auto shown = std::find(Events.begin(), Events.end(), "page 1");
    ASSERT_NE(added, Events.end()) << ::testing::PrintToString(Events);
    ASSERT_NE(shown, Events.end()) << ::testing::PrintToString(Events);
    EXPECT_LT(added - Events.begin(), shown - Events.begin()) << ::testing::PrintToString(Events);
    Node* now = WidgetFindChild(Browser, u"nowlist", CLASS_UIDB, 1);
    ASSERT_NE(now, nullptr);
    std::vector<std::u16string> titles = Cells(now);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Alpha", u"Bravo", u"Charlie"}));
}

// The skin's item editor shows the item's path and steps its rating with its buttons; the
// library takes the rating only at OK.
TEST_P(LibraryScreensTest, TheItemEditorShowsTheItemAndWritesItsRatingAtOk) {
    Node* editor = Top(u"ContentEdit");
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(NodeSetInt(editor, UIED_ITEM, Rows[1]), 0);
    ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(editor, CLASS_UIW_))->Run(editor, nullptr), 0);
    Pump();
    WChar text[LIST_CELL_CHARS] = {};
    LabelGetText(Inside(editor, u"ceurl"), text, LIST_CELL_CHARS);
    const std::u16string url(text);
    EXPECT_EQ(url.substr(url.size() - 9), u"song1.mp3");
    Node* next = Inside(editor, u"ceratingnext");
    ASSERT_NE(next, nullptr);
    ButtonPush(next);
    ButtonPush(next);
    int rating = -1;
    LibraryViewGetItemInt(View, Rows[1], FCC("POPM"), &rating);
    EXPECT_EQ(rating, 0) << "nothing written before OK";
    ButtonPush(Inside(editor, u"ceok"));
    Pump();
    LibraryViewGetItemInt(View, Rows[1], FCC("POPM"), &rating);
    EXPECT_EQ(rating, 2);
}

// The scan dialog's ticks show the clean-up switches as the dialog starts them (the removal
// switches on) and follow a push, though the dialog tells no change of those two.
TEST_P(LibraryScreensTest, TheScanDialogsTicksFollowItsSwitches) {
    Node* dialog = Top(u"ScanList");
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(dialog, CLASS_UIW_))->Run(dialog, nullptr), 0);
    Pump();
    const auto tick = [&](const char16_t* button) {
        Node* mark = Inside(dialog, (std::u16string(button) + u"mark").c_str());
        EXPECT_NE(mark, nullptr);
        return mark && WidgetHas(mark, WFLAG_VISIBLE);
    };
    EXPECT_FALSE(tick(u"sccleanall"));
    EXPECT_TRUE(tick(u"scdelfiles"));
    EXPECT_TRUE(tick(u"scdelurls"));
    ButtonPush(Inside(dialog, u"scdelfiles"));
    ButtonPush(Inside(dialog, u"sccleanall"));
    EXPECT_EQ(NodeGetInt(dialog, UISS_DELFILES, -1), 0);
    EXPECT_EQ(NodeGetInt(dialog, UISS_CLEANALL, -1), 1);
    EXPECT_FALSE(tick(u"scdelfiles"));
    EXPECT_TRUE(tick(u"sccleanall"));
    EXPECT_TRUE(tick(u"scdelurls"));
    ButtonPush(Inside(dialog, u"sccancel"));
    Pump();
}

// A device without a pen reaches the library's pages by its keys: the shown page's list has
// the focus (no hidden page's button), Tab keeps it there, Down and Up move its focused row
// (no video is shown, so no turn applies to the arrows), and Return opens the page of that
// row; Left comes back to the sources.
TEST_P(LibraryScreensTest, TheKeysMoveTheSourcesListsFocusAndOpenTheFocusedRowsPage) {
    const auto press = [&](host::UINT key) {
        KeyEventSend(App, WEVENT_KEYDOWN, key);
        KeyEventSend(App, WEVENT_KEYUP, key);
    };
    Run(u"--batch view_library");
    ASSERT_EQ(Page(), 5);
    ASSERT_EQ(AsList(Sources)->Current, 0);
    EXPECT_TRUE(WidgetHas(Sources, WFLAG_FOCUS));
    press(host::VK_TAB);
    EXPECT_TRUE(WidgetHas(Sources, WFLAG_FOCUS));
    struct Case {
        std::vector<host::UINT> Moves;
        int Row;
        int Page;
        const char16_t* Focused;
    };
    const Case cases[] = {
        {{host::VK_DOWN, host::VK_DOWN}, 2, 10, u"flartist"},
        {{host::VK_UP}, 1, 2, u"selectionlist"},
        {{host::VK_DOWN, host::VK_DOWN, host::VK_DOWN, host::VK_DOWN}, 5, 13, u"flgenre"},
        {{host::VK_UP, host::VK_UP, host::VK_UP, host::VK_UP, host::VK_UP}, 0, 1, u"nowlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        for (host::UINT key : c.Moves)
            press(key);
        EXPECT_EQ(AsList(Sources)->Current, c.Row);
        EXPECT_EQ(Page(), 5);
        press(host::VK_RETURN);
        EXPECT_EQ(Page(), c.Page);
        EXPECT_TRUE(WidgetHas(WidgetFindChild(Browser, c.Focused, 0, 1), WFLAG_FOCUS));
        // Back to the sources: a field page's Left, the other pages' Back.
        if (c.Page >= 10)
            press(host::VK_LEFT);
        else
            ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 5), 0);
        ASSERT_EQ(Page(), 5);
        EXPECT_TRUE(WidgetHas(Sources, WFLAG_FOCUS));
    }
    // From another mode to the now-playing page: its list has the focus, not the sources'.
    Run(u"--batch switch_nowtometa");
    Run(u"--batch view_now");
    ASSERT_EQ(Page(), 1);
    EXPECT_TRUE(WidgetHas(WidgetFindChild(Browser, u"nowlist", 0, 1), WFLAG_FOCUS));
    EXPECT_FALSE(WidgetHas(Sources, WFLAG_FOCUS));
}

// The sources page's Open opens the page of the focused row, as Return does (its Back goes to
// the page of the kinds of media).
TEST_P(LibraryScreensTest, TheSourcesPagesOpenOpensTheFocusedRowsPage) {
    Run(u"--batch view_library");
    ASSERT_EQ(Page(), 5);
    Node* open = WidgetFindChild(Browser, u"lbopen", 0, 1);
    ASSERT_NE(open, nullptr);
    for (const auto& [row, page] : {std::pair{2, 10}, std::pair{1, 2}, std::pair{0, 1}}) {
        ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 5), 0);
        ListSetCurrent(Sources, row, 1);
        ButtonPush(open);
        EXPECT_EQ(Page(), page) << row;
    }
    ASSERT_EQ(NodeSetInt(Pages, UIPB_CURRENTPAGE, 5), 0);
    ButtonPush(WidgetFindChild(Browser, u"lbhome", 0, 1));
    EXPECT_EQ(Page(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LibraryScreensTest, ::testing::Values("desktop", "smartphone"),
                         [](const auto& info) { return std::string(info.param); });

// The archive the build embeds is the one that the same commands make again, twice over from
// copies staged apart (in another order, at another time); it tests clean, holds the skin's
// document and every bitmap beside it, and the document is well-formed XML.
// The position slider's thumb at both scales: its dark rim runs all round, on the left and the
// right down its middle, along the top and the bottom across its middle.
TEST(BuiltinSkinBitmaps, TheThumbHasItsRimAllRound) {
    for (const auto& [name, scale] : {std::pair<const char*, int>{"thumb.bmp", 1}, {"thumb192.bmp", 2}}) {
        SCOPED_TRACE(name);
        const std::string file = test_support::FileText(std::string(NUVO_SKIN_DIR) + "/" + name);
        ASSERT_GT(file.size(), 54u);
        const auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
                   uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
        };
        const int width = int(u32(18)), height = int(u32(22));
        ASSERT_EQ(width, 10 * scale);
        ASSERT_EQ(height, 18 * scale);
        ASSERT_EQ(u32(28) & 0xFFFF, 24u) << "24-bit pixels";
        const size_t pitch = (size_t(width) * 3 + 3) / 4 * 4;
        ASSERT_GE(file.size(), u32(10) + pitch * size_t(height));
        // The pixel at (x, y) from the top left, as 0xRRGGBB (rows are stored bottom-up).
        const auto pixel = [&](int x, int y) {
            const size_t at = u32(10) + pitch * size_t(height - 1 - y) + size_t(x) * 3;
            return uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 1])) << 8 |
                   uint32_t(uint8_t(file[at]));
        };
        constexpr uint32_t kRim = 0x8A5A14;
        for (int y = 4 * scale; y < 14 * scale; ++y) {
            EXPECT_EQ(pixel(0, y), kRim) << "left, row " << y;
            EXPECT_EQ(pixel(width - 1, y), kRim) << "right, row " << y;
        }
        for (int x = 3 * scale; x < 7 * scale; ++x) {
            EXPECT_EQ(pixel(x, 0), kRim) << "top, column " << x;
            EXPECT_EQ(pixel(x, height - 1), kRim) << "bottom, column " << x;
        }
    }
}

TEST(BuiltinSkinArchive, IsByteReproducibleAndHoldsTheDocumentAndItsBitmaps) {
    host::HRSRC resource = host::FindResourceW(1000, u"skin.vsk");
    ASSERT_NE(resource, nullptr);
    const std::string embedded(static_cast<const char*>(host::LoadResource(resource)),
                               host::SizeofResource(resource));
    char folder[] = "/tmp/nuvo_skin_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // The build's commands: the sources copied into a stage, fixed modes and times, zip in name
    // order without extra fields.
    const auto pack = [&](const std::string& name, const char* order) {
        const std::string stage = root + "/" + name, archive = root + "/" + name + ".vsk";
        EXPECT_EQ(std::system(("mkdir -p " + stage + " && cd " NUVO_SKIN_DIR " && cp $(ls *.xml *.bmp | " +
                               order + ") " + stage + " && cd " + stage +
                               " && files=$(ls | LC_ALL=C sort) && chmod 644 $files"
                               " && TZ=UTC touch -d '2001-01-01 00:00:00' $files"
                               " && TZ=UTC zip -q -X -D " + archive + " $files")
                                  .c_str()),
                  0);
        return test_support::FileText(archive);
    };
    const std::string first = pack("first", "LC_ALL=C sort");
    std::system("sleep 1");   // the second copies a second later
    const std::string second = pack("second", "LC_ALL=C sort -r");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, embedded);

    const std::string kept = root + "/embedded.vsk";
    std::ofstream(kept, std::ios::binary).write(embedded.data(), std::streamsize(embedded.size()));
    EXPECT_EQ(std::system(("unzip -tq " + kept + " >/dev/null").c_str()), 0);
    const std::string listed = root + "/members.txt", sources = root + "/sources.txt";
    ASSERT_EQ(std::system(("unzip -Z1 " + kept + " > " + listed + " && cd " NUVO_SKIN_DIR
                           " && ls *.xml *.bmp | LC_ALL=C sort > " + sources).c_str()),
              0);
    const std::string members = test_support::FileText(listed);
    EXPECT_EQ(members, test_support::FileText(sources));
    EXPECT_NE(members.find("skin.xml\n"), std::string::npos);
    EXPECT_NE(members.find(".bmp\n"), std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout " NUVO_SKIN_DIR "/skin.xml")), 0);
    std::system(("rm -rf " + root).c_str());
}

}  // namespace
