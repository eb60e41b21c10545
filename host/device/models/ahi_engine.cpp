// The "ACE_DDI.DLL" model's 2D engine: raster operations, block, stretch and rotate
// transfers queued with the scripted delay, and the garbage memory reads as while the CPU
// reaches it before the engine is done.
#include "host/device/models/ahi_model.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/device/models/ahi_model_internal.h"
#include "host/os/time.h"

namespace host {

namespace {

// The clamped rows of an area of a plane.
struct AhiSpan {
    // Right and Bottom are exclusive, and after clamping Left <= Right and Top <= Bottom hold, so
    // the sizes are not negative.
    int Left, Right, Top, Bottom;
};

// Right is clamped from left upwards, so an area outside the plane becomes empty instead of
// inverted: with a width of 100, 90 to 120 becomes 90 to 100, and 120 to 130 becomes 100 to 100.
AhiSpan AhiClampArea(const AhiRect& r, const AhiPlaneView& v)
{
    const int left = std::clamp(r.Left, 0, v.Width);
    const int top = std::clamp(r.Top, 0, v.Height);
    return AhiSpan{left, std::clamp(r.Right, left, v.Width), top, std::clamp(r.Bottom, top, v.Height)};
}

// Operations that were due complete; all do with everything set. A completed operation whose
// destination the CPU garbled while it was queued writes its result there now (the engine
// finished it), unless the CPU raced it on its source.
void AhiSettle(AhiModel& m, bool everything, AhiScreenHold& hold)
{
    // A negative delay means operations do not complete by time, only when everything is asked
    // for.
    if (!everything && m.Script.EngineDelayMs < 0)
        return;
    // Read once, so that the loop and the erase below agree on which operations are done.
    const uint32_t now = GetTickCount();
    // The signed difference survives the tick counter's wrap: now 5 and Due 0xFFFFFFFB differ by
    // 10, so the operation is done.
    auto done = [&](const AhiPending& p) { return everything || int32_t(now - p.Due) >= 0; };
    for (const AhiPending& p : m.Pending) {
        // An empty Result means the pixels were not garbled; they have been in place since the
        // transfer ran, and there is nothing to restore.
        if (!done(p) || p.Raced || p.Result.empty())
            continue;
        // The surface may have been freed while the operation was queued.
        AhiSurface* d = AhiFind(m, p.Surface);
        if (!d)
            continue;
        hold.Take(d);
        AhiPlaneView v;
        if (!AhiPlane(*d, p.Plane, &v))
            continue;
        const AhiSpan a = AhiClampArea(p.Area, v);
        const size_t row = size_t(a.Right - a.Left) * size_t(v.Bytes);
        // Skips the copy if the saved bytes no longer cover the area, which would read past the
        // end of Result.
        if (p.Result.size() < row * size_t(a.Bottom - a.Top))
            continue;
        for (int y = a.Top; y < a.Bottom; ++y)
            std::memcpy(v.Base + y * v.Pitch + a.Left * v.Bytes,
                        &p.Result[size_t(y - a.Top) * row], row);
        hold.Dirty(d, p.Area);
        AhiPlaneTouched(m, p.Surface);
    }
    // Removes the operations skipped above too, so one that was raced or lost its surface does not
    // linger.
    std::erase_if(m.Pending, done);
}

// The entry starts with an empty Result and not raced; AhiGarble fills these in if the CPU comes
// too early. With a delay of 0 it is due at once and the next AhiSettle drops it.
void AhiQueue(AhiModel& m, const AhiRect& area)
{
    const uint32_t delay = m.Script.EngineDelayMs < 0 ? 0 : uint32_t(m.Script.EngineDelayMs);
    m.Pending.push_back(
        {m.Destination, m.Source, m.DestinationPlane, area, GetTickCount() + delay, {}, false});
}

// Source and destination planes of the engine; false when either is missing.
bool AhiEnginePlanes(AhiModel& m, AhiPlaneView* src, AhiPlaneView* dst)
{
    AhiSurface* s = AhiFind(m, m.Source);
    AhiSurface* d = AhiFind(m, m.Destination);
    // Formats must match because the transfers copy or mix samples without converting them.
    return s && d && s->Format == d->Format && AhiPlane(*s, m.SourcePlane, src) &&
           AhiPlane(*d, m.DestinationPlane, dst);
}

// The screen's lock for an operation whose source or destination is in the frame buffer.
bool AhiEngineHold(AhiModel& m, AhiScreenHold& hold)
{
    // Taken before AhiEnginePlanes builds its views. The result is always true, which lets the
    // callers put this step into their chain of conditions.
    hold.Take(AhiFind(m, m.Source));
    hold.Take(AhiFind(m, m.Destination));
    return true;
}

// An operation wrote its destination's area: queued, marked on the screen, shown in the plane.
void AhiEngineWrote(AhiModel& m, AhiScreenHold& hold, const AhiRect& area)
{
    // Called once the pixels are written. The queue does not postpone the drawing, it only records
    // how long the area counts as unfinished.
    AhiQueue(m, area);
    hold.Dirty(AhiFind(m, m.Destination), area);
    AhiPlaneTouched(m, m.Destination);
}

// Empty and inverted rectangles fail as well, which keeps the divisors in AhiStretch above zero.
bool AhiRectInside(const AhiRect& r, const AhiPlaneView& v)
{
    return r.Left >= 0 && r.Top >= 0 && r.Left < r.Right && r.Top < r.Bottom &&
           r.Right <= v.Width && r.Bottom <= v.Height;
}

// Clamps to the plane, not to the source rectangle, so bilinear filtering at the rectangle's edge
// mixes in neighbours from outside it.
int AhiSample(const AhiPlaneView& v, int x, int y, int byte)
{
    x = std::clamp(x, 0, v.Width - 1);
    y = std::clamp(y, 0, v.Height - 1);
    return v.Base[y * v.Pitch + x * v.Bytes + byte];
}

// One 16-bit 5:6:5 pixel mixed from four by weights in 1/256 (per channel).
uint16_t AhiMix565(const uint16_t p[4], const int w[4])
{
    // The weights must add up to no more than 256. Then a full red of 31 gives (31 * 256 + 128) >>
    // 8 = 31 and no channel spills into the next.
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        r += ((p[i] >> 11) & 31) * w[i];
        g += ((p[i] >> 5) & 63) * w[i];
        b += (p[i] & 31) * w[i];
    }
    return uint16_t(((r + 128) >> 8) << 11 | ((g + 128) >> 8) << 5 | ((b + 128) >> 8));
}

// Both rectangles must lie inside their planes and not be empty; the callers check this with
// AhiRectInside.
void AhiStretch(const AhiPlaneView& src, const AhiRect& from, const AhiPlaneView& dst,
                const AhiRect& to, uint32_t filter)
{
    const int dw = to.Right - to.Left, dh = to.Bottom - to.Top;
    const int sw = from.Right - from.Left, sh = from.Bottom - from.Top;
    // The whole result is built here before any of it is written, so source and destination may
    // overlap on one surface.
    std::vector<uint8_t> out(size_t(dw) * size_t(dh) * size_t(dst.Bytes));
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            uint8_t* o = &out[(size_t(y) * size_t(dw) + size_t(x)) * size_t(dst.Bytes)];
            if (filter != AHI_FILTER_BILINEAR) {
                // Rounds down: 2 pixels stretched to 4 use sources 0, 0, 1, 1. With equal sizes
                // this is a plain copy, which AhiDrawBitBlt relies on. The 64-bit product avoids
                // overflow.
                const int sx = from.Left + int(int64_t(x) * sw / dw);
                const int sy = from.Top + int(int64_t(y) * sh / dh);
                for (int b = 0; b < src.Bytes; ++b)
                    o[b] = uint8_t(AhiSample(src, sx, sy, b));
                continue;
            }
            // Centres matched, 8 fraction bits.
            const int64_t fx = ((2 * int64_t(x) + 1) * sw * 256) / (2 * dw) - 128;
            // For 2 rows stretched to 4, row 0 gives 512 / 8 - 128 = -64, a quarter of a row above
            // the first centre.
            const int64_t fy = ((2 * int64_t(y) + 1) * sh * 256) / (2 * dh) - 128;
            // The shift rounds down and the mask keeps the matching fraction: -64 becomes row -1
            // with fraction 192, so row 0 gets 192 of 256 parts. AhiSample clamps a row outside
            // the plane.
            const int x0 = from.Left + int(fx >> 8), y0 = from.Top + int(fy >> 8);
            const int ax = int(fx & 255), ay = int(fy & 255);
            // Truncation can make the sum a little less than 256, but not more.
            const int w[4] = {(256 - ax) * (256 - ay) >> 8, ax * (256 - ay) >> 8,
                              (256 - ax) * ay >> 8, ax * ay >> 8};
            const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
            // Two-byte pixels are treated as 5:6:5, low byte first; for other sizes only one byte
            // is filtered.
            if (src.Bytes == 2) {
                uint16_t p[4];
                for (int i = 0; i < 4; ++i)
                    p[i] = uint16_t(AhiSample(src, xs[i], ys[i], 0) |
                                    AhiSample(src, xs[i], ys[i], 1) << 8);
                const uint16_t v = AhiMix565(p, w);
                o[0] = uint8_t(v);
                o[1] = uint8_t(v >> 8);
            } else {
                int sum = 0;
                for (int i = 0; i < 4; ++i)
                    sum += AhiSample(src, xs[i], ys[i], 0) * w[i];
                o[0] = uint8_t(std::clamp((sum + 128) >> 8, 0, 255));
            }
        }
    }
    for (int y = 0; y < dh; ++y)
        std::memcpy(dst.Base + (to.Top + y) * dst.Pitch + to.Left * dst.Bytes,
                    &out[size_t(y) * size_t(dw) * size_t(dst.Bytes)],
                    size_t(dw) * size_t(dst.Bytes));
}

}  // namespace

// The CPU reaches memory the engine is still writing, or still reading: the areas the
// operation writes read as garbage until it completes; when the CPU reached what it reads,
// for good (its result is lost).
void AhiGarble(AhiModel& m, uintptr_t handle, AhiScreenHold& hold)
{
    // Operations already due leave the queue first, so their finished pixels are not garbled.
    AhiSettle(m, false, hold);
    AhiSurface* s = AhiFind(m, handle);
    if (!s)
        return;
    // What the operations wrote is kept for their completion before any of it is garbled.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass saves and the second garbles. In a single pass, an operation overlapping
        // an earlier one would save that one's garbage as its own result.
        for (AhiPending& p : m.Pending) {
            AhiSurface* d = AhiFind(m, p.Surface);
            AhiSurface* from = p.Source ? AhiFind(m, p.Source) : nullptr;
            // Compares memory, not handles, so another surface over the same memory counts too.
            const bool source = from && from->Memory == s->Memory;
            if (!d || (d->Memory != s->Memory && !source))
                continue;
            hold.Take(d);
            AhiPlaneView v;
            if (!AhiPlane(*d, p.Plane, &v))
                continue;
            const AhiSpan a = AhiClampArea(p.Area, v);
            const size_t row = size_t(a.Right - a.Left) * size_t(v.Bytes);
            if (pass == 0) {
                // Reaching the source marks the operation as raced and discards a result saved
                // earlier, so AhiSettle does not restore it. A destination is saved only while
                // Result is empty; otherwise a second access would save the garbage.
                if (source) {
                    p.Raced = true;
                    p.Result.clear();
                } else if (!p.Raced && p.Result.empty()) {
                    for (int y = a.Top; y < a.Bottom; ++y)
                        p.Result.insert(p.Result.end(), v.Base + y * v.Pitch + a.Left * v.Bytes,
                                        v.Base + y * v.Pitch + a.Left * v.Bytes + row);
                }
                continue;
            }
            hold.Dirty(d, p.Area);
            for (int y = a.Top; y < a.Bottom; ++y)
                std::memset(v.Base + y * v.Pitch + a.Left * v.Bytes, AHI_GARBLE, row);
        }
    }
}

// The operation and mask are only logged; the transfers here copy pixels whatever was set.
int AhiDrawRopSet(uintptr_t device, uint32_t rop, uint32_t mask)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawRopSet", {rop, mask});
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

namespace {

// The engine's source or destination: the surface and plane the next transfers use.
int AhiDrawSurfSet(const char* call, uintptr_t AhiModel::*surfaceField, uint32_t AhiModel::*planeField,
                   uintptr_t device, uintptr_t surface, uint32_t plane)
{
    // The member pointers say which pair of fields to set. A failed call keeps the earlier choice.
    // The plane is not checked here but by AhiEnginePlanes at the next transfer.
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, call, {int64_t(surface), plane});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface))
        return AHI_FAILED;
    m.*surfaceField = surface;
    m.*planeField = plane;
    return AHI_OK;
}

}  // namespace

int AhiDrawSurfSrcSet(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    return AhiDrawSurfSet("AhiDrawSurfSrcSet", &AhiModel::Source, &AhiModel::SourcePlane, device, surface, plane);
}

int AhiDrawSurfDstSet(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    return AhiDrawSurfSet("AhiDrawSurfDstSet", &AhiModel::Destination, &AhiModel::DestinationPlane, device, surface,
                          plane);
}

// Completes the queue regardless of due times, which is also how operations with a negative delay
// finish. If the script ignores idling, the call reports success and the queue stays as it was.
int AhiDrawIdle(uintptr_t device, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawIdle", {flags});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    AhiScreenHold screen;
    if (!m.Script.IdleIgnored)
        AhiSettle(m, true, screen);
    return AHI_OK;
}

// Returns at once, without waiting and without settling queued operations.
int AhiDispWaitVBlank(uintptr_t device, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispWaitVBlank", {flags});
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

// Both rectangles are read for the log before any check, so neither pointer may be null.
int AhiDrawBitBlt(uintptr_t device, const AhiRect* destination, const AhiRect* source)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawBitBlt", {destination->Left, destination->Top, destination->Right,
                                destination->Bottom, source->Left, source->Top, source->Right,
                                source->Bottom});
    AhiScreenHold screen;
    AhiPlaneView src, dst;
    if (!AhiDeviceOk(m, device) || !AhiEngineHold(m, screen) || !AhiEnginePlanes(m, &src, &dst))
        return AHI_FAILED;
    const AhiRect& d = *destination;
    // Only the source's corner counts; the size comes from the destination. For destination 10,
    // 10, 30, 20 and a source corner at 5, 5 the area read is 5, 5, 25, 15.
    const AhiRect s{source->Left, source->Top, source->Left + d.Right - d.Left,
                    source->Top + d.Bottom - d.Top};
    if (!AhiRectInside(d, dst) || !AhiRectInside(s, src))
        return AHI_FAILED;
    AhiStretch(src, s, dst, d, AHI_FILTER_NEAREST);
    AhiEngineWrote(m, screen, d);
    return AHI_OK;
}

int AhiDrawStretchBlt(uintptr_t device, const AhiRect* destination, const AhiRect* source,
                      uint32_t filter)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawStretchBlt", {destination->Left, destination->Top, destination->Right,
                                    destination->Bottom, source->Left, source->Top,
                                    source->Right, source->Bottom, filter});
    AhiScreenHold screen;
    AhiPlaneView src, dst;
    if (!AhiDeviceOk(m, device) || !AhiEngineHold(m, screen) || !AhiEnginePlanes(m, &src, &dst) ||
        (filter != AHI_FILTER_NEAREST && filter != AHI_FILTER_BILINEAR))
        return AHI_FAILED;
    // Unlike in AhiDrawBitBlt, the source's own size is used, since it sets the scale.
    if (!AhiRectInside(*destination, dst) || !AhiRectInside(*source, src))
        return AHI_FAILED;
    AhiStretch(src, *source, dst, *destination, filter);
    AhiEngineWrote(m, screen, *destination);
    return AHI_OK;
}

// Only rotation 1 is carried out; a and b are just logged.
int AhiDrawRotateBlt(uintptr_t device, const AhiRect* destination, const AhiPoint* source,
                     uint32_t rotation, uint32_t a, uint32_t b)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawRotateBlt", {destination->Left, destination->Top, destination->Right,
                                   destination->Bottom, source->X, source->Y, rotation, a, b});
    AhiScreenHold screen;
    AhiPlaneView src, dst;
    if (!AhiDeviceOk(m, device) || !AhiEngineHold(m, screen) || !AhiEnginePlanes(m, &src, &dst) ||
        rotation != 1)
        return AHI_FAILED;
    const AhiRect& d = *destination;
    // The source area has the destination's width and height swapped: a destination 4 wide and 8
    // high from (2, 3) reads 2, 3, 10, 7.
    const AhiRect s{source->X, source->Y, source->X + d.Bottom - d.Top,
                    source->Y + d.Right - d.Left};
    // This transfer writes pixel by pixel without a buffer, so within one memory it could read
    // pixels it had already replaced. AhiEnginePlanes has succeeded by now, so both lookups find
    // their surface.
    if (!AhiRectInside(d, dst) || !AhiRectInside(s, src) ||
        AhiFind(m, m.Source)->Memory == AhiFind(m, m.Destination)->Memory)
        return AHI_FAILED;
    // Rows and columns exchanged: destination (x, y) takes source (y, x).
    for (int y = d.Top; y < d.Bottom; ++y)
        for (int x = d.Left; x < d.Right; ++x)
            for (int k = 0; k < dst.Bytes; ++k)
                dst.Base[y * dst.Pitch + x * dst.Bytes + k] =
                    src.Base[(s.Top + x - d.Left) * src.Pitch + (s.Left + y - d.Top) * src.Bytes +
                             k];
    AhiEngineWrote(m, screen, d);
    return AHI_OK;
}

}  // namespace host
