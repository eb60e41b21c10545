// Private to the screen model's files (display.cpp, display_escapes.cpp, display_planes.cpp,
// display_memory.cpp): the model's state, its frame buffer and planes, and the calls they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/pixel_surface.h"
#include "host/window/screen_rows.h"

namespace host {

// The one device context of the model: the screen's.
extern DeviceContextTag ScreenDc;

// The screen's memory: a memfd, so that display paths may map its pages elsewhere. The
// frame's lowest byte lies Offset bytes into it.
struct FrameBuffer {
    int Fd = -1;
    void* Map = nullptr;
    size_t Size = 0;
    size_t FdSize = 0;  // grows when a driver maps more of the display memory
    size_t Offset = 0;
    PixelSurface Pixels;
};

// Display memory a driver may map beyond the frame (a chip's whole memory).
constexpr size_t DISPLAY_MEMORY_MOST = 16 << 20;

// The frame mapped at a fixed address, as drivers that know it expect it there.
struct FixedMapping {
    uintptr_t Address;  // the frame's lowest byte
    void* Map;          // page aligned
    size_t Size;
};

struct PlaneSlot {
    int Id;
    bool Shown;
    DisplayPlane Plane;
};

struct ScreenModel {
    std::recursive_mutex Mutex;
    uint32_t Generation = ~0u;  // of the profile the screen was made for
    ScreenFormat Format = SCREEN_RGB565;
    int Width = 0;
    int Height = 0;
    FrameBuffer Buffer;
    PALETTEENTRY Palette[256];
    int PaletteSize = 0;
    uint32_t Colours[256] = {};  // each stored value's 0x00RRGGBB on palette and grey screens
    const ScreenRowRoutines* Rows = ScreenRowsSelect();
    std::vector<RECT> Dirty;  // written since the presenter last looked
    bool PixelWrites = true;
    bool OrientationQuery = true;
    uint64_t PhysicalAddress = 0;  // of the frame's lowest byte; 0: none
    uint32_t Escapes = 0;          // PROFILE_ESCAPE_*
    bool PointerOut = false;       // a frame pointer was handed out
    bool PointerMarked = false;    // and its writer tells what it wrote (ScreenFrameWritten)
    std::vector<FixedMapping> Fixed;
    bool RawOverride = false;
    RawFrameBufferInfo RawRecord{};
    bool GxOverride = false;
    GXDeviceInfo GxRecord{};
    std::vector<PlaneSlot> Planes;  // in the order they are composed, bottom first
    int NextPlaneId = 1;
    int QtvPlane = 0;  // the id the QTv escapes show under; 0: none yet
    int QtvEscapes = 0;
    DWORD PowerState = VideoPowerOn;
    int PowerEscapes = 0;
};

ScreenModel& TheScreenModel();
// The model brought in line with the current profile, with its mutex held by lock.
ScreenModel& LockedScreen(std::unique_lock<std::recursive_mutex>& lock);
// Adds a written area; many small ones become their bounding rectangle.
void MarkDirty(ScreenModel& model, const RECT& area);
PlaneSlot* FindPlane(ScreenModel& model, int id);
// Shows, changes or (with null) hides a plane; the caller holds the mutex. False for an id
// that is not there or a plane with an empty rectangle.
bool PutPlane(ScreenModel& model, int id, const DisplayPlane* plane);
// Wakes the user-interface thread to present a change made elsewhere.
void DisplayWakePresenter();

#ifdef __SANITIZE_THREAD__
// The thread sanitizer's annotations: reads in between are not checked for races.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// While a frame pointer is out, the frame buffer is read as the display controller fetches
// it: while drivers write it with no lock, so that a frame may show half drawn.
class FrameFetch {
public:
    explicit FrameFetch(bool racy) : Racy(racy)
    {
#ifdef __SANITIZE_THREAD__
        if (Racy)
            AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    }
    ~FrameFetch()
    {
#ifdef __SANITIZE_THREAD__
        if (Racy)
            AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    FrameFetch(const FrameFetch&) = delete;
    FrameFetch& operator=(const FrameFetch&) = delete;

private:
    [[maybe_unused]] bool Racy;
};

}  // namespace host
