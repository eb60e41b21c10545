// UISY: cached font and brush, text measurement, and the painter's fill and text operations.
#include "nuvoui/style.h"

#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// Face names longer than this are cut, as the font record holds 32 units with the end.
constexpr int kStyleFaceChars = 31;

const WChar* StyleFace(Node* style) {
    const auto* face = static_cast<const WChar*>(NodeDataFind(style, UISY_FONT, TYPE_STRING));
    return face && *face ? face : STYLE_DEFAULT_FACE;
}

host::COLORREF StyleColorRef(Rgba colour) { return host::COLORREF(colour & 0xFFFFFF); }

// Selects the style's font for the duration of a text call and puts the previous one back,
// so that the cached font is never left held by a context (it could not be deleted then).
struct StyleFontScope {
    StyleFontScope(host::HDC dc, Node* style) : Dc(dc) {
        if (host::HFONT font = StyleGetFont(style))
            Previous = host::SelectObject(dc, font);
    }
    ~StyleFontScope() {
        if (Previous)
            host::SelectObject(Dc, Previous);
    }
    StyleFontScope(const StyleFontScope&) = delete;
    StyleFontScope& operator=(const StyleFontScope&) = delete;
    host::HDC Dc;
    host::HGDIOBJ Previous = nullptr;
};

}  // namespace

int StyleNodeCreate(Node* style) {
    AsStyle(style)->BackColor = STYLE_NO_COLOR;
    return 0;
}

void StyleNodeDelete(Node* style) { StyleRelease(style); }

int StyleCacheChanged(Node* style) {
    StyleRelease(style);
    return 0;
}

void StyleRelease(Node* style) {
    StyleNode* s = AsStyle(style);
    if (s->Brush)
        host::DeleteObject(s->Brush);
    if (s->Font)
        host::DeleteObject(s->Font);
    s->Brush = nullptr;
    s->Font = nullptr;
}

host::HFONT StyleGetFont(Node* style) {
    StyleNode* s = AsStyle(style);
    if (s->Font)
        return s->Font;
    if (s->TextHeight == 0)
        return static_cast<host::HFONT>(host::GetStockObject(host::SYSTEM_FONT));
    host::LOGFONTW font{};
    font.lfHeight = s->TextHeight;
    font.lfWeight = WidgetHas(style, STYLE_BOLD) ? host::FW_BOLD : host::FW_NORMAL;
    font.lfItalic = WidgetHas(style, STYLE_ITALIC) ? 1 : 0;
    font.lfCharSet = 1;
    const WChar* face = StyleFace(style);
    for (int i = 0; i < kStyleFaceChars && face[i]; ++i)
        font.lfFaceName[i] = face[i];
    s->Font = host::CreateFontIndirectW(&font);
    return s->Font;
}

host::HBRUSH StyleGetBrush(Node* style) {
    StyleNode* s = AsStyle(style);
    if (!s->Brush)
        s->Brush = host::CreateSolidBrush(
            StyleColorRef(s->BackColor == STYLE_NO_COLOR ? 0xFFFFFF : s->BackColor));
    return s->Brush;
}

int StyleMeasureText(Node* style, const WChar* text, StyleTextSize* out) {
    *out = {0, 0};
    if (!text)
        return ERR_INVALIDPARAM;
    host::HDC dc = host::GetDC(nullptr);
    if (!dc)
        return ERR_OUTOFMEMORY;
    host::SIZE size{};
    host::BOOL ok;
    {
        StyleFontScope font(dc, style);
        ok = host::GetTextExtentExPointW(dc, text, int(StrLen(text)), 0, nullptr, nullptr, &size);
    }
    host::ReleaseDC(nullptr, dc);
    if (!ok)
        return ERR_INVALIDPARAM;
    *out = {int32_t(size.cx), int32_t(size.cy)};
    return 0;
}

void PainterFillRect(Painter* painter, const WidgetRect* rect) {
    Node* style = painter->Style;
    if (!style || AsStyle(style)->BackColor == STYLE_NO_COLOR || !painter->Dc)
        return;
    const WidgetRect r = RectOffset(*rect, painter->OriginX, painter->OriginY);
    const host::RECT area{r.Left, r.Top, r.Right, r.Bottom};
    host::FillRect(painter->Dc, &area, StyleGetBrush(style));
}

void PainterDrawText(Painter* painter, const WidgetRect* rect, const WChar* text,
                     WidgetPoint position) {
    Node* style = painter->Style;
    if (!style || !text || !painter->Dc)
        return;
    const StyleNode* s = AsStyle(style);
    host::HDC dc = painter->Dc;
    StyleFontScope font(dc, style);
    host::SetTextColor(dc, StyleColorRef(s->Color));
    host::UINT options = host::ETO_CLIPPED;
    if (s->BackColor != STYLE_NO_COLOR) {
        host::SetBkColor(dc, StyleColorRef(s->BackColor));
        host::SetBkMode(dc, host::OPAQUE);
        options |= host::ETO_OPAQUE;
    } else {
        host::SetBkMode(dc, host::TRANSPARENT);
    }
    const WidgetRect r = RectOffset(*rect, painter->OriginX, painter->OriginY);
    const host::RECT clip{r.Left, r.Top, r.Right, r.Bottom};
    host::ExtTextOutW(dc, position.X + painter->OriginX, position.Y + painter->OriginY, options,
                      &clip, text, host::UINT(StrLen(text)), nullptr);
}

const NodeMeta StyleClassTable[] = {
    STYLE_CLASS_ENTRIES,
    NM_END(CLASS_UIGD),
};
