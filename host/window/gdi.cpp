// GDI: bitmaps, memory and window device contexts, stock objects, brushes and fonts, FillRect,
// text and BitBlt.
#include "host/window/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/device/device_profile.h"
#include "host/device/models/chip_models.h"
#include "host/window/font.h"
#include "host/window/gdi_internal.h"
#include "host/window/window_internal.h"

namespace host {

enum class GdiKind { Bitmap, Brush, Font };

struct GdiObjectTag {
    GdiKind Kind = GdiKind::Bitmap;
    // Bitmaps.
    PixelSurface Pixels;
    uint32_t Masks[3] = {};  // red, green, blue; none for palette depths
    void* Memory = nullptr;  // owned; null for the stock bitmap
    HDC HeldBy = nullptr;    // the memory device context that holds it, or null
    // Brushes.
    COLORREF Colour = 0;
    bool Hollow = false;
    // Fonts.
    FontRequest Font;
    bool SystemFont = false;  // sized by the profile's pixels per inch when drawn
    // Brushes and fonts: the device contexts that hold it.
    int Selections = 0;
};

namespace {

// The largest bitmap handed out: a picture of 16384 x 16384 at most, 256 MiB at most.
constexpr int64_t kMostSide = 16384;
constexpr int64_t kMostBytes = int64_t(256) << 20;
constexpr uint32_t kMasks888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// A device context's state; memory contexts hold a bitmap, a window's names its window.
struct DcRecord {
    HWND Window = nullptr;
    bool Frame = false;           // a window's frame rather than its client area
    bool Limited = false;         // drawing stays inside Limit too
    std::vector<RECT> Limit;      // context coordinates
    HGDIOBJ Bitmap = nullptr;
    HGDIOBJ Brush = nullptr;
    HGDIOBJ Font = nullptr;
    COLORREF Text = RGB(0, 0, 0);
    COLORREF Back = RGB(255, 255, 255);
    int BkMode = OPAQUE;
};

struct Gdi {
    Gdi()
    {
        constexpr COLORREF kBrushColours[] = {RGB(255, 255, 255), RGB(192, 192, 192),
                                              RGB(128, 128, 128), RGB(64, 64, 64), RGB(0, 0, 0),
                                              RGB(0, 0, 0)};
        for (int i = 0; i <= NULL_BRUSH; i++) {
            StockBrushes[i].Kind = GdiKind::Brush;
            StockBrushes[i].Colour = kBrushColours[i];
            StockBrushes[i].Hollow = i == NULL_BRUSH;
        }
        SystemFont.Kind = GdiKind::Font;
        SystemFont.SystemFont = true;
        Defaults(&ScreenState);
    }
    void Defaults(DcRecord* d)
    {
        d->Brush = &StockBrushes[WHITE_BRUSH];
        d->Font = &SystemFont;
    }

    std::mutex Mutex;  // taken before the screen's
    std::unordered_set<HGDIOBJ> Objects;
    std::unordered_set<DcRecord*> Contexts;  // memory and window contexts
    GdiObjectTag Stock;                      // the 1 x 1 bitmap of new memory contexts
    GdiObjectTag StockBrushes[NULL_BRUSH + 1];
    GdiObjectTag SystemFont;
    DcRecord ScreenState;  // the screen's context, shared by every GetDC(null)
};

Gdi& TheGdi()
{
    static Gdi* const gdi = new Gdi;
    return *gdi;
}

bool IsStock(Gdi& g, HGDIOBJ object)
{
    return object == &g.Stock || object == &g.SystemFont ||
           (object >= g.StockBrushes && object <= g.StockBrushes + NULL_BRUSH);
}

bool ValidObject(Gdi& g, HGDIOBJ object) { return IsStock(g, object) || g.Objects.count(object); }

// The state of any device context, or null. Memory and window contexts are handles of their
// own kind, never dereferenced as the screen's.
DcRecord* DcOf(Gdi& g, HDC dc)
{
    if (IsScreenDc(dc))
        return &g.ScreenState;
    DcRecord* d = reinterpret_cast<DcRecord*>(dc);
    return g.Contexts.count(d) ? d : nullptr;
}

DcRecord* MemoryOf(Gdi& g, HDC dc)
{
    DcRecord* d = DcOf(g, dc);
    return d && d != &g.ScreenState && !d->Window ? d : nullptr;
}

void Hold(Gdi& g, HGDIOBJ object, int change)
{
    if (object && !IsStock(g, object))
        object->Selections += change;
}

// A bitmap of rows padded to padBytes over fresh memory starting on 16 bytes; top-down when
// topDown, else bottom-up. Null when the size is out of range or memory is short.
HGDIOBJ NewBitmap(Gdi& g, int64_t width, int64_t height, int bits, int padBytes, bool topDown)
{
    if (width <= 0 || height <= 0 || width > kMostSide || height > kMostSide)
        return nullptr;
    const int64_t pad = padBytes * 8;
    const int64_t pitch = (width * bits + pad - 1) / pad * padBytes;
    const int64_t bytes = (pitch * height + 15) / 16 * 16;
    if (bytes > kMostBytes)
        return nullptr;
    void* memory = aligned_alloc(16, size_t(bytes));
    if (!memory)
        return nullptr;
    memset(memory, 0, size_t(bytes));
    uint8_t* base = static_cast<uint8_t*>(memory);
    auto* object = new GdiObjectTag;
    object->Pixels = PixelSurfaceRows(base, int(width), int(height), bits, pitch);
    object->Memory = memory;
    if (!topDown) {
        object->Pixels.Base = base + pitch * (height - 1);
        object->Pixels.YStride = -pitch * 8;
    }
    g.Objects.insert(object);
    return object;
}

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT IntersectRects(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Coordinates far outside any surface are kept at a distance that sums cannot overflow.
LONG BoundedCoordinate(int64_t value)
{
    constexpr int64_t kFar = int64_t(1) << 30;
    return LONG(std::clamp(value, -kFar, kFar));
}

RECT MovedRect(const RECT& r, const POINT& by)
{
    return {BoundedCoordinate(int64_t(r.left) + by.x), BoundedCoordinate(int64_t(r.top) + by.y),
            BoundedCoordinate(int64_t(r.right) + by.x), BoundedCoordinate(int64_t(r.bottom) + by.y)};
}

// Where a device context's drawing lands: pixels, how colours are stored there, the origin of
// the context's coordinates and the parts that may be written (surface coordinates). The
// screen's lock, when the screen takes part, is held by the caller's ScreenAccess.
struct Canvas {
    PixelSurface Pixels;
    const uint32_t* Masks = nullptr;  // null: colours take the screen model's mapping
    POINT Origin{0, 0};
    std::vector<RECT> Clip;
    bool OnScreen = false;
    bool WritesAccepted = true;
    bool Mappable = true;  // colours can be stored (a palette-depth bitmap needs the screen's)
};

// The caller holds g.Mutex; screen is emplaced (once) when the screen takes part. False for a
// context that is not one or a window that has gone.
bool OpenCanvas(Gdi& g, HDC dc, std::optional<ScreenAccess>& screen, Canvas* c)
{
    DcRecord* d = DcOf(g, dc);
    if (!d)
        return false;
    if (d == &g.ScreenState || d->Window) {
        if (!screen)
            screen.emplace();
        c->Pixels = screen->Surface;
        c->Masks = screen->RgbMasks[0] ? screen->RgbMasks : nullptr;
        c->OnScreen = true;
        c->WritesAccepted = screen->WritesAccepted;
        const RECT whole{0, 0, c->Pixels.Width, c->Pixels.Height};
        if (d == &g.ScreenState) {
            c->Clip.assign(1, whole);
            return true;
        }
        std::vector<RECT> visible;
        if (!(d->Frame ? WindowFrameTarget(d->Window, &c->Origin, &visible)
                       : WindowDrawTarget(d->Window, &c->Origin, &visible)))
            return false;
        for (const RECT& r : visible) {
            const RECT inside = IntersectRects(r, whole);
            if (d->Limited) {
                for (const RECT& l : d->Limit) {
                    const RECT part = IntersectRects(inside, MovedRect(l, c->Origin));
                    if (!EmptyRect(part))
                        c->Clip.push_back(part);
                }
            } else if (!EmptyRect(inside)) {
                c->Clip.push_back(inside);
            }
        }
        return true;
    }
    const GdiObjectTag* bitmap = d->Bitmap;
    c->Pixels = bitmap->Pixels;
    c->Masks = bitmap->Masks[0] ? bitmap->Masks : nullptr;
    if (c->Pixels.Base)
        c->Clip.assign(1, RECT{0, 0, c->Pixels.Width, c->Pixels.Height});
    if (!c->Masks && c->Pixels.Base) {
        // A palette-depth bitmap has the screen's colours when it has the screen's depth.
        if (!screen)
            screen.emplace();
        c->Mappable = !screen->RgbMasks[0] && screen->Surface.Bits == c->Pixels.Bits;
    }
    return true;
}

uint32_t PackComponent(BYTE component, uint32_t mask)
{
    const int low = __builtin_ctz(mask);
    const int bits = __builtin_popcount(mask);
    return (uint32_t(component) >> (8 - bits)) << low;
}

uint32_t EncodeColour(const Canvas& c, COLORREF colour)
{
    if (!c.Masks)
        return ScreenEncode(colour);
    return PackComponent(GetRValue(colour), c.Masks[0]) | PackComponent(GetGValue(colour), c.Masks[1]) |
           PackComponent(GetBValue(colour), c.Masks[2]);
}

// Marks what was written for the presenter.
void MarkWritten(std::optional<ScreenAccess>& screen, const Canvas& c, const RECT& area)
{
    if (c.OnScreen && screen && !EmptyRect(area))
        screen->Dirty(area);
}

// Writes value where the row of ink (count pixels from (x, y)) is set; rows of 16 and 32 bits
// laid out left to right are written directly.
void InkRow(const PixelSurface& s, int x, int y, int count, const uint8_t* ink, uint32_t value)
{
    const ptrdiff_t bit = ptrdiff_t(x) * s.XStride + ptrdiff_t(y) * s.YStride;
    if ((s.Bits == 16 || s.Bits == 32) && s.XStride == s.Bits && bit % 8 == 0) {
        uint8_t* p = s.Base + bit / 8;
        if (s.Bits == 16) {
            const uint16_t v = uint16_t(value);
            for (int i = 0; i < count; i++) {
                if (ink[i])
                    memcpy(p + 2 * i, &v, 2);
            }
        } else {
            for (int i = 0; i < count; i++) {
                if (ink[i])
                    memcpy(p + 4 * i, &value, 4);
            }
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        if (ink[i])
            PixelSurfaceWrite(s, x + i, y, value);
    }
}

// Fills area (surface coordinates) where the canvas may be written; returns the bounds of
// what was written.
RECT FillClipped(const Canvas& c, const std::vector<RECT>& clip, const RECT& area, uint32_t value)
{
    RECT bounds{0, 0, 0, 0};
    for (const RECT& r : clip) {
        const RECT part = IntersectRects(area, r);
        if (EmptyRect(part))
            continue;
        std::vector<uint8_t> solid(size_t(part.right - part.left), 1);
        for (LONG y = part.top; y < part.bottom; y++)
            InkRow(c.Pixels, part.left, y, part.right - part.left, solid.data(), value);
        bounds = EmptyRect(bounds) ? part
                               : RECT{std::min(bounds.left, part.left),
                                      std::min(bounds.top, part.top),
                                      std::max(bounds.right, part.right),
                                      std::max(bounds.bottom, part.bottom)};
    }
    return bounds;
}

// The face of the context's font; null (and the error set) when none can be had.
std::shared_ptr<FontFace> FaceOf(const DcRecord& d)
{
    FontRequest request = d.Font->Font;
    if (d.Font->SystemFont) {
        const int dpi = CurrentDeviceProfile().Dpi;
        request = {(13 * dpi + 48) / 96, false, false};
    }
    std::shared_ptr<FontFace> face = FontFaceFor(request, nullptr);
    if (!face)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return face;
}

// A piece of a line drawn at an offset from its start.
struct TextPiece {
    int64_t X;
    size_t Start;
    size_t Units;
    int Width;  // -1 until measured
};

// The widest line inked: wider than any surface, and bounded so that a long text of large
// characters cannot ask for gigabytes.
constexpr int kMostInkWidth = int(kMostSide);

// The 32-bit 8:8:8 pixels a converting copy takes.
bool Rgb888Source(const PixelSurface& pixels, const uint32_t* masks)
{
    return pixels.Bits == 32 && masks && std::equal(masks, masks + 3, kMasks888);
}

// Moves the block's corners so that it lies inside both surfaces; 64-bit, so that corners
// and extents anywhere in the int range cannot overflow.
bool ClipBlock(const PixelSurface& to, int64_t* x, int64_t* y, int64_t* width, int64_t* height,
               const PixelSurface& from, int64_t* srcX, int64_t* srcY)
{
    const auto clipAxis = [](int64_t* t, int64_t* f, int64_t* e, int64_t toSize,
                             int64_t fromSize) {
        const int64_t lead = std::max({int64_t(0), -*t, -*f});
        *t += lead;
        *f += lead;
        *e = std::min({*e - lead, toSize - *t, fromSize - *f});
        return *e > 0;
    };
    return clipAxis(x, srcX, width, to.Width, from.Width) &&
           clipAxis(y, srcY, height, to.Height, from.Height);
}

}  // namespace

HDC CreateCompatibleDC(HDC dc)
{
    if (dc && !IsScreenDc(dc))
        return nullptr;
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    auto* d = new DcRecord;
    d->Bitmap = &g.Stock;
    g.Defaults(d);
    g.Contexts.insert(d);
    return reinterpret_cast<HDC>(d);
}

BOOL DeleteDC(HDC dc)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = MemoryOf(g, dc);
    if (!d)
        return FALSE;
    if (d->Bitmap != &g.Stock)
        d->Bitmap->HeldBy = nullptr;
    Hold(g, d->Brush, -1);
    Hold(g, d->Font, -1);
    g.Contexts.erase(d);
    delete d;
    return TRUE;
}

HDC GdiWindowDc(HWND window, const std::vector<RECT>* limit, bool frame)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    auto* d = new DcRecord;
    d->Window = window;
    d->Frame = frame;
    if (limit) {
        d->Limited = true;
        d->Limit = *limit;
    }
    g.Defaults(d);
    g.Contexts.insert(d);
    return reinterpret_cast<HDC>(d);
}

void GdiReleaseWindowDc(HDC dc)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = DcOf(g, dc);
    if (!d || !d->Window)
        return;
    Hold(g, d->Brush, -1);
    Hold(g, d->Font, -1);
    g.Contexts.erase(d);
    delete d;
}

bool GdiIsWindowDc(HDC dc)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    const DcRecord* d = DcOf(g, dc);
    return d && d->Window;
}

bool GdiIsDc(HDC dc)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    return DcOf(g, dc) != nullptr;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD)
{
    if (bits)
        *bits = nullptr;
    if ((dc && !IsScreenDc(dc)) || !info || usage != DIB_RGB_COLORS || section)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool rgb24 = h.biCompression == BI_RGB && h.biBitCount == 24;
    const bool fields =
        h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || !(rgb24 || fields))
        return nullptr;
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    const bool topDown = h.biHeight < 0;
    HGDIOBJ bitmap = NewBitmap(g, h.biWidth, topDown ? -int64_t(h.biHeight) : h.biHeight,
                               h.biBitCount, 4, topDown);
    if (!bitmap)
        return nullptr;
    std::copy_n(fields ? info->bmiColors : kMasks888, 3, bitmap->Masks);
    if (bits)
        *bits = bitmap->Memory;
    return bitmap;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits)
{
    constexpr UINT kDepths[] = {2, 4, 8, 16, 24, 32};
    if (planes != 1 ||
        std::find(std::begin(kDepths), std::end(kDepths), bitCount) == std::end(kDepths))
        return nullptr;
    uint32_t screenMasks[3];
    int screenBits;
    {
        ScreenAccess screen;
        std::copy(screen.RgbMasks, screen.RgbMasks + 3, screenMasks);
        screenBits = screen.Surface.Bits;
    }
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    HGDIOBJ bitmap = NewBitmap(g, width, height, int(bitCount), 2, true);
    if (!bitmap)
        return nullptr;
    // The screen's depth has the screen's format; 24 and 32 bits are otherwise 8:8:8.
    if (int(bitCount) == screenBits)
        std::copy(screenMasks, screenMasks + 3, bitmap->Masks);
    else if (bitCount >= 24)
        std::copy(kMasks888, kMasks888 + 3, bitmap->Masks);
    if (bits) {
        const PixelSurface& p = bitmap->Pixels;
        memcpy(bitmap->Memory, bits, size_t(p.YStride / 8) * size_t(p.Height));
    }
    return bitmap;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = DcOf(g, dc);
    if (!d || !ValidObject(g, object))
        return nullptr;
    if (object->Kind != GdiKind::Bitmap) {
        HGDIOBJ& slot = object->Kind == GdiKind::Brush ? d->Brush : d->Font;
        const HGDIOBJ previous = slot;
        Hold(g, previous, -1);
        Hold(g, object, 1);
        slot = object;
        return previous;
    }
    if (d != MemoryOf(g, dc))
        return nullptr;
    if (object != &g.Stock && object->HeldBy && object->HeldBy != dc)
        return nullptr;
    HGDIOBJ previous = d->Bitmap;
    if (previous != &g.Stock)
        previous->HeldBy = nullptr;
    if (object != &g.Stock)
        object->HeldBy = dc;
    d->Bitmap = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    {
        Gdi& g = TheGdi();
        std::lock_guard<std::mutex> lock(g.Mutex);
        if (IsStock(g, object))
            return TRUE;
        if (g.Objects.count(object)) {
            if (object->HeldBy || object->Selections > 0)
                return FALSE;
            g.Objects.erase(object);
            free(object->Memory);
            delete object;
            return TRUE;
        }
    }
    return RegionDeleteObject(object);
}

HGDIOBJ GetStockObject(int index)
{
    Gdi& g = TheGdi();
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH)
        return &g.StockBrushes[index];
    return index == SYSTEM_FONT ? &g.SystemFont : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    auto* brush = new GdiObjectTag;
    brush->Kind = GdiKind::Brush;
    brush->Colour = colour & 0xFFFFFF;
    g.Objects.insert(brush);
    return brush;
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const FontRequest request{font->lfHeight, font->lfWeight >= 600, font->lfItalic != 0};
    // Opened now, so that a missing font file shows here rather than at the first text.
    if (!FontFaceFor(request, nullptr)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    auto* object = new GdiObjectTag;
    object->Kind = GdiKind::Font;
    object->Font = request;
    g.Objects.insert(object);
    return object;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    if (!rect || !ValidObject(g, brush) || brush->Kind != GdiKind::Brush)
        return 0;
    std::optional<ScreenAccess> screen;
    Canvas c;
    if (!OpenCanvas(g, dc, screen, &c) || !c.WritesAccepted || !c.Mappable)
        return 0;
    if (brush->Hollow)
        return 1;
    const RECT area = FillClipped(c, c.Clip, MovedRect(*rect, c.Origin), EncodeColour(c, brush->Colour));
    MarkWritten(screen, c, area);
    // A display chip with an engine runs the driver's screen fills on it.
    if (IsScreenDc(dc))
        ChipModelsScreenFill(area);
    return 1;
}

namespace {

// Sets one of a context's colours and answers the one it had (CLR_INVALID for no context).
COLORREF ExchangeDcColour(HDC dc, COLORREF DcRecord::*which, COLORREF colour)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = DcOf(g, dc);
    if (!d)
        return CLR_INVALID;
    return std::exchange(d->*which, colour & 0xFFFFFF);
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) { return ExchangeDcColour(dc, &DcRecord::Text, colour); }

COLORREF SetBkColor(HDC dc, COLORREF colour) { return ExchangeDcColour(dc, &DcRecord::Back, colour); }

int SetBkMode(HDC dc, int mode)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = DcOf(g, dc);
    if (!d || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(d->BkMode, mode);
}

namespace {

// The line in pieces drawn at offsets from its start: the whole line, or one character each
// when advances are given; width is the line's. An inked line is inked at once into t.
bool LayOutTextPieces(FontFace& face, std::u16string_view line, const int* dx, bool inked,
                      TextInk* t, std::vector<TextPiece>* pieces, int64_t* width)
{
    if (inked) {
        if (!FontTextInk(face, line, t))
            return false;
        *width = t->Width;
        pieces->push_back({0, 0, line.size(), t->Width});
    } else if (!dx) {
        int w, h;
        if (!FontTextSize(face, line, &w, &h))
            return false;
        *width = w;
        size_t units = line.size();
        if (w > kMostInkWidth) {
            // Only what could ever show is inked: the longest start no wider than that.
            size_t low = 0, high = units;
            while (low < high) {
                const size_t middle = (low + high + 1) / 2;
                if (!FontTextSize(face, line.substr(0, middle), &w, &h))
                    return false;
                if (w <= kMostInkWidth)
                    low = middle;
                else
                    high = middle - 1;
            }
            units = low;
        }
        pieces->push_back({0, 0, units, units == line.size() ? int(*width) : -1});
    } else {
        for (size_t i = 0; i < line.size();) {
            // A surrogate pair is one character with the advances of both units.
            const bool pair = i + 1 < line.size() && line[i] >= 0xD800 && line[i] < 0xDC00 &&
                              line[i + 1] >= 0xDC00 && line[i + 1] < 0xE000;
            const size_t units = pair ? 2 : 1;
            pieces->push_back({BoundedCoordinate(*width), i, units, -1});
            for (size_t k = i; k < i + units; k++)
                *width = BoundedCoordinate(*width + dx[k]);
            i += units;
        }
    }
    return true;
}

// Grows bounds by a written area.
void GrowBounds(RECT& bounds, const RECT& r)
{
    if (EmptyRect(r))
        return;
    bounds = EmptyRect(bounds) ? r
                               : RECT{std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                                      std::max(bounds.right, r.right),
                                      std::max(bounds.bottom, r.bottom)};
}

// Inks the pieces of the line that can show, at x, y, into the clip rectangles, growing bounds
// by what is written; t holds the ink already when the line was inked at once.
bool InkTextPieces(Canvas& c, FontFace& face, std::u16string_view line,
                   const std::vector<TextPiece>& pieces, const std::vector<RECT>& clip, int x,
                   int y, bool inked, TextInk& t, uint32_t ink, RECT& bounds)
{
    const int cell = FontCellHeight(face);
    RECT reach{0, 0, 0, 0};
    for (const RECT& r : clip)
        reach = EmptyRect(reach) ? r
                                 : RECT{std::min(reach.left, r.left), std::min(reach.top, r.top),
                                        std::max(reach.right, r.right),
                                        std::max(reach.bottom, r.bottom)};
    for (const TextPiece& piece : pieces) {
        const std::u16string_view chars = line.substr(piece.Start, piece.Units);
        const LONG left = BoundedCoordinate(x + piece.X);
        int w = piece.Width, h;
        if (w < 0 && !FontTextSize(face, chars, &w, &h))
            return false;
        // Pieces that cannot show are not inked.
        if (EmptyRect(IntersectRects(reach, {left, y, BoundedCoordinate(int64_t(left) + w),
                                             BoundedCoordinate(int64_t(y) + cell)})))
            continue;
        if (!inked && !FontTextInk(face, chars, &t))
            return false;
        const RECT box{left, y, left + t.Width, y + t.Height};
        for (const RECT& r : clip) {
            const RECT part = IntersectRects(box, r);
            if (EmptyRect(part))
                continue;
            for (LONG py = part.top; py < part.bottom; py++) {
                const uint8_t* row = t.Pixels.data() + size_t(py - box.top) * size_t(t.Width) +
                                     (part.left - box.left);
                InkRow(c.Pixels, part.left, py, part.right - part.left, row, ink);
            }
            GrowBounds(bounds, part);
        }
    }
    return true;
}

}  // namespace

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                 UINT count, const int* dx)
{
    if ((!text && count) || count > kGdiMostText) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    DcRecord* d = DcOf(g, dc);
    if (!d)
        return FALSE;
    const std::shared_ptr<FontFace> face = FaceOf(*d);
    if (!face)
        return FALSE;
    const std::u16string_view line(text ? text : u"", count);
    std::vector<TextPiece> pieces;
    int64_t width = 0;
    // A line short enough that it cannot be wider than any surface is inked at once, before
    // the screen is locked.
    TextInk t;
    const bool inked = !dx && int64_t(line.size()) * FontCellHeight(*face) * 4 <= kMostInkWidth;
    if (!LayOutTextPieces(*face, line, dx, inked, &t, &pieces, &width))
        return FALSE;
    std::optional<ScreenAccess> screen;
    Canvas c;
    if (!OpenCanvas(g, dc, screen, &c) || !c.WritesAccepted || !c.Mappable)
        return FALSE;
    x = BoundedCoordinate(int64_t(x) + c.Origin.x);
    y = BoundedCoordinate(int64_t(y) + c.Origin.y);
    RECT bounds{0, 0, 0, 0};
    const uint32_t back = EncodeColour(c, d->Back);
    if ((options & ETO_OPAQUE) && rect)
        GrowBounds(bounds, FillClipped(c, c.Clip, MovedRect(*rect, c.Origin), back));
    std::vector<RECT> clip = c.Clip;
    if ((options & ETO_CLIPPED) && rect) {
        const RECT limit = MovedRect(*rect, c.Origin);
        for (RECT& r : clip)
            r = IntersectRects(r, limit);
        std::erase_if(clip, EmptyRect);
    }
    const int cell = FontCellHeight(*face);
    if (d->BkMode == OPAQUE)
        GrowBounds(bounds, FillClipped(c, clip,
                                       {x, y, BoundedCoordinate(x + width),
                                        BoundedCoordinate(int64_t(y) + cell)},
                                       back));
    const uint32_t ink = EncodeColour(c, d->Text);
    if (!InkTextPieces(c, *face, line, pieces, clip, x, y, inked, t, ink, bounds))
        return FALSE;
    MarkWritten(screen, c, bounds);
    return TRUE;
}

BOOL GetTextExtentExPointW(HDC dc, const char16_t* text, int count, int maxExtent, int* fit,
                           int* dx, SIZE* size)
{
    if (count < 0 || UINT(count) > kGdiMostText || (!text && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = TheGdi();
    std::shared_ptr<FontFace> face;
    {
        std::lock_guard<std::mutex> lock(g.Mutex);
        const DcRecord* d = DcOf(g, dc);
        if (!d)
            return FALSE;
        face = FaceOf(*d);
    }
    if (!face)
        return FALSE;
    const std::u16string_view line(text ? text : u"", size_t(count));
    int width, height;
    if (!FontTextSize(*face, line, &width, &height))
        return FALSE;
    if (fit || dx) {
        int n = 0;
        for (int i = 1; i <= count; i++) {
            int w, h;
            if (!FontTextSize(*face, line.substr(0, size_t(i)), &w, &h))
                return FALSE;
            if (fit && w > maxExtent)
                break;
            if (dx)
                dx[n] = w;
            n++;
        }
        if (fit)
            *fit = n;
    }
    if (size)
        *size = {width, FontCellHeight(*face)};
    return TRUE;
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int srcX, int srcY,
            DWORD rop)
{
    if (rop != SRCCOPY)
        return FALSE;
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    // One hold of the screen's lock covers the whole copy whenever the screen takes part.
    std::optional<ScreenAccess> screen;
    Canvas to, from;
    if (!OpenCanvas(g, target, screen, &to) || !OpenCanvas(g, source, screen, &from))
        return FALSE;
    if (!to.Pixels.Base || !from.Pixels.Base)
        return FALSE;
    const bool same = to.Pixels.Bits == from.Pixels.Bits &&
                      (to.Masks && from.Masks ? std::equal(to.Masks, to.Masks + 3, from.Masks)
                                              : !to.Masks && !from.Masks);
    if (!same && (!Rgb888Source(from.Pixels, from.Masks) || !to.Mappable))
        return FALSE;
    int64_t tx = int64_t(x) + to.Origin.x, ty = int64_t(y) + to.Origin.y;
    int64_t sx = int64_t(srcX) + from.Origin.x, sy = int64_t(srcY) + from.Origin.y;
    int64_t w = width, h = height;
    if (!ClipBlock(to.Pixels, &tx, &ty, &w, &h, from.Pixels, &sx, &sy))
        return TRUE;
    const RECT block{LONG(tx), LONG(ty), LONG(tx + w), LONG(ty + h)};
    // Colours already mapped, for targets whose mapping searches the screen's palette.
    std::unordered_map<uint32_t, uint32_t> mapped;
    RECT bounds{0, 0, 0, 0};
    for (const RECT& r : to.Clip) {
        const RECT part = IntersectRects(block, r);
        if (EmptyRect(part))
            continue;
        const int fx = int(sx + (part.left - tx)), fy = int(sy + (part.top - ty));
        const int pw = part.right - part.left, ph = part.bottom - part.top;
        if (same) {
            PixelSurfaceCopy(to.Pixels, part.left, part.top, from.Pixels, fx, fy, pw, ph);
        } else {
            for (int j = 0; j < ph; j++) {
                for (int i = 0; i < pw; i++) {
                    const uint32_t p = PixelSurfaceRead(from.Pixels, fx + i, fy + j) & 0xFFFFFF;
                    uint32_t value;
                    if (to.Masks) {
                        value = EncodeColour(to, RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p)));
                    } else if (auto found = mapped.find(p); found != mapped.end()) {
                        value = found->second;
                    } else {
                        value = EncodeColour(to, RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p)));
                        mapped.emplace(p, value);
                    }
                    PixelSurfaceWrite(to.Pixels, part.left + i, part.top + j, value);
                }
            }
        }
        bounds = EmptyRect(bounds) ? part
                               : RECT{std::min(bounds.left, part.left),
                                      std::min(bounds.top, part.top),
                                      std::max(bounds.right, part.right),
                                      std::max(bounds.bottom, part.bottom)};
    }
    MarkWritten(screen, to, bounds);
    return TRUE;
}

}  // namespace host
