// The "ACE_DDI.DLL" model's overlay: its state, position and surface record, shown as one of
// the screen model's planes from a copy of the surface taken under the screen's lock.
#include "host/device/models/ahi_model.h"

#include <cstring>
#include <mutex>

#include "host/device/models/ahi_model_internal.h"
#include "host/window/overlay_plane.h"

namespace host {

namespace {

// The overlay as the screen's plane: on, with a surface, and both rectangles of its record
// non-empty (the source inside the surface); the picture a copy of the surface's memory taken
// under the screen's lock. Mirror bit 2 mirrors x, bit 1 y; the plane shows where the stored
// pixel AND the key mask equals the key AND the mask.
void AhiPlaneRefresh(AhiModel& m)
{
    AhiSurface* s = m.OverlayOn && m.Open ? AhiFind(m, m.OverlaySurface) : nullptr;
    int32_t w[AHI_OVERLAY_RECORD_BYTES / 4];
    std::memcpy(w, m.OverlayRecord, sizeof w);
    const RECT destination{w[0], w[1], w[2], w[3]};
    const RECT source{w[4], w[5], w[6], w[7]};
    if (!s || destination.right <= destination.left || destination.bottom <= destination.top ||
        source.left < 0 || source.top < 0 || source.right <= source.left ||
        source.bottom <= source.top || source.right > int(s->Width) ||
        source.bottom > int(s->Height)) {
        AhiPlaneHide(m);
        return;
    }
    if (!m.PlaneId)
        m.PlaneId = DisplayPlaneAdd();
    DisplayPlaneWrite write(m.PlaneId);
    AhiScreenHold hold;
    hold.Take(s);
    AhiPlaneView y, u, v;
    if (!AhiPlane(*s, s->Format == AHI_FORMAT_I420 ? AHI_PLANE_Y : 0, &y)) {
        AhiPlaneHide(m);
        return;
    }
    const uint8_t* base = s->Memory->Base();
    m.PlaneCopy.assign(base, base + s->Memory->Size());
    uint8_t* copy = m.PlaneCopy.data();
    DisplayPlane plane{};
    if (s->Format == AHI_FORMAT_I420 && AhiPlane(*s, AHI_PLANE_U, &u) &&
        AhiPlane(*s, AHI_PLANE_V, &v))
        PlaneSetPlanar420(&plane, copy + (y.Base - base), y.Pitch, copy + (u.Base - base),
                          copy + (v.Base - base), u.Pitch);
    else
        PlaneSetRgb(&plane, PLANE_RGB565, copy + (y.Base - base), y.Pitch);
    plane.Source = source;
    plane.Destination = destination;
    plane.Turn = (w[11] & 2 ? 2u : 0u) | (w[11] & 1 ? 4u : 0u);
    plane.Keyed = true;
    plane.Key = uint32_t(w[8]);
    plane.KeyMask = uint32_t(w[9]);
    // A reset of the screen model ends every plane: the overlay takes a new one.
    if (!DisplayPlaneShow(m.PlaneId, plane)) {
        m.PlaneId = DisplayPlaneAdd();
        DisplayPlaneShow(m.PlaneId, plane);
    }
}

}  // namespace

void AhiPlaneHide(AhiModel& m)
{
    if (m.PlaneId)
        DisplayPlaneHide(m.PlaneId);
}

void AhiPlaneEnd(AhiModel& m)
{
    if (m.PlaneId)
        DisplayPlaneRemove(m.PlaneId);
    m.PlaneId = 0;
    m.PlaneCopy.clear();
}

// The memory of surface handle changed: the plane follows when it shows that memory.
void AhiPlaneTouched(AhiModel& m, uintptr_t handle)
{
    AhiSurface* s = AhiFind(m, handle);
    AhiSurface* shown = m.OverlayOn ? AhiFind(m, m.OverlaySurface) : nullptr;
    if (s && shown && s->Memory == shown->Memory)
        AhiPlaneRefresh(m);
}

int AhiDispOverlayCaps(uintptr_t device, uint32_t* caps)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispOverlayCaps", {});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    *caps = 1;
    return AHI_OK;
}

int AhiDispOverlayState(uintptr_t device, uint32_t on, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispOverlayState", {on, flags});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    m.OverlayOn = on != 0;
    AhiPlaneRefresh(m);
    return AHI_OK;
}

int AhiDispOverlayPos(uintptr_t device, const AhiPoint* position, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispOverlayPos", {position ? position->X : 0, position ? position->Y : 0, flags});
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

int AhiDispOverlaySurf(uintptr_t device, uintptr_t surface, const uint8_t* record, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    int32_t w[13] = {};
    if (record)
        std::memcpy(w, record, sizeof w);
    AhiLog(m, "AhiDispOverlaySurf", {int64_t(surface), w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                     w[7], w[8], w[9], w[11], flags});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface) || !record)
        return AHI_FAILED;
    m.OverlaySurface = surface;
    std::memcpy(m.OverlayRecord, record, AHI_OVERLAY_RECORD_BYTES);
    AhiPlaneRefresh(m);
    if (m.Capture)
        m.Shown.push_back(AhiShownPicture{surface, AhiCopyPicture(*AhiFind(m, surface))});
    return AHI_OK;
}

}  // namespace host
