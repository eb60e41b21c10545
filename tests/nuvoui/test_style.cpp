// UISY: its defaults, the cached font and brush let go on every change, text measured in its
// font, and the painter's fill and text operations drawing into a 32-bit memory surface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/style.h"
#include "widget_test_classes.h"

using namespace uitest;

namespace {

// Checks a style node's colours, font and brush, first through the node's own functions and then
// through a painter that draws into a small memory surface whose pixels are read back. The style
// makes its font and brush on demand and caches them, so tests change a parameter and then look at
// the cached fields or measure text again. StyleSurface starts filled with 0x102030, which shows
// where nothing was drawn. Style colours have red in the low byte while the surface has it in the
// high one, so 0x0000FF in a style reads back as 0xFF0000.
const PixelFormat kStyleRgb32{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, {0, 0}, nullptr};

// A 64 x 32 surface filled with one colour, and a painter drawing into it.
struct StyleSurface {
    explicit StyleSurface(uint32_t fill = 0x00102030) {
        // A constructor cannot use the ASSERT macros, which return from the function, so this is
        // an EXPECT.
        EXPECT_EQ(DibCreate(&dib, 64, 32, nullptr, &kStyleRgb32), 0);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                memcpy(dib.Bits + y * dib.Pitch + x * 4, &fill, 4);
        painter.Format = &kStyleRgb32;
        painter.Dc = dib.Dc;
    }
    ~StyleSurface() { DibFree(&dib); }
    uint32_t At(int x, int y) const {
        uint32_t v;
        memcpy(&v, dib.Bits + y * dib.Pitch + x * 4, 4);
        // The top byte belongs to no colour mask and may hold anything after drawing, so it is
        // dropped before comparing.
        return v & 0xFFFFFF;
    }
    // Counts exact matches in a rectangle whose right and bottom edges are excluded. Blended edge
    // pixels of text do not count as ink. The rectangle has to lie within the 64 x 32 surface, as
    // nothing here clips it.
    int Count(uint32_t colour, WidgetRect r) const {
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                n += At(x, y) == colour;
        return n;
    }
    PainterDib dib{};
    Painter painter{};
};

}  // namespace

struct StyleTest : ::testing::Test {
    StyleTest() {
        ctx.t.Register(StyleClassTable);
        style = NodeCreate(CLASS_UISY);
    }
    // This body runs before the members are destroyed, so the style is deleted while ctx still
    // exists.
    ~StyleTest() override { NodeDelete(style); }
    void SetFace(const char16_t* face) {
        // The size is in bytes and includes the terminating zero: a six-letter face takes (6 + 1)
        // * 2 = 14.
        NodeSet(style, UISY_FONT, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
    }
    WidgetContext ctx;
    Node* style = nullptr;
};

TEST_F(StyleTest, ANewStyleHasNoBackgroundAndAWhiteBrush) {
    ASSERT_NE(style, nullptr);
    int back = 0;
    ASSERT_EQ(NodeGet(style, UISY_BACKCOLOR, &back, sizeof(back)), 0);
    EXPECT_EQ(uint32_t(back), STYLE_NO_COLOR);
    // The brush of a style without a colour is white.
    StyleSurface s;
    const host::RECT all{0, 0, 8, 8};
    // The surface does not start out white, so a white pixel can only come from the brush.
    host::FillRect(s.dib.Dc, &all, StyleGetBrush(style));
    EXPECT_EQ(s.At(3, 3), 0xFFFFFFu);
}

TEST_F(StyleTest, WithoutTextHeightTheSystemFontIsUsed) {
    EXPECT_EQ(StyleGetFont(style), host::GetStockObject(host::SYSTEM_FONT));
    // The system font is a stock object shared by everyone, so the style must not cache it as a
    // font to be deleted later.
    EXPECT_EQ(AsStyle(style)->Font, nullptr);   // nothing of its own to release
    StyleTextSize size{};
    ASSERT_EQ(StyleMeasureText(style, u"Mm", &size), 0);
    host::HDC dc = host::GetDC(nullptr);
    host::SelectObject(dc, host::GetStockObject(host::SYSTEM_FONT));
    host::SIZE system{};
    // The same text is measured directly with the stock font for comparison. The 0 limits nothing,
    // since no fitting count is asked for.
    ASSERT_TRUE(host::GetTextExtentExPointW(dc, u"Mm", 2, 0, nullptr, nullptr, &system));
    host::ReleaseDC(nullptr, dc);
    EXPECT_EQ(size.Width, system.cx);
    EXPECT_EQ(size.Height, system.cy);
}

TEST_F(StyleTest, TextHeightGivesTheMeasuredCellHeight) {
    // The same style goes through all three heights, so a font left cached from the previous one
    // would give the wrong height.
    for (int height : {10, 20, 33}) {
        ASSERT_EQ(NodeSetInt(style, UISY_TEXTHEIGHT, height), 0);
        StyleTextSize size{};
        ASSERT_EQ(StyleMeasureText(style, u"Hello", &size), 0);
        EXPECT_EQ(size.Height, height);
        EXPECT_GT(size.Width, 0);
        // An empty text has no width but still the cell's height.
        ASSERT_EQ(StyleMeasureText(style, u"", &size), 0);
        EXPECT_EQ(size.Width, 0);
        EXPECT_EQ(size.Height, height);
    }
    // Starting from 1 shows that the failing call clears the width and does not just leave it
    // alone.
    StyleTextSize size{1, 1};
    EXPECT_EQ(StyleMeasureText(style, nullptr, &size), ERR_INVALIDPARAM);
    EXPECT_EQ(size.Width, 0);
}

TEST_F(StyleTest, EveryParameterThatShapesTheFontOrBrushLetsTheCachedOnesGo) {
    struct Case {
        const char* What;
        std::function<void(Node*)> Change;
    };
    const std::vector<Case> cases = {
        {"TextHeight", [](Node* s) { NodeSetInt(s, UISY_TEXTHEIGHT, 14); }},
        {"Font", [](Node* s) { NodeSet(s, UISY_FONT, u"Tahoma", 14); }},
        {"Bold", [](Node* s) { NodeSetInt(s, UISY_BOLD, 1); }},
        {"Italic", [](Node* s) { NodeSetInt(s, UISY_ITALIC, 1); }},
        {"BackColor", [](Node* s) { NodeSetInt(s, UISY_BACKCOLOR, 0x00FF00); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Node* s = NodeCreate(CLASS_UISY);
        // Without a height the style would use the system font and its Font field would be null
        // from the start, so the check after the change would prove nothing.
        NodeSetInt(s, UISY_TEXTHEIGHT, 12);
        ASSERT_NE(StyleGetFont(s), nullptr);
        ASSERT_NE(StyleGetBrush(s), nullptr);
        ASSERT_NE(AsStyle(s)->Font, nullptr);
        c.Change(s);
        EXPECT_EQ(AsStyle(s)->Font, nullptr);
        // Both objects go on each change, even when only one depends on it: a new face drops the
        // brush and a new background drops the font.
        EXPECT_EQ(AsStyle(s)->Brush, nullptr);
        NodeDelete(s);
    }
    // Colour is not part of either.
    StyleGetBrush(style);
    host::HBRUSH brush = AsStyle(style)->Brush;
    NodeSetInt(style, UISY_COLOR, 0x0000FF);
    EXPECT_EQ(AsStyle(style)->Brush, brush);
}

TEST_F(StyleTest, BoldAndItalicAreFlagBitsAndTheFaceDefaults) {
    NodeSetInt(style, UISY_BOLD, 1);
    EXPECT_TRUE(WidgetHas(style, STYLE_BOLD));
    EXPECT_FALSE(WidgetHas(style, STYLE_ITALIC));
    NodeSetInt(style, UISY_ITALIC, 1);
    NodeSetInt(style, UISY_BOLD, 0);
    // Clearing bold must leave the italic bit next to it in the same flags word.
    EXPECT_EQ(WidgetFlags(style) & (STYLE_BOLD | STYLE_ITALIC), STYLE_ITALIC);
    // A face of any length makes a font (cut to what the font record holds).
    SetFace(u"A face name that runs on far beyond the thirty-one units a font record holds");
    // The height makes the style build its own font from the long face; without one the system
    // font would be returned and the face would go unused.
    NodeSetInt(style, UISY_TEXTHEIGHT, 16);
    EXPECT_NE(StyleGetFont(style), nullptr);
}

// The rectangle is relative to the painter's origin: 20 x 10 at (10, 4) covers columns 10 to 29
// and rows 4 to 13. Swapping red and blue turns 0x123456 into 0x563412.
TEST_F(StyleTest, FillPaintsOnlyWithABackgroundColourAtTheOrigin) {
    struct Case {
        bool WithStyle;
        int64_t BackColor;   // -1: none
        uint32_t Expected;   // at a pixel inside the moved rectangle
    };
    const Case cases[] = {
        {false, 0x0000FF, 0x102030},
        {true, -1, 0x102030},
        {true, 0x0000FF, 0xFF0000},   // Rgba red
        {true, 0x123456, 0x563412},
    };
    for (const Case& c : cases) {
        StyleSurface s;
        // The colour is set even in the row without a style, which shows that the painter takes it
        // only from its own Style.
        NodeSetInt(style, UISY_BACKCOLOR, int(c.BackColor));
        s.painter.Style = c.WithStyle ? style : nullptr;
        s.painter.OriginX = 10;
        s.painter.OriginY = 4;
        const WidgetRect r{0, 0, 20, 10};
        PainterFillRect(&s.painter, &r);
        EXPECT_EQ(s.At(10, 4), c.Expected);
        EXPECT_EQ(s.At(29, 13), c.Expected);
        EXPECT_EQ(s.At(30, 13), 0x102030u);   // right edge excluded
        EXPECT_EQ(s.At(9, 4), 0x102030u);
    }
}

TEST_F(StyleTest, TextIsOpaqueOnABackColourAndTransparentWithout) {
    NodeSetInt(style, UISY_TEXTHEIGHT, 16);
    NodeSetInt(style, UISY_COLOR, 0x0000FF);   // red text
    const WidgetRect rect{0, 0, 40, 20};
    {
        StyleSurface s;
        NodeSetInt(style, UISY_BACKCOLOR, 0x00FF00);
        s.painter.Style = style;
        s.painter.OriginX = 4;
        s.painter.OriginY = 2;
        PainterDrawText(&s.painter, &rect, u"WW", {2, 1});
        // The whole clip rectangle takes the background, nothing outside it.
        EXPECT_EQ(s.At(4, 2), 0x00FF00u);
        EXPECT_EQ(s.At(43, 21), 0x00FF00u);
        EXPECT_EQ(s.At(44, 21), 0x102030u);
        EXPECT_EQ(s.At(43, 22), 0x102030u);
        // The text point also counts from the origin, so ink may start at 4 + 2 = 6 across and 2 +
        // 1 = 3 down. Equal totals mean that none lies outside; both are 0 when the fonts draw no
        // ink.
        EXPECT_EQ(s.Count(0xFF0000, {0, 0, 64, 32}), s.Count(0xFF0000, {6, 3, 44, 22}));
    }
    {
        StyleSurface s;
        NodeSetInt(style, UISY_BACKCOLOR, -1);
        s.painter.Style = style;
        PainterDrawText(&s.painter, &rect, u"WW", {0, 0});
        EXPECT_EQ(s.Count(0x00FF00, {0, 0, 64, 32}), 0);
        EXPECT_EQ(s.At(39, 19), 0x102030u);   // beside the text: left as it was
        EXPECT_EQ(s.Count(0xFF0000, {40, 0, 64, 32}), 0);
    }
    // Without a style nothing is drawn.
    StyleSurface s;
    PainterDrawText(&s.painter, &rect, u"WW", {0, 0});
    // All 2048 pixels must keep the starting colour.
    EXPECT_EQ(s.Count(0x102030, {0, 0, 64, 32}), 64 * 32);
}

TEST_F(StyleTest, TextInkTakesTheColourWhereTheFontHasInk) {
    NodeSetInt(style, UISY_TEXTHEIGHT, 20);
    NodeSetInt(style, UISY_COLOR, 0x0000FF);
    StyleSurface s;
    s.painter.Style = style;
    const WidgetRect rect{0, 0, 64, 32};
    PainterDrawText(&s.painter, &rect, u"WW", {0, 0});
    // Without ink, a blank result says nothing about the painter, so the test is skipped, not
    // failed.
    if (s.Count(0xFF0000, rect) == 0)
        GTEST_SKIP() << "the host's fonts draw no ink in this build";
    // A clip rectangle keeps the ink inside it.
    StyleSurface clipped;
    clipped.painter.Style = style;
    const WidgetRect half{0, 0, 8, 32};
    PainterDrawText(&clipped.painter, &half, u"WW", {0, 0});
    EXPECT_GT(clipped.Count(0xFF0000, half), 0);
    EXPECT_EQ(clipped.Count(0xFF0000, {8, 0, 64, 32}), 0);
}

TEST_F(StyleTest, AFontStillSelectedAfterDrawingCanBeReleased) {
    // Drawing puts the context's previous font back, so releasing the cached one frees it.
    NodeSetInt(style, UISY_TEXTHEIGHT, 18);
    StyleSurface s;
    s.painter.Style = style;
    const WidgetRect rect{0, 0, 64, 32};
    PainterDrawText(&s.painter, &rect, u"x", {0, 0});
    host::HFONT font = AsStyle(style)->Font;
    ASSERT_NE(font, nullptr);
    // SelectObject returns what was selected before, which tells which font the drawing left in
    // the context. The next call puts that object back.
    host::HGDIOBJ held = host::SelectObject(s.dib.Dc, host::GetStockObject(host::SYSTEM_FONT));
    EXPECT_NE(held, font);
    host::SelectObject(s.dib.Dc, held);
    // The style gives up the handle first, so that deleting the style later does not release the
    // same font twice.
    AsStyle(style)->Font = nullptr;
    EXPECT_TRUE(host::DeleteObject(font));
}
