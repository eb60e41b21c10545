// UISY, the style (skin element "style"): the colours and the font that drawing widgets and
// controls paint with. Its GDI font and brush are made on first use and kept until a
// parameter that shapes them changes or the style goes. The painter's fill and text
// operations (painter_draw.cpp) draw with the painter's current style.
#pragma once

#include <cstdint>

#include "framework/param_text.h"
#include "host/window/gdi.h"
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"
#include "runtime/pixel_format.h"

inline constexpr FourCC CLASS_UISY = FCC("UISY");

enum : int {
    UISY_BACKCOLOR = 0x100,
    UISY_COLOR = 0x101,
    UISY_TEXTHEIGHT = 0x102,
    UISY_FONT = 0x103,
    UISY_BOLD = 0x104,
    UISY_ITALIC = 0x105,
};

// Bold and Italic are bits of the widget flags.
inline constexpr uint32_t STYLE_BOLD = 0x1000000;
inline constexpr uint32_t STYLE_ITALIC = 0x2000000;
// BackColor's "none", the default.
inline constexpr Rgba STYLE_NO_COLOR = 0xFFFFFFFF;
// The face of a style whose Font is empty.
inline constexpr const WChar* STYLE_DEFAULT_FACE = u"MS Sans Serif Unicode";

struct StyleNode {
    WidgetNode Widget;
    Rgba Color;
    Rgba BackColor;
    int32_t TextHeight;   // pixels; 0: no font of its own
    host::HFONT Font;     // cached, or null
    host::HBRUSH Brush;   // cached, or null
};

struct StyleTextSize {
    int32_t Width;
    int32_t Height;
};

// Slot 22 after the widget operations.
using StyleMeasureTextFn = int (*)(Node* style, const WChar* text, StyleTextSize* out);
struct StyleVtable {
    WidgetVtable Base;
    StyleMeasureTextFn MeasureText;   // 22
};

extern const NodeMeta StyleClassTable[];   // UISY alone (tests)

inline StyleNode* AsStyle(Node* node) { return reinterpret_cast<StyleNode*>(node); }

// The cached font, made now when TextHeight is set; the stock system font otherwise. Null
// only when no font can be had.
host::HFONT StyleGetFont(Node* style);
// The cached brush, made now in BackColor (white when BackColor is none).
host::HBRUSH StyleGetBrush(Node* style);
// The extent of the whole text in the style's font on the screen's context: 0, or
// ERR_INVALIDPARAM / ERR_OUTOFMEMORY with the size 0 x 0.
int StyleMeasureText(Node* style, const WChar* text, StyleTextSize* out);
// Deletes the cached brush and font.
void StyleRelease(Node* style);
// The colour as a GDI colour (the alpha byte dropped).
inline host::COLORREF StyleColorRef(Rgba colour) { return host::COLORREF(colour & 0xFFFFFF); }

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

// The painter's fill and text operations: nothing without a current style; the fill only
// with a BackColor; text in Color, on BackColor when there is one, else over what is there.
// Both take widget coordinates (the painter's origin is added) and draw inside rect.
void PainterFillRect(Painter* painter, const WidgetRect* rect);
void PainterDrawText(Painter* painter, const WidgetRect* rect, const WChar* text,
                     WidgetPoint position);

// UISY's class entries, for the native window's table (ends with the class's own entries;
// the caller adds the END entry).
#define STYLE_CLASS_ENTRIES                                                                  \
    NM_CLASS(CLASS_UISY), NM_SIZE(sizeof(StyleNode)), NM_VTABLESIZE(sizeof(StyleVtable)),    \
        NM_FLAGS(CFLAG_NODUMP), NM_STRING(CLASS_STRING_NAME, u"style"),                      \
        NM_CREATE(StyleNodeCreate), NM_DELETE(StyleNodeDelete),                                      \
        NM_SLOT(StyleVtable, MeasureText, StyleMeasureText),                                 \
        NM_PARAM(UISY_COLOR, TYPE_COLOR), NM_NAME(UISY_COLOR, u"Color"),        \
        NM_STORE(UISY_COLOR, TYPE_COLOR, StyleNode, Color),                                  \
        NM_PARAM(UISY_BACKCOLOR, TYPE_COLOR), NM_NAME(UISY_BACKCOLOR, u"BackColor"), \
        NM_STORE(UISY_BACKCOLOR, TYPE_COLOR, StyleNode, BackColor),                          \
        NM_ONCHANGE(UISY_BACKCOLOR, StyleCacheChanged),                                           \
        NM_PARAM(UISY_TEXTHEIGHT, TYPE_INT | ParamUnit(UNIT_Y)),                \
        NM_NAME(UISY_TEXTHEIGHT, u"TextHeight"),                                             \
        NM_STORE(UISY_TEXTHEIGHT, TYPE_INT, StyleNode, TextHeight),                          \
        NM_AFTERSET(UISY_TEXTHEIGHT, StyleCacheChanged),                                          \
        NM_PARAM(UISY_FONT, TYPE_STRING), NM_NAME(UISY_FONT, u"Font"),          \
        NM_STORE_DATA(UISY_FONT, TYPE_STRING), NM_AFTERSET(UISY_FONT, StyleCacheChanged),         \
        NM_PARAM(UISY_BOLD, TYPE_BIT), NM_NAME(UISY_BOLD, u"Bold"),             \
        NM_MASK(UISY_BOLD, STYLE_BOLD), NM_STORE(UISY_BOLD, TYPE_BIT, WidgetNode, Flags),    \
        NM_AFTERSET(UISY_BOLD, StyleCacheChanged),                                                \
        NM_PARAM(UISY_ITALIC, TYPE_BIT), NM_NAME(UISY_ITALIC, u"Italic"),       \
        NM_MASK(UISY_ITALIC, STYLE_ITALIC), NM_STORE(UISY_ITALIC, TYPE_BIT, WidgetNode, Flags), \
        NM_AFTERSET(UISY_ITALIC, StyleCacheChanged)

// The hooks the entries name.
int StyleNodeCreate(Node* style);
void StyleNodeDelete(Node* style);
int StyleCacheChanged(Node* style);
