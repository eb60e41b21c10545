// The built-in skin's settings, hot keys, equalizer and colours, loaded into the program's own
// context on the null back end: the settings dialog builds its page's rows from the skin's
// property templates and follows a change of page; the main window's hot keys run their
// commands; the colour mode shows the video over a 60-pixel settings pane and a bar that the pen
// drags; the menus reach these screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/app_viewport.h"
#include "app/app_window.h"
#include "engine/equalizer_ids.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/batch.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/grid.h"
#include "nuvoui/hotkey_list.h"
#include "nuvoui/list_view.h"
#include "nuvoui/menu.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/properties.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/slider.h"
#include "nuvoui/split.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "runtime/value_text.h"
#include "tests/app/app_context_fixture.h"

namespace {

std::string ScreensNarrow(const WChar* text) {
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

struct BuiltinScreensTest : ProfileContextTest {
    void SetUp() override {
        ProfileContextTest::SetUp();
        if (HasFatalFailure())
            return;
        Desktop = ContextFindNode(Ctx, CLASS_DESK);
        ASSERT_NE(Desktop, nullptr);
        ASSERT_EQ(DesktopLoadSkin(Desktop), 1);
        App = Top(u"main");
        ASSERT_NE(App, nullptr);
    }
    Node* Top(const char16_t* name) { return WidgetFindChild(Desktop, name, 0, 0); }
    // A window started as its run starts it, without the message loop, on the whole screen.
    void Start(Node* window) {
        ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(window, CLASS_UIW_))->Run(window, nullptr), 0);
        const WidgetRect screen = WidgetGetRect(Desktop);
        WidgetSetRect(window, &screen);
        WidgetLayout(window);
    }
    static Node* Inside(Node* parent, const char16_t* name, FourCC cls = 0) {
        return parent ? WidgetFindChild(parent, name, cls, 1) : nullptr;
    }
    static ParamRef Target(Node* control) { return reinterpret_cast<ControlNode*>(control)->Target; }
    static std::string Text(Node* label) {
        WChar text[128] = {};
        LabelGetText(label, text, 128);
        return ScreensNarrow(text);
    }
    // The controls of a property editor's rows by the parameter they edit.
    static std::map<int, Node*> RowControls(Node* editor, Node* src) {
        std::map<int, Node*> controls;
        for (size_t i = 0; i < ArrayCount<GridCell>(&AsGrid(editor)->Cells); ++i) {
            Node* row = ArrayBegin<GridCell>(&AsGrid(editor)->Cells)[i].Widget;
            Node* control = nullptr;
            if (NodeGet(row, UIGD_ATTACHED, &control, sizeof(control)) == 0 && control &&
                Target(control).Target == src)
                controls[Target(control).Id] = control;
        }
        return controls;
    }
    static Node* ChildOfClass(Node* widget, FourCC cls) {
        for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
            if (NodeIsA(c, cls))
                return c;
        return nullptr;
    }

    Node* Desktop = nullptr;
    Node* App = nullptr;
};

// The settings dialog writes at once and shows one page: on the audio page the volume is a slider
// copied from PropSlider whose value text follows it, the mute switch the check box of
// PropCheckBox, the stereo mode PropEnum's box whose arrows step the choices and whose pop-up
// shows the current one; a change of page rebuilds the rows and retitles the dialog.
TEST_P(BuiltinScreensTest, TheSettingsDialogBuildsItsPageFromThePropertyTemplates) {
    Node* dialog = Top(u"settings");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(NodeGetInt(dialog, UIDG_DIRECT, 0), 1);
    Start(dialog);
    Node* page = Inside(dialog, u"settingspage", CLASS_UIST);
    ASSERT_NE(page, nullptr) << "the page moved into the dialog's frame";
    ASSERT_EQ(NodeSetInt(page, UIST_PAGE, int(CLASS_AUDI)), 0);
    WidgetLayout(dialog);
    Node* audio = ContextFindNode(Ctx, CLASS_AUDI);
    ASSERT_EQ(AsProperties(page)->Src, audio);
    const auto title = [&](Node* node, int id) {
        WChar text[64] = {};
        NodeGet(node, id, text, sizeof(text));
        return ScreensNarrow(text);
    };
    EXPECT_EQ(title(dialog, UIWB_TITLE), title(page, UIST_PAGETITLE));
    EXPECT_FALSE(title(page, UIST_PAGETITLE).empty());

    std::map<int, Node*> controls = RowControls(page, audio);
    // The volume: a slider in the template's frame, its value written beside it.
    ASSERT_EQ(controls.count(PLAY_VOLUME), 1u);
    Node* volume = controls[PLAY_VOLUME];
    ASSERT_EQ(NodeGetClassId(volume), CLASS_UISL);
    ASSERT_NE(ChildOfClass(volume, CLASS_UITH), nullptr);
    ASSERT_EQ(NodeSetInt(audio, PLAY_VOLUME, 37), 0);
    Node* volumeText = ChildOfClass(WidgetParent(volume), CLASS_UILA);
    ASSERT_NE(volumeText, nullptr);
    EXPECT_EQ(Text(volumeText), "37") << "the copy's label follows the copy's slider";
    // The mute switch: PropCheckBox's button, its mark shown while the setting is on.
    ASSERT_EQ(controls.count(PLAY_MUTE), 1u);
    Node* mute = controls[PLAY_MUTE];
    ASSERT_EQ(NodeGetClassId(mute), CLASS_UIBT);
    const int muted = NodeGetInt(audio, PLAY_MUTE, 0);
    ButtonPush(mute);
    EXPECT_EQ(NodeGetInt(audio, PLAY_MUTE, 0), !muted) << "a direct dialog writes at once";
    Node* mark = WidgetFirstChild(mute);   // the last in the document: over the box
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(WidgetHas(mark, WFLAG_VISIBLE), !muted);
    // The stereo mode: PropEnum's box, its pop-up showing the choice, its arrows stepping.
    ASSERT_EQ(controls.count(PLAY_STEREO), 1u);
    Node* stereo = controls[PLAY_STEREO];
    ASSERT_EQ(NodeGetClassId(stereo), CLASS_UIEN);
    Node* popup = ChildOfClass(stereo, CLASS_UIPM);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(reinterpret_cast<EnumBoxNode*>(stereo)->Popup, popup) << "the copy's own pop-up";
    Node* shown = ChildOfClass(popup, CLASS_UILA);
    ASSERT_NE(shown, nullptr);
    WChar name[64] = {};
    EnumStep(stereo, 0, name, 64);
    EXPECT_FALSE(ScreensNarrow(name).empty());
    EXPECT_EQ(Text(shown), ScreensNarrow(name));
    // The pop-up lists the choices: its menu's item lists the copy's own box's value.
    Node* menu = nullptr;
    ASSERT_EQ(NodeGet(popup, UIPM_MENU, &menu, sizeof(menu)), 0);
    ASSERT_NE(menu, nullptr) << "the pop-up's list made once the box had its target";
    MenuRefresh(menu, nullptr, nullptr);
    int listed = 0;
    for (Node* item = WidgetFirstChild(menu); item; item = WidgetNext(item))
        listed += NodeIsA(item, CLASS_UIME) && Target(item).Target == stereo && Target(item).Id == UIEN_VALUE &&
                  !WidgetHas(item, WFLAG_ENUM);
    ChoiceList choices{};
    ASSERT_EQ(NodeGet(audio, PLAY_STEREO | PARAM_CHOICES, &choices, sizeof(choices)), 0);
    const int count = int(ArraySize(&choices.Values) / size_t(choices.ElementSize));
    ArrayFree(&choices.Names);
    ArrayFree(&choices.Values);
    EXPECT_GT(count, 1);
    EXPECT_EQ(listed, count);
    const int before = NodeGetInt(audio, PLAY_STEREO, -1);
    Node* next = nullptr;
    for (Node* c = WidgetFirstChild(stereo); c; c = WidgetNext(c))
        if (NodeIsA(c, CLASS_UIBT) && !NodeIsA(c, CLASS_UIPM) && Target(c).Target == stereo &&
            Target(c).Id == UIEN_NEXT)
            next = c;
    ASSERT_NE(next, nullptr);
    ButtonPush(next);
    EXPECT_NE(NodeGetInt(audio, PLAY_STEREO, -1), before);
    EnumStep(stereo, 0, name, 64);
    EXPECT_EQ(Text(shown), ScreensNarrow(name));

    // The scroll bar beside the page: its slider on the page's position, shown only while the
    // page has more rows than room (its group's Visible bound to the page's PageV).
    Node* scroll = nullptr;
    std::vector<Node*> todo{dialog};
    while (!todo.empty()) {
        Node* at = todo.back();
        todo.pop_back();
        for (Node* c = WidgetFirstChild(at); c; c = WidgetNext(c))
            todo.push_back(c);
        if (NodeIsA(at, CLASS_UISL) && Target(at).Target == page && Target(at).Id == UISA_SCROLLV)
            scroll = at;
    }
    ASSERT_NE(scroll, nullptr);
    Fraction visible{};
    ASSERT_EQ(NodeGet(page, UISA_PAGEV, &visible, sizeof(visible)), 0);
    EXPECT_EQ(WidgetHas(WidgetParent(scroll), WFLAG_VISIBLE), visible.Num < visible.Den)
        << visible.Num << "/" << visible.Den;

    // The pages' pop-up at the bottom lists the pages.
    Node* pages = Inside(dialog, u"settingspages", CLASS_UIPM);
    ASSERT_NE(pages, nullptr);
    Node* pageMenu = nullptr;
    ASSERT_EQ(NodeGet(pages, UIPM_MENU, &pageMenu, sizeof(pageMenu)), 0);
    ASSERT_NE(pageMenu, nullptr);
    MenuRefresh(pageMenu, nullptr, nullptr);
    int pageItems = 0;
    for (Node* item = WidgetFirstChild(pageMenu); item; item = WidgetNext(item))
        pageItems += NodeIsA(item, CLASS_UIME) && !WidgetHas(item, WFLAG_ENUM);
    EXPECT_GT(pageItems, 5);

    // Another page: new rows, new title.
    const std::string audioTitle = title(dialog, UIWB_TITLE);
    ASSERT_EQ(NodeSetInt(page, UIST_PAGE, int(CLASS_PLAY)), 0);
    Node* player = ContextFindNode(Ctx, CLASS_PLAY);
    EXPECT_EQ(AsProperties(page)->Src, player);
    EXPECT_NE(title(dialog, UIWB_TITLE), audioTitle);
    EXPECT_EQ(title(dialog, UIWB_TITLE), title(page, UIST_PAGETITLE));
    EXPECT_TRUE(RowControls(page, audio).empty());
    EXPECT_FALSE(RowControls(page, player).empty());
    WidgetSetSkip(dialog, 1);
}

// The main window's hot keys: a volume key steps the volume, the mute key switches it, a key
// that a list or button does not take reaches its hot key; the hot-key dialog lists them with
// the commands the loader wrote from their actions.
TEST_P(BuiltinScreensTest, AHotKeyOfTheMainGroupRunsItsCommand) {
    Node* group = Top(u"main_hotkey");
    ASSERT_NE(group, nullptr);
    Start(App);
    ASSERT_EQ(AsMode(App)->HotKey, group);
    Node* audio = ContextFindNode(Ctx, CLASS_AUDI);
    ASSERT_EQ(NodeSetInt(audio, PLAY_VOLUME, 50), 0);
    const auto press = [&](const char16_t* key) {
        const KeyEvent down{HotKeyFromText(key, 1), 0};
        EXPECT_EQ(WindowKeyDispatch(App, WEVENT_KEYDOWN, &down), 0) << ScreensNarrow(key);
        EXPECT_EQ(WindowKeyDispatch(App, WEVENT_KEYUP, &down), 0) << ScreensNarrow(key);
    };
    press(u"VolUp");
    EXPECT_EQ(NodeGetInt(audio, PLAY_VOLUME, 0), 55);
    press(u"VolDown");
    press(u"VolDown");
    EXPECT_EQ(NodeGetInt(audio, PLAY_VOLUME, 0), 45);
    const int muted = NodeGetInt(audio, PLAY_MUTE, 0);
    press(u"Mute");
    EXPECT_EQ(NodeGetInt(audio, PLAY_MUTE, 0), !muted);
    // A keyboard's combination switches full screen.
    Node* player = ContextFindNode(Ctx, CLASS_PLAY);
    const int full = NodeGetInt(player, PLAY_FULLSCREEN, 0);
    press(u"Ctrl+F");
    EXPECT_EQ(NodeGetInt(player, PLAY_FULLSCREEN, 0), !full);

    // The dialog that edits them lists every hot key with its command text.
    Node* dialog = Top(u"hotkeys");
    ASSERT_NE(dialog, nullptr);
    Start(dialog);
    Node* list = Inside(dialog, u"hotkeylist", CLASS_UIHL);
    ASSERT_NE(list, nullptr);
    int keys = 0;
    for (Node* c = WidgetFirstChild(group); c; c = WidgetNext(c))
        keys += NodeIsA(c, CLASS_UIHK);
    EXPECT_EQ(AsList(list)->Rows, keys);
    std::vector<std::string> rows;
    for (int row = 0; row < AsList(list)->Rows; ++row) {
        WChar key[64] = {}, command[256] = {};
        ListGetCell(list, row, 0, key, 64);
        ListGetCell(list, row, 1, command, 256);
        rows.push_back(ScreensNarrow(key) + " | " + ScreensNarrow(command));
    }
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Vol. Up | AUDI.Volume+=5"), rows.end())
        << ::testing::PrintToString(rows);
    WidgetSetSkip(dialog, 1);
    WidgetSetSkip(App, 1);
}

// The colour mode: the video on top, a bar of 3 and the colour settings in a pane of 60 (skin
// units at this screen's dpi) above the player's bottom; the bar lights while held and the pen
// moves it. The equalizer mode edits the equalizer's settings the same way. Menu items reach
// both modes.
TEST_P(BuiltinScreensTest, TheColourModeShowsTheVideoOverItsSettingsPane) {
    Start(App);
    Node* colors = WidgetFindChild(App, u"colormode", CLASS_UIMD, 0);
    ASSERT_NE(colors, nullptr);
    ASSERT_EQ(NodeSet(App, UIWB_MODE, &colors, sizeof(colors)), 0);
    WidgetLayout(App);
    Node* split = Inside(colors, u"colorsplit", CLASS_UISP);
    Node* view = Inside(colors, u"colorview");
    Node* bar = Inside(colors, u"colorbar", CLASS_UISB);
    Node* pane = Inside(colors, u"colorpane", CLASS_UISI);
    ASSERT_TRUE(split && view && bar && pane);
    EXPECT_EQ(ViewportFind(colors), view);
    WidgetRect v, b, p, s;
    WidgetGetWindowRect(view, &v);
    WidgetGetWindowRect(bar, &b);
    WidgetGetWindowRect(pane, &p);
    WidgetGetWindowRect(split, &s);
    EXPECT_EQ(v.Top, 0);
    EXPECT_EQ(v.Bottom, b.Top);
    EXPECT_EQ(b.Bottom - b.Top, WidgetScaleY(App, 3));
    EXPECT_EQ(p.Top, b.Bottom);
    EXPECT_EQ(p.Bottom - p.Top, WidgetScaleY(App, 60));
    EXPECT_EQ(p.Bottom, s.Bottom);
    EXPECT_EQ(WidgetHeight(App) - s.Bottom, WidgetScaleY(App, 68)) << "the player's bottom below";
    EXPECT_GT(v.Bottom - v.Top, 0) << "room for the video";
    Node* editor = Inside(pane, u"colorprops", CLASS_UIPR);
    ASSERT_NE(editor, nullptr);
    Node* color = ContextFindNode(Ctx, CLASS_COLO);
    ASSERT_EQ(AsProperties(editor)->Src, color);
    const std::map<int, Node*> colourRows = RowControls(editor, color);
    EXPECT_EQ(colourRows.size(), 6u);
    for (const auto& [id, control] : colourRows)
        EXPECT_EQ(NodeGetClassId(control), CLASS_UISL) << id;

    // Held, the bar shows its pressed image; dragged, it moves the split.
    Node* pressedImage = WidgetFirstChild(bar);   // the last in the document
    ASSERT_NE(pressedImage, nullptr);
    EXPECT_FALSE(WidgetHas(pressedImage, WFLAG_VISIBLE));
    PenEvent at{10, 1, 1, 0};
    AsWidget(bar)->Flags |= WFLAG_CAPTURED;
    WidgetEvent(bar, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&at), nullptr);
    EXPECT_TRUE(WidgetHas(pressedImage, WFLAG_VISIBLE));
    const int before = AsSplit(split)->SplitPos;
    at.Y = 1 - WidgetScaleY(App, 20);
    WidgetEvent(bar, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&at), nullptr);
    WidgetEvent(bar, WEVENT_PENUP, reinterpret_cast<intptr_t>(&at), nullptr);
    AsWidget(bar)->Flags &= ~WFLAG_CAPTURED;
    EXPECT_EQ(AsSplit(split)->SplitPos, before - WidgetScaleY(App, 20));
    EXPECT_FALSE(WidgetHas(pressedImage, WFLAG_VISIBLE));

    // The equalizer mode edits the equalizer.
    Node* equalizer = WidgetFindChild(App, u"eqmode", CLASS_UIMD, 0);
    ASSERT_NE(equalizer, nullptr);
    ASSERT_EQ(NodeSet(App, UIWB_MODE, &equalizer, sizeof(equalizer)), 0);
    WidgetLayout(App);
    Node* eqEditor = Inside(equalizer, u"eqprops", CLASS_UIPR);
    ASSERT_NE(eqEditor, nullptr);
    Node* eq = ContextFindNode(Ctx, CLASS_EQUA);
    ASSERT_EQ(AsProperties(eqEditor)->Src, eq);
    EXPECT_EQ(RowControls(eqEditor, eq).count(EQ_BAND1), 1u);
    EXPECT_NE(ViewportFind(equalizer), nullptr);

    // The menus' items that set a mode reach both modes.
    std::vector<Node*> reached;
    for (const char16_t* menuName : {u"mainmenu", u"softmenu"}) {
        std::vector<Node*> items{Top(menuName)};
        while (!items.empty()) {
            Node* item = items.back();
            items.pop_back();
            for (Node* c = WidgetFirstChild(item); c; c = WidgetNext(c))
                if (NodeIsA(c, CLASS_UIME))
                    items.push_back(c);
            if (item != Top(menuName) && Target(item).Target == App && Target(item).Id == UIWB_MODE) {
                ButtonPush(item);
                reached.push_back(AsWindow(App)->CurrentMode);
            }
        }
        for (Node* mode : {colors, equalizer})
            EXPECT_NE(std::find(reached.begin(), reached.end(), mode), reached.end()) << ScreensNarrow(menuName);
        reached.clear();
    }
    WidgetSetSkip(App, 1);
}

// The choice templates: the box is the copy's top, so that the property editor and the edit
// list bind it; its arrows and the edit list's add button reach the box itself (a copy's reach
// its own box, as copying maps them).
TEST_P(BuiltinScreensTest, TheChoiceTemplatesControlsReachTheirOwnBox) {
    for (const char16_t* name : {u"PropEnum", u"PropEditList"}) {
        Node* templ = Top(name);
        ASSERT_NE(templ, nullptr);
        Node* box = WidgetFirstChild(templ);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(WidgetNext(box), nullptr) << "one top: the copy is the box";
        ASSERT_EQ(NodeGetClassId(box), CLASS_UIEN);
        std::vector<int> ids;
        Node* popup = nullptr;
        for (Node* c = WidgetFirstChild(box); c; c = WidgetNext(c)) {
            if (NodeIsA(c, CLASS_UIPM)) {
                popup = c;
                continue;
            }
            if (NodeIsA(c, CLASS_UIBT) && Target(c).Target == box)
                ids.push_back(Target(c).Id);
        }
        std::sort(ids.begin(), ids.end());
        std::vector<int> expected{UIEN_NEXT, UIEN_PREV};
        if (std::u16string(name) == u"PropEditList")
            expected.push_back(UIEN_ADD);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << ScreensNarrow(name);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(reinterpret_cast<EnumBoxNode*>(box)->Popup, popup);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, BuiltinScreensTest,
                         ::testing::Values("desktop", "smartphone", "axim-x50v"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
