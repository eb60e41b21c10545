// The drawing widgets: label measurement and placement, word flow into rows, the poly's
// minimum size, each widget's cover flags and style, and whole paints through the real
// painter (a label over a fill, a masked bitmap over a fill) on 16- and 32-bit surfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp_test_files.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/desktop.h"
#include "nuvoui/draw.h"
#include "nuvoui/image.h"
#include "nuvoui/style.h"
#include "nuvoui/skin_loader.h"
#include "pixel_test_surface.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "window_test_classes.h"

namespace {

// One captured draw call. The text is copied into a string, so an entry stays readable after the
// label changes its text or is deleted.
struct DrawnText {
    std::u16string Text;
    WidgetPoint At;
    WidgetRect Clip;
    Node* Style;
};
// One log serves every test in the program, because the static outlives each fixture. The DrawTest
// constructor empties it, and a test that paints several times clears it before each paint so that
// indices start at 0 again.
std::vector<DrawnText>& DrawnTexts() {
    static std::vector<DrawnText> log;
    return log;
}
// Takes the place of the painter's text routine. It is a plain function with no context argument,
// which is why it writes to a shared log. It draws nothing and notes the style the painter holds
// at the moment of the call, so a temporary style change during a paint becomes visible.
void RecordText(Painter* painter, const WidgetRect* rect, const WChar* text, WidgetPoint at) {
    DrawnTexts().push_back({text, at, *rect, painter->Style});
}

// Reads a label's text back through a fixed buffer of 64 units, so texts compared this way have to
// be shorter than that. The longest here, the 32-character path, fits.
std::u16string DwText(Node* label) {
    WChar buffer[64] = {};
    LabelGetText(label, buffer, 64);
    return buffer;
}

}  // namespace

// Supplies a 200 x 100 window and one style with a 16-pixel text height, which the row and label
// heights expected below rest on. The context is the first member, so it is built before any node
// and destroyed after the destructor has deleted them.
struct DrawTest : ::testing::Test {
    DrawTest() {
        // Registration comes first because the window, the style and every widget of the tests are
        // created from these class tables.
        for (const NodeMeta* table : {StyleClassTable, DrawBaseClassTable, FillClassTable, CircleClassTable,
                                      PolyClassTable, LabelClassTable, TextClassTable})
            ctx.t.Register(table);
        window = WidgetCreate(nullptr, nullptr, uitest::kTestWindow, nullptr);
        const WidgetRect r{0, 0, 200, 100};
        WidgetSetRect(window, &r);
        style = NodeCreate(CLASS_UISY);
        NodeSetInt(style, UISY_TEXTHEIGHT, 16);
        DrawnTexts().clear();
    }
    ~DrawTest() override {
        // The window goes before the style, as the widgets under it may still point to that style.
        NodeDelete(window);
        NodeDelete(style);
    }
    Node* Make(FourCC cls, Node* parent = nullptr) {
        // Without a parent the widget lands in the test window and needs no deletion of its own. A
        // failed creation is only reported, and the null still goes back to the caller.
        Node* n = WidgetCreate(parent ? parent : window, nullptr, cls, nullptr);
        EXPECT_NE(n, nullptr);
        return n;
    }
    // The property's value is the pointer itself, so the address of the pointer and its size are
    // passed. A null style takes the same way and detaches the current one.
    void SetStyle(Node* n, Node* s) { NodeSet(n, UIDR_STYLE, &s, sizeof(s)); }
    void SetText(Node* n, int id, const char16_t* text) {
        // The size is in bytes and includes the terminator: "Hi" gives (2 + 1) * 2 = 6.
        NodeSet(n, id, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(WChar));
    }
    // Expected widths come from the same measuring call on the same style, never from fixed pixel
    // numbers, so the tests hold whatever font the system picks.
    static StyleTextSize Measure(Node* s, const char16_t* text) {
        StyleTextSize size{};
        EXPECT_EQ(StyleMeasureText(s, text, &size), 0);
        return size;
    }
    static void SetShort(Node* n, int id, int16_t v) { EXPECT_EQ(NodeSet(n, id, &v, sizeof(v)), 0); }
    // An unchecked cast, valid only for nodes created as CLASS_UILA, which includes the word
    // labels a text widget makes.
    static LabelNode* L(Node* n) { return reinterpret_cast<LabelNode*>(n); }
    uitest::WidgetContext ctx;
    Node* window = nullptr;
    Node* style = nullptr;
};

TEST_F(DrawTest, ALabelMeasuresItsTextWithBordersAndABlankWhenEmpty) {
    Node* label = Make(CLASS_UILA);
    EXPECT_EQ(L(label)->TextWidth, 0);   // no style: nothing measured
    SetStyle(label, style);
    SetShort(label, UILA_HBORDER, 3);
    SetShort(label, UILA_VBORDER, 2);
    LabelMeasure(label, 1);
    // An empty label is as wide as a single blank plus its border on both sides, so a horizontal
    // border of 3 adds 6 and a vertical border of 2 adds 4.
    const StyleTextSize blank = Measure(style, u" ");
    EXPECT_GT(blank.Width, 0);
    EXPECT_EQ(L(label)->TextWidth, blank.Width + 6);
    EXPECT_EQ(L(label)->TextHeight, 16 + 4);   // one line even without text
    ASSERT_EQ(LabelSetText(label, u"Hello"), 0);
    // No LabelMeasure call stands between the new text and this check: setting the text has to
    // refresh the extents by itself.
    EXPECT_EQ(L(label)->TextWidth, Measure(style, u"Hello").Width + 6);
    EXPECT_EQ(DwText(label), u"Hello");
    // The last two members are the space on offer, the first two receive the answer. The label
    // asks for its measured extent, not for the 200 x 100 available.
    WidgetSize size{0, 0, 200, 100};
    WidgetGetMinSize(label, &size);
    EXPECT_EQ(size.Width, L(label)->TextWidth);
    EXPECT_EQ(size.Height, 20);
    // Through the parameter, and back to empty.
    SetText(label, UILA_TEXT, u"Hi");
    WChar got[8] = {};
    // The buffer size is given in bytes here, unlike LabelGetText, which takes a count of units.
    ASSERT_EQ(NodeGet(label, UILA_TEXT, got, sizeof(got)), 0);
    EXPECT_EQ(std::u16string(got), u"Hi");
    ASSERT_EQ(LabelSetText(label, u""), 0);
    EXPECT_EQ(L(label)->TextWidth, blank.Width + 6);
    // A style without TextHeight measures in the system font.
    Node* plain = NodeCreate(CLASS_UISY);
    SetStyle(label, plain);
    LabelSetText(label, u"Mm");
    // The vertical border of 2 set earlier still applies, hence the 4. The next check makes sure
    // the height really came from the font and not from a leftover 16.
    EXPECT_EQ(L(label)->TextHeight, Measure(plain, u"Mm").Height + 4);
    EXPECT_NE(Measure(plain, u"Mm").Height, 16);
    // Detached before the style is deleted, since the label lives on until the fixture deletes the
    // window.
    SetStyle(label, nullptr);
    NodeDelete(plain);
}

// Three states are told apart: a style without a background makes the label transparent, one with
// a background makes it opaque, and no style at all sets neither flag. The label is measured again
// after each change, before its flags are read.
TEST_F(DrawTest, ALabelsCoverFollowsItsStylesBackground) {
    Node* label = Make(CLASS_UILA);
    SetStyle(label, style);
    LabelMeasure(label, 1);
    EXPECT_TRUE(WidgetHas(label, WFLAG_TRANSPARENT));
    EXPECT_FALSE(WidgetHas(label, WFLAG_OPAQUE));
    NodeSetInt(style, UISY_BACKCOLOR, 0x00FF00);
    LabelMeasure(label, 1);
    EXPECT_TRUE(WidgetHas(label, WFLAG_OPAQUE));
    EXPECT_FALSE(WidgetHas(label, WFLAG_TRANSPARENT));
    SetStyle(label, nullptr);
    LabelMeasure(label, 1);
    EXPECT_FALSE(WidgetHas(label, WFLAG_OPAQUE | WFLAG_TRANSPARENT));
    // The shapes: a fill paints all of itself, a circle and a poly only part.
    EXPECT_TRUE(WidgetHas(Make(CLASS_UIFI), WFLAG_OPAQUE));
    EXPECT_TRUE(WidgetHas(Make(CLASS_UICR), WFLAG_TRANSPARENT));
    EXPECT_TRUE(WidgetHas(Make(CLASS_UIPY), WFLAG_TRANSPARENT));
}

TEST_F(DrawTest, ALabelPlacesItsTextByItsAlignments) {
    Node* label = Make(CLASS_UILA);
    SetStyle(label, style);
    SetShort(label, UILA_HBORDER, 2);
    SetShort(label, UILA_VBORDER, 1);
    LabelSetText(label, u"abc");
    const WidgetRect r{10, 20, 110, 60};
    WidgetSetRect(label, &r);
    // Both extents already contain the borders: with a text height of 16 and a vertical border of
    // 1, th is 18.
    const int tw = L(label)->TextWidth, th = L(label)->TextHeight;
    struct Case {
        int H, V;
        int X, Y;
    };
    // For the rectangle (10, 20)-(110, 60), near is the edge plus the border: 10 + 2 = 12 and 20 +
    // 1 = 21. Centred takes half of left plus right minus the extent, then adds the border:
    // vertically (20 + 60 - 18) / 2 + 1 = 32. Far is 60 - 18 + 1 = 43. The last case mixes two
    // alignments to show that the axes are independent.
    const Case cases[] = {
        {DRAW_ALIGN_NEAR, DRAW_ALIGN_NEAR, 12, 21},
        {DRAW_ALIGN_CENTER, DRAW_ALIGN_CENTER, (120 - tw) / 2 + 2, (80 - th) / 2 + 1},
        {DRAW_ALIGN_FAR, DRAW_ALIGN_FAR, 110 - tw + 2, 60 - th + 1},
        {DRAW_ALIGN_FAR, DRAW_ALIGN_NEAR, 110 - tw + 2, 21},
    };
    // A second style for the painter, different from the label's, so that both the switch during
    // the draw and the restoring afterwards can be seen.
    Node* other = NodeCreate(CLASS_UISY);
    for (const Case& c : cases) {
        // The alignment properties are one byte wide, so the int constants are narrowed before
        // their address is passed with size 1.
        const uint8_t h = uint8_t(c.H), v = uint8_t(c.V);
        ASSERT_EQ(NodeSet(label, UILA_HALIGN, &h, 1), 0);
        ASSERT_EQ(NodeSet(label, UILA_VALIGN, &v, 1), 0);
        Painter painter{};
        painter.DrawText = RecordText;
        painter.Style = other;
        DrawnTexts().clear();
        // The clip ends at 60, well short of the label's right edge at 110. A text that fits must
        // get this clip unchanged, neither widened to the label nor cut at its borders.
        const WidgetRect clip{10, 20, 60, 60};
        WidgetPaint(label, &painter, &clip);
        ASSERT_EQ(DrawnTexts().size(), 1u);
        EXPECT_EQ(DrawnTexts()[0].Text, u"abc");
        EXPECT_EQ(DrawnTexts()[0].At.X, c.X) << c.H << c.V;
        EXPECT_EQ(DrawnTexts()[0].At.Y, c.Y) << c.H << c.V;
        EXPECT_EQ(DrawnTexts()[0].Clip, clip);
        EXPECT_EQ(DrawnTexts()[0].Style, style);   // its own while it draws
        EXPECT_EQ(painter.Style, other);           // the painter's afterwards
    }
    NodeDelete(other);
}

// A text wider than its rectangle (a long path, a page's name on a narrow screen): whatever
// its alignment it starts inside the near border and is cut inside the far one, its style's
// background painted over the whole rectangle first.
TEST_F(DrawTest, ALabelTooNarrowForItsTextShowsItsStartInsideItsBorders) {
    Node* label = Make(CLASS_UILA);
    SetStyle(label, style);
    SetShort(label, UILA_HBORDER, 2);
    LabelSetText(label, u"a text far wider than its label");
    // The label is 30 wide with a border of 2, so the text may show from 10 + 2 = 12 to 40 - 2 =
    // 38. Far alignment by the usual formula would start it left of the label: an extent of 200
    // would give 40 - 200 + 2 = -158.
    const WidgetRect r{10, 20, 40, 40};
    WidgetSetRect(label, &r);
    ASSERT_GT(L(label)->TextWidth, 30);
    for (int align : {DRAW_ALIGN_NEAR, DRAW_ALIGN_CENTER, DRAW_ALIGN_FAR}) {
        SCOPED_TRACE(align);
        const uint8_t h = uint8_t(align);
        ASSERT_EQ(NodeSet(label, UILA_HALIGN, &h, 1), 0);
        Painter painter{};
        painter.DrawText = RecordText;
        DrawnTexts().clear();
        const WidgetRect clip{0, 0, 100, 100};
        WidgetPaint(label, &painter, &clip);
        // Two calls are expected: an empty text with the full clip, which only lays down the
        // background, and then the text itself. The second clip is narrowed horizontally alone;
        // its top and bottom stay those of the paint.
        ASSERT_EQ(DrawnTexts().size(), 2u);
        EXPECT_EQ(DrawnTexts()[0].Text, u"");
        EXPECT_EQ(DrawnTexts()[0].Clip, clip);
        EXPECT_EQ(DrawnTexts()[1].Text, u"a text far wider than its label");
        EXPECT_EQ(DrawnTexts()[1].At.X, 12);
        EXPECT_EQ(DrawnTexts()[1].Clip, (WidgetRect{12, 0, 38, 100}));
    }
}

// A path label too narrow for its path shows the path's end after an ellipsis: as many of its
// last folders as fit with the file's name, or the end of a name too long alone; whatever
// fits, and a plain label's text, shows whole or from its start as before.
TEST_F(DrawTest, APathLabelTooNarrowShowsTheFileName) {
    const std::u16string path = u"/home/user/music/folder/song.mp3";
    const int border = 2;
    // The label width at which a text just fits: its measured width plus the border on both sides.
    const auto room = [&](const char16_t* text) { return Measure(style, text).Width + 2 * border; };
    struct Case {
        const char* Name;
        int Width;           // the label's
        bool Path;
        std::u16string Shown;
        int Left;            // of the clip the text is drawn in, from the label's left
    };
    // Each width is derived from the text expected to show. The one spare pixel in "last folders"
    // is too little for another folder, so the result must not change. The plain label has that
    // same width but shows the full path, cut by a clip that starts at its border.
    const Case cases[] = {
        {"whole", room(path.c_str()), true, path, 0},
        {"last folders", room(u"\u2026/folder/song.mp3") + 1, true, u"\u2026/folder/song.mp3", 0},
        {"name alone", room(u"\u2026/song.mp3"), true, u"\u2026/song.mp3", 0},
        {"end of the name", room(u"\u2026ng.mp3"), true, u"\u2026ng.mp3", 0},
        {"a plain label", room(u"\u2026/folder/song.mp3") + 1, false, path, border},
    };
    // A fresh label per case keeps the ellipsis setting and rectangle of one case out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Node* label = Make(CLASS_UILA);
        SetStyle(label, style);
        SetShort(label, UILA_HBORDER, border);
        NodeSetInt(label, UILA_PATHELLIPSIS, c.Path);
        LabelSetText(label, path.c_str());
        const WidgetRect r{10, 20, 10 + c.Width, 40};
        WidgetSetRect(label, &r);
        Painter painter{};
        painter.DrawText = RecordText;
        DrawnTexts().clear();
        const WidgetRect clip{0, 0, 200, 100};
        WidgetPaint(label, &painter, &clip);
        ASSERT_FALSE(DrawnTexts().empty());
        // The last entry is the text; an overlong plain label logs its background call before it.
        EXPECT_EQ(DrawnTexts().back().Text, c.Shown);
        EXPECT_EQ(DrawnTexts().back().At.X, 10 + border);
        // A shortened path fits its label and keeps the paint's own clip, which starts at 0. Only
        // the cut plain label has its clip moved to 10 + 2 = 12.
        EXPECT_EQ(DrawnTexts().back().Clip.Left, c.Left ? 10 + c.Left : 0);
        // The path itself is kept whole.
        EXPECT_EQ(DwText(label), path);
        NodeDelete(label);
    }
}

// Blanks stay at the end of the word before them, however many there are. A hyphen opens a new
// piece unless it is the first character of the text: in "a--b" the first hyphen ends "a", and the
// second ends the piece that holds only the first.
TEST_F(DrawTest, TextSplitsAtBlanksAndHyphensThatDoNotStartAWord) {
    struct Case {
        const char16_t* Text;
        std::vector<std::u16string> Words;
    };
    const Case cases[] = {
        {u"well-known words", {u"well", u"-known ", u"words"}},
        {u"-lead  two", {u"-lead  ", u"two"}},
        {u"a--b", {u"a", u"-", u"-b"}},
        {u"one", {u"one"}},
    };
    for (const Case& c : cases) {
        Node* text = Make(CLASS_UITX);
        SetStyle(text, style);
        // The text has to be running before it is set, as a stopped widget builds no words.
        WidgetStart(text);
        SetText(text, UITX_TEXT, c.Text);
        const TextNode* t = reinterpret_cast<TextNode*>(text);
        // Stops the case on a wrong count, since the loop below indexes the array by the expected
        // number. The message shows the first three characters of the text.
        ASSERT_EQ(ArrayCount<Node*>(&t->Words), c.Words.size()) << std::string(c.Text, c.Text + 3);
        std::vector<std::u16string> got;
        for (size_t i = 0; i < c.Words.size(); ++i) {
            Node* word = ArrayBegin<Node*>(&t->Words)[i];
            got.push_back(DwText(word));
            // Custom alignment leaves the placing of the words to the text widget's own flow, and
            // each word shares the text's style node.
            EXPECT_EQ(WidgetAlign(word), ALIGN_CUSTOM);
            EXPECT_EQ(reinterpret_cast<DrawNode*>(word)->Style, style);
        }
        EXPECT_EQ(got, c.Words);
        // The child list runs against document order: the last word is the first child.
        EXPECT_EQ(WidgetFirstChild(text), ArrayBegin<Node*>(&t->Words)[c.Words.size() - 1]);
        NodeDelete(text);
    }
}

TEST_F(DrawTest, WordsFlowIntoRowsAlignedOneByOne) {
    Node* text = Make(CLASS_UITX);
    SetStyle(text, style);
    WidgetStart(text);
    SetText(text, UITX_TEXT, u"aa bb cccccccccccccccccccc dd");
    const TextNode* t = reinterpret_cast<TextNode*>(text);
    ASSERT_EQ(ArrayCount<Node*>(&t->Words), 4u);
    std::vector<int> widths;
    for (size_t i = 0; i < 4; ++i)
        widths.push_back(L(ArrayBegin<Node*>(&t->Words)[i])->TextWidth);
    // With one pixel to spare, row 1 holds "aa " and "bb ", the long word fills row 2 and "dd"
    // starts row 3, which gives 3 * 16 = 48 in height.
    const int width = widths[0] + widths[1] + 1;   // the first two fit, the long one does not
    ASSERT_GT(widths[2], width);
    for (int align : {DRAW_ALIGN_NEAR, DRAW_ALIGN_CENTER, DRAW_ALIGN_FAR}) {
        SCOPED_TRACE(align);
        NodeSetInt(text, UITX_HALIGN, align);
        // A new array for each alignment, filled with one entry per word in document order; it
        // belongs to the caller, who frees it at the end of the pass.
        Array entries{};
        const int height = TextFlowChildren(text, &entries, width);
        ASSERT_EQ(ArrayCount<TextFlowEntry>(&entries), 4u);
        const TextFlowEntry* e = ArrayBegin<TextFlowEntry>(&entries);
        EXPECT_EQ(height, 3 * 16);
        // Each row is shifted by its own free width. With one pixel free, far moves the row by 1
        // and centred by 1 / 2 = 0 in integer division.
        const int shift1 = align == DRAW_ALIGN_FAR ? 1 : 0;   // one pixel free in row 1
        const int free3 = width - widths[3];
        const int shift3 = align == DRAW_ALIGN_FAR ? free3 : align == DRAW_ALIGN_CENTER ? free3 / 2 : 0;
        EXPECT_EQ(e[0].X, shift1);
        EXPECT_EQ(e[1].X, widths[0] + shift1);
        EXPECT_EQ(e[0].Y, 0);
        EXPECT_EQ(e[1].Y, 0);
        // The long word takes a row of its own and overflows it (a negative free width).
        EXPECT_EQ(e[2].Y, 16);
        // The shift is not held at zero. In a width of 50, a word 200 wide would start at -75 when
        // centred and at -150 when aligned far.
        EXPECT_EQ(e[2].X, align == DRAW_ALIGN_FAR ? width - widths[2]
                          : align == DRAW_ALIGN_CENTER ? (width - widths[2]) / 2 : 0);
        EXPECT_EQ(e[3].Y, 32);
        EXPECT_EQ(e[3].X, shift3);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(e[i].Height, 16);
        ArrayFree(&entries);
    }
    // The minimum height for a width, and the layout placing the labels.
    WidgetSize size{0, 0, width, 0};
    WidgetGetMinSize(text, &size);
    EXPECT_EQ(size.Height, 48);
    // The loop left the text aligned far, which would shift the last word. Near puts it at X = 0
    // in the third row, from 32 to 48.
    NodeSetInt(text, UITX_HALIGN, DRAW_ALIGN_NEAR);
    const WidgetRect r{0, 0, width, 48};
    WidgetSetRect(text, &r);
    WidgetLayout(text);
    EXPECT_EQ(WidgetGetRect(ArrayBegin<Node*>(&t->Words)[3]), (WidgetRect{0, 32, widths[3], 48}));
}

// A text held by its left and right edges inside its parent (a settings row's label beside its
// check box): the parent's minimum height takes the rows the text flows into at the width
// those edges leave it, not at the parent's whole width.
TEST_F(DrawTest, ATextBetweenItsEdgesFlowsAtTheWidthTheyLeaveIt) {
    Node* row = Make(CLASS_UIFI);
    Node* text = Make(CLASS_UITX, row);
    SetStyle(text, style);
    // The left edge counts from the parent's left, and the right edge from the parent's right,
    // where a negative value lies inside. Together they take 22 + 2 = 24 units.
    NodeSetInt(text, UIGD_LEFT, 22);
    NodeSetInt(text, UIGD_RIGHTE, -2);
    WidgetStart(text);
    SetText(text, UITX_TEXT, u"aa bb");
    const TextNode* t = reinterpret_cast<TextNode*>(text);
    ASSERT_EQ(ArrayCount<Node*>(&t->Words), 2u);
    const int words = L(ArrayBegin<Node*>(&t->Words)[0])->TextWidth + L(ArrayBegin<Node*>(&t->Words)[1])->TextWidth;
    // Both words fit the row's width, not the 24 units less between the text's edges.
    const int width = words + 10;
    WidgetSize size{0, 0, width, 0};
    WidgetGetMinSize(row, &size);
    EXPECT_EQ(size.Height, 2 * 16);
}

TEST_F(DrawTest, TextChangedWhileStoppedStaysEmptyAndDeletingWordsUnlistsThem) {
    Node* text = Make(CLASS_UITX);
    SetStyle(text, style);
    // Set before the widget is started, so the word list must still be empty.
    SetText(text, UITX_TEXT, u"one two");
    const TextNode* t = reinterpret_cast<TextNode*>(text);
    EXPECT_EQ(ArrayCount<Node*>(&t->Words), 0u);
    WidgetStart(text);
    SetText(text, UITX_TEXT, u"one two three");
    ASSERT_EQ(ArrayCount<Node*>(&t->Words), 3u);
    // Deleting a word label directly takes it out of its text's list and closes the gap, so
    // "three" moves from index 2 to 1. The array is read again after each change, and no old
    // element pointer is kept.
    NodeDelete(ArrayBegin<Node*>(&t->Words)[1]);
    EXPECT_EQ(ArrayCount<Node*>(&t->Words), 2u);
    EXPECT_EQ(DwText(ArrayBegin<Node*>(&t->Words)[1]), u"three");
    WidgetStop(text);
    // Setting a text on a stopped widget also clears the words of the previous one, both from the
    // list and from the children.
    SetText(text, UITX_TEXT, u"x");
    EXPECT_EQ(ArrayCount<Node*>(&t->Words), 0u);
    EXPECT_EQ(WidgetFirstChild(text), nullptr);
}

// The origin counts as part of the span on each axis. Points from 2 to 10 give 10 and not 8, -3 to
// 5 gives 8, and the all-negative points (-7, -2) and (-1, -9) reach from the origin to 7 and 9.
// No points give 0 x 0.
TEST_F(DrawTest, APolysMinimumSizeSpansItsPoints) {
    struct Case {
        std::vector<int16_t> Points;
        int Width, Height;
    };
    const Case cases[] = {
        {{2, 2, 10, 2, 10, 10}, 10, 10},
        {{-3, 0, 5, 4}, 8, 4},
        {{0, 0, 0, 0}, 0, 0},
        {{}, 0, 0},
        {{-7, -2, -1, -9}, 7, 9},
    };
    for (const Case& c : cases) {
        Node* poly = Make(CLASS_UIPY);
        Array points{};
        ArrayAppend(&points, c.Points.data(), c.Points.size() * sizeof(int16_t), 0);
        NodeSet(poly, UIPY_POINTS, &points, sizeof(points));
        // Freed before the size is asked for, so the poly has to work from its own copy of the
        // points.
        ArrayFree(&points);
        WidgetSize size{0, 0, 100, 100};
        WidgetGetMinSize(poly, &size);
        EXPECT_EQ(size.Width, c.Width);
        EXPECT_EQ(size.Height, c.Height);
        NodeDelete(poly);
    }
}

// Whole paints through the painter over a DIB surface: the paint order locks one off-screen
// bitmap for transparent widgets over opaque ones.
struct DrawPaintTest : ::testing::TestWithParam<const PixelFormat*> {
    DrawPaintTest() {
        StreamRegisterTables(ctx.t.Self());
        for (const NodeMeta* table : {StyleClassTable, DrawBaseClassTable, FillClassTable, CircleClassTable,
                                      PolyClassTable, LabelClassTable, BitmapBaseClassTable,
                                      ImageWidgetClassTable, BitmapClassTable})
            ctx.t.Register(table);
        // The desktop belongs to the context and is only looked up, so the destructor leaves it
        // alone. Its screen format is set before any bitmap is built and matches that of the
        // surface painted on.
        desktop = NodeFind(CLASS_DESK);
        AsDesktop(desktop)->Screen.PixelFormat = *GetParam();
        window = WidgetCreate(nullptr, nullptr, uitest::kTestWindow, nullptr);
        const WidgetRect r{0, 0, 40, 30};
        WidgetSetRect(window, &r);
        fillStyle = NodeCreate(CLASS_UISY);
        NodeSetInt(fillStyle, UISY_BACKCOLOR, 0x00FF00);   // green
    }
    ~DrawPaintTest() override {
        NodeDelete(window);
        NodeDelete(fillStyle);
    }
    // Turns 0xRRGGBB into the value a pixel of the tested format holds. For 16 bits it keeps the
    // top 5, 6 and 5 bits: 0xFF0000 becomes 0xF800 and 0x00FF00 becomes 0x07E0. On 32 bits the
    // value is unchanged.
    uint32_t Px(uint32_t rgb) const {
        return GetParam()->BitCount == 16 ? (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x7E0) | (rgb >> 3 & 0x1F) : rgb;
    }
    // A child placed at r; added last, so it lies below the earlier ones.
    Node* Add(FourCC cls, WidgetRect r) {
        // The edges are window coordinates, not sizes: {20, 0, 40, 20} is a 20 x 20 widget. The
        // fill is therefore the last widget each test adds, under everything else.
        Node* n = NodeCreate(cls);
        NodeSetInt(n, UIGD_LEFT, r.Left);
        NodeSetInt(n, UIGD_TOP, r.Top);
        NodeSetInt(n, UIGD_RIGHT, r.Right);
        NodeSetInt(n, UIGD_BOTTOM, r.Bottom);
        TreeSetParent(n, window, nullptr);
        return n;
    }
    void Paint(pixeltest::Surface& s) {
        s.P.FillRect = PainterFillRect;
        s.P.DrawText = PainterDrawText;
        s.P.FillEllipse = PainterFillEllipse;
        s.P.FillPolygon = PainterFillPolygon;
        const WidgetRect clip{0, 0, 40, 30};
        WidgetPaint(window, &s.P, &clip);
        // Whatever the widgets locked while painting must be released again by the end.
        EXPECT_EQ(s.P.LockCount, 0);
    }
    uitest::WindowContext ctx;
    Node* desktop = nullptr;
    Node* window = nullptr;
    Node* fillStyle = nullptr;
};

TEST_P(DrawPaintTest, AMaskedBitmapOverAFillShowsTheFillAtKeyPixels) {
    // 2 x 2 red with a magenta key pixel at the top left, shown from (4, 4).
    bmptest::BmpSpec s;
    s.Width = s.Height = 2;
    // Each pixel is three bytes, blue first: FF 00 FF is magenta and 00 00 FF is red. The first
    // row listed is the top one.
    s.Rows = {{0xFF, 0, 0xFF, 0, 0, 0xFF}, {0, 0, 0xFF, 0, 0, 0xFF}};
    bmptest::MemoryFile f(bmptest::MakeBmp(s));
    Node* bitmap = WidgetCreate(desktop, nullptr, CLASS_UIBM, nullptr);
    const BitmapSource source{f.Stream, 0x10000, 0x10000, BITMAP_BACKGROUND, 0xFF00FF, 0};
    BitmapBuild(bitmap, &source);
    // The rectangle is exactly as large as the bitmap, so each source pixel meets one screen pixel
    // and the key pixel lands on (4, 4).
    Node* img = Add(CLASS_UIIM, {4, 4, 6, 6});
    NodeSet(img, UIIM_SRC, &bitmap, sizeof(bitmap));
    WidgetStart(img);
    Node* fill = Add(CLASS_UIFI, {0, 0, 40, 30});
    NodeSet(fill, UIDR_STYLE, &fillStyle, sizeof(fillStyle));
    pixeltest::Surface screen(40, 30, *GetParam(), 0);
    Paint(screen);
    EXPECT_EQ(screen.At(4, 4), Px(0x00FF00));   // the key pixel shows the fill
    EXPECT_EQ(screen.At(5, 4), Px(0xFF0000));
    EXPECT_EQ(screen.At(4, 5), Px(0xFF0000));
    EXPECT_EQ(screen.At(0, 0), Px(0x00FF00));
    EXPECT_EQ(screen.At(39, 29), Px(0x00FF00));
    // It was created under the desktop, so deleting the window in the fixture would not remove it.
    NodeDelete(bitmap);
}

TEST_P(DrawPaintTest, ShapesAndATransparentLabelDrawOverAFill) {
    Node* textStyle = NodeCreate(CLASS_UISY);
    NodeSetInt(textStyle, UISY_TEXTHEIGHT, 14);
    NodeSetInt(textStyle, UISY_COLOR, 0x0000FF);   // red text and shapes
    Node* label = Add(CLASS_UILA, {0, 0, 20, 16});
    NodeSet(label, UIDR_STYLE, &textStyle, sizeof(textStyle));
    LabelSetText(label, u"W");
    // The style has no background colour, so measuring marks the label as transparent and the fill
    // below it is painted too.
    LabelMeasure(label, 1);
    Node* circle = Add(CLASS_UICR, {20, 0, 40, 20});
    NodeSet(circle, UIDR_STYLE, &textStyle, sizeof(textStyle));
    Node* poly = Add(CLASS_UIPY, {0, 20, 10, 30});
    NodeSet(poly, UIDR_STYLE, &textStyle, sizeof(textStyle));
    // Relative to the poly's corner at (0, 20), so the square covers 2 to 6 across and 22 to 26
    // down on the screen. The far edges are excluded: 4 * 4 = 16 pixels.
    const int16_t square[] = {2, 2, 6, 2, 6, 6, 2, 6};
    Array points{};
    ArrayAppend(&points, square, sizeof(square), 0);
    NodeSet(poly, UIPY_POINTS, &points, sizeof(points));
    ArrayFree(&points);
    Node* fill = Add(CLASS_UIFI, {0, 0, 40, 30});
    NodeSet(fill, UIDR_STYLE, &fillStyle, sizeof(fillStyle));
    pixeltest::Surface screen(40, 30, *GetParam(), 0);
    Paint(screen);
    // Style colours carry red in the low byte, while Px takes it in the high one, so the style's
    // 0x0000FF is looked for as 0xFF0000. Green reads the same both ways.
    const uint32_t green = Px(0x00FF00), red = Px(0xFF0000);
    EXPECT_EQ(screen.At(30, 10), red);     // the circle's centre
    EXPECT_EQ(screen.At(20, 0), green);    // its corner shows the fill
    EXPECT_EQ(screen.Count(red, {2, 22, 6, 26}), 16);
    EXPECT_EQ(screen.At(1, 21), green);
    EXPECT_EQ(screen.At(19, 15), green);   // beside the label's text: the fill shows through
    // Every one of the 40 * 30 = 1200 pixels must have been painted, so none may read 0.
    EXPECT_EQ(screen.Count(0, {0, 0, 40, 30}), 0);
    NodeDelete(textStyle);
}

// The test names come from the bit count and must be unique, so another format needs a name of its
// own here as well as a branch in Px.
INSTANTIATE_TEST_SUITE_P(Screens, DrawPaintTest,
                         ::testing::Values(&pixeltest::kRgb32, &pixeltest::kRgb16),
                         [](const auto& info) { return info.param->BitCount == 16 ? "R16" : "R32"; });

// The drawing widgets as a skin writes them: a style by name, points in their text form,
// alignments by their names.
TEST(DrawSkinTest, ASkinsDrawingElementsReadTheirAttributes) {
    uitest::WindowContext ctx;
    TextTable texts{};
    TextTableInit(&texts, 4096, 1);
    LangSetTable(&texts);
    StreamRegisterTables(ctx.t.Self());
    for (const NodeMeta* table : {SkinDataClassTable, StyleClassTable, DrawBaseClassTable, FillClassTable,
                                  CircleClassTable, PolyClassTable, LabelClassTable, TextClassTable})
        ctx.t.Register(table);
    Node* desktop = NodeFind(CLASS_DESK);
    // The same resolution as the skin's dpi attribute, so sizes arrive unscaled: a TextHeight of
    // 20 stays 20 and the points keep their numbers.
    AsDesktop(desktop)->DpiX = AsDesktop(desktop)->DpiY = 96;
    const std::string xml = R"xml(<skin dpi="96">
      <style name="big" TextHeight="20" BackColor="#102030" Bold="1"/>
      <poly name="tri" Style="big" Points="(2,2),(10,2),(10,10)"/>
      <label name="title" Style="big" Text="Hello" HAlign="right" VAlign="center"/>
      <text name="words" Style="big" Text="two words" HAlign="center"/>
    </skin>)xml";
    Node* stream = NodeCreate(CLASS_MEMS);
    NodeSet(stream, STREAM_ATTACH, xml.data(), xml.size());
    // Success is 1 here, unlike the property setters, which return 0.
    ASSERT_EQ(SkinParse(desktop, stream), 1);
    StreamRelease(stream);
    Node* style = WidgetFindChild(desktop, u"big", CLASS_UISY, 0);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(AsStyle(style)->TextHeight, 20);
    // The text form is red, green, blue, but the stored value has red lowest: #102030 becomes
    // 0x302010.
    EXPECT_EQ(AsStyle(style)->BackColor, 0x302010u);
    EXPECT_TRUE(WidgetHas(style, STYLE_BOLD));
    Node* tri = WidgetFindChild(desktop, u"tri", CLASS_UIPY, 0);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(reinterpret_cast<DrawNode*>(tri)->Style, style);
    const Array& points = reinterpret_cast<PolyNode*>(tri)->Points;
    // Three points of two coordinates each. The count is asserted because the next check reads six
    // values straight from the array.
    ASSERT_EQ(ArrayCount<int16_t>(&points), 6u);
    EXPECT_EQ(std::vector<int16_t>(ArrayBegin<int16_t>(&points), ArrayBegin<int16_t>(&points) + 6),
              (std::vector<int16_t>{2, 2, 10, 2, 10, 10}));
    Node* title = WidgetFindChild(desktop, u"title", CLASS_UILA, 0);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(DwText(title), u"Hello");
    // The skin's "right" maps to the far alignment, and "center" is the same word on both axes.
    EXPECT_EQ(reinterpret_cast<LabelNode*>(title)->HAlign, DRAW_ALIGN_FAR);
    EXPECT_EQ(reinterpret_cast<LabelNode*>(title)->VAlign, DRAW_ALIGN_CENTER);
    Node* words = WidgetFindChild(desktop, u"words", CLASS_UITX, 0);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(reinterpret_cast<TextNode*>(words)->HAlign, DRAW_ALIGN_CENTER);
    SkinFinish(desktop);
    // The table is a local of this test, so the global pointer to it is cleared before the table
    // is released.
    LangSetTable(nullptr);
    TextTableDone(&texts);
}
