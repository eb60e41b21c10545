// UILA: one line of text, measured in its style and aligned inside its rectangle; a path label
// too narrow for its path shows the path's end after an ellipsis.
#include <algorithm>
#include <string>

#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/draw.h"
#include "nuvoui/painter.h"
#include "nuvoui/style.h"
#include "runtime/errors.h"

namespace {

LabelNode* AsLabel(Node* node) { return reinterpret_cast<LabelNode*>(node); }

const WChar* LaText(Node* node) {
    const Array& text = AsLabel(node)->Text;
    return ArraySize(&text) ? ArrayBegin<WChar>(&text) : u"";
}

// The width of the text in the style; -1 when it cannot be measured.
int LaWidth(Node* style, const std::u16string& text) {
    StyleTextSize size{};
    return StyleMeasureText(style, text.c_str(), &size) == 0 ? size.Width : -1;
}

// What a path label shows of a path wider than room: an ellipsis and the longest end of it
// that fits, from a separator where one leaves room ("…/folder/song.mp3"), else the end of
// the file name ("…ng.mp3"); empty when not even the ellipsis fits.
std::u16string LaPathEnd(Node* style, const std::u16string& path, int room, int* width) {
    const std::u16string ellipsis = u"\u2026";
    const auto fits = [&](size_t from) {
        *width = LaWidth(style, ellipsis + path.substr(from));
        return *width >= 0 && *width <= room;
    };
    const size_t last = path.rfind(u'/');
    for (size_t at = path.find(u'/', 1); at != std::u16string::npos; at = path.find(u'/', at + 1))
        if (fits(at))
            return ellipsis + path.substr(at);
    // The name alone is too wide: the fewest of its leading characters left out.
    size_t low = last == std::u16string::npos ? 1 : last + 1, high = path.size();
    if (!fits(high))
        return {};
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (fits(middle))
            high = middle;
        else
            low = middle + 1;
    }
    fits(low);
    return ellipsis + path.substr(low);
}

void LaDraw(Node* node, Painter* painter, const WidgetRect* clip) {
    if (!painter->DrawText)
        return;
    const LabelNode* l = AsLabel(node);
    const WidgetNode& w = l->Draw.Widget;
    const WChar* text = LaText(node);
    int textWidth = l->TextWidth;
    // A path too wide for its label shows its end, where the file's name is.
    std::u16string end;
    if (l->PathEllipsis && l->Draw.Style && textWidth > w.Right - w.Left) {
        int width = 0;
        end = LaPathEnd(l->Draw.Style, text, w.Right - w.Left - 2 * l->HBorder, &width);
        if (!end.empty()) {
            text = end.c_str();
            textWidth = width + 2 * l->HBorder;
        }
    }
    int x = w.Left + l->HBorder, y = w.Top + l->VBorder;
    // A text wider than its rectangle starts at its near side whatever its alignment, and is
    // cut inside its borders: its start reads, and it ends short of what lies beside it.
    const bool fits = textWidth <= w.Right - w.Left;
    if (l->HAlign == DRAW_ALIGN_CENTER && fits)
        x = (w.Left + w.Right - textWidth) / 2 + l->HBorder;
    else if (l->HAlign == DRAW_ALIGN_FAR && fits)
        x = w.Right - textWidth + l->HBorder;
    if (l->VAlign == DRAW_ALIGN_CENTER)
        y = (w.Top + w.Bottom - l->TextHeight) / 2 + l->VBorder;
    else if (l->VAlign == DRAW_ALIGN_FAR)
        y = w.Bottom - l->TextHeight + l->VBorder;
    const WidgetRect whole = clip ? *clip : WidgetRect{w.Left, w.Top, w.Right, w.Bottom};
    if (fits) {
        painter->DrawText(painter, &whole, text, {x, y});
        return;
    }
    // The background (of an opaque style) over the whole rectangle, the text inside the borders.
    painter->DrawText(painter, &whole, u"", {x, y});
    WidgetRect inside = whole;
    inside.Left = std::max(inside.Left, w.Left + l->HBorder);
    inside.Right = std::min(inside.Right, w.Right - l->HBorder);
    if (inside.Right > inside.Left)
        painter->DrawText(painter, &inside, text, {x, y});
}

void LaPaint(Node* node, Painter* painter, const WidgetRect* clip) {
    DrawWithStyle(node, painter, clip, LaDraw);
}

void LaGetMinSize(Node* node, WidgetSize* size) {
    const LabelNode* l = AsLabel(node);
    size->Width = std::max(size->Width, l->TextWidth);
    size->Height = std::max(size->Height, l->TextHeight);
    WidgetBaseGetMinSize(node, size);
}

void LaSetDetached(Node* node, int detached) {
    WidgetBaseSetDetached(node, detached);
    if (!detached)
        LabelMeasure(node, 1);
}

void LaDelete(Node* node) { ArrayFree(&AsLabel(node)->Text); }

int LaGetTextParam(Node* node, int, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_BUFFERFULL;
    LabelGetText(node, static_cast<WChar*>(out), size / sizeof(WChar));
    return 0;
}

int LaSetTextParam(Node* node, int, const void* value, size_t size) {
    const auto* text = static_cast<const WChar*>(value);
    std::u16string copy;
    if (text)
        copy.assign(text, std::find(text, text + size / sizeof(WChar), u'\0'));
    return LabelSetText(node, copy.c_str());
}

int LaAnimScrollChanged(Node* node) {
    LabelMeasure(node, 0);
    return 0;
}

}  // namespace

void LabelMeasure(Node* label, int force) {
    if (!force && WidgetIsDetached(label))
        return;
    LabelNode* l = AsLabel(label);
    const int oldHeight = l->TextHeight;
    WidgetSetFlag(label, WFLAG_OPAQUE | WFLAG_TRANSPARENT, 0);
    l->TextWidth = l->TextHeight = 0;
    if (Node* style = l->Draw.Style) {
        WidgetSetFlag(label, AsStyle(style)->BackColor == STYLE_NO_COLOR ? WFLAG_TRANSPARENT : WFLAG_OPAQUE, 1);
        const WChar* text = LaText(label);
        StyleTextSize size{};
        if (StyleMeasureText(style, *text ? text : u" ", &size) == 0) {
            l->TextWidth = size.Width + 2 * l->HBorder;
            l->TextHeight = size.Height + 2 * l->VBorder;
        }
    }
    if (force)
        return;
    LayoutRequest(label, l->TextHeight != oldHeight ? 2 : 0);
    WidgetInvalidateRect(label, nullptr);
}

int LabelSetText(Node* label, const WChar* text) {
    if (!text)
        text = u"";
    if (StrCompare(LaText(label), text) == 0)
        return 0;
    Array& stored = AsLabel(label)->Text;
    ArrayClear(&stored);
    if (*text && !ArrayAppend(&stored, text, StrByteSize(text), 0))
        return ERR_OUTOFMEMORY;
    LabelMeasure(label, 0);
    return 0;
}

void LabelGetText(Node* label, WChar* out, size_t capacity) { StrCopy(out, capacity, LaText(label)); }

const NodeMeta LabelClassTable[] = {
    NM_CLASS(CLASS_UILA),
    NM_SIZE(sizeof(LabelNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"label"),
    NM_DELETE(LaDelete),
    NM_SLOT(WidgetVtable, SetDetached, LaSetDetached),
    NM_SLOT(WidgetVtable, Paint, LaPaint),
    NM_SLOT(WidgetVtable, GetMinSize, LaGetMinSize),
    NM_PARAM(UILA_TEXT, TYPE_STRING | PFLAG_SAVE),
    NM_NAME(UILA_TEXT, u"Text"),
    NM_GET(UILA_TEXT, LaGetTextParam),
    NM_SET(UILA_TEXT, LaSetTextParam),
    NM_PARAM(UILA_HALIGN, TYPE_BYTE | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE),
    NM_NAME(UILA_HALIGN, u"HAlign"),
    NM_VALUENAMES(UILA_HALIGN, u"left,center,right"),
    NM_STORE(UILA_HALIGN, TYPE_BYTE, LabelNode, HAlign),
    NM_PARAM(UILA_VALIGN, TYPE_BYTE | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE),
    NM_NAME(UILA_VALIGN, u"VAlign"),
    NM_VALUENAMES(UILA_VALIGN, u"top,center,bottom"),
    NM_STORE(UILA_VALIGN, TYPE_BYTE, LabelNode, VAlign),
    NM_PARAM(UILA_HBORDER, TYPE_SHORT | ParamUnit(UNIT_X) | PFLAG_SAVE),
    NM_NAME(UILA_HBORDER, u"HBorder"),
    NM_STORE(UILA_HBORDER, TYPE_SHORT, LabelNode, HBorder),
    NM_PARAM(UILA_VBORDER, TYPE_SHORT | ParamUnit(UNIT_Y) | PFLAG_SAVE),
    NM_NAME(UILA_VBORDER, u"VBorder"),
    NM_STORE(UILA_VBORDER, TYPE_SHORT, LabelNode, VBorder),
    NM_PARAM(UILA_PATHELLIPSIS, TYPE_BOOL | PFLAG_SAVE),
    NM_NAME(UILA_PATHELLIPSIS, u"PathEllipsis"),
    NM_STORE(UILA_PATHELLIPSIS, TYPE_BOOL, LabelNode, PathEllipsis),
    NM_PARAM(UILA_ANIMSCROLL, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UILA_ANIMSCROLL, u"AnimScroll"),
    NM_MASK(UILA_ANIMSCROLL, LABEL_ANIMSCROLL),
    NM_STORE(UILA_ANIMSCROLL, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UILA_ANIMSCROLL, LaAnimScrollChanged),
    NM_END(CLASS_UIDR),
};
