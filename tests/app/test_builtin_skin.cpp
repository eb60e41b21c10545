// The built-in skin (resource SKIN.VSK) loaded into the program's own context on the null back
// end, on the desktop and the Pocket PC profiles: the application window with its modes and
// viewports, the controls bound to their targets, the dialogs that code finds by name and the
// batches; and the archive as the build packs it, reproducibly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_viewport.h"
#include "app/app_window.h"
#include "app/context_startup.h"
#include "app/playlist_view.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/os/module.h"
#include "host/window/display.h"
#include "host/window/input_script.h"
#include "nuvoui/batch.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/list_view.h"
#include "nuvoui/menu.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/properties.h"
#include "nuvoui/split.h"
#include "nuvoui/template.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/slider.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "tests/app/app_context_fixture.h"
#include "tests/host/config_home_fixture.h"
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
        // window's menu then; lists and property editors are their own sources, and a split's
        // bar moves its split.
        const bool boundLater = NodeIsA(c, CLASS_UIEB) || NodeIsA(c, CLASS_UIPM);
        const bool ownSource = NodeIsA(c, CLASS_UILV) || NodeIsA(c, CLASS_UIPR) || NodeIsA(c, CLASS_UISB);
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

INSTANTIATE_TEST_SUITE_P(Profiles, BuiltinSkinTest,
                         ::testing::Values("desktop", "ppc420", "axim-x50v"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The archive the build embeds is the one that the same commands make again, and it holds the
// skin's document.
TEST(BuiltinSkinArchive, IsByteReproducibleAndHoldsTheDocument) {
    host::HRSRC resource = host::FindResourceW(1000, u"skin.vsk");
    ASSERT_NE(resource, nullptr);
    const std::string embedded(static_cast<const char*>(host::LoadResource(resource)),
                               host::SizeofResource(resource));
    char folder[] = "/tmp/nuvo_skin_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string stage = std::string(folder) + "/stage";
    const std::string again = std::string(folder) + "/again.vsk";
    ASSERT_EQ(std::system(("rm -rf " + stage + " " + again + " && mkdir -p " + stage + " && cd " +
                           NUVO_SKIN_DIR + " && cp $(ls *.xml *.bmp 2>/dev/null | LC_ALL=C sort) " +
                           stage + " && cd " + stage +
                           " && files=$(ls | LC_ALL=C sort) && chmod 644 $files"
                           " && TZ=UTC touch -d '2001-01-01 00:00:00' $files"
                           " && TZ=UTC zip -q -X -D " + again + " $files")
                              .c_str()),
              0);
    EXPECT_EQ(test_support::FileText(again), embedded);
    EXPECT_EQ(std::system(("unzip -tq " + again + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("xmllint --noout " NUVO_SKIN_DIR "/skin.xml")), 0);
    std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
