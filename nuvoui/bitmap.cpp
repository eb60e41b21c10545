// UIBB, UIBM and UIIM: building bitmaps, painting them tiled, the skin's bitmap pass and the
// window shape's cut-outs.
#include "nuvoui/bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/bmp.h"
#include "nuvoui/desktop.h"
#include "nuvoui/image.h"
#include "nuvoui/pixel_access.h"
#include "platform/stream.h"
#include "platform/zip_archive.h"
#include "runtime/url.h"

namespace {

// The screen's pixel format: the desktop's above the bitmap, else the desktop's found by
// class, else 32-bit 8:8:8.
PixelFormat BmScreenFormat(Node* bitmap) {
    for (Node* n = bitmap; n; n = WidgetParent(n))
        if (NodeIsA(n, CLASS_UDSK))
            return AsDesktop(n)->Screen.PixelFormat;
    if (Node* desktop = NodeFind(CLASS_UDSK))
        return AsDesktop(desktop)->Screen.PixelFormat;
    return PixelFormatRgb32();
}

// The bitmap owns its region handle. Nulling it after the delete lets this run again from a
// rebuild or the node's deletion without deleting the same region twice.
void BmFreeShape(BitmapNode* b) {
    if (b->Shape)
        host::DeleteObject(b->Shape);
    b->Shape = nullptr;
}

// Brings the node back to the empty state: no region, no DIB and no key. BmBuild calls it before
// building and again after a failure, and BmDelete calls it at the end of the node's life. DibFree
// runs when either handle is set, which also covers a DIB that got only one of the two.
void BmClear(BitmapNode* b) {
    BmFreeShape(b);
    if (b->Dib.Dc || b->Dib.Bitmap)
        DibFree(&b->Dib);
    b->KeyValue = -1;
}

// A scaled side: 64-bit, 0 when it rounds below one pixel or goes beyond what images hold.
int BmScaledSide(int side, int32_t scale) {
    // The factor is 16.16, so adding 0x8000 before the shift rounds to the nearest pixel. A side
    // of 3 at 0x8000 (one half) gives (98304 + 32768) >> 16 = 2, while a side of 1 at 0x4000 (one
    // quarter) gives 49152 >> 16 = 0, which BmBuild treats as no picture.
    const int64_t scaled = (int64_t(side) * scale + 0x8000) >> 16;
    return scaled >= 1 && scaled <= IMAGE_MOST_SIDE ? int(scaled) : 0;
}

// Reads one pixel as a little-endian number by starting at its highest byte. With two bytes per
// pixel, the bytes 1F 7C give 0x7C1F, the same form as the mapped key it is compared with.
uint32_t BmPixel(const uint8_t* row, int x, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | row[x * bytes + i];
    return v;
}

// The runs of the key in every row, one-row rectangles OR-combined.
host::HRGN BmKeyRegion(const PainterDib& dib, uint32_t key) {
    // The region starts empty because CombineRgn needs an existing destination. The caller owns
    // the result; a picture without key pixels gives an empty region, not null.
    host::HRGN region = host::CreateRectRgn(0, 0, 0, 0);
    if (!region)
        return nullptr;
    const int bytes = dib.BytesPerPixel;
    // Shifting a 32-bit 1 by 32 is undefined, so four bytes get their own case. Three bytes give
    // 0xFFFFFF. The key is cut to the same width, since higher bits could not match what BmPixel
    // returns.
    const uint32_t mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    key &= mask;
    for (int y = 0; y < dib.Height; ++y) {
        const uint8_t* row = dib.Bits + ptrdiff_t(y) * dib.Pitch;
        for (int x = 0; x < dib.Width;) {
            if (BmPixel(row, x, bytes) != key) {
                ++x;
                continue;
            }
            // A run goes from its first key pixel to the first pixel that differs, with the right
            // edge exclusive. Key pixels at x = 4, 5 and 6 of row 2 become the rectangle 4, 2, 7,
            // 3. One rectangle per run keeps the number of CombineRgn calls below one per pixel.
            const int start = x;
            while (x < dib.Width && BmPixel(row, x, bytes) == key)
                ++x;
            if (host::HRGN run = host::CreateRectRgn(start, y, x, y + 1)) {
                host::CombineRgn(region, region, run, host::RGN_OR);
                // CombineRgn copies the run into the region, so the run's own handle has to be
                // deleted here or each run would leak one.
                host::DeleteObject(run);
            }
        }
    }
    return region;
}

// The mask colour as the picture's pixels of that colour decode: a file of fewer bits per
// component (16-bit files) keeps only their top bits, and its key pixels must still match.
Rgba BmMaskAsDecoded(Image* bmp, Rgba mask) {
    mask &= 0xFFFFFF;
    PixelAccess access;
    PixelAccessInit(&access, &bmp->Format.PixelFormat);
    // Palette pictures keep full colours in their palette, so the mask needs no rounding there. A
    // format without a byte size has no pixels to convert through, and the mask is also returned
    // as it is.
    if (access.Palette || !access.Bytes)
        return mask;
    uint8_t rgb[3];
    // The round trip maps the mask to a pixel value of the file's format and back, so it loses the
    // same bits as the picture's own pixels.
    access.ValueToRgb(&access, rgb, PixelFormatMapColor(mask, &bmp->Format.PixelFormat));
    return Rgba(rgb[0]) | Rgba(rgb[1]) << 8 | Rgba(rgb[2]) << 16;
}

// Runs the whole build: clear, set the cover flags, open the file, create the DIB, blit scaled
// into it, then derive the key or the region. The stream is only borrowed. Every failure leaves
// the node cleared, but with the flags already set from the source.
void BmBuild(Node* node, const BitmapSource* source) {
    BitmapNode* b = AsBitmap(node);
    BmClear(b);
    const bool masked = source->Mask != BITMAP_NO_MASK;
    WidgetSetFlag(node, WFLAG_OPAQUE | WFLAG_TRANSPARENT, 0);
    // A Border bitmap counts as opaque even with a mask, because its mask pixels are painted and
    // only leave the window's shape. Without Border the masked pixels are skipped, so what lies
    // behind shows through.
    WidgetSetFlag(node, source->Border || !masked ? WFLAG_OPAQUE : WFLAG_TRANSPARENT, 1);
    Image* bmp = source->Stream ? BmpOpen(source->Stream) : nullptr;
    if (!bmp)
        return;
    const int width = BmScaledSide(bmp->Format.Width, source->ScaleX);
    const int height = BmScaledSide(bmp->Format.Height, source->ScaleY);
    const PixelFormat screen = BmScreenFormat(node);
    Image* target = nullptr;
    // The DIB takes the screen's format, so painting needs no conversion. The target image made
    // below is a view on the DIB's bits and has no pixels of its own.
    if (width && height && DibCreate(&b->Dib, width, height, nullptr, &screen) == 0) {
        VideoFormat format{};
        format.Width = width;
        format.Height = height;
        format.Aspect = 0x10000;
        format.PixelFormat = screen;
        target = ImageCreate(&format, b->Dib.Bits, b->Dib.Pitch);
    }
    const Rgba mask = masked ? BmMaskAsDecoded(bmp, source->Mask) : 0;
    // The key is passed as 64 bits with -1 for none, since 0 is a valid mask colour (black).
    const bool built = target && ImageBlitScaled(bmp, target, masked ? int64_t(mask) : -1,
                                                 source->Background) == 0;
    // Both images go before the failure check, so the two outcomes share one release. The target
    // must go before BmClear, which frees the bits it points to, and the reader must go before the
    // caller releases the stream.
    ImageRelease(target);
    ImageRelease(bmp);
    if (!built) {
        BmClear(b);
        return;
    }
    if (!masked)
        return;
    // The DIB's pixels are in the screen's format, so the key has to be mapped into that format
    // before it can be compared with them.
    const uint32_t mapped = PixelFormatMapColor(mask, &screen);
    if (source->Border)
        b->Shape = BmKeyRegion(b->Dib, mapped);
    else
        b->KeyValue = mapped;
}

int BmCreate(Node* node) {
    // Zero would be a valid key, so a new node has to be marked as having none before its first
    // paint.
    AsBitmap(node)->KeyValue = -1;
    return 0;
}

void BmDelete(Node* node) { BmClear(AsBitmap(node)); }

// Start of the tiling inside the bitmap for a clip edge: reduced into [0, size).
int BmPhase(int offset, int size) {
    // The remainder in C++ takes the sign of the offset. With size 10, an offset of 23 gives 3,
    // and -3 gives -3, which is moved up to 7. The size must be above zero, which BmPaint checks
    // first.
    const int p = offset % size;
    return p < 0 ? p + size : p;
}

// Fills the clip with copies of the picture lined up with the widget's corner, so painting a part
// gives the same pixels as painting the whole. Keyed bitmaps need pixel access, because a plain
// BitBlt cannot skip pixels; they draw nothing here when the lock is refused. An unkeyed one falls
// back to the device context.
void BmPaint(Node* node, Painter* painter, const WidgetRect* clip) {
    BitmapNode* b = AsBitmap(node);
    const PainterDib& dib = b->Dib;
    if (dib.Width > 0 && dib.Height > 0 && !RectEmpty(*clip)) {
        const WidgetNode* w = AsWidget(node);
        const int phaseX = BmPhase(clip->Left - w->Left, dib.Width);
        const int phaseY = BmPhase(clip->Top - w->Top, dib.Height);
        PainterPixels px{};
        // A painter that already holds a lock also takes this way for unkeyed bitmaps. Each
        // successful LockPixels is paired with the UnlockPixels below.
        if ((b->KeyValue >= 0 || painter->LockCount > 0) && painter->LockPixels &&
            painter->LockPixels(painter, clip, &px) == 0) {
            const PixelBlock target{px.Address, px.BytesPerPixel, px.Pitch};
            const PixelBlock source{dib.Bits, dib.BytesPerPixel, dib.Pitch};
            ImageBlitTiled(&target, clip->Right - clip->Left, clip->Bottom - clip->Top, &source,
                           dib.Width, dib.Height, phaseX, phaseY, b->KeyValue);
            painter->UnlockPixels(painter);
        } else if (painter->Dc && b->KeyValue < 0) {
            // Only the first band and the first tile start inside the picture; afterwards sy and
            // sx are 0. With a picture 10 wide and a clip from 3 to 25 in a widget at 0, the tiles
            // are 7, 10 and 5 wide.
            for (int y = clip->Top, sy = phaseY; y < clip->Bottom; sy = 0) {
                const int band = std::min(dib.Height - sy, clip->Bottom - y);
                for (int x = clip->Left, sx = phaseX; x < clip->Right; sx = 0) {
                    const int tile = std::min(dib.Width - sx, clip->Right - x);
                    host::BitBlt(painter->Dc, x + painter->OriginX, y + painter->OriginY, tile, band,
                                 dib.Dc, sx, sy, host::SRCCOPY);
                    x += tile;
                }
                y += band;
            }
        }
    }
    WidgetBasePaint(node, painter, clip);
}

// The size already in the argument counts as a lower bound, and the picture can only raise it. An
// empty bitmap adds nothing.
void BmGetMinSize(Node* node, WidgetSize* size) {
    const PainterDib& dib = AsBitmap(node)->Dib;
    size->Width = std::max(size->Width, int32_t(dib.Width));
    size->Height = std::max(size->Height, int32_t(dib.Height));
    WidgetBaseGetMinSize(node, size);
}

// --- UIIM ---

ImageWidgetNode* AsImageWidget(Node* node) { return reinterpret_cast<ImageWidgetNode*>(node); }

// The class is checked because callers cast the result to BitmapNode and read its fields. A
// missing or foreign source counts as no picture.
Node* ImSrc(Node* node) {
    Node* src = AsImageWidget(node)->Src;
    return src && NodeIsA(src, CLASS_UIBM) ? src : nullptr;
}

// The image covers its area as its bitmap does, so it copies the two cover flags. They are copied
// at start, after BmBuild should have set them: a later build does not reach this copy.
int ImStart(Node* node) {
    const uint32_t cover = WFLAG_OPAQUE | WFLAG_TRANSPARENT;
    Node* src = ImSrc(node);
    WidgetSetFlag(node, cover, 0);
    if (src)
        WidgetSetFlag(node, WidgetFlags(src) & cover, 1);
    return WidgetBaseStart(node);
}

void ImPaint(Node* node, Painter* painter, const WidgetRect* clip) {
    if (Node* src = ImSrc(node)) {
        const ImageWidgetNode* im = AsImageWidget(node);
        const int dx = im->Widget.Left + im->OfsLeft, dy = im->Widget.Top + im->OfsTop;
        // Origin and clip move by opposite amounts, so the same device pixels are painted while
        // the bitmap sees coordinates relative to the image. With dx = 20, a clip from 25 to 40
        // becomes 5 to 20, and the origin adds the 20 back.
        painter->OriginX += dx;
        painter->OriginY += dy;
        const WidgetRect moved = RectOffset(*clip, -dx, -dy);
        WidgetPaint(src, painter, &moved);
        // The painter is shared with the caller, so the origin must be back in place before the
        // base paint uses the unmoved clip.
        painter->OriginX -= dx;
        painter->OriginY -= dy;
    }
    WidgetBasePaint(node, painter, clip);
}

void ImGetMinSize(Node* node, WidgetSize* size) {
    if (Node* src = ImSrc(node))
        WidgetGetMinSize(src, size);
    WidgetBaseGetMinSize(node, size);
}

// --- The skin's bitmap pass ---

template <typename T>
T SkTake(Node* node, int id, int type, T fallback) {
    T value = fallback;
    if (NodeDataGet(node, id, type, &value, sizeof(value)) != 0)
        value = fallback;
    // The entry is removed whether or not it could be read, so nothing of the skin's source
    // parameters stays on the node. A failed read may have touched the value, hence the second
    // assignment of the fallback.
    NodeDataRemove(node, id, type);
    return value;
}

bool SkIsSeparator(WChar c) { return c == u'/' || c == u'\\'; }

// A name that stays inside the skin's folder: relative, no drive or scheme, no ".." part.
bool SkSafeName(const WChar* name) {
    if (!name || !*name || SkIsSeparator(name[0]))
        return false;
    // A colon anywhere refuses the name, which covers both a drive and a scheme.
    for (const WChar* p = name; *p; ++p)
        if (*p == u':')
            return false;
    for (const WChar* part = name; *part;) {
        const WChar* end = part;
        while (*end && !SkIsSeparator(*end))
            ++end;
        // Only a part of exactly two dots is refused: "a/../b" fails at its second part, while
        // "a..b" and "..." pass. Both separators split parts here, because the backslashes are
        // turned into slashes only later.
        if (end - part == 2 && part[0] == u'.' && part[1] == u'.')
            return false;
        part = *end ? end + 1 : end;
    }
    return true;
}

Node* SkOpenData(Node* data, const WChar* skinPath) {
    if (!data || !NodeIsA(data, CLASS_UIDT))
        return nullptr;
    const auto* d = reinterpret_cast<const SkinDataNode*>(data);
    // An archive entry is opened directly; the name rules and the skin's path matter only for
    // loose files.
    if (d->Archive)
        return ZipOpenEntry(d->Archive, &d->Entry);
    WChar name[STREAM_NAME_CHARS] = {};
    if (NodeGet(data, UIGD_NAME, name, sizeof(name)) != 0 || !SkSafeName(name) || !skinPath)
        return nullptr;
    // The skin file's folder: its path is a POSIX path or one in the backslash form.
    const bool backslash = PathBackslashSeparates(skinPath) != 0;
    // Cuts the path after its last separator. "skins/dark/main.xml" keeps the 11 characters
    // "skins/dark/", and a path without a separator keeps none, leaving the name alone.
    size_t folder = StrLen(skinPath);
    while (folder > 0 && skinPath[folder - 1] != u'/' && !(backslash && skinPath[folder - 1] == u'\\'))
        --folder;
    std::vector<WChar> path(folder + StrLen(name) + 1, 0);
    StrCopyN(path.data(), path.size(), skinPath, folder);
    // A skin names its files with "\\" or "/" between folders, whatever system reads it.
    for (WChar* c = name; *c; ++c)
        if (*c == u'\\')
            *c = u'/';
    StrConcat(path.data(), path.size(), name);
    return StreamOpenUrl(path.data(), STREAM_READ | STREAM_SILENT);
}

// Collects the parameters into a BitmapSource and builds from it. All five are taken before the
// stream is opened, so they are gone even when the data cannot be opened and the bitmap stays
// unbuilt.
void SkLoadOne(Node* bitmap, const WChar* skinPath) {
    // 0x10000 is a factor of 1 in 16.16. The pair is read here by hand because SkTake returns a
    // single value and an array cannot be returned.
    int32_t scale[2] = {0x10000, 0x10000};
    if (NodeDataGet(bitmap, UIBB_SCALE, TYPE_POINT, scale, sizeof(scale)) != 0)
        scale[0] = scale[1] = 0x10000;
    NodeDataRemove(bitmap, UIBB_SCALE, TYPE_POINT);
    BitmapSource source{};
    Node* data = SkTake<Node*>(bitmap, UIBB_DATA, TYPE_NODE, nullptr);
    source.ScaleX = scale[0];
    source.ScaleY = scale[1];
    source.Border = SkTake<int>(bitmap, UIBB_BORDER, TYPE_BOOL, 0);
    source.Mask = SkTake<Rgba>(bitmap, UIBB_MASK, TYPE_COLOR, BITMAP_NO_MASK);
    source.Background = SkTake<Rgba>(bitmap, UIBB_BACKGROUND, TYPE_COLOR, BITMAP_BACKGROUND);
    source.Stream = SkOpenData(data, skinPath);
    if (!source.Stream)
        return;
    BitmapBuild(bitmap, &source);
    // BitmapBuild has released its reader by now, so nothing still reads from the stream.
    StreamRelease(source.Stream);
}

}  // namespace

void BitmapBuild(Node* bitmap, const BitmapSource* source) {
    const NodeClass* cls = NodeGetClass(bitmap);
    // A class with a table shorter than BitmapVtable has no Build slot, and reading it would go
    // past the end of the table.
    if (!NodeIsA(bitmap, CLASS_UIBB) || cls->VtableSize < sizeof(BitmapVtable))
        return;
    if (BitmapBuildFn build = reinterpret_cast<const BitmapVtable*>(bitmap->Vtable)->Build)
        build(bitmap, source);
}

// Goes depth first through the children. The node passed in is not built itself, and a bitmap's
// own children are visited too.
void SkinLoadBitmaps(Node* node, const WChar* skinPath) {
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c)) {
        if (NodeIsA(c, CLASS_UIBM))
            SkLoadOne(c, skinPath);
        SkinLoadBitmaps(c, skinPath);
    }
}

void WindowBuildShapeRegion(Node* first, int x, int y, int width, int height, host::HRGN* region) {
    for (Node* c = first; c; c = WidgetNext(c)) {
        // Leaving the loop body here also leaves out the widget's descendants, so a hidden parent
        // hides the cut-outs below it.
        if (!WidgetHas(c, WFLAG_VISIBLE) || WidgetHas(c, WFLAG_SKIP))
            continue;
        const WidgetNode* w = AsWidget(c);
        if (NodeIsA(c, CLASS_UIIM)) {
            Node* src = ImSrc(c);
            host::HRGN shape = src ? AsBitmap(src)->Shape : nullptr;
            // Created on the first need, so a window without such images keeps a null region. The
            // caller must start with a null handle or a valid region.
            if (shape && !*region)
                *region = host::CreateRectRgn(0, 0, width, height);
            if (shape && *region) {
                const ImageWidgetNode* im = AsImageWidget(c);
                const int top = im->OfsTop ? im->OfsTop - AsBitmap(src)->Dib.Height : 0;
                const int dx = x + w->Left + im->OfsLeft, dy = y + w->Top + top;
                // The shape belongs to the bitmap, and several images may show that bitmap. It is
                // moved to the window's coordinates for the cut and moved back afterwards, so the
                // next user finds it at the picture's origin.
                host::OffsetRgn(shape, dx, dy);
                host::CombineRgn(*region, *region, shape, host::RGN_DIFF);
                host::OffsetRgn(shape, -dx, -dy);
            }
        }
        WindowBuildShapeRegion(WidgetFirstChild(c), x + w->Left, y + w->Top, width, height, region);
    }
}

// The source parameters are kept as data entries and not in node fields, which is what lets
// SkLoadOne read and remove them by id and type. The types here must match the ones it asks for.
const NodeMeta BitmapBaseClassTable[] = {
    NM_CLASS(CLASS_UIBB),
    NM_VTABLESIZE(sizeof(BitmapVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_PARAM(UIBB_SCALE, TYPE_POINT),
    NM_STORE_DATA(UIBB_SCALE, TYPE_POINT),
    NM_PARAM(UIBB_BORDER, TYPE_BOOL),
    NM_NAME(UIBB_BORDER, u"Border"),
    NM_STORE_DATA(UIBB_BORDER, TYPE_BOOL),
    NM_PARAM(UIBB_MASK, TYPE_COLOR),
    NM_NAME(UIBB_MASK, u"Mask"),
    NM_STORE_DATA(UIBB_MASK, TYPE_COLOR),
    NM_PARAM(UIBB_DATA, TYPE_NODE | ParamUnit(UNIT_NODENEW)),
    NM_NAME(UIBB_DATA, u"Data"),
    NM_CLASSFILTER(UIBB_DATA, CLASS_UIDT),
    NM_STORE_DATA(UIBB_DATA, TYPE_NODE),
    NM_PARAM(UIBB_BACKGROUND, TYPE_COLOR),
    NM_NAME(UIBB_BACKGROUND, u"Background"),
    NM_STORE_DATA(UIBB_BACKGROUND, TYPE_COLOR),
    NM_END(CLASS_UIGD),
};

// The class filter on Src agrees with the check in ImSrc, and the two offsets are the ones ImPaint
// and the shape pass add to the widget's place.
const NodeMeta ImageWidgetClassTable[] = {
    NM_CLASS(CLASS_UIIM),
    NM_SIZE(sizeof(ImageWidgetNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"img"),
    NM_SLOT(WidgetVtable, Start, ImStart),
    NM_SLOT(WidgetVtable, Paint, ImPaint),
    NM_SLOT(WidgetVtable, GetMinSize, ImGetMinSize),
    NM_PARAM(UIIM_SRC, TYPE_NODE),
    NM_NAME(UIIM_SRC, u"Src"),
    NM_CLASSFILTER(UIIM_SRC, CLASS_UIBM),
    NM_STORE(UIIM_SRC, TYPE_NODE, ImageWidgetNode, Src),
    NM_PARAM(UIIM_OFSLEFT, TYPE_INT | ParamUnit(UNIT_X)),
    NM_NAME(UIIM_OFSLEFT, u"OfsLeft"),
    NM_STORE(UIIM_OFSLEFT, TYPE_INT, ImageWidgetNode, OfsLeft),
    NM_PARAM(UIIM_OFSTOP, TYPE_INT | ParamUnit(UNIT_Y)),
    NM_NAME(UIIM_OFSTOP, u"OfsTop"),
    NM_STORE(UIIM_OFSTOP, TYPE_INT, ImageWidgetNode, OfsTop),
    NM_END(CLASS_UIGD),
};

// The base is UIBB, so a bitmap node accepts the source parameters declared there and adds the
// Build slot that BitmapBuild calls.
const NodeMeta BitmapClassTable[] = {
    NM_CLASS(CLASS_UIBM),
    NM_SIZE(sizeof(BitmapNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"bitmap"),
    NM_CREATE(BmCreate),
    NM_DELETE(BmDelete),
    NM_SLOT(BitmapVtable, Build, BmBuild),
    NM_SLOT(WidgetVtable, Paint, BmPaint),
    NM_SLOT(WidgetVtable, GetMinSize, BmGetMinSize),
    NM_END(CLASS_UIBB),
};
