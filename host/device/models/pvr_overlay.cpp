// The "PVRVADD.DLL" model's overlay as one of the screen model's planes: the frame flipped
// last, shown through the rectangles, turn and colour key of the last attribute record, its
// colours converted with the chip's own matrix, brightness and contrast.
#include <algorithm>

#include "host/device/models/pvr_model_internal.h"
#include "host/window/overlay_plane.h"

namespace host {

namespace {

uint32_t PvrTurnOf(int rotation)
{
    switch (rotation) {
    case 90: return 5;
    case 180: return 6;
    case 270: return 3;
    default: return 0;
    }
}

int PvrClampChannel(int value) { return std::clamp(value, 0, 255); }

// Y, U, V to 0x00RRGGBB: contrast scales the luma around black, brightness offsets it.
uint32_t PvrConvert(const void* context, int y, int u, int v)
{
    const auto* c = static_cast<const PvrColour*>(context);
    const int luma = (y - 16) * c->Contrast / 128 + (c->Brightness - 128);
    const int cu = u - 128;
    const int cv = v - 128;
    int rgb[3];
    for (int row = 0; row < 3; ++row) {
        const int* m = c->Matrix + 3 * row;
        rgb[row] = PvrClampChannel((m[0] * luma + m[1] * cu + m[2] * cv + 128) >> 8);
    }
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
}

}  // namespace

void PvrPlaneOpen(PvrChip& chip)
{
    if (!chip.PlaneId)
        chip.PlaneId = DisplayPlaneAdd();
}

void PvrPlaneClose(PvrChip& chip)
{
    if (chip.PlaneId)
        DisplayPlaneRemove(chip.PlaneId);
    chip.PlaneId = 0;
}

void PvrPlaneRefresh(PvrChip& chip)
{
    if (!chip.PlaneId)
        return;
    const PvrFrame* frame = chip.Shown ? PvrFindFrame(chip, chip.Shown) : nullptr;
    const PvrAttributes& a = chip.Record;
    if (!frame || !chip.HaveRecord || !a.Enable || a.SrcRight <= a.SrcLeft ||
        a.SrcBottom <= a.SrcTop || a.SrcRight > frame->Width || a.SrcBottom > frame->Height) {
        DisplayPlaneHide(chip.PlaneId);
        return;
    }
    DisplayPlane plane{};
    const uint8_t* y = frame->Data.get();
    const uint8_t* u = y + size_t(frame->Pitch) * size_t(frame->Height);
    PlaneSetPlanar420(&plane, y, frame->Pitch, u, u + frame->Pitch / 2, frame->Pitch);
    plane.Source = RECT{a.SrcLeft, a.SrcTop, a.SrcRight, a.SrcBottom};
    plane.Destination = RECT{a.DstLeft, a.DstTop, a.DstRight, a.DstBottom};
    plane.Turn = PvrTurnOf(a.Rotation);
    plane.Keyed = true;
    plane.Key = a.ColourKey;
    plane.Convert = PvrConvert;
    plane.ConvertContext = &chip.Colour;
    // A reset of the screen model ends every plane: the overlay takes a new one.
    if (!DisplayPlaneShow(chip.PlaneId, plane)) {
        chip.PlaneId = DisplayPlaneAdd();
        DisplayPlaneShow(chip.PlaneId, plane);
    }
}

void PvrPlaneSetColour(PvrChip& chip, const PvrColour& colour)
{
    if (!chip.PlaneId) {
        chip.Colour = colour;
        return;
    }
    DisplayPlaneWrite hold(chip.PlaneId);
    chip.Colour = colour;
}

bool PvrPlaneShowing(const PvrChip& chip, uint32_t handle)
{
    return chip.PlaneId && handle && handle == chip.Shown;
}

int PvrPlaneIdOf(const PvrChip& chip) { return chip.PlaneId; }

}  // namespace host
