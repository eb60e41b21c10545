// The drawing widgets: the abstract base UIDR with its Style, and fill (UIFI), circle (UICR),
// poly (UIPY), label (UILA, one line of text) and text (UITX, words flowed into rows). Each
// paints with its own Style when it has one, else with the painter's current style.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIDR = FCC("UIDR");
inline constexpr FourCC CLASS_UIFI = FCC("UIFI");
inline constexpr FourCC CLASS_UICR = FCC("UICR");
inline constexpr FourCC CLASS_UIPY = FCC("UIPY");
inline constexpr FourCC CLASS_UILA = FCC("UILA");
inline constexpr FourCC CLASS_UITX = FCC("UITX");

enum : int {
    UIDR_STYLE = 0xAF,
    UIPY_POINTS = 0x120,
    UILA_TEXT = 0x121,
    UILA_HALIGN = 0x122,
    UILA_VALIGN = 0x123,
    UILA_ANIMSCROLL = 0x124,
    UILA_HBORDER = 0x125,
    UILA_VBORDER = 0x126,
    UILA_PATHELLIPSIS = 0x127,
    UITX_TEXT = 0x120,
    UITX_HALIGN = 0x121,
};

// Alignments of HAlign (left, center, right) and VAlign (top, center, bottom).
enum : int { DRAW_ALIGN_NEAR = 0, DRAW_ALIGN_CENTER = 1, DRAW_ALIGN_FAR = 2 };
// AnimScroll is a bit of the widget flags.
inline constexpr uint32_t LABEL_ANIMSCROLL = 0x1000000;

struct DrawNode {
    WidgetNode Widget;
    Node* Style;   // UISY, or null: the painter's
};

struct PolyNode {
    DrawNode Draw;
    Array Points;   // int16 {x, y} pairs relative to the widget's rectangle
};

struct LabelNode {
    DrawNode Draw;
    Array Text;       // the text with its terminator, or empty
    uint8_t HAlign;
    uint8_t VAlign;
    int16_t HBorder;
    int16_t VBorder;
    int32_t TextWidth;    // measured, with both borders
    int32_t TextHeight;
    int PathEllipsis;     // a text too wide shows its end after an ellipsis (a path's file name)
};

struct TextNode {
    DrawNode Draw;
    int32_t HAlign;
    Array Words;      // Node* of the word labels, in text order
    int Building;     // set while words are made or cleared
};

// One child placed by the word flow.
struct TextFlowEntry {
    Node* Child;
    int32_t X;
    int32_t Y;
    int32_t Width;
    int32_t Height;
};

extern const NodeMeta DrawBaseClassTable[];   // UIDR
extern const NodeMeta FillClassTable[];       // UIFI
extern const NodeMeta CircleClassTable[];     // UICR
extern const NodeMeta PolyClassTable[];       // UIPY
extern const NodeMeta LabelClassTable[];      // UILA
extern const NodeMeta TextClassTable[];       // UITX

// Runs draw(widget, painter, clip) with the painter's style switched to the widget's Style
// when it has one, then paints the children.
void DrawWithStyle(Node* widget, Painter* painter, const WidgetRect* clip,
                   void (*draw)(Node* widget, Painter* painter, const WidgetRect* clip));

// Measures the text (a blank when empty) in the label's style into TextWidth and TextHeight
// and sets its cover flags from the style; unless forced, nothing while detached, and a new
// layout and a repaint afterwards.
void LabelMeasure(Node* label, int force);
// 0 (also for an equal text), or ERR_OUTOFMEMORY.
int LabelSetText(Node* label, const WChar* text);
// Copies the text ("" without one), cut to the capacity.
void LabelGetText(Node* label, WChar* out, size_t capacity);

// Makes a label per word of Text as the text widget's children (nothing without a Text).
void TextBuild(Node* text);
// Deletes the word labels.
void TextClear(Node* text);
// Places the custom-aligned, not skipped children in rows of the width, in document order;
// the total height.
int TextFlowChildren(Node* text, Array* entries, int width);
// Moves the row's entries [first, last) by the free width as HAlign says and gives them the
// row's height.
void TextPlaceRow(Node* text, int rowWidth, int width, TextFlowEntry* first, TextFlowEntry* last,
                  int rowHeight);
