// UISY: the cached font and brush, and text measured in the style's font.
#include "nuvoui/style.h"

#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// Face names longer than this are cut, as the font record holds 32 units with the end.
constexpr int kStyleFaceChars = 31;

// An unset face and an empty one both give the default face.
const WChar* StyleFace(Node* style) {
    const auto* face = static_cast<const WChar*>(NodeDataFind(style, UISY_FONT, TYPE_STRING));
    return face && *face ? face : STYLE_DEFAULT_FACE;
}

}  // namespace

// The marker means no colour was set; StyleGetBrush paints white for it.
int StyleNodeCreate(Node* style) {
    AsStyle(style)->BackColor = STYLE_NO_COLOR;
    return 0;
}

void StyleNodeDelete(Node* style) { StyleRelease(style); }

// Drops both cached objects, whichever parameter changed; the next getter call builds its object
// from the current values.
int StyleCacheChanged(Node* style) {
    StyleRelease(style);
    return 0;
}

// Handles given out earlier are dead after this. Clearing the fields lets it run again without
// deleting twice.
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
    // The stock font is not stored in Font, so StyleRelease never deletes it.
    if (s->TextHeight == 0)
        return static_cast<host::HFONT>(host::GetStockObject(host::SYSTEM_FONT));
    host::LOGFONTW font{};
    font.lfHeight = s->TextHeight;
    font.lfWeight = WidgetHas(style, STYLE_BOLD) ? host::FW_BOLD : host::FW_NORMAL;
    font.lfItalic = WidgetHas(style, STYLE_ITALIC) ? 1 : 0;
    font.lfCharSet = 1;
    const WChar* face = StyleFace(style);
    // The record starts zeroed, so a face cut at 31 units still ends in a zero.
    for (int i = 0; i < kStyleFaceChars && face[i]; ++i)
        font.lfFaceName[i] = face[i];
    s->Font = host::CreateFontIndirectW(&font);
    return s->Font;
}

// The style owns the brush; callers must not delete it.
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
        // The inner block ends the font scope while the device context is still held.
        StyleFontScope font(dc, style);
        ok = host::GetTextExtentExPointW(dc, text, int(StrLen(text)), 0, nullptr, nullptr, &size);
    }
    host::ReleaseDC(nullptr, dc);
    if (!ok)
        return ERR_INVALIDPARAM;
    *out = {int32_t(size.cx), int32_t(size.cy)};
    return 0;
}

const NodeMeta StyleClassTable[] = {
    STYLE_CLASS_ENTRIES,
    NM_END(CLASS_UIGD),
};
