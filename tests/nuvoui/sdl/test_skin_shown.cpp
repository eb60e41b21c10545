// A skin on the SDL back end over Xvfb, on a 96-dpi and a 192-dpi screen: the first mode's
// widgets show at their places scaled by the screen's dpi, a pointer click reaches a widget
// made by a template instance, Tab and Shift+Tab move the focus (the focused widget paints
// differently), and setting Mode shows the other mode's widgets.

#include "host/window/gdi.h"
#include "nuvoui/painter.h"
#include "nuvoui/skin_desktop.h"
#include "nuvoui/template.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

#include <X11/keysym.h>

using namespace nativetest;

namespace {

constexpr FourCC kSkinShownSwatch = FCC("TSWS");
constexpr int kSkinShownFill = 0x100;

// The screen keeps 5, 6 and 5 bits of red, green and blue: the focus flips only those, so that
// a colour that shows exactly keeps doing so.
constexpr host::COLORREF kSkinShownFocusMask = host::RGB(0xF8, 0xFC, 0xF8);

// A widget that fills its rectangle with its Fill colour, or with that colour's bits flipped
// while it has the focus; it takes pen presses and records them.
struct SkinShownSwatchNode {
    WidgetNode Widget;
    int Fill;
};

host::COLORREF SkinShownColour(Node* node) {
    const auto fill = host::COLORREF(reinterpret_cast<SkinShownSwatchNode*>(node)->Fill) & 0xFFFFFF;
    return WidgetHas(node, WFLAG_FOCUS) ? fill ^ kSkinShownFocusMask : fill;
}

void SkinShownPaint(Node* node, Painter* painter, const WidgetRect*) {
    const WidgetNode* w = AsWidget(node);
    const host::RECT r{w->Left + painter->OriginX, w->Top + painter->OriginY,
                       w->Right + painter->OriginX, w->Bottom + painter->OriginY};
    host::HBRUSH brush = host::CreateSolidBrush(SkinShownColour(node));
    host::FillRect(painter->Dc, &r, brush);
    host::DeleteObject(brush);
}

int SkinShownEvent(Node* node, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_FOCUS)
        WidgetInvalidateRect(node, nullptr);
    if ((event == WEVENT_PENDOWN || event == WEVENT_PENUP) && arg) {
        const auto* pen = reinterpret_cast<const PenEvent*>(arg);
        EventLog().push_back({NameOf(node), event, pen->X, pen->Y, 0, 0});
        return 0;
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(node, kSkinShownSwatch))
        ->Event(node, event, arg, extra);
}

const NodeMeta kSkinShownClasses[] = {
    NM_CLASS(kSkinShownSwatch),
    NM_SIZE(sizeof(SkinShownSwatchNode)),
    NM_STRING(CLASS_STRING_NAME, u"swatch"),
    NM_PARAM(kSkinShownFill, TYPE_COLOR),
    NM_NAME(kSkinShownFill, u"Fill"),
    NM_STORE(kSkinShownFill, TYPE_COLOR, SkinShownSwatchNode, Fill),
    NM_SLOT(WidgetVtable, Paint, SkinShownPaint),
    NM_SLOT(WidgetVtable, Event, SkinShownEvent),
    NM_END(CLASS_UIGD),
};

// The fixture's swatches: places in skin units (96 dpi) and colours.
struct SkinShownBox {
    const char* Name;
    WidgetRect Rect;
    host::COLORREF Fill;
};
constexpr SkinShownBox kSkinShownA1{"a1", {10, 10, 110, 60}, host::RGB(0xC0, 0x20, 0x20)};
constexpr SkinShownBox kSkinShownA2{"a2", {120, 10, 220, 60}, host::RGB(0x20, 0x60, 0xC0)};
constexpr SkinShownBox kSkinShownPad{"pad", {10, 80, 110, 130}, host::RGB(0x20, 0xA0, 0x40)};
constexpr SkinShownBox kSkinShownB1{"b1", {120, 150, 220, 200}, host::RGB(0xC0, 0xC0, 0x20)};

struct SkinShownTest : ShownFixture {
    void SetUp() override {
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        StartSkinTexts(&texts);
        ctx->Register(TemplateClassTable);
        ctx->Register(kSkinShownClasses);
        Scale = std::string(GetParam()) == "axim-x50v" ? 2 : 1;

        ASSERT_NO_FATAL_FAILURE(LoadSkinWindow(std::string(NUVO_SKIN_FIXTURES) + "/shown/skin.xml",
                                               u"shown", &window));
        client = WidgetGetRect(window);
    }
    void TearDown() override {
        if (Started) {
            EndSkin(&texts);
        }
        ShownFixture::TearDown();
    }
    // The box's place on the screen window: its skin rectangle scaled, in the client area.
    WidgetRect Place(const SkinShownBox& box) const {
        return {client.Left + box.Rect.Left * Scale, client.Top + box.Rect.Top * Scale,
                client.Left + box.Rect.Right * Scale, client.Top + box.Rect.Bottom * Scale};
    }
    static bool Is(const uint8_t rgb[3], host::COLORREF c) {
        return xvfb_test::Near(rgb, xvfb_test::RgbOfColorref(c), 0);
    }
    // Pumps until every corner of the box's place (just inside it) shows the colour; else
    // the pixel that did not.
    ::testing::AssertionResult Shows(const SkinShownBox& box, host::COLORREF colour) {
        const WidgetRect p = Place(box);
        const int xs[] = {p.Left + 1, p.Right - 2}, ys[] = {p.Top + 1, p.Bottom - 2};
        uint8_t rgb[3] = {};
        int atX = 0, atY = 0;
        const bool shown = PumpUntil([&] {
            for (int x : xs)
                for (int y : ys) {
                    atX = x, atY = y;
                    if (!Pixel(x, y, rgb) || !Is(rgb, colour))
                        return false;
                }
            return true;
        });
        if (shown)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << box.Name << " at " << atX << "," << atY << " shows "
                                             << Text(rgb);
    }
    // Pumps until the colour does not show at the middle of the box's place.
    ::testing::AssertionResult Lacks(const SkinShownBox& box, host::COLORREF colour) {
        const WidgetRect p = Place(box);
        uint8_t rgb[3] = {};
        if (PumpUntil([&] {
                return Pixel((p.Left + p.Right) / 2, (p.Top + p.Bottom) / 2, rgb) &&
                       !Is(rgb, colour);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << box.Name << " still shows " << Text(rgb);
    }
    static std::string Text(const uint8_t rgb[3]) { return xvfb_test::RgbText(rgb); }
    std::string Focused() {
        Node* f = WindowDeepestFocus(window);
        return f ? NameOf(f) : std::string("(none)");
    }
    static host::COLORREF Focus(host::COLORREF c) { return c ^ kSkinShownFocusMask; }

    TextTable texts{};
    Node* window = nullptr;
    WidgetRect client{};
    int Scale = 1;
};

TEST_P(SkinShownTest, TheFirstModesWidgetsShowAtTheirScaledPlacesAndModeSwitchesToTheOther) {
    EXPECT_EQ(NameOf(AsWindow(window)->CurrentMode), "first");
    // a1 holds the focus (the mode's first tab stop): its flipped colour shows.
    EXPECT_EQ(Focused(), "a1");
    EXPECT_TRUE(Shows(kSkinShownA1, Focus(kSkinShownA1.Fill)));
    for (const SkinShownBox& box : {kSkinShownA2, kSkinShownPad}) {
        SCOPED_TRACE(box.Name);
        EXPECT_TRUE(Shows(box, box.Fill));
        // Just outside the scaled place, right and below, the box's colour does not show.
        const WidgetRect p = Place(box);
        uint8_t rgb[3] = {};
        ASSERT_TRUE(Pixel(p.Right + 1, p.Bottom - 2, rgb));
        EXPECT_FALSE(Is(rgb, box.Fill));
        ASSERT_TRUE(Pixel(p.Right - 2, p.Bottom + 1, rgb));
        EXPECT_FALSE(Is(rgb, box.Fill));
    }
    EXPECT_TRUE(Lacks(kSkinShownB1, kSkinShownB1.Fill));

    Node* second = WidgetFindChild(window, u"second", 0, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(NodeSet(window, UIWB_MODE, &second, sizeof(second)), 0);
    EXPECT_EQ(Focused(), "b1");
    EXPECT_TRUE(Shows(kSkinShownB1, Focus(kSkinShownB1.Fill)));
    for (const SkinShownBox& box : {kSkinShownA1, kSkinShownA2, kSkinShownPad}) {
        SCOPED_TRACE(box.Name);
        EXPECT_TRUE(Lacks(box, box.Fill));
        EXPECT_TRUE(Lacks(box, Focus(box.Fill)));
    }
}

TEST_P(SkinShownTest, AClickReachesTheWidgetTheInstanceMade) {
    Node* pad = WidgetFindChild(window, u"pad", 0, 1);
    ASSERT_NE(pad, nullptr);
    Node* generator = nullptr;
    NodeGet(pad, UIGD_GENERATOR, &generator, sizeof(generator));
    ASSERT_NE(generator, nullptr);
    EXPECT_TRUE(NodeIsA(generator, CLASS_UITE));
    ASSERT_TRUE(Shows(kSkinShownPad, kSkinShownPad.Fill));   // the instance's colour argument

    Server->SetFocus(Screen);
    PumpAWhile();
    EventLog().clear();
    const WidgetRect p = Place(kSkinShownPad);
    Server->MovePointer(Left + p.Left + 7 * Scale, Top + p.Top + 9 * Scale);
    Server->Click(1);
    ASSERT_TRUE(PumpUntil([] { return !Events(WEVENT_PENUP).empty(); }));
    const auto presses = Events(WEVENT_PENDOWN);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].Who, "pad");
    EXPECT_EQ(presses[0].X, 7 * Scale);
    EXPECT_EQ(presses[0].Y, 9 * Scale);
}

TEST_P(SkinShownTest, TabAndShiftTabMoveTheFocusAndItsPixels) {
    Server->SetFocus(Screen);
    PumpAWhile();
    ASSERT_TRUE(Shows(kSkinShownA1, Focus(kSkinShownA1.Fill)));
    ASSERT_TRUE(Shows(kSkinShownA2, kSkinShownA2.Fill));

    ASSERT_TRUE(Server->Tap(XK_Tab));
    EXPECT_TRUE(Shows(kSkinShownA2, Focus(kSkinShownA2.Fill)));
    EXPECT_TRUE(Shows(kSkinShownA1, kSkinShownA1.Fill));
    EXPECT_EQ(Focused(), "a2");

    ASSERT_TRUE(Server->Tap(XK_Tab));
    EXPECT_TRUE(Shows(kSkinShownPad, Focus(kSkinShownPad.Fill)));
    EXPECT_TRUE(Shows(kSkinShownA2, kSkinShownA2.Fill));
    EXPECT_EQ(Focused(), "pad");

    ASSERT_TRUE(Server->Key(XK_Shift_L, true));
    ASSERT_TRUE(Server->Tap(XK_Tab));
    ASSERT_TRUE(Server->Key(XK_Shift_L, false));
    EXPECT_TRUE(Shows(kSkinShownA2, Focus(kSkinShownA2.Fill)));
    EXPECT_TRUE(Shows(kSkinShownPad, kSkinShownPad.Fill));
    EXPECT_EQ(Focused(), "a2");
}

SHOWN_INSTANTIATE_SCREENS(SkinShownTest);

}  // namespace
