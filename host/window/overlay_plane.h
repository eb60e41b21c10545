// Overlay planes: pictures a display chip lays over the frame buffer, composed where the
// presenter and the screenshots see the screen. A driver model describes its plane (the
// source's pixels, its rectangles, turn and colour key), shows it under an id of its own and
// hides or moves it; the screen model keeps the planes under the lock of its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/system_info.h"
#include "host/window/window.h"

namespace host {

// How a plane holds its pixels: 16-bit 5:6:5 or 32-bit 0x00RRGGBB (little-endian words, in
// the first channel), or YUV in three channels that any 4:2:0 or 4:2:2 layout fits.
enum : int { PLANE_RGB565 = 0, PLANE_RGB32 = 1, PLANE_YUV = 2 };

// One channel's samples: pixel (x, y) of the buffer takes the byte at
// Base + (y >> ShiftY) * Pitch + (x >> ShiftX) * Step.
struct PlaneChannel {
    const uint8_t* Base = nullptr;
    ptrdiff_t Pitch = 0;
    int Step = 1;
    int ShiftX = 0;
    int ShiftY = 0;
};

// A YUV sample as 0x00RRGGBB.
using PlaneYuvConverter = uint32_t (*)(const void* context, int y, int u, int v);

struct DisplayPlane {
    int Format = PLANE_RGB565;
    PlaneChannel Pixels;  // RGB pixels, or Y
    PlaneChannel U;
    PlaneChannel V;
    RECT Source{};        // buffer pixels shown, scaled to Destination by the nearest pixel
    RECT Destination{};   // screen pixels; outside the screen nothing shows
    // Direction bits as the blitter turns: 1 rows and columns exchanged, 2 mirrored in the
    // destination's x, 4 in its y.
    uint32_t Turn = 0;
    // Destination colour key: the plane shows where the frame buffer's stored pixel AND
    // KeyMask equals Key AND KeyMask.
    bool Keyed = false;
    uint32_t Key = 0;
    uint32_t KeyMask = 0xFFFFFFFF;
    // YUV through this converter with its context; null: the one video_out installs.
    PlaneYuvConverter Convert = nullptr;
    const void* ConvertContext = nullptr;
};

// The usual layouts of a buffer whose pixel (0, 0) is at base (pitches in bytes; a negative
// one runs bottom-up). Source, Destination, Turn and key stay as they are.
void PlaneSetRgb(DisplayPlane* plane, int format, const void* pixels, ptrdiff_t pitch);
// 4:2:0 with separate U and V planes of chroma pitch (I420, YV12, the IMC layouts).
void PlaneSetPlanar420(DisplayPlane* plane, const void* y, ptrdiff_t pitch, const void* u,
                       const void* v, ptrdiff_t chromaPitch);
// 4:2:0 with interleaved chroma rows of the luma pitch: V first when vFirst (NV21), else U.
void PlaneSetSemiPlanar420(DisplayPlane* plane, const void* y, const void* chroma,
                           ptrdiff_t pitch, bool vFirst);
// Packed 4:2:2: two pixels in four bytes, the offsets of Y0, U and V in them (Y1 is Y0 + 2):
// YUY2 0, 1, 3; UYVY 1, 0, 2; YVYU 0, 3, 1.
void PlaneSetPacked422(DisplayPlane* plane, const void* pixels, ptrdiff_t pitch, int yOffset,
                       int uOffset, int vOffset);

// The standard converter of YUV planes that have none of their own; video_out installs the
// blitter's arithmetic at start-up (until then Y shows as grey).
using PlaneStandardConverter = uint32_t (*)(int y, int u, int v);
void DisplayPlaneSetConverter(PlaneStandardConverter converter);

// The colour of the screen pixel (x, y) when the plane covers it and the stored frame-buffer
// pixel lets it show; false otherwise.
bool PlaneShowsAt(const DisplayPlane& plane, int x, int y, uint32_t stored, uint32_t* rgb);

// The planes of the screen, composed in the order they were added (a later one over an
// earlier one). Add gives a hidden plane's id (never 0); Show puts the plane up or changes it
// (false for an id that is not there, or an empty rectangle), Hide takes it down, Remove ends
// the id. Each wakes the presenter. The owner keeps the pixels alive while the plane is shown
// and writes them inside a DisplayPlaneWrite, so that the presenter never reads half a frame.
// A change of profile takes every plane down; DisplayModelReset removes them all.
int DisplayPlaneAdd();
bool DisplayPlaneShow(int id, const DisplayPlane& plane);
void DisplayPlaneHide(int id);
void DisplayPlaneRemove(int id);
// The plane shown under the id; false when it is hidden or not there.
bool DisplayPlaneGet(int id, DisplayPlane* plane);
// The number of planes shown.
int DisplayPlanesShown();

// Holds the screen's lock while the owner of a plane writes its pixels; on the end the
// presenter is told the plane's area changed.
class DisplayPlaneWrite {
public:
    explicit DisplayPlaneWrite(int id);
    ~DisplayPlaneWrite();
    DisplayPlaneWrite(const DisplayPlaneWrite&) = delete;
    DisplayPlaneWrite& operator=(const DisplayPlaneWrite&) = delete;

private:
    int Id;
};

}  // namespace host
