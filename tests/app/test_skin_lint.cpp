// The skin linter: the built-in skin (resource SKIN.VSK) loaded headless into the program's own
// context on every built-in device profile, with the loader's diagnostics hook telling what the
// loader itself passes over in silence. The skin must name only known elements and attributes,
// give values that convert and references that resolve, take every text from a language key that
// has its English text, hold the names that code finds it by, and lay every widget inside its
// window with room for its label's text; its bitmaps decode, in the forms the BMP reader takes,
// each from the copy drawn for the screen's dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "nuvoui/batch.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/properties.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "runtime/lang_text.h"
#include "tests/app/app_context_fixture.h"
#include "tests/host/config_home_fixture.h"

namespace {

std::string Narrow(const WChar* text) {
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// A "#KEY" text: the class (four characters, upper-cased) and the four hexadecimal digits after
// it; what follows the key is shown after its text ("#MENU0101...").
bool ParseKey(const WChar* text, FourCC* cls, int* number) {
    if (!text || text[0] != u'#' || StrLen(text) < 9)
        return false;
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        const WChar c = text[1 + i];
        if (c >= 0x80)
            return false;
        chars[i] = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    unsigned value = 0;
    for (int i = 5; i < 9; ++i) {
        const WChar c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | unsigned(digit);
    }
    *cls = MakeFourCC(chars[0], chars[1], chars[2], chars[3]);
    *number = int16_t(value);
    return true;
}

struct SkinLintTest : ProfileContextTest {
    void SetUp() override {
        ProfileContextTest::SetUp();
        if (HasFatalFailure())
            return;
        Desktop = ContextFindNode(Ctx, CLASS_DESK);
        ASSERT_NE(Desktop, nullptr);
        SkinSetDiagnostics(&SkinLintTest::Tell, this);
        const int loaded = DesktopLoadSkin(Desktop);
        SkinSetDiagnostics(nullptr, nullptr);
        ASSERT_EQ(loaded, 1);
    }
    void TearDown() override {
        SkinSetDiagnostics(nullptr, nullptr);
        ProfileContextTest::TearDown();
    }

    static void Tell(void* user, const SkinDiagnostic* d) {
        auto* test = static_cast<SkinLintTest*>(user);
        const std::string where = "<" + Narrow(d->ElementName) + "> " + Narrow(d->Attribute);
        switch (d->Kind) {
        case SKIN_DIAG_ELEMENT: test->Faults.push_back("unknown element " + where); break;
        case SKIN_DIAG_ATTRIBUTE: test->Faults.push_back("unknown attribute " + where); break;
        case SKIN_DIAG_VALUE:
            test->Faults.push_back("value does not convert: " + where + "=" + Narrow(d->Value));
            break;
        case SKIN_DIAG_REFERENCE:
            test->Faults.push_back("reference does not resolve: " + where + "=" + Narrow(d->Value));
            break;
        case SKIN_DIAG_TEXT: test->Texts.push_back({where, std::u16string(d->Value)}); break;
        default: test->Faults.push_back("unknown diagnostic " + where); break;
        }
    }

    Node* Top(const char16_t* name) { return WidgetFindChild(Desktop, name, 0, 0); }

    struct Text {
        std::string Where;
        std::u16string Value;
    };
    Node* Desktop = nullptr;
    std::vector<std::string> Faults;
    std::vector<Text> Texts;
};

TEST_P(SkinLintTest, EveryElementAttributeValueAndReferenceIsUnderstood) {
    EXPECT_TRUE(Faults.empty()) << ::testing::PrintToString(Faults);
}

// The arguments of templates and their instances ("title:#SKIN0202"): a text the copies show
// once they are made.
void CollectArguments(Node* widget, const std::string& path, std::vector<SkinLintTest::Text>* out) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        WChar name[64] = {};
        NodeGet(c, UIGD_NAME, name, sizeof(name));
        const std::string here = path + "/" + (name[0] ? Narrow(name) : Narrow(NodeGetClassString(c, 0)));
        if (NodeIsA(c, CLASS_UITE) || NodeIsA(c, CLASS_UIIN))
            for (NodeData* entry = c->Data; entry; entry = entry->Next) {
                if (int(entry->Key & 0xff) != TYPE_NODETEXT || (entry->Key >> 8) != 0)
                    continue;
                const std::u16string text(reinterpret_cast<const WChar*>(NodeDataValue(entry)));
                const size_t colon = text.find(u':');
                if (colon != std::u16string::npos && colon + 1 < text.size() && text[colon + 1] == u'#')
                    out->push_back({here + " " + Narrow(text.substr(0, colon).c_str()), text.substr(colon + 1)});
            }
        CollectArguments(c, here, out);
    }
}

// A shown text is a language key with its English text or a "$" expression; a literal text would
// stay English in every language.
TEST_P(SkinLintTest, EveryTextComesFromAKeyWithItsEnglishText) {
    std::vector<std::string> bad;
    int keys = 0;
    CollectArguments(Desktop, "", &Texts);
    for (const Text& t : Texts) {
        if (t.Value.empty() || t.Value[0] == u'$')
            continue;
        FourCC cls = 0;
        int number = 0;
        if (!ParseKey(t.Value.c_str(), &cls, &number)) {
            bad.push_back("literal text " + t.Where + "=" + Narrow(t.Value.c_str()));
            continue;
        }
        ++keys;
        if (!*LangGetText(cls, number))
            bad.push_back("no English text " + t.Where + "=" + Narrow(t.Value.c_str()));
    }
    EXPECT_GT(keys, 10);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// The names that code and the command line find in the skin.
TEST_P(SkinLintTest, HoldsTheNamesCodeFindsItBy) {
    struct Named {
        const char16_t* Name;
        FourCC Class;
    };
    for (const Named& n : {Named{u"main", CLASS_UIAP}, Named{u"benchmark", CLASS_UIWB},
                           Named{u"FileDialog", CLASS_UIFD}, Named{u"DialogInput", CLASS_UIID},
                           Named{u"urldialog", CLASS_UIUR}, Named{u"open_file", CLASS_BATC},
                           Named{u"open_url", CLASS_BATC}, Named{u"view_playing", CLASS_BATC}}) {
        Node* node = Top(n.Name);
        ASSERT_NE(node, nullptr) << Narrow(n.Name);
        EXPECT_TRUE(NodeIsA(node, n.Class)) << Narrow(n.Name);
    }
    Node* app = Top(u"main");
    for (const char16_t* mode : {u"meta", u"video", u"fullscreen"})
        EXPECT_NE(WidgetFindChild(app, mode, CLASS_UIMD, 0), nullptr) << Narrow(mode);
    // The templates, the settings and hot-key dialogs, the hot keys and the modes over the video.
    for (const Named& n : {Named{u"DIALOG_BODY", CLASS_UITE}, Named{u"MAIN_BOTTOM", CLASS_UITE},
                           Named{u"HSCROLLBAR", CLASS_UITE}, Named{u"TOOLBAR_BUTTON", CLASS_UITE},
                           Named{u"menuitem", CLASS_UITE}, Named{u"PropCheckBox", CLASS_UITE},
                           Named{u"PropSlider", CLASS_UITE}, Named{u"PropEnum", CLASS_UITE},
                           Named{u"PropButton", CLASS_UITE}, Named{u"PropEditList", CLASS_UITE},
                           Named{u"settings", CLASS_UIDG}, Named{u"hotkeys", CLASS_UIDG},
                           Named{u"hotkeys_key", CLASS_UIDG}, Named{u"hotkeys_cmd", CLASS_UIDG},
                           Named{u"main_hotkey", CLASS_UIHK}}) {
        Node* node = Top(n.Name);
        ASSERT_NE(node, nullptr) << Narrow(n.Name);
        EXPECT_TRUE(NodeIsA(node, n.Class)) << Narrow(n.Name);
    }
    EXPECT_EQ(NodeGetInt(Top(u"settings"), UIDG_DIRECT, 0), 1);
    for (const char16_t* mode : {u"eqmode", u"colormode"})
        EXPECT_NE(WidgetFindChild(app, mode, CLASS_UIMD, 0), nullptr) << Narrow(mode);
}

// Each window laid out on the profile's screen: every widget shown lies inside it, and every
// label with a fixed text has room for it (measured natively only: the cross build has no font
// library and measures fixed-metric text).
struct LintTally {
    int LaidOut = 0;    // widgets with an area
    int Measured = 0;   // labels whose text was measured
};

#if NUVO_HAVE_SDL_TTF
bool InsideEnumBox(Node* widget) {
    for (Node* at = WidgetParent(widget); at; at = WidgetParent(at))
        if (NodeIsA(at, CLASS_UIEN))
            return true;
    return false;
}
#endif

// A scroll area shows only the children that reach into it: rows scrolled out of view are not
// on the screen. A choice's name is data that an enumeration box shows as far as room allows.
void LintWidgets(Node* widget, const WidgetRect& window, const std::string& path,
                 std::vector<std::string>* bad, LintTally* tally) {
    WidgetRect area{};
    const bool scrolls = NodeIsA(widget, CLASS_UISA);
    if (scrolls)
        WidgetGetWindowRect(widget, &area);
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (WidgetHas(c, WFLAG_SKIP) || WidgetHas(c, WFLAG_WINDOW) || !NodeIsA(c, CLASS_UIGD))
            continue;
        WChar name[64] = {};
        NodeGet(c, UIGD_NAME, name, sizeof(name));
        std::string here = path + "/" + (name[0] ? Narrow(name) : Narrow(NodeGetClassString(c, 0)));
        WidgetRect r;
        WidgetGetWindowRect(c, &r);
        if (scrolls && (r.Bottom <= area.Top || r.Top >= area.Bottom))
            continue;
        const bool empty = r.Right <= r.Left || r.Bottom <= r.Top;
        tally->LaidOut += !empty;
#if !NUVO_HAVE_SDL_TTF
        // A property editor places its rows' controls after its labels' measured width: without
        // a font library the stand-in metric is wider than any real text, so those places are
        // judged natively only.
        if (NodeIsA(widget, CLASS_UIPR))
            continue;
#endif
        if (!empty && (r.Left < window.Left || r.Top < window.Top || r.Right > window.Right ||
                       r.Bottom > window.Bottom))
            bad->push_back("outside its window: " + here + " (" + std::to_string(r.Left) + "," +
                           std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
                           std::to_string(r.Bottom) + ")");
#if NUVO_HAVE_SDL_TTF
        if (NodeIsA(c, CLASS_UILA) && !empty && !InsideEnumBox(c)) {
            WChar text[256] = {};
            LabelGetText(c, text, 256);
            auto* label = reinterpret_cast<LabelNode*>(c);
            LabelMeasure(c, 1);
            tally->Measured += text[0] && label->TextWidth > 0;
            if (text[0] && label->TextWidth > r.Right - r.Left)
                bad->push_back("text wider than its label: " + here + " \"" + Narrow(text) +
                               "\" " + std::to_string(label->TextWidth) + " > " +
                               std::to_string(r.Right - r.Left));
        }
#endif
        LintWidgets(c, window, here, bad, tally);
    }
}

std::vector<Node*> SettingsPagesIn(Node* widget) {
    std::vector<Node*> found;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (WidgetHas(c, WFLAG_SKIP))
            continue;
        if (NodeIsA(c, CLASS_UIST))
            found.push_back(c);
        for (Node* inner : SettingsPagesIn(c))
            found.push_back(inner);
    }
    return found;
}

TEST_P(SkinLintTest, EveryWidgetLiesInsideItsWindow) {
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn(GetParam(), &profile));
    const WidgetRect screen = WidgetGetRect(Desktop);
    ASSERT_GT(screen.Right - screen.Left, 0);
    std::vector<std::string> bad;
    LintTally tally;
    for (Node* window = WidgetFirstChild(Desktop); window; window = WidgetNext(window)) {
        if (!WidgetHas(window, WFLAG_WINDOW))
            continue;
        WidgetSetRect(window, &screen);
        WChar name[64] = {};
        NodeGet(window, UIGD_NAME, name, sizeof(name));
        const WidgetRect inside{0, 0, screen.Right - screen.Left, screen.Bottom - screen.Top};
        // Started as its run starts it (without the message loop), so that template instances
        // expand and property editors build their rows.
        ASSERT_EQ(reinterpret_cast<const WindowVtable*>(NodeGetSuper(window, CLASS_UIW_))->Run(window, nullptr), 0)
            << Narrow(name);
        WidgetSetRect(window, &screen);
        // Each mode of the window in turn, then the window as it starts.
        std::vector<Node*> modes;
        for (Node* c = WidgetFirstChild(window); c; c = WidgetNext(c))
            if (WindowIsModeChild(window, c))
                modes.push_back(c);
        for (Node* mode : modes) {
            NodeSet(window, UIWB_MODE, &mode, sizeof(mode));
            WidgetLayout(window);
            LintWidgets(window, inside, Narrow(name), &bad, &tally);
        }
        if (modes.empty()) {
            WidgetLayout(window);
            LintWidgets(window, inside, Narrow(name), &bad, &tally);
            // A settings page shows each of its pages in turn.
            for (Node* page : SettingsPagesIn(window)) {
                ChoiceList pages{};
                if (NodeGet(page, UIST_PAGE | PARAM_CHOICES, &pages, sizeof(pages)) != 0)
                    continue;
                const std::vector<FourCC> ids(ArrayBegin<FourCC>(&pages.Values), ArrayEnd<FourCC>(&pages.Values));
                ArrayFree(&pages.Names);
                ArrayFree(&pages.Values);
                for (FourCC id : ids) {
                    NodeSetInt(page, UIST_PAGE, int(id));
                    WidgetLayout(window);
                    const char cls[5] = {char(id), char(id >> 8), char(id >> 16), char(id >> 24), 0};
                    LintWidgets(window, inside, Narrow(name) + "[" + cls + "]", &bad, &tally);
                }
            }
        }
        WidgetSetSkip(window, 1);
    }
    EXPECT_GT(tally.LaidOut, 60);
#if NUVO_HAVE_SDL_TTF
    EXPECT_GT(tally.Measured, 20);
#endif
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// Every bitmap the screen shows decoded, from the copy drawn for the screen's own dpi (the loader
// keeps the best fit: a plain copy scaled up means the 192-dpi copy is missing).
void LintBitmaps(Node* widget, std::vector<std::string>* bad, int* bitmaps) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (NodeIsA(c, CLASS_UIBM)) {
            ++*bitmaps;
            WChar name[64] = {};
            NodeGet(c, UIGD_NAME, name, sizeof(name));
            int32_t scale[2] = {};
            NodeGet(c, UIBM_SCALE, scale, sizeof(scale));
            if (scale[0] != 0x10000 || scale[1] != 0x10000)
                bad->push_back("no copy for this dpi: " + Narrow(name));
            if (AsBitmap(c)->Dib.Width <= 0)
                bad->push_back("does not decode: " + Narrow(name));
        }
        LintBitmaps(c, bad, bitmaps);
    }
}

TEST_P(SkinLintTest, EveryBitmapDecodesFromItsCopyForTheScreen) {
    std::vector<std::string> bad;
    int bitmaps = 0;
    LintBitmaps(Desktop, &bad, &bitmaps);
    EXPECT_TRUE(bad.empty()) << bitmaps << " bitmaps: " << ::testing::PrintToString(bad);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SkinLintTest,
                         ::testing::Values("desktop", "ppc420", "ppc421", "smartphone",
                                           "ipaq-h3600", "axim-x50v", "axim-x5"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

// The skin's bitmap files are in the forms the BMP reader takes and the skin promises: stored
// bottom-up, uncompressed, with an 8-bit palette or 24-bit pixels.
TEST(SkinLintFiles, EveryBitmapIsBottomUpPaletteOrTrueColour) {
    std::vector<std::string> bad;
    for (const auto& entry : std::filesystem::directory_iterator(NUVO_SKIN_DIR)) {
        if (entry.path().extension() != ".bmp")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        unsigned char header[54] = {};
        file.read(reinterpret_cast<char*>(header), sizeof(header));
        auto word = [&](int at) { return header[at] | header[at + 1] << 8; };
        auto dword = [&](int at) { return uint32_t(word(at)) | uint32_t(word(at + 2)) << 16; };
        const std::string name = entry.path().filename().string();
        if (file.gcount() != 54 || header[0] != 'B' || header[1] != 'M')
            bad.push_back(name + ": not a BMP file");
        else if (int32_t(dword(22)) <= 0)
            bad.push_back(name + ": not bottom-up");
        else if (dword(30) != 0)
            bad.push_back(name + ": compressed");
        else if (word(28) != 8 && word(28) != 24)
            bad.push_back(name + ": " + std::to_string(word(28)) + " bits per pixel");
    }
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}
