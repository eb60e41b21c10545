// Private to the "ACE_DDI.DLL" model: the chip's state, the surfaces and their planes, and the
// helpers its files share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/device/models/ahi_model.h"
#include "host/device/models/register_bus.h"
#include "host/window/window_internal.h"

namespace host {

constexpr uintptr_t AHI_REG_PHYSICAL = 0x7C000000;
constexpr uintptr_t AHI_REG_KERNEL = 0xA7C00000;
constexpr size_t AHI_REG_BYTES = 0x1000;
constexpr uint32_t AHI_FIRST_HANDLE = 0x1000;
constexpr uintptr_t AHI_IDCT_HANDLE = 0x4944;
constexpr uint32_t AHI_CHIP_COLOUR_SHIFT = 0x57441002;
constexpr uint8_t AHI_GARBLE = 0xA5;
constexpr int AHI_BLOCK_VALUES = 64;

// Chip memory; the display's own surface is the screen's frame buffer (OnScreen), reached
// under the screen's lock only, its address taken anew at each holding.
struct AhiMemoryBlock {
    std::vector<uint8_t> Bytes;
    uint32_t Kind = 0;
    uint32_t Charged = 0;
    bool OnScreen = false;
    uint8_t* Screen = nullptr;
    int ScreenPitch = 0;
    size_t ScreenBytes = 0;
    uint8_t* Base() { return OnScreen ? Screen : Bytes.data(); }
    size_t Size() const { return OnScreen ? ScreenBytes : Bytes.size(); }
};

struct AhiSurface {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Format = 0;
    uint32_t Kind = 0;
    std::shared_ptr<AhiMemoryBlock> Memory;
    int Pitch = 0;  // bytes between rows when not the chip's own (the frame buffer's)
};

// Where a plane of a surface lies in its memory.
struct AhiPlaneView {
    uint8_t* Base = nullptr;
    int Pitch = 0;
    int Width = 0;
    int Height = 0;
    int Bytes = 1;  // per pixel
};

struct AhiPending {
    uintptr_t Surface;
    uintptr_t Source;   // read by the operation (0 none)
    uint32_t Plane;
    AhiRect Area;
    uint32_t Due;  // tick it completes at (with a delay)
    // The area's rows the operation wrote, kept when the CPU garbled them before it completed.
    std::vector<uint8_t> Result;
    bool Raced;    // the CPU reached its source: its result is lost
};

class AhiRegisters : public RegisterDevice {
public:
    uint32_t ReadRegister(uint32_t offset, int) override;
    void WriteRegister(uint32_t offset, int, uint32_t value) override;
};

struct AhiModel {
    std::mutex Mutex;
    AhiScript Script;
    bool Scripted = false;      // a test's script; otherwise the current profile's chip
    AhiTransformFn Transform = nullptr;
    std::vector<AhiCall> Calls;
    std::vector<std::vector<uint8_t>> GroupLists;
    std::vector<std::pair<int64_t, int64_t>> VectorWords;
    std::map<uintptr_t, AhiSurface> Surfaces;
    uintptr_t NextHandle = AHI_FIRST_HANDLE;
    int Initialised = 0;
    int DevicesOpen = 0;
    int AllocCount = 0;
    uint32_t InternalUsed = 0;
    uint32_t ExternalUsed = 0;
    const AhiDeviceConfig* Open = nullptr;
    uintptr_t DeviceWords[8] = {};
    uintptr_t DisplaySurface = 0;
    uintptr_t Source = 0, Destination = 0;
    uint32_t SourcePlane = 0, DestinationPlane = 0;
    std::vector<AhiPending> Pending;
    int OverlayOn = 0;
    uintptr_t OverlaySurface = 0;
    uint8_t OverlayRecord[AHI_OVERLAY_RECORD_BYTES] = {};
    // The overlay as a plane of the screen: a copy of the surface shown, refreshed under the
    // screen's lock whenever its memory changes.
    int PlaneId = 0;
    std::vector<uint8_t> PlaneCopy;
    std::string ClientVersion;
    // Decoder.
    int IdctOpen = 0;
    uint32_t Properties[4] = {};
    uintptr_t DecodeTarget = 0, DecodeForward = 0, DecodeBackward = 0;
    uint32_t LastPosition = 0xFFFFFFFF;
    int BlockInMacroblock = 0;
    int GroupErrors = 0;
    bool Capture = false;
    std::vector<AhiPicture> Decoded;
    std::vector<AhiShownPicture> Shown;
    // Registers.
    AhiRegisters Registers;
    bool RegistersAttached = false;
    uint32_t StatusReads = 0;
    uint32_t DepthRegister = 6;
};

// Holds the screen's lock while the model reaches surfaces in the frame buffer, and marks
// what it wrote there; without such a surface it holds nothing.
class AhiScreenHold {
public:
    void Take(AhiSurface* s)
    {
        if (!s || !s->Memory->OnScreen)
            return;
        if (!Access)
            Access.emplace();
        // The frame buffer as it is now: a screen that changed size leaves the memory unusable.
        const PixelSurface& px = Access->Surface;
        const bool same = size_t(px.YStride / 8) * size_t(px.Height) >= s->Memory->ScreenBytes &&
                          px.YStride / 8 == s->Memory->ScreenPitch;
        s->Memory->Screen = same ? px.Base : nullptr;
    }
    void Dirty(AhiSurface* s, const AhiRect& r)
    {
        if (Access && s && s->Memory->OnScreen)
            Access->Dirty(RECT{r.Left, r.Top, r.Right, r.Bottom});
    }

private:
    std::optional<ScreenAccess> Access;
};

// The model, one for the process; every call holds its mutex.
AhiModel& AhiGet();
void AhiLog(AhiModel& m, const char* name, std::initializer_list<int64_t> args);
uint32_t AhiAlign16(uint32_t v);
AhiSurface* AhiFind(AhiModel& m, uintptr_t handle);
// Where a plane of a surface lies (0 or AHI_PLANE_Y, U, V); false for a plane it lacks or
// memory out of reach.
bool AhiPlane(AhiSurface& s, uint32_t plane, AhiPlaneView* view);
// The surface's planes copied whole, under the screen's lock when it lies in the frame buffer.
AhiPicture AhiCopyPicture(AhiSurface& s);
bool AhiDeviceOk(const AhiModel& m, uintptr_t device);
// The CPU reaches the surface's memory: what the engine has not finished there reads as
// garbage (ahi_engine.cpp).
void AhiGarble(AhiModel& m, uintptr_t handle, AhiScreenHold& hold);
// The overlay's plane hidden, removed, or refreshed when the surface's memory it shows
// changed (ahi_overlay.cpp).
void AhiPlaneHide(AhiModel& m);
void AhiPlaneEnd(AhiModel& m);
void AhiPlaneTouched(AhiModel& m, uintptr_t handle);

}  // namespace host
