// The skin linter: the built-in skin (resource SKIN.VSK) loaded headless into the program's own
// context on every built-in device profile, with the loader's diagnostics hook telling what the
// loader itself passes over in silence. The skin must name only known elements and attributes,
// give values that convert and references that resolve, take every text from a language key that
// has its English text, hold the names that code finds it by, and lay every widget inside its
// window with room for its label's text; its bitmaps decode, each from the copy drawn for the
// screen's dpi, and its bitmap files are in the forms the BMP reader takes, in pairs for 96 and
// 192 dpi. A small skin with one fault in each bitmap shows that each fault is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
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
#include "nuvoui/library/item_editor.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/library/scan_list.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/properties.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "tests/app/app_context_fixture.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/bmp_test_files.h"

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

// The scale the loader kept for each named bitmap (from the copy that fits the screen best), by
// its path of names, read after the document alone is parsed, since loading the pictures
// consumes it.
using BitmapScales = std::map<std::string, int32_t>;

// The named bitmaps below the node, each with its path of names (a bitmap is named in its
// parent, wherever the skin declares it).
void NamedBitmaps(Node* node, const std::string& path, std::vector<std::pair<std::string, Node*>>* out) {
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c)) {
        WChar own[64] = {};
        NodeGet(c, UIGD_NAME, own, sizeof(own));
        const std::string here = path.empty() ? Narrow(own) : path + "." + Narrow(own);
        if (NodeIsA(c, CLASS_UIBM) && own[0])
            out->push_back({here, c});
        NamedBitmaps(c, here, out);
    }
}

BitmapScales ParsedBitmapScales(Node* desktop) {
    BitmapScales scales;
    WChar skin[SKIN_PATH_CHARS] = {};
    NodeGet(desktop, UDSK_SKIN, skin, sizeof(skin));
    Node* stream = skin[0] ? StreamOpenUrl(skin, STREAM_READ | STREAM_SILENT) : nullptr;
    if (!stream)
        stream = StreamOpenProgramFile(desktop, u"skin.vsk");
    if (!stream)
        return scales;
    DesktopClear(desktop);
    SkinParse(desktop, stream);
    // As every load of the program does: the hot keys the desktop keeps over a reload take their
    // commands as texts, so none still points at a window of this parse once it is cleared.
    SkinFinish(desktop);
    std::vector<std::pair<std::string, Node*>> bitmaps;
    NamedBitmaps(desktop, "", &bitmaps);
    for (const auto& [name, bitmap] : bitmaps) {
        int32_t scale[2] = {};
        if (NodeGet(bitmap, UIBM_SCALE, scale, sizeof(scale)) == 0)
            scales[name] = scale[0];
    }
    DesktopClear(desktop);
    StreamRelease(stream);
    return scales;
}

// Every named bitmap of the loaded skin decoded, from the copy drawn for the screen's own dpi
// (the loader keeps the best fit: a plain copy scaled up means the 192-dpi copy is missing, a
// 192-dpi copy scaled down the plain one). A copy that lost its name to a better fit is never
// shown.
std::vector<std::string> LintLoadedBitmaps(Node* desktop, const BitmapScales& scales, int* count) {
    std::vector<std::string> bad;
    std::vector<std::pair<std::string, Node*>> bitmaps;
    NamedBitmaps(desktop, "", &bitmaps);
    for (const auto& [name, bitmap] : bitmaps) {
        ++*count;
        const auto scale = scales.find(name);
        if (scale == scales.end() || scale->second != 0x10000)
            bad.push_back("no copy for this dpi: " + name);
        if (AsBitmap(bitmap)->Dib.Width <= 0)
            bad.push_back("does not decode: " + name);
    }
    std::sort(bad.begin(), bad.end());
    return bad;
}

// The bitmap files of a skin's folder in the forms the BMP reader takes and the skin promises:
// stored bottom-up, uncompressed, with an 8-bit palette or 24-bit pixels, every row inside the
// file; and in pairs, NAME.bmp for 96 dpi and NAME192.bmp at exactly double its size.
std::vector<std::string> LintBitmapFiles(const std::string& folder) {
    struct Size {
        int32_t Width = 0, Height = 0;
    };
    std::map<std::string, Size> sizes;   // by stem, the files that are bitmaps at all
    std::vector<std::string> bad;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".bmp")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
        auto word = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
        auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
        const std::string name = entry.path().filename().string();
        if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || dword(14) < 40) {
            bad.push_back(name + ": not a BMP file");
            continue;
        }
        const int32_t width = int32_t(dword(18)), height = int32_t(dword(22));
        const uint32_t bits = word(28);
        const uint64_t pitch = (uint64_t(uint32_t(width)) * bits + 31) / 32 * 4;
        if (height <= 0)
            bad.push_back(name + ": not bottom-up");
        else if (dword(30) != 0)
            bad.push_back(name + ": compressed");
        else if (bits != 8 && bits != 24)
            bad.push_back(name + ": " + std::to_string(bits) + " bits per pixel");
        else if (width <= 0 || dword(10) + pitch * uint64_t(height) > bytes.size())
            bad.push_back(name + ": rows beyond the end of the file");
        sizes[entry.path().stem().string()] = {width, height};
    }
    for (const auto& [stem, size] : sizes) {
        const bool copy192 = stem.size() > 3 && stem.compare(stem.size() - 3, 3, "192") == 0;
        const std::string partner = copy192 ? stem.substr(0, stem.size() - 3) : stem + "192";
        const auto other = sizes.find(partner);
        if (other == sizes.end())
            bad.push_back(stem + ".bmp: " + (copy192 ? "no plain copy" : "no 192-dpi copy"));
        else if (copy192 && (size.Width != 2 * other->second.Width || size.Height != 2 * other->second.Height))
            bad.push_back(stem + ".bmp: not twice the size of " + partner + ".bmp");
    }
    std::sort(bad.begin(), bad.end());
    return bad;
}

struct SkinLintTest : ProfileContextTest {
    void SetUp() override {
        ProfileContextTest::SetUp();
        if (HasFatalFailure())
            return;
        Desktop = ContextFindNode(Ctx, CLASS_DESK);
        ASSERT_NE(Desktop, nullptr);
        Scales = ParsedBitmapScales(Desktop);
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
    BitmapScales Scales;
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
                           Named{u"open_url", CLASS_BATC}, Named{u"view_playing", CLASS_BATC},
                           Named{u"ContentEdit", CLASS_UIED},
                           Named{u"ScanList", CLASS_UISS},
                           Named{u"view_library", CLASS_BATC},
                           Named{u"view_now", CLASS_BATC},
                           Named{u"add_now", CLASS_BATC},
                           Named{u"replace_now", CLASS_BATC},
                           Named{u"switch_nowtovideo", CLASS_BATC},
                           Named{u"switch_nowtometa", CLASS_BATC}}) {
        Node* node = Top(n.Name);
        ASSERT_NE(node, nullptr) << Narrow(n.Name);
        EXPECT_TRUE(NodeIsA(node, n.Class)) << Narrow(n.Name);
    }
    Node* app = Top(u"main");
    for (const char16_t* mode : {u"meta", u"video", u"fullscreen", u"browser"})
        EXPECT_NE(WidgetFindChild(app, mode, CLASS_UIMD, 0), nullptr) << Narrow(mode);
    // The library's browser: the page browser with its pages, and the lists the batches and
    // the sources list reach by name.
    Node* browser = WidgetFindChild(app, u"browser", CLASS_UIMD, 0);
    Node* pages = browser ? WidgetFindChild(browser, u"hhbrowser", 0, 1) : nullptr;
    ASSERT_NE(pages, nullptr);
    EXPECT_TRUE(NodeIsA(pages, CLASS_UIPB));
    for (const Named& n : {Named{u"browselist", CLASS_UIDS}, Named{u"selectionlist", CLASS_UIDB},
                           Named{u"nowlist", CLASS_UIDB}})
        EXPECT_TRUE(NodeIsA(WidgetFindChild(pages, n.Name, 0, 1), n.Class)) << Narrow(n.Name);
    std::vector<int> types;
    for (Node* c = WidgetFirstChild(pages); c; c = WidgetNext(c))
        if (NodeIsA(c, CLASS_UIPA))
            types.push_back(NodeGetInt(c, UIPA_PAGETYPE, -1));
    for (int type : {0, 1, 2, 5, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20})
        EXPECT_NE(std::count(types.begin(), types.end(), type), 0) << "page " << type;
    for (const char16_t* dialog : {u"mediainfo", u"playlistedit"})
        EXPECT_TRUE(NodeIsA(Top(dialog), CLASS_UIDG)) << Narrow(dialog);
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

TEST_P(SkinLintTest, EveryBitmapDecodesFromItsCopyForTheScreen) {
    int bitmaps = 0;
    const std::vector<std::string> bad = LintLoadedBitmaps(Desktop, Scales, &bitmaps);
    EXPECT_GE(bitmaps, 10);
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

// The built-in skin's bitmap files.
TEST(SkinLintFiles, EveryBitmapIsBottomUpPaletteOrTrueColourInTwoSizes) {
    const std::vector<std::string> bad = LintBitmapFiles(NUVO_SKIN_DIR);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// A small skin with one fault in each bitmap (and one good pair), in a folder of its own.
struct BadBitmapSkin {
    BadBitmapSkin() {
        char name[] = "/tmp/nuvo_lint_bitmaps_XXXXXX";
        if (mkdtemp(name))
            Folder = name;
        using bmptest::BmpSpec;
        auto spec = [](int width, int height, int bits) {
            BmpSpec s;
            s.Width = width;
            s.Height = height;
            s.Bits = bits;
            if (bits <= 8)
                for (uint32_t i = 0; i < (1u << bits); ++i)
                    s.Palette.push_back(i * 0x010101u);
            return s;
        };
        auto put = [&](const std::string& file, std::vector<uint8_t> bytes) {
            std::ofstream(Folder + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
        auto both = [&](const std::string& stem, int bits) {
            put(stem + ".bmp", bmptest::MakeBmp(spec(2, 2, bits)));
            put(stem + "192.bmp", bmptest::MakeBmp(spec(4, 4, bits)));
        };
        both("good", 8);
        both("deep", 32);
        both("four", 4);
        put("plainonly.bmp", bmptest::MakeBmp(spec(2, 2, 24)));
        put("only192.bmp", bmptest::MakeBmp(spec(4, 4, 24)));
        put("half.bmp", bmptest::MakeBmp(spec(2, 2, 24)));
        put("half192.bmp", bmptest::MakeBmp(spec(2, 2, 24)));
        // Rows cut off: the header promises more than the file holds.
        for (const char* stem : {"broken", "broken192"}) {
            std::vector<uint8_t> bytes = bmptest::MakeBmp(spec(stem[6] ? 4 : 2, stem[6] ? 4 : 2, 24));
            bytes.resize(60);
            put(std::string(stem) + ".bmp", bytes);
        }
        // Top-down (a negative height) and run-length compressed.
        for (const char* stem : {"topdown", "topdown192"}) {
            std::vector<uint8_t> bytes = bmptest::MakeBmp(spec(stem[7] ? 4 : 2, stem[7] ? 4 : 2, 24));
            bmptest::Put32(bytes, 22, uint32_t(stem[7] ? -4 : -2));
            put(std::string(stem) + ".bmp", bytes);
        }
        for (const char* stem : {"rle", "rle192"}) {
            std::vector<uint8_t> bytes = bmptest::MakeBmp(spec(stem[3] ? 4 : 2, stem[3] ? 4 : 2, 8));
            bmptest::Put32(bytes, 30, 1);
            put(std::string(stem) + ".bmp", bytes);
        }
        std::string doc = "<skin DPI=\"96\">\n";
        for (const char* stem : {"good", "deep", "four", "half", "broken", "topdown", "rle"})
            doc += std::string("  <bitmap name=\"") + stem + "\" Data=\"" + stem + ".bmp\"/>\n" +
                   "  <bitmap name=\"" + stem + "\" DPI=\"192\" Data=\"" + stem + "192.bmp\"/>\n";
        doc += "  <bitmap name=\"plainonly\" Data=\"plainonly.bmp\"/>\n";
        doc += "  <bitmap name=\"only192\" DPI=\"192\" Data=\"only192.bmp\"/>\n";
        // A bitmap declared inside another element is named there.
        doc += "  <group name=\"box\"><bitmap name=\"inner\" Data=\"plainonly.bmp\"/></group>\n</skin>\n";
        std::ofstream(Folder + "/skin.xml") << doc;
    }
    ~BadBitmapSkin() {
        std::error_code ignored;
        if (!Folder.empty())
            std::filesystem::remove_all(Folder, ignored);
    }
    std::string Folder;
};

TEST(SkinLintFiles, CatchesEachFaultOfABadFolder) {
    BadBitmapSkin skin;
    ASSERT_FALSE(skin.Folder.empty());
    EXPECT_EQ(LintBitmapFiles(skin.Folder),
              (std::vector<std::string>{
                  "broken.bmp: rows beyond the end of the file",
                  "broken192.bmp: rows beyond the end of the file",
                  "deep.bmp: 32 bits per pixel",
                  "deep192.bmp: 32 bits per pixel",
                  "four.bmp: 4 bits per pixel",
                  "four192.bmp: 4 bits per pixel",
                  "half192.bmp: not twice the size of half.bmp",
                  "only192.bmp: no plain copy",
                  "plainonly.bmp: no 192-dpi copy",
                  "rle.bmp: compressed",
                  "rle192.bmp: compressed",
                  "topdown.bmp: not bottom-up",
                  "topdown192.bmp: not bottom-up",
              }));
}

// The same skin loaded on a 96-dpi and a 192-dpi screen: what does not decode, and the bitmap
// whose copy for the screen is missing.
struct SkinLintBadBitmaps : ProfileContextTest {};

TEST_P(SkinLintBadBitmaps, CatchesWhatDoesNotDecodeAndAMissingCopy) {
    BadBitmapSkin skin;
    ASSERT_FALSE(skin.Folder.empty());
    Node* desktop = ContextFindNode(Ctx, CLASS_DESK);
    ASSERT_NE(desktop, nullptr);
    const std::u16string path(skin.Folder.begin(), skin.Folder.end());
    const std::u16string document = path + u"/skin.xml";
    ASSERT_EQ(NodeSet(desktop, UDSK_SKIN, document.c_str(), (document.size() + 1) * sizeof(WChar)), 0);
    const BitmapScales scales = ParsedBitmapScales(desktop);
    ASSERT_EQ(DesktopLoadSkin(desktop), 1);
    int bitmaps = 0;
    const bool dpi192 = std::string(GetParam()) == "axim-x50v";
    std::vector<std::string> expected = {"does not decode: broken", "does not decode: rle",
                                         "does not decode: topdown"};
    if (dpi192) {
        expected.push_back("no copy for this dpi: box.inner");
        expected.push_back("no copy for this dpi: plainonly");
    } else {
        expected.push_back("no copy for this dpi: only192");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LintLoadedBitmaps(desktop, scales, &bitmaps), expected);
    EXPECT_EQ(bitmaps, 10);
}

INSTANTIATE_TEST_SUITE_P(Screens, SkinLintBadBitmaps, ::testing::Values("desktop", "axim-x50v"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
