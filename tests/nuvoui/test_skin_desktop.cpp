// The desktop's skin on the null back end: Blank and Exit, lengths scaled by the screen's dpi
// and SkinZoom, the choice list with and without a built-in skin, the fall-back to it, and a
// change of Skin while the application window runs.
#include "native_test_fixture.h"

#include <algorithm>

#include "host/os/module.h"
#include "nuvoui/skin_desktop.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "skin_test_classes.h"

using namespace nativetest;

// The native fixture with the skin classes and a text table added. Extend works on what NativeTest
// built, so SetUp and Rebuild call it last. LangSetTable takes the table by address, so it is
// unset before TextTableDone releases the table.
struct SkinDesktopTest : NativeTest {
    void SetUp() override {
        NativeTest::SetUp();
        Extend();
    }
    void TearDown() override {
        // The desktop is cleared while its classes and texts are still in place. After that the
        // entries of windows point at nodes that are gone, so the vector is emptied without
        // deleting them.
        if (desktop)
            DesktopClear(desktop);   // the windows the fixture made go with the rest
        windows.clear();
        LangSetTable(nullptr);
        TextTableDone(&texts);
        NativeTest::TearDown();
    }
    // The skin's classes and fixture widgets beside the native ones, streams, the texts.
    void Extend() {
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        TextTableSet(&texts, 1, CLASS_UDSK, UDSK_INTERNAL_TEXT, u"Internal");
        StreamRegisterTables(ctx->Self());
        for (const NodeMeta* table : {TemplateClassTable, BatchClassTable, FepClassTable,
                                      ADVPClassTable, static_cast<const NodeMeta*>(kSkinTestClasses)})
            ctx->Register(table);
    }
    // Builds everything again under another device profile. UseProfile has to come before Build,
    // and Extend after it, because the class tables are registered with the context and the old
    // text table is already released.
    void Rebuild(const char* profile) {
        Teardown();
        LangSetTable(nullptr);
        TextTableDone(&texts);
        UseProfile(profile);
        Build();
        Extend();
    }
    // The size is in bytes and counts the terminator: a two-letter text is 3 units, 6 bytes. A
    // failed ASSERT leaves this helper, but the calling test goes on.
    void SetText(int id, const std::string& text) {
        const std::u16string wide = WideText(text);
        ASSERT_EQ(NodeSet(desktop, id, wide.c_str(), (wide.size() + 1) * sizeof(WChar)), 0);
    }
    // Returns the names offered for UDSK_SKIN. The values are appended to values when it is given,
    // so a caller that reuses its vector clears it first. Both arrays are copied into strings,
    // then freed here.
    std::vector<std::string> Choices(std::vector<std::string>* values = nullptr) {
        ChoiceList list{};
        EXPECT_EQ(NodeGet(desktop, UDSK_SKIN | PARAM_CHOICES, &list, sizeof(list)), 0);
        std::vector<std::string> names;
        // Names are packed end to end, each with its terminator. For a.VSK and b.vsk the array
        // holds 12 units: the walk starts at 0, steps 5 + 1 to 6 and stops at 12.
        for (const WChar* at = ArrayBegin<WChar>(&list.Names);
             at < ArrayBegin<WChar>(&list.Names) + ArrayCount<WChar>(&list.Names); at += StrLen(at) + 1)
            names.emplace_back(at, at + StrLen(at));
        // Values are records of ElementSize bytes, so their count is the array's bytes divided by
        // it; an ElementSize of 0 ends the loop before the division.
        for (size_t i = 0; values && list.ElementSize &&
                           i < ArraySize(&list.Values) / size_t(list.ElementSize);
             ++i) {
            const WChar* v = reinterpret_cast<const WChar*>(ArrayBegin<uint8_t>(&list.Values) +
                                                            i * size_t(list.ElementSize));
            values->emplace_back(v, v + StrLen(v));
        }
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
        return names;
    }
    TextTable texts{};
};

namespace {

// The built-in skin, registered once for the process (resources cannot be taken back).
const std::string& BuiltInSkinBytes() {
    // Built on the first call and kept until the process ends, so the resource entry's pointer to
    // these bytes stays valid. The archive is read whole into memory before temp goes out of
    // scope.
    static const std::string bytes = [] {
        TempFolder temp;
        const std::string path = ZipFixture(temp, "basic", {"skin.xml", "logo.bmp"}, "skin.vsk");
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }();
    return bytes;
}

// Both statics are needed: done makes the registration run once however often this is called, and
// entry, which is passed by address, lives on after the call.
void RegisterBuiltInSkin() {
    static const bool done = [] {
        static const host::ResourceEntry entry{u"skin.vsk", 1000, BuiltInSkinBytes().data(),
                                               host::DWORD(BuiltInSkinBytes().size())};
        host::RegisterResources(&entry, 1);
        return true;
    }();
    (void)done;
}

}  // namespace

TEST_F(SkinDesktopTest, BlankSwitchesTheDisplayAndExitClosesEveryWindow) {
    EXPECT_EQ(NodeGetInt(desktop, UDSK_BLANK, -1), 0);
    EXPECT_EQ(NodeSetInt(desktop, UDSK_BLANK, 1), 0);
    EXPECT_EQ(DisplayGetPower(), 0);
    EXPECT_EQ(NodeGetInt(desktop, UDSK_BLANK, -1), 1);
    EXPECT_EQ(NodeSetInt(desktop, UDSK_BLANK, 0), 0);
    EXPECT_NE(DisplayGetPower(), 0);
    EXPECT_EQ(NodeGetInt(desktop, UDSK_BLANK, -1), 0);

    Node* a = MakeWindow();
    Node* b = MakeWindow();
    Node* plain = WidgetCreateChild(desktop, u"plain", CLASS_UIGD);
    EXPECT_EQ(NodeSet(desktop, UDSK_EXIT, nullptr, 0), 0);
    Pump();
    EXPECT_TRUE(WidgetHas(a, WFLAG_CLOSED));
    EXPECT_TRUE(WidgetHas(b, WFLAG_CLOSED));
    EXPECT_FALSE(WidgetHas(plain, WFLAG_CLOSED));
}

TEST_F(SkinDesktopTest, SkinLengthsFollowTheScreensDpiAndSkinZoom) {
    struct Row {
        const char* Profile;
        int ZoomNum;
        int Expected;
    };
    // The document is written for 96 dpi with Size 10. The first row leaves it at 10, the second
    // doubles it through the screen, the third through a zoom of 2/1 on the first row's device.
    // ZoomNum 0 means the zoom is left alone, not set to zero.
    const Row rows[] = {{"ppc420", 0, 10}, {"axim-x50v", 0, 20}, {"ppc420", 2, 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Profile) + " zoom " + std::to_string(row.ZoomNum));
        Rebuild(row.Profile);
        if (row.ZoomNum) {
            const Fraction zoom{row.ZoomNum, 1};
            ASSERT_EQ(NodeSet(ctx->Ctx->Advanced, ADVP_SKINZOOM, &zoom, sizeof(zoom)), 0);
            DesktopUpdateMetrics(desktop);
        }
        Node* stream = NodeCreate(CLASS_MEMS);
        const std::string doc = R"(<skin dpi="96"><leaf name="l" Size="10"/></skin>)";
        NodeSet(stream, STREAM_ATTACH, doc.data(), doc.size());
        ASSERT_EQ(SkinParse(desktop, stream), 1);
        StreamRelease(stream);
        Node* leaf = WidgetFindChild(desktop, u"l", 0, 0);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(NodeGetInt(leaf, LEAF_SIZE, 0), row.Expected);
    }
}

TEST_F(SkinDesktopTest, ChoicesListTheFoldersSkinsAndTheBuiltInOneWhenThereIsOne) {
    TempFolder folder;
    for (const char* name : {"b.vsk", "a.VSK", "notes.txt"})
        std::ofstream(folder.Path + "/" + name) << "x";
    // A folder with the right extension is no skin, while the file a.VSK is one in spite of its
    // capitals.
    std::filesystem::create_directory(folder.Path + "/c.vsk");
    SetText(UDSK_SKINFOLDER, folder.Path);

    std::vector<std::string> values;
    std::vector<std::string> names = Choices(&values);
    std::sort(names.begin(), names.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.VSK", "b.vsk"}));
    EXPECT_EQ(values, (std::vector<std::string>{folder.Path + "/a.VSK", folder.Path + "/b.vsk"}));

    // This cannot be undone, so the list without a built-in skin had to be checked first. From
    // here the list is not sorted, because the built-in skin has to come before the two files.
    RegisterBuiltInSkin();
    values.clear();
    names = Choices(&values);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Internal");
    EXPECT_EQ(values[0], "");

    // A configured skin that does not open: the built-in one, nothing reported.
    host::MessageBoxClearLog();
    SetText(UDSK_SKIN, folder.Path + "/missing.vsk");
    EXPECT_EQ(DesktopLoadSkin(desktop), 1);
    EXPECT_NE(WidgetFindChild(desktop, u"main", 0, 0), nullptr);
    EXPECT_EQ(WidgetFindByClass(desktop, CLASS_UIDT), nullptr);   // data nodes gone
    Pump();
    EXPECT_TRUE(host::MessageBoxLog().empty());
}

TEST_F(SkinDesktopTest, ChangingSkinWhileTheApplicationRunsReopensItWithTheNewTree) {
    TempFolder folder;
    std::ofstream(folder.Path + "/one.xml")
        << R"(<skin><app name="main" Windowed="1"><mode name="m"><leaf name="fromOne"/></mode></app></skin>)";
    std::ofstream(folder.Path + "/two.xml")
        << R"(<skin><app name="main" Windowed="1"><mode name="m"><leaf name="fromTwo"/></mode></app></skin>)";
    SetText(UDSK_SKIN, folder.Path + "/one.xml");
    EXPECT_EQ(AsDesktop(desktop)->ReloadRequest, 0);   // nothing runs: no reload asked

    std::vector<std::string> trees;
    LayoutValues saved{};
    // Runs once for each opening of the application window. The first run moves the window and
    // sets the other skin, which asks for a reload; the second checks that the new window has the
    // saved edges and closes it, so that DesktopRun can return.
    App().OnStart = [&](Node* app) {
        const bool one = WidgetFindChild(app, u"fromOne", 0, 1) != nullptr;
        const bool two = WidgetFindChild(app, u"fromTwo", 0, 1) != nullptr;
        trees.push_back(one && !two ? "one" : two && !one ? "two" : "?");
        if (App().Starts == 1) {
            const WidgetRect moved{12, 34, 212, 234};
            WidgetSetRect(app, &moved);
            SetText(UDSK_SKIN, folder.Path + "/two.xml");
            // Setting Skin has already saved the old window's edges, so they can be copied
            // straight away.
            saved = AsDesktop(desktop)->SavedApp;
        } else {
            const LayoutValues edges = WidgetGetLayout(app, UIGD_EDGES);
            EXPECT_EQ(std::vector<int16_t>(edges.V, edges.V + 4), std::vector<int16_t>(saved.V, saved.V + 4));
            WindowClose(app);
        }
    };
    EXPECT_EQ(DesktopRun(ctx->Ctx), 1);
    EXPECT_EQ(trees, (std::vector<std::string>{"one", "two"}));
    // Edges are kept as positions, not sizes: the window is 200 wide, and its right edge is saved
    // as 12 + 200 = 212 from the near side.
    EXPECT_EQ(std::vector<int16_t>(saved.V, saved.V + 4),
              (std::vector<int16_t>{LayoutMake(12, LAYOUT_NEAR), LayoutMake(34, LAYOUT_NEAR),
                                    LayoutMake(212, LAYOUT_NEAR), LayoutMake(234, LAYOUT_NEAR)}));
}

TEST_F(SkinDesktopTest, ANativeWindowLeavesFullScreenWhenAnotherModeIsAskedFor) {
    Node* a = nullptr;
    Node* full = nullptr;
    Node* b = nullptr;
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [&](Node* window) {
        // In document order a, fullscreen, b, as the loader links them.
        a = WidgetCreateChild(window, u"a", CLASS_UIMD);
        full = WidgetCreateChild(window, u"fullscreen", CLASS_UIMD);
        b = WidgetCreateChild(window, u"b", CLASS_UIMD);
    });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(AsWindow(w)->CurrentMode, a);
    WindowSetFullScreen(w, 1);
    Pump();
    EXPECT_TRUE(WidgetHas(w, WFLAG_FULLSCREEN));
    EXPECT_EQ(AsWindow(w)->CurrentMode, full);
    NodeSet(w, UIWB_MODE, &b, sizeof(b));
    Pump();
    EXPECT_FALSE(WidgetHas(w, WFLAG_FULLSCREEN));
    EXPECT_EQ(AsWindow(w)->CurrentMode, b);
    EXPECT_FALSE(WidgetHas(b, WFLAG_SKIP));
    EXPECT_TRUE(WidgetHas(full, WFLAG_SKIP));
    EXPECT_TRUE(WidgetHas(a, WFLAG_SKIP));
    // Leaving full screen by itself goes back to the mode before it.
    WindowSetFullScreen(w, 1);
    // The mode before it is now b, so a return to a, the first mode, would be wrong.
    WindowSetFullScreen(w, 0);
    Pump();
    EXPECT_EQ(AsWindow(w)->CurrentMode, b);
}
