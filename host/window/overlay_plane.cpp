// Overlay planes composed over the frame buffer by rectangle: their buffer layouts, scaling,
// turns and colour key.
#include "host/window/overlay_plane.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "host/window/pixel_surface.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Finds the colour an overlay plane gives a screen pixel. The PlaneSet functions reduce each
// buffer layout to channel bases, pitches, steps and shifts, so one reading path serves them all.
// PlaneShowsAt answers for one pixel and PlaneCompose for a rectangle; both clip to the
// destination, test the colour key, map back to a buffer pixel and fetch its colour. The planes
// hold pointers to the caller's pixels, not copies. The only shared state is the standard
// converter, atomic so that it may be installed while another thread composes.
std::atomic<PlaneStandardConverter> planeStandardConverter{nullptr};

uint8_t PlaneSampleOf(const PlaneChannel& c, int x, int y)
{
    return c.Base[ptrdiff_t(y >> c.ShiftY) * c.Pitch + ptrdiff_t(x >> c.ShiftX) * c.Step];
}

// The buffer pixel (x, y) as 0x00RRGGBB.
uint32_t PlaneColourAt(const DisplayPlane& p, int x, int y)
{
    const uint8_t* at = p.Pixels.Base + ptrdiff_t(y) * p.Pixels.Pitch;
    switch (p.Format) {
    case PLANE_RGB565: {
        at += ptrdiff_t(x) * 2;
        // Built from single bytes, so alignment and host byte order do not matter. 0xFFFF comes
        // out as 0xF8FCF8, since the low bits stay zero.
        const uint32_t v = uint32_t(at[0]) | uint32_t(at[1]) << 8;
        // As the screen shows 5:6:5: each field at the top of its byte.
        return (v >> 11) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3;
    }
    case PLANE_RGB32:
        at += ptrdiff_t(x) * 4;
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16;
    default: {
        const int luma = PlaneSampleOf(p.Pixels, x, y);
        const int u = PlaneSampleOf(p.U, x, y), v = PlaneSampleOf(p.V, x, y);
        // The plane's own converter wins over the standard one; the mask clears whatever either
        // leaves in the top byte.
        if (p.Convert)
            return p.Convert(p.ConvertContext, luma, u, v) & 0xFFFFFF;
        // Loaded once, so the null test and the call use the same pointer.
        if (const PlaneStandardConverter convert = planeStandardConverter.load())
            return convert(luma, u, v) & 0xFFFFFF;
        return uint32_t(luma) * 0x010101u;
    }
    }
}

}  // namespace

void PlaneSetRgb(DisplayPlane* plane, int format, const void* pixels, ptrdiff_t pitch)
{
    // Any format but PLANE_RGB32 is taken as 5:6:5, which keeps Format in step with the channel's
    // Step below.
    plane->Format = format == PLANE_RGB32 ? PLANE_RGB32 : PLANE_RGB565;
    plane->Pixels = {static_cast<const uint8_t*>(pixels), pitch, format == PLANE_RGB32 ? 4 : 2,
                     0, 0};
    plane->U = plane->V = PlaneChannel{};
}

void PlaneSetPlanar420(DisplayPlane* plane, const void* y, ptrdiff_t pitch, const void* u,
                       const void* v, ptrdiff_t chromaPitch)
{
    plane->Format = PLANE_YUV;
    plane->Pixels = {static_cast<const uint8_t*>(y), pitch, 1, 0, 0};
    plane->U = {static_cast<const uint8_t*>(u), chromaPitch, 1, 1, 1};
    plane->V = {static_cast<const uint8_t*>(v), chromaPitch, 1, 1, 1};
}

void PlaneSetSemiPlanar420(DisplayPlane* plane, const void* y, const void* chroma,
                           ptrdiff_t pitch, bool vFirst)
{
    const uint8_t* c = static_cast<const uint8_t*>(chroma);
    plane->Format = PLANE_YUV;
    plane->Pixels = {static_cast<const uint8_t*>(y), pitch, 1, 0, 0};
    // Both channels walk the same rows one byte apart, a Step of 2 passing over the other's
    // sample.
    plane->U = {vFirst ? c + 1 : c, pitch, 2, 1, 1};
    plane->V = {vFirst ? c : c + 1, pitch, 2, 1, 1};
}

void PlaneSetPacked422(DisplayPlane* plane, const void* pixels, ptrdiff_t pitch, int yOffset,
                       int uOffset, int vOffset)
{
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    plane->Format = PLANE_YUV;
    // With YUY2 offsets 0, 1, 3, pixel 3 reads Y at byte 6, U at 5 and V at 7; pixel 2 shares that
    // U and V.
    plane->Pixels = {p + yOffset, pitch, 2, 0, 0};
    plane->U = {p + uOffset, pitch, 4, 1, 0};
    plane->V = {p + vOffset, pitch, 4, 1, 0};
}

void DisplayPlaneSetConverter(PlaneStandardConverter converter)
{
    planeStandardConverter.store(converter);
}

namespace {

// The plane's geometry: the buffer's size as turned onto the destination, and the
// destination's size.
struct PlaneScale {
    int64_t TurnedWidth;
    int64_t TurnedHeight;
    int64_t Width;
    int64_t Height;
    bool Swap;
};

PlaneScale PlaneScaleOf(const DisplayPlane& p)
{
    // Widened before subtracting, so that far-apart edges cannot overflow.
    const int64_t sw = int64_t(p.Source.right) - p.Source.left;
    const int64_t sh = int64_t(p.Source.bottom) - p.Source.top;
    const bool swap = p.Turn & 1;
    return {swap ? sh : sw, swap ? sw : sh, int64_t(p.Destination.right) - p.Destination.left,
            int64_t(p.Destination.bottom) - p.Destination.top, swap};
}

// The turned buffer's column (or row, with mirror set) of a destination offset.
int64_t PlaneTurnedAt(int64_t offset, int64_t turned, int64_t size, bool mirror)
{
    // Rounds down, so offsets 0 to size - 1 stay within 0 to turned - 1. Four pixels stretched
    // over eight: offset 5 gives 2, or 1 when mirrored. Size must not be zero.
    const int64_t at = offset * turned / size;
    return mirror ? turned - 1 - at : at;
}

}  // namespace

// The destination's offset is scaled to the turned source, then the turn undone.
bool PlaneShowsAt(const DisplayPlane& p, int x, int y, uint32_t stored, uint32_t* rgb)
{
    const RECT& d = p.Destination;
    if (x < d.left || x >= d.right || y < d.top || y >= d.bottom)
        return false;
    // XOR leaves the bits that differ from the key, and the mask drops those that do not count.
    if (p.Keyed && ((stored ^ p.Key) & p.KeyMask) != 0)
        return false;
    const PlaneScale g = PlaneScaleOf(p);
    // The bounds test above has ruled out an empty destination, hence a zero divisor. With Swap,
    // mx was scaled to the source's height and so picks the row, my the column.
    const int64_t mx = PlaneTurnedAt(int64_t(x) - d.left, g.TurnedWidth, g.Width, p.Turn & 2);
    const int64_t my = PlaneTurnedAt(int64_t(y) - d.top, g.TurnedHeight, g.Height, p.Turn & 4);
    *rgb = PlaneColourAt(p, int(p.Source.left + (g.Swap ? my : mx)),
                         int(p.Source.top + (g.Swap ? mx : my)));
    return true;
}

// PlaneShowsAt over a rectangle: the turned columns are found once for the area's columns,
// the turned row once per row.
void PlaneCompose(const DisplayPlane& p, const RECT& area, const PixelSurface& frame,
                  uint32_t* out, ptrdiff_t pitch)
{
    const RECT& d = p.Destination;
    const LONG left = std::max(d.left, area.left), right = std::min(d.right, area.right);
    const LONG top = std::max(d.top, area.top), bottom = std::min(d.bottom, area.bottom);
    // Also keeps the vector's size positive and the divisors non-zero.
    if (left >= right || top >= bottom)
        return;
    const PlaneScale g = PlaneScaleOf(p);
    std::vector<int64_t> columns(size_t(right - left));
    for (LONG x = left; x < right; x++)
        columns[size_t(x - left)] =
            PlaneTurnedAt(int64_t(x) - d.left, g.TurnedWidth, g.Width, p.Turn & 2);
    for (LONG y = top; y < bottom; y++) {
        const int64_t my = PlaneTurnedAt(int64_t(y) - d.top, g.TurnedHeight, g.Height, p.Turn & 4);
        // out begins at the area's corner, not the clipped one, and its pitch counts pixels, not
        // bytes.
        uint32_t* row = out + ptrdiff_t(y - area.top) * pitch;
        for (LONG x = left; x < right; x++) {
            // The key is tested against the frame's stored pixel, not against out, so planes
            // composed earlier do not affect it. A pixel that fails keeps what out already held.
            if (p.Keyed && ((PixelSurfaceRead(frame, x, y) ^ p.Key) & p.KeyMask) != 0)
                continue;
            const int64_t mx = columns[size_t(x - left)];
            row[x - area.left] = PlaneColourAt(p, int(p.Source.left + (g.Swap ? my : mx)),
                                                 int(p.Source.top + (g.Swap ? mx : my)));
        }
    }
}

}  // namespace host
