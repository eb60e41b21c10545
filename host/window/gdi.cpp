#include "host/window/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "host/window/window_internal.h"

namespace host {

struct GdiObjectTag {
    PixelSurface Pixels;
    uint32_t Masks[3];  // red, green, blue; none for palette depths
    void* Memory;       // owned; null for the stock bitmap
    HDC HeldBy;         // the memory device context that holds it, or null
};

namespace {

// The largest bitmap handed out: a picture of 16384 x 16384 at most, 256 MiB at most.
constexpr int64_t kMostSide = 16384;
constexpr int64_t kMostBytes = int64_t(256) << 20;

struct MemoryDc {
    HGDIOBJ Held;
};

struct Gdi {
    std::mutex Mutex;  // taken before the screen's
    std::unordered_set<HGDIOBJ> Objects;
    std::unordered_set<MemoryDc*> Contexts;
    GdiObjectTag Stock{PixelSurface{}, {}, nullptr, nullptr};
};

Gdi& TheGdi()
{
    static Gdi* const gdi = new Gdi;
    return *gdi;
}

// Memory DCs are handles of their own kind, never dereferenced as the screen's.
MemoryDc* MemoryOf(Gdi& g, HDC dc)
{
    MemoryDc* m = reinterpret_cast<MemoryDc*>(dc);
    return g.Contexts.count(m) ? m : nullptr;
}

bool ValidObject(Gdi& g, HGDIOBJ object) { return object == &g.Stock || g.Objects.count(object); }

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
    auto* object = new GdiObjectTag{PixelSurfaceRows(base, int(width), int(height), bits, pitch),
                                    {}, memory, nullptr};
    if (!topDown) {
        object->Pixels.Base = base + pitch * (height - 1);
        object->Pixels.YStride = -pitch * 8;
    }
    g.Objects.insert(object);
    return object;
}

struct Source {
    PixelSurface Pixels;
    const uint32_t* Masks;
};

bool SameFormat(const Source& a, const Source& b)
{
    return a.Pixels.Bits == b.Pixels.Bits && std::equal(a.Masks, a.Masks + 3, b.Masks);
}

// The pixels behind a memory DC; false for a context that holds nothing drawable.
bool MemoryPixels(Gdi& g, HDC dc, Source* out)
{
    const MemoryDc* m = MemoryOf(g, dc);
    if (!m || !m->Held->Pixels.Base)
        return false;
    *out = {m->Held->Pixels, m->Held->Masks};
    return true;
}

// Moves the block's corners so that it lies inside both surfaces; 64-bit, so that corners
// and extents anywhere in the int range cannot overflow.
bool ClipBlock(const PixelSurface& to, int* x, int* y, int* width, int* height,
               const PixelSurface& from, int* srcX, int* srcY)
{
    const auto clipAxis = [](int* to, int* from, int* extent, int toSize, int fromSize) {
        int64_t t = *to, f = *from, e = *extent;
        const int64_t lead = std::max({int64_t(0), -t, -f});
        t += lead;
        f += lead;
        e = std::min({e - lead, toSize - t, fromSize - f});
        if (e <= 0)
            return false;
        *to = int(t);
        *from = int(f);
        *extent = int(e);
        return true;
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
    auto* m = new MemoryDc{&g.Stock};
    g.Contexts.insert(m);
    return reinterpret_cast<HDC>(m);
}

BOOL DeleteDC(HDC dc)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    MemoryDc* m = MemoryOf(g, dc);
    if (!m)
        return FALSE;
    if (m->Held != &g.Stock)
        m->Held->HeldBy = nullptr;
    g.Contexts.erase(m);
    delete m;
    return TRUE;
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
    constexpr uint32_t kRgb24Masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::copy_n(fields ? info->bmiColors : kRgb24Masks, 3, bitmap->Masks);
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
    if (int(bitCount) == screenBits)
        std::copy(screenMasks, screenMasks + 3, bitmap->Masks);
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
    MemoryDc* m = MemoryOf(g, dc);
    if (!m || !ValidObject(g, object))
        return nullptr;
    if (object != &g.Stock && object->HeldBy && object->HeldBy != dc)
        return nullptr;
    HGDIOBJ previous = m->Held;
    if (previous != &g.Stock)
        previous->HeldBy = nullptr;
    if (object != &g.Stock)
        object->HeldBy = dc;
    m->Held = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    if (object == &g.Stock)
        return TRUE;
    if (!g.Objects.count(object) || object->HeldBy)
        return FALSE;
    g.Objects.erase(object);
    free(object->Memory);
    delete object;
    return TRUE;
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int srcX, int srcY,
            DWORD rop)
{
    if (rop != SRCCOPY)
        return FALSE;
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.Mutex);
    Source to, from;
    const bool toScreen = IsScreenDc(target);
    const bool fromScreen = IsScreenDc(source);
    if ((!toScreen && !MemoryPixels(g, target, &to)) ||
        (!fromScreen && !MemoryPixels(g, source, &from)))
        return FALSE;
    // The screen's lock covers the whole copy whenever the screen takes part.
    std::optional<ScreenAccess> screen;
    if (toScreen || fromScreen) {
        screen.emplace();
        const Source s{screen->Surface, screen->RgbMasks};
        if (toScreen)
            to = s;
        if (fromScreen)
            from = s;
    }
    if (!to.Pixels.Base || !from.Pixels.Base || !SameFormat(to, from))
        return FALSE;
    if (!ClipBlock(to.Pixels, &x, &y, &width, &height, from.Pixels, &srcX, &srcY))
        return TRUE;
    PixelSurfaceCopy(to.Pixels, x, y, from.Pixels, srcX, srcY, width, height);
    if (toScreen)
        screen->Dirty({x, y, x + width, y + height});
    return TRUE;
}

}  // namespace host
