// AHI_'s surfaces in chip memory: a slot's surface allocated by the placement policy (or
// taken from the display), the library's record checked against the size asked for, frames
// and the stretch surface freed, the display cleared.
#include <algorithm>
#include <cstring>

#include "framework/error_report.h"
#include "runtime/errors.h"
#include "video_out/imageon.h"

namespace {

// No surface of the chip's is wider or higher.
constexpr uint32_t AHIF_SIDE_MOST = 4096;

// Whether the library's record of a surface (or plane) describes the size asked for, in rows
// its memory holds: the CPU writes rows at the record's pitch, so a record of another size
// would send it past the surface.
bool AhifInfoFits(const ImageonSurfaceInfo& info, int width, int height, int bytesPerPixel)
{
    return info.Width == uint32_t(width) && info.Height == uint32_t(height) && width > 0 &&
           height > 0 && uint64_t(info.Pitch) >= uint64_t(width) * uint64_t(bytesPerPixel) &&
           uint64_t(info.Pitch) * uint64_t(height) <= uint64_t(info.Bytes);
}

// Clears a fresh surface of the size: RGB to 0, YUV to black (Y 0, U and V 128).
void AhifClearSurface(ImageonNode* a, uintptr_t surface, int width, int height)
{
    const uint32_t planes[3] = {a->PlaneY, a->PlaneU, a->PlaneV};
    const int values[3] = {0, 128, 128};
    for (int p = 0; p < (ImageonYuv(a) ? 3 : 1); ++p) {
        ImageonSurfaceInfo info{};
        const int infoResult = ImageonYuv(a)
                                   ? a->Lib.SurfPlaneInfo(a->Device, surface, &info, planes[p])
                                   : a->Lib.SurfInfo(a->Device, surface, &info);
        const int w = p ? (width + 1) >> 1 : width, h = p ? (height + 1) >> 1 : height;
        uint8_t* base = nullptr;
        if (infoResult != 0 || !AhifInfoFits(info, w, h, ImageonYuv(a) ? 1 : 2) ||
            a->Lib.SurfLock(a->Device, surface, &base, planes[p]) != 0)
            continue;
        if (base)
            SurfaceFillRect(base, int(info.Pitch), 0, 0, w, h, ImageonYuv(a) ? 8 : 16,
                            uint32_t(values[p]));
        a->Lib.SurfUnlock(a->Device, surface, planes[p]);
    }
}

}  // namespace

int ImageonAllocSurface(ImageonNode* a, int slot, int width, int height, int policy)
{
    if (policy == AHIF_POLICY_ALTERNATE)
        policy = (slot & 1) ? AHIF_POLICY_INTERNAL_FIRST : AHIF_POLICY_EXTERNAL_FIRST;
    int kinds[2] = {policy, 0};
    if (policy == AHIF_POLICY_INTERNAL_FIRST) {
        kinds[0] = IMAGEON_MEMORY_INTERNAL;
        kinds[1] = IMAGEON_MEMORY_EXTERNAL;
    } else if (policy == AHIF_POLICY_EXTERNAL_FIRST) {
        kinds[0] = IMAGEON_MEMORY_EXTERNAL;
        kinds[1] = IMAGEON_MEMORY_INTERNAL;
    }
    const ImageonSize size{uint32_t(width), uint32_t(height)};
    uintptr_t surface = 0;
    int kind = 0;
    for (int k : kinds) {
        if (k == 0 || surface)
            continue;
        if (a->Lib.SurfAlloc(a->Device, &surface, &size, a->SurfaceFormat, uint32_t(k)) != 0)
            surface = 0;
        kind = k;
    }
    if (!surface && a->FullScreen && !a->RotateCapable && !a->PrimaryInUse && a->PrimaryReUse &&
        a->Lib.DispSurfGet(a->Device, &a->DisplaySurface) == 0) {
        if (a->Lib.SurfReuse(a->Device, &surface, a->DisplaySurface, &size, a->SurfaceFormat,
                             0) != 0)
            surface = 0;
        kind = AHIF_KIND_DISPLAY;
        a->PrimaryInUse = surface != 0;
    }
    if (!surface)
        return 0;
    uintptr_t alias = 0;
    if (slot < IMAGEON_FRAME_SLOTS) {
        ImageonSurfaceInfo info{};
        const int r = ImageonYuv(a) ? a->Lib.SurfPlaneInfo(a->Device, surface, &info, a->PlaneY)
                                 : a->Lib.SurfInfo(a->Device, surface, &info);
        const ImageonSize turned{uint32_t(height), uint32_t(width)};
        ImageonSurfaceInfo aliasInfo{};
        const int bytes = ImageonYuv(a) ? 1 : 2;
        // A record of another size than asked counts as a failed allocation.
        if (r != 0 || !AhifInfoFits(info, width, height, bytes) ||
            a->Lib.SurfReuse(a->Device, &alias, surface, &turned, a->SurfaceFormat, 0) != 0 ||
            !alias ||
            (ImageonYuv(a) ? a->Lib.SurfPlaneInfo(a->Device, alias, &aliasInfo, a->PlaneY)
                        : a->Lib.SurfInfo(a->Device, alias, &aliasInfo)) != 0 ||
            !AhifInfoFits(aliasInfo, height, width, bytes)) {
            if (alias)
                a->Lib.SurfFree(a->Device, alias);
            a->Lib.SurfFree(a->Device, surface);
            if (kind == AHIF_KIND_DISPLAY)
                a->PrimaryInUse = 0;
            return 0;
        }
        a->FrameFormat.Pitch = int(info.Pitch);
        a->AliasPitch = int(aliasInfo.Pitch);
    }
    a->Slots[slot] = ImageonSlot{surface, alias, kind, TIME_UNKNOWN};
    AhifClearSurface(a, surface, width, height);
    return 1;
}

void ImageonFreeFrame(ImageonNode* a, int slot)
{
    ImageonSlot& s = a->Slots[slot];
    if (!s.Surface)
        return;
    if (slot == a->DisplayIndex)
        ImageonHideOverlay(a);
    if (s.Alias)
        a->Lib.SurfFree(a->Device, s.Alias);
    a->Lib.SurfFree(a->Device, s.Surface);
    if (s.Kind == AHIF_KIND_DISPLAY)
        a->PrimaryInUse = 0;
    s = ImageonSlot{0, 0, 0, TIME_UNKNOWN};
}

void ImageonFreeStretch(ImageonNode* a)
{
    bool hidden = false;
    for (int slot = AHIF_STRETCH_SLOT; slot < IMAGEON_SLOTS; ++slot) {
        ImageonSlot& s = a->Slots[slot];
        if (!s.Surface)
            continue;
        if (!hidden)
            ImageonHideOverlay(a);
        hidden = true;
        a->Lib.SurfFree(a->Device, s.Surface);
        if (s.Kind == AHIF_KIND_DISPLAY)
            a->PrimaryInUse = 0;
        s = ImageonSlot{0, 0, 0, TIME_UNKNOWN};
    }
    a->StretchWidth = a->StretchHeight = a->StretchIndex = 0;
}

// Clears the display's surface to 0 at its depth.
void ImageonClearDisplay(ImageonNode* a)
{
    uintptr_t surface = 0;
    ImageonSurfaceInfo info{};
    uint8_t* base = nullptr;
    if (a->Lib.DispSurfGet(a->Device, &surface) != 0 ||
        a->Lib.SurfInfo(a->Device, surface, &info) != 0 ||
        !AhifInfoFits(info, int(std::min(info.Width, AHIF_SIDE_MOST)),
                      int(std::min(info.Height, AHIF_SIDE_MOST)), 2))
        return;
    a->Lib.DrawIdle(a->Device, 0);
    if (a->Lib.SurfLock(a->Device, surface, &base, 0) != 0)
        return;
    if (base)
        SurfaceFillRect(base, int(info.Pitch), 0, 0, int(info.Width), int(info.Height), 16, 0);
    a->Lib.SurfUnlock(a->Device, surface, 0);
}
