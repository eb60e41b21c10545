// The skin's bitmaps. UIBB declares where a bitmap comes from (a data node, a mask colour, the
// colour that replaces masked pixels where scaling mixes them with others, Border and the
// scale); UIBM ("bitmap") holds the picture decoded, scaled and converted into the screen's
// format in a DIB section, with its key value or, for a Border bitmap, the region of its mask
// pixels; UIIM ("img") draws a bitmap, repeating it over a larger widget. The window's shape
// leaves out the mask pixels of Border bitmaps shown by its images.
#pragma once

#include <cstdint>

#include "host/window/region.h"
#include "nuvoui/painter.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UIBB = FCC("UIBB");
inline constexpr FourCC CLASS_UIIM = FCC("UIIM");

enum : int {
    UIBB_SCALE = UIBM_SCALE,   // 0x100: two int32 16.16 factors, set by the skin loader
    UIBB_BORDER = 0x101,
    UIBB_MASK = 0x102,
    UIBB_DATA = 0x103,
    UIBB_BACKGROUND = 0x104,
    UIIM_SRC = 0x100,
    UIIM_OFSLEFT = 0x101,
    UIIM_OFSTOP = 0x102,
};

// Mask's "none" and Background's default.
inline constexpr Rgba BITMAP_NO_MASK = 0xFFFFFFFF;
inline constexpr Rgba BITMAP_BACKGROUND = 0xFFFFFF;

// What BitmapBuild reads the picture from.
struct BitmapSource {
    Node* Stream;
    int32_t ScaleX;        // 16.16
    int32_t ScaleY;
    Rgba Background;
    Rgba Mask;             // BITMAP_NO_MASK: none
    int Border;
};

using BitmapBuildFn = void (*)(Node* bitmap, const BitmapSource* source);
struct BitmapVtable {
    WidgetVtable Base;
    BitmapBuildFn Build;   // 22
};

struct BitmapNode {
    WidgetNode Widget;
    PainterDib Dib;        // width 0: empty
    int64_t KeyValue;      // the mask in the screen's format, -1 when pixels are not skipped
    host::HRGN Shape;      // the mask pixels of a Border bitmap, or null
};

struct ImageWidgetNode {
    WidgetNode Widget;
    Node* Src;             // a UIBM
    int32_t OfsLeft;
    int32_t OfsTop;
};

inline BitmapNode* AsBitmap(Node* node) { return reinterpret_cast<BitmapNode*>(node); }

extern const NodeMeta BitmapBaseClassTable[];    // UIBB
extern const NodeMeta ImageWidgetClassTable[];   // UIIM
extern const NodeMeta BitmapClassTable[];        // UIBM

// Decodes, scales and converts the source into the bitmap (the screen's format is the
// desktop's); a source that cannot be read, a size that rounds below one pixel or a row that
// fails leaves the bitmap empty.
void BitmapBuild(Node* bitmap, const BitmapSource* source);

// For every bitmap below the node: takes its five source parameters (they are consumed) and
// builds it from its data node's archive member, or from the file of the data node's name in
// the skin's folder (a relative name that stays inside that folder).
void SkinLoadBitmaps(Node* node, const WChar* skinPath);

// Cuts the mask pixels of the Border bitmaps shown by visible images among the children
// (and their descendants) out of *region, which is made as the rectangle 0, 0, width, height
// when the first such image is met. x and y are the children's parent's place in the window.
void WindowBuildShapeRegion(Node* first, int x, int y, int width, int height, host::HRGN* region);
