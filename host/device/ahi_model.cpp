// The "ACE_DDI.DLL" model: devices, surfaces and their budgets, the 2D engine's queue, the
// overlay, the display controller's registers and the decoder interface's interpreter.
#include "host/device/ahi_model.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/device/device_profile.h"
#include "host/device/register_bus.h"
#include "host/os/time.h"
#include "host/window/overlay_plane.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// The register window sits at this physical address and is reached by the kernel address below it.
// AhiAttachRegisters hands both to the register bus, and AhiDevOpen gives the kernel one to the
// client in word 7 of the device's words, so the two must stay a pair.
constexpr uintptr_t AHI_REG_PHYSICAL = 0x7C000000;
constexpr uintptr_t AHI_REG_KERNEL = 0xA7C00000;
constexpr size_t AHI_REG_BYTES = 0x1000;
// Handles start here and go up by 0x10 with each surface made. They are not reused before
// AhiModelReset, so a stale handle finds nothing, and 0 is free to mean "no surface".
constexpr uint32_t AHI_FIRST_HANDLE = 0x1000;
constexpr uintptr_t AHI_IDCT_HANDLE = 0x4944;
// The chip id for which AhiFollowProfile turns the colour shift of AhiDecodeBlock on.
constexpr uint32_t AHI_CHIP_COLOUR_SHIFT = 0x57441002;
// Fills freshly allocated memory and areas the CPU reaches while an operation on them is still
// queued, so that a client reading too early gets visibly wrong pixels instead of plausible ones.
constexpr uint8_t AHI_GARBLE = 0xA5;
constexpr int AHI_BLOCK_VALUES = 64;
// A run byte of this value ends its group early. It cannot clash with a usable run: a block has 64
// positions, so a run above 63 would leave the block anyway.
constexpr uint8_t AHI_GROUP_END = 0xFF;
// Byte of the run and of the value of the k-th coefficient of a group.
constexpr int kAhiRunByte[4] = {3, 2, 1, 0};
// The values fill bytes 4 to 11 as 16-bit little-endian numbers. Read as 32-bit little-endian
// words, the earlier coefficient lies in the upper half: the first has its run in byte 3 and its
// value in bytes 6 and 7, the second its run in byte 2 and its value in bytes 4 and 5.
constexpr int kAhiValueByte[4] = {6, 4, 10, 8};

// The raster position of each scan index: zigzag, alternate horizontal, alternate vertical.
constexpr uint8_t kAhiScans[3][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
     32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
     38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

// Chip memory; the display's own surface is the screen's frame buffer (OnScreen), reached
// under the screen's lock only, its address taken anew at each holding.
struct AhiMemoryBlock {
    // Empty for the frame buffer's block, which uses Screen, ScreenPitch and ScreenBytes instead.
    // Base and Size choose between the two, so callers go through them.
    std::vector<uint8_t> Bytes;
    uint32_t Kind = 0;
    // Bytes counted against the budget of Kind. It stays 0 for the display's memory, which
    // AhiRelease therefore drops without giving anything back.
    uint32_t Charged = 0;
    bool OnScreen = false;
    // Null when the screen no longer matches the pitch and size noted at the opening. AhiPlane
    // then fails, and with it whatever wanted to reach the surface.
    uint8_t* Screen = nullptr;
    int ScreenPitch = 0;
    size_t ScreenBytes = 0;
    uint8_t* Base() { return OnScreen ? Screen : Bytes.data(); }
    size_t Size() const { return OnScreen ? ScreenBytes : Bytes.size(); }
};

// A view of a memory block under a handle. AhiSurfReuse makes further surfaces on the same block,
// perhaps of another size or format, so "the same pixels" is tested by comparing Memory and not
// handles. The block lives as long as the last surface on it.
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
    // Borrowed from the surface's memory: good only while that surface exists and, for the frame
    // buffer, while the screen's lock is held.
    uint8_t* Base = nullptr;
    int Pitch = 0;
    int Width = 0;
    int Height = 0;
    int Bytes = 1;  // per pixel
};

// An operation the engine has been given. Its pixels are already in the destination when it is
// queued; the entry models only the time in which the real engine would still be at work, so that
// a CPU access in that time can be punished by AhiGarble and made good by AhiSettle.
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

// Passes the bus's reads and writes on to the one model. It has no state of its own and takes the
// model's mutex itself, so the model's own code must not read or write these registers through the
// bus while it holds that mutex.
class AhiRegisters : public RegisterDevice {
public:
    uint32_t ReadRegister(uint32_t offset, int) override;
    void WriteRegister(uint32_t offset, int, uint32_t value) override;
};

// The whole state of the modelled chip and driver, with the recordings that tests read back.
// Surfaces are kept by handle and looked up at each use, so that a source, destination, overlay or
// decoder reference freed in between is noticed instead of followed.
struct AhiModel {
    // Taken by the entry points and the register device. The helpers that are given an AhiModel&
    // expect it to be held; it is not recursive, so none of them may call an entry point.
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
    // Charged allocations, counted up by AhiSurfAlloc and down by AhiRelease with the last surface
    // on the memory. Aliases and the display's surface do not count. The script's AllocFailAfter
    // is compared with it.
    int AllocCount = 0;
    uint32_t InternalUsed = 0;
    uint32_t ExternalUsed = 0;
    // Points into Script.Devices, and is null while closed. Replacing Script would leave it
    // dangling: AhiFollowProfile therefore does nothing while a device is open, and AhiModelScript
    // aims it anew.
    const AhiDeviceConfig* Open = nullptr;
    // The address of this array is the device handle itself, which AhiDeviceOk compares. Word 7
    // holds the registers' kernel address while a device is open.
    uintptr_t DeviceWords[8] = {};
    uintptr_t DisplaySurface = 0;
    uintptr_t Source = 0, Destination = 0;
    uint32_t SourcePlane = 0, DestinationPlane = 0;
    std::vector<AhiPending> Pending;
    int OverlayOn = 0;
    uintptr_t OverlaySurface = 0;
    // Kept as 32-bit words: 0 to 3 are the destination rectangle, 4 to 7 the source rectangle, 8
    // the key, 9 the key mask and 11 the mirror bits. AhiPlaneRefresh reads them again at each
    // refresh.
    uint8_t OverlayRecord[AHI_OVERLAY_RECORD_BYTES] = {};
    // The overlay as a plane of the screen: a copy of the surface shown, refreshed under the
    // screen's lock whenever its memory changes.
    int PlaneId = 0;
    // The pointers given to the screen's plane lead into this buffer, so it must outlive the plane
    // that is shown: AhiPlaneEnd removes the plane before clearing it.
    std::vector<uint8_t> PlaneCopy;
    std::string ClientVersion;
    // Decoder.
    int IdctOpen = 0;
    // Set by the client and zeroed by AhiIDCTOpen. The model itself acts on entry 3 alone, which
    // chooses the rounding in AhiPredict; the others are just read back.
    uint32_t Properties[4] = {};
    uintptr_t DecodeTarget = 0, DecodeForward = 0, DecodeBackward = 0;
    // The macroblock of the latest block and the number of the next block in it. The calls carry
    // no block number, so AhiDecodeBlock derives it from these two; 0xFFFFFFFF stands for "no
    // macroblock yet".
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

// Built at the first use, which the language makes safe between threads, so that nothing depends
// on the order in which static objects start.
AhiModel& AhiGet()
{
    static AhiModel model;
    return model;
}

uint32_t AhiRegisters::ReadRegister(uint32_t offset, int)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    if (offset == AHI_REG_STATUS) {
        // Counted whether or not the script toggles. With toggling on, the reads give 0,
        // AHI_STATUS_TOGGLE, 0, AHI_STATUS_TOGGLE and so on, which lets a client that waits for
        // the bit to change go on; with it off the bit stays 0.
        const uint32_t reads = m.StatusReads++;
        return m.Script.RegisterToggles && (reads & 1) ? AHI_STATUS_TOGGLE : 0;
    }
    if (offset == AHI_REG_DEPTH)
        return m.DepthRegister;
    return 0;
}

void AhiRegisters::WriteRegister(uint32_t offset, int, uint32_t value)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Writes to other offsets are dropped, and reads of offsets the model does not know give 0.
    if (offset == AHI_REG_DEPTH)
        m.DepthRegister = value;
}

// Called before the arguments are checked, so the record holds refused calls as well as successful
// ones.
void AhiLog(AhiModel& m, const char* name, std::initializer_list<int64_t> args)
{
    m.Calls.push_back(AhiCall{name, std::vector<int64_t>(args)});
}

// Rounds up to a multiple of 16: 176 stays 176, 177 becomes 192 and 0 stays 0.
uint32_t AhiAlign16(uint32_t v) { return (v + 15) & ~15u; }

bool AhiFormatKnown(uint32_t format)
{
    return format == AHI_FORMAT_RGB565 || format == AHI_FORMAT_I420;
}

// Bytes a surface of the size needs (the same for width and height exchanged, so that an
// alias fits its memory); 0 for sizes the chip refuses.
uint32_t AhiSurfaceBytes(uint32_t width, uint32_t height, uint32_t format)
{
    // The upper bound also keeps the sums below within 32 bits: 4096 x 4096 at two bytes a pixel
    // is 33554432.
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return 0;
    // Both sizes are rounded to whole macroblocks. 176 x 144 gives an area of 25344: 50688 bytes
    // as 5:6:5, or 38016 as I420, whose two quarter-size planes add half the area.
    const uint32_t area = AhiAlign16(width) * AhiAlign16(height);
    return format == AHI_FORMAT_RGB565 ? area * 2 : area * 3 / 2;
}

// The pointer stays good while other surfaces come and go, since a map does not move its entries,
// but not past the release of this handle.
AhiSurface* AhiFind(AhiModel& m, uintptr_t handle)
{
    const auto found = m.Surfaces.find(handle);
    return found == m.Surfaces.end() ? nullptr : &found->second;
}

// Holds the screen's lock while the model reaches surfaces in the frame buffer, and marks
// what it wrote there; without such a surface it holds nothing.
class AhiScreenHold {
public:
    void Take(AhiSurface* s)
    {
        // A null surface is accepted, so callers can pass the result of AhiFind unchecked and
        // leave the refusal to a later test.
        if (!s || !s->Memory->OnScreen)
            return;
        // Locked at the first surface that is on the screen and kept until this object ends.
        // Further calls share that lock, so source and destination may both be in the frame
        // buffer.
        if (!Access)
            Access.emplace();
        // The frame buffer as it is now: a screen that changed size leaves the memory unusable.
        const PixelSurface& px = Access->Surface;
        // The strides are in bits, hence the division by 8. The pitch must be the one noted at the
        // opening and the rows must still cover the noted bytes; otherwise addresses worked out
        // from the old layout would fall outside the buffer or on wrong pixels.
        const bool same = size_t(px.YStride / 8) * size_t(px.Height) >= s->Memory->ScreenBytes &&
                          px.YStride / 8 == s->Memory->ScreenPitch;
        s->Memory->Screen = same ? px.Base : nullptr;
    }
    void Dirty(AhiSurface* s, const AhiRect& r)
    {
        // Without a lock from Take this does nothing, so Take must come first for the same
        // surface.
        if (Access && s && s->Memory->OnScreen)
            Access->Dirty(RECT{r.Left, r.Top, r.Right, r.Bottom});
    }

private:
    std::optional<ScreenAccess> Access;
};

// Finds a plane in the surface's memory, leaving view untouched on failure. An I420 surface has Y
// first, then U, then V, with sizes rounded to 16. For 176 x 144, U starts at 176 * 144 = 25344
// with pitch 88 and V at 25344 + 88 * 72 = 31680, ending at 38016, just what AhiSurfaceBytes
// counts. Base must be current, so Take comes before this for the frame buffer.
bool AhiPlane(AhiSurface& s, uint32_t plane, AhiPlaneView* view)
{
    uint8_t* base = s.Memory->Base();
    const int pitch = int(AhiAlign16(s.Width));
    const int rows = int(AhiAlign16(s.Height));
    if (!base)
        return false;
    if (s.Format == AHI_FORMAT_RGB565) {
        if (plane != 0)
            return false;
        // The frame buffer brings its own pitch; other surfaces are packed at the rounded width.
        const int rgbPitch = s.Pitch ? s.Pitch : pitch * 2;
        *view = AhiPlaneView{base, rgbPitch, int(s.Width), int(s.Height), 2};
        return true;
    }
    switch (plane) {
    // Plane 0 means Y on an I420 surface, so callers that know nothing of planes, such as
    // AhiSurfInfo, work on both formats.
    case 0:
    case AHI_PLANE_Y:
        *view = AhiPlaneView{base, pitch, int(s.Width), int(s.Height), 1};
        return true;
    case AHI_PLANE_U:
        *view = AhiPlaneView{base + pitch * rows, pitch / 2, int(s.Width + 1) / 2,
                             int(s.Height + 1) / 2, 1};
        return true;
    case AHI_PLANE_V:
        *view = AhiPlaneView{base + pitch * rows + (pitch / 2) * (rows / 2), pitch / 2,
                             int(s.Width + 1) / 2, int(s.Height + 1) / 2, 1};
        return true;
    default:
        return false;
    }
}

uint32_t& AhiUsed(AhiModel& m, uint32_t kind)
{
    // Anything but the internal kind counts as external, so callers check the kind before they
    // charge it.
    return kind == AHI_MEMORY_INTERNAL ? m.InternalUsed : m.ExternalUsed;
}

uint32_t AhiTotal(const AhiModel& m, uint32_t kind)
{
    if (!m.Open)
        return 0;
    return kind == AHI_MEMORY_INTERNAL ? m.Open->Internal : m.Open->External;
}

void AhiRelease(AhiModel& m, uintptr_t handle)
{
    AhiSurface* s = AhiFind(m, handle);
    if (!s)
        return;
    // This copy keeps the block alive past the erase, so a use count of 1 afterwards means that
    // the erased surface was the last one on it. Freeing an allocation whose alias still lives
    // gives nothing back to the budget; freeing the alias then does.
    std::shared_ptr<AhiMemoryBlock> memory = s->Memory;
    m.Surfaces.erase(handle);
    if (memory.use_count() == 1 && memory->Charged) {
        AhiUsed(m, memory->Kind) -= memory->Charged;
        --m.AllocCount;
    }
}

// The clamped rows of an area of a plane.
struct AhiSpan {
    int Left, Right, Top, Bottom;
};
AhiSpan AhiClampArea(const AhiRect& r, const AhiPlaneView& v)
{
    // Right and bottom are clamped from the already clamped left and top, so an area outside the
    // plane becomes empty and not negative: on a width of 100, 120 to 140 becomes 100 to 100. The
    // sizes computed from it can then be cast to size_t.
    const int left = std::clamp(r.Left, 0, v.Width);
    const int top = std::clamp(r.Top, 0, v.Height);
    return AhiSpan{left, std::clamp(r.Right, left, v.Width), top, std::clamp(r.Bottom, top, v.Height)};
}

void AhiPlaneTouched(AhiModel& m, uintptr_t handle);

// Operations that were due complete; all do with everything set. A completed operation whose
// destination the CPU garbled while it was queued writes its result there now (the engine
// finished it), unless the CPU raced it on its source.
void AhiSettle(AhiModel& m, bool everything, AhiScreenHold& hold)
{
    // A negative delay means that operations do not complete by time at all; they wait for
    // AhiDrawIdle, which settles everything.
    if (!everything && m.Script.EngineDelayMs < 0)
        return;
    const uint32_t now = GetTickCount();
    // The signed difference keeps the order right when the tick count wraps. With Due at 5 and now
    // at 0xFFFFFFFE the difference is -7, so the operation is not yet due, although now is the
    // larger number.
    auto done = [&](const AhiPending& p) { return everything || int32_t(now - p.Due) >= 0; };
    for (const AhiPending& p : m.Pending) {
        // An empty Result means that the CPU did not disturb the operation: its pixels have been
        // in place since it was queued, and there is nothing to write back.
        if (!done(p) || p.Raced || p.Result.empty())
            continue;
        AhiSurface* d = AhiFind(m, p.Surface);
        if (!d)
            continue;
        hold.Take(d);
        AhiPlaneView v;
        if (!AhiPlane(*d, p.Plane, &v))
            continue;
        const AhiSpan a = AhiClampArea(p.Area, v);
        const size_t row = size_t(a.Right - a.Left) * size_t(v.Bytes);
        // The kept rows are packed, so they must cover the clamped area in full before they are
        // copied back.
        if (p.Result.size() < row * size_t(a.Bottom - a.Top))
            continue;
        for (int y = a.Top; y < a.Bottom; ++y)
            std::memcpy(v.Base + y * v.Pitch + a.Left * v.Bytes,
                        &p.Result[size_t(y - a.Top) * row], row);
        hold.Dirty(d, p.Area);
        AhiPlaneTouched(m, p.Surface);
    }
    // Erased in one go after the write-backs, by the same test with the same tick, so exactly the
    // operations treated above are removed.
    std::erase_if(m.Pending, done);
}

void AhiQueue(AhiModel& m, const AhiRect& area)
{
    // With a negative delay Due has no effect, since AhiSettle then ignores the time; 0 just keeps
    // the sum in range.
    const uint32_t delay = m.Script.EngineDelayMs < 0 ? 0 : uint32_t(m.Script.EngineDelayMs);
    m.Pending.push_back(
        {m.Destination, m.Source, m.DestinationPlane, area, GetTickCount() + delay, {}, false});
}

// The CPU reaches memory the engine is still writing, or still reading: the areas the
// operation writes read as garbage until it completes; when the CPU reached what it reads,
// for good (its result is lost).
void AhiGarble(AhiModel& m, uintptr_t handle, AhiScreenHold& hold)
{
    // What is already due completes first, so that it is not garbled by an access that came late
    // enough.
    AhiSettle(m, false, hold);
    AhiSurface* s = AhiFind(m, handle);
    if (!s)
        return;
    // What the operations wrote is kept for their completion before any of it is garbled.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass saves and the second garbles. With two queued operations whose areas
        // overlap, a single pass would garble the first area and then save that garbage as part of
        // the second one's result.
        for (AhiPending& p : m.Pending) {
            AhiSurface* d = AhiFind(m, p.Surface);
            AhiSurface* from = p.Source ? AhiFind(m, p.Source) : nullptr;
            // Memory is compared, not handles, so access through an alias counts as well. An
            // operation is affected when either its destination or its source lies in the block
            // being reached.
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
                if (source) {
                    // The engine was still reading what the CPU now may change, so there is no
                    // right result any more. An earlier saved result is dropped too, and AhiSettle
                    // leaves the garbage in the destination.
                    p.Raced = true;
                    p.Result.clear();
                } else if (!p.Raced && p.Result.empty()) {
                    // Saved just once: at a second access before completion the area already holds
                    // garbage, which must not replace the true rows.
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

// Source and destination planes of the engine; false when either is missing.
bool AhiEnginePlanes(AhiModel& m, AhiPlaneView* src, AhiPlaneView* dst)
{
    AhiSurface* s = AhiFind(m, m.Source);
    AhiSurface* d = AhiFind(m, m.Destination);
    // The formats must agree because the engine copies and mixes without converting.
    return s && d && s->Format == d->Format && AhiPlane(*s, m.SourcePlane, src) &&
           AhiPlane(*d, m.DestinationPlane, dst);
}

// The screen's lock for an operation whose source or destination is in the frame buffer.
bool AhiEngineHold(AhiModel& m, AhiScreenHold& hold)
{
    // Must run before AhiEnginePlanes, which needs the frame buffer's address as Take renews it.
    // It returns true so that it can stand in the callers' chain of conditions at that place.
    hold.Take(AhiFind(m, m.Source));
    hold.Take(AhiFind(m, m.Destination));
    return true;
}

// An operation wrote its destination's area: queued, marked on the screen, shown in the plane.
void AhiEngineWrote(AhiModel& m, AhiScreenHold& hold, const AhiRect& area)
{
    AhiQueue(m, area);
    hold.Dirty(AhiFind(m, m.Destination), area);
    AhiPlaneTouched(m, m.Destination);
}

bool AhiRectInside(const AhiRect& r, const AhiPlaneView& v)
{
    // Empty and reversed rectangles are refused too, which AhiStretch relies on when it divides by
    // the destination's width and height.
    return r.Left >= 0 && r.Top >= 0 && r.Left < r.Right && r.Top < r.Bottom &&
           r.Right <= v.Width && r.Bottom <= v.Height;
}

int AhiSample(const AhiPlaneView& v, int x, int y, int byte)
{
    // Positions outside take the nearest pixel of the plane's edge. The bilinear filter depends on
    // this, as it asks for one pixel before or after the edge.
    x = std::clamp(x, 0, v.Width - 1);
    y = std::clamp(y, 0, v.Height - 1);
    return v.Base[y * v.Pitch + x * v.Bytes + byte];
}

// One 16-bit 5:6:5 pixel mixed from four by weights in 1/256 (per channel).
uint16_t AhiMix565(const uint16_t p[4], const int w[4])
{
    // With two pixels at weight 128, one of red 31 and one of red 0, the sum is 3968 and (3968 +
    // 128) >> 8 gives 16. The weights must not add up to more than 256: then a channel stays
    // within its own bits and cannot spill into the next.
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        r += ((p[i] >> 11) & 31) * w[i];
        g += ((p[i] >> 5) & 63) * w[i];
        b += (p[i] & 31) * w[i];
    }
    return uint16_t(((r + 128) >> 8) << 11 | ((g + 128) >> 8) << 5 | ((b + 128) >> 8));
}

void AhiStretch(const AhiPlaneView& src, const AhiRect& from, const AhiPlaneView& dst,
                const AhiRect& to, uint32_t filter)
{
    const int dw = to.Right - to.Left, dh = to.Bottom - to.Top;
    const int sw = from.Right - from.Left, sh = from.Bottom - from.Top;
    // The whole result is built here before any of it is stored, so source and destination may
    // overlap in the same memory. Both rectangles must be non-empty and the destination inside its
    // plane, which the callers check.
    std::vector<uint8_t> out(size_t(dw) * size_t(dh) * size_t(dst.Bytes));
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            uint8_t* o = &out[(size_t(y) * size_t(dw) + size_t(x)) * size_t(dst.Bytes)];
            if (filter != AHI_FILTER_BILINEAR) {
                // Rounds down: from 4 to 8 pixels, destination x 5 takes source 5 * 4 / 8 = 2.
                // With equal sizes it is a plain copy, which is how AhiDrawBitBlt uses it.
                const int sx = from.Left + int(int64_t(x) * sw / dw);
                const int sy = from.Top + int(int64_t(y) * sh / dh);
                for (int b = 0; b < src.Bytes; ++b)
                    o[b] = uint8_t(AhiSample(src, sx, sy, b));
                continue;
            }
            // Centres matched, 8 fraction bits.
            const int64_t fx = ((2 * int64_t(x) + 1) * sw * 256) / (2 * dw) - 128;
            const int64_t fy = ((2 * int64_t(y) + 1) * sh * 256) / (2 * dh) - 128;
            // The shift rounds down and the mask keeps a positive fraction, also below zero. From
            // 2 to 4 pixels, x 0 gives fx -64: x0 is one before the left edge and ax is 192. x 1
            // gives fx 64: x0 is the left pixel itself, weighted 192, and its right neighbour gets
            // 64.
            const int x0 = from.Left + int(fx >> 8), y0 = from.Top + int(fy >> 8);
            const int ax = int(fx & 255), ay = int(fy & 255);
            const int w[4] = {(256 - ax) * (256 - ay) >> 8, ax * (256 - ay) >> 8,
                              (256 - ax) * ay >> 8, ax * ay >> 8};
            const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
            if (src.Bytes == 2) {
                // The two bytes are joined to a pixel before mixing, since green lies across both;
                // mixing byte by byte would carry between channels.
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
    // Stored row by row, as the destination's pitch may be wider than the area.
    for (int y = 0; y < dh; ++y)
        std::memcpy(dst.Base + (to.Top + y) * dst.Pitch + to.Left * dst.Bytes,
                    &out[size_t(y) * size_t(dw) * size_t(dst.Bytes)],
                    size_t(dw) * size_t(dst.Bytes));
}

AhiPicture AhiCopyPicture(AhiSurface& s)
{
    // Takes the screen's lock by itself, so the surface may be the display's.
    AhiScreenHold screen;
    screen.Take(&s);
    AhiPicture picture;
    picture.Width = int(s.Width);
    picture.Height = int(s.Height);
    picture.Format = s.Format;
    const uint32_t planes[3] = {s.Format == AHI_FORMAT_I420 ? AHI_PLANE_Y : 0, AHI_PLANE_U,
                                AHI_PLANE_V};
    for (int i = 0; i < (s.Format == AHI_FORMAT_I420 ? 3 : 1); ++i) {
        AhiPlaneView v;
        // The result is not tested: on failure the view keeps its height of 0, and the loop adds
        // no rows. The rows are packed without the pitch's padding, so a picture compares equal
        // whatever memory it came from.
        AhiPlane(s, planes[i], &v);
        for (int y = 0; y < v.Height; ++y)
            picture.Data.insert(picture.Data.end(), v.Base + y * v.Pitch,
                                v.Base + y * v.Pitch + v.Width * v.Bytes);
    }
    return picture;
}

// --- The overlay plane ---

void AhiPlaneHide(AhiModel& m)
{
    // Keeps the plane's id, so that the next refresh can show it again; AhiPlaneEnd is the one
    // that gives it up.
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

// The overlay as the screen's plane: on, with a surface, and both rectangles of its record
// non-empty (the source inside the surface); the picture a copy of the surface's memory taken
// under the screen's lock. Mirror bit 2 mirrors x, bit 1 y; the plane shows where the stored
// pixel AND the key mask equals the key AND the mask.
void AhiPlaneRefresh(AhiModel& m)
{
    AhiSurface* s = m.OverlayOn && m.Open ? AhiFind(m, m.OverlaySurface) : nullptr;
    int32_t w[AHI_OVERLAY_RECORD_BYTES / 4];
    // Copied out because the record is a byte array, which must not be read through an int32_t
    // pointer.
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
    // Lives to the end of the function, so it spans both the change of PlaneCopy, which the
    // plane's pointers lead into, and the showing of the new picture.
    DisplayPlaneWrite write(m.PlaneId);
    AhiScreenHold hold;
    hold.Take(s);
    AhiPlaneView y, u, v;
    if (!AhiPlane(*s, s->Format == AHI_FORMAT_I420 ? AHI_PLANE_Y : 0, &y)) {
        AhiPlaneHide(m);
        return;
    }
    const uint8_t* base = s->Memory->Base();
    // The assignment may move the buffer, so the copy's address is taken after it. The planes'
    // places carry over as offsets: what lies 25344 bytes after base lies 25344 bytes after copy.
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
    // Translates the record's bits to those of the plane: 2 stays 2 and 1 becomes 4, so a record
    // with both set (3) gives 6.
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

// The memory of surface handle changed: the plane follows when it shows that memory.
void AhiPlaneTouched(AhiModel& m, uintptr_t handle)
{
    AhiSurface* s = AhiFind(m, handle);
    AhiSurface* shown = m.OverlayOn ? AhiFind(m, m.OverlaySurface) : nullptr;
    // By memory again: drawing into an alias of the overlay's surface also has to reach the
    // screen.
    if (s && shown && s->Memory == shown->Memory)
        AhiPlaneRefresh(m);
}

// --- Decoder interpreter ---

// The coefficients of count groups into a raster block by the scan of flag (1 zigzag, 2
// alternate horizontal, 4 alternate vertical); false when a group runs past the end.
bool AhiReadGroups(const uint8_t* groups, uint32_t count, uint32_t flag, int16_t* block)
{
    // A flag that is neither 2 nor 4 reads as zigzag.
    const int scan = flag == 2 ? 1 : flag == 4 ? 2 : 0;
    int position = -1;
    for (uint32_t g = 0; g < count; ++g) {
        const uint8_t* group = groups + g * AHI_GROUP_BYTES;
        for (int k = 0; k < 4; ++k) {
            const uint8_t run = group[kAhiRunByte[k]];
            // Ends this group alone; the next one goes on from the position reached so far.
            if (run == AHI_GROUP_END)
                break;
            // A run counts the zeros skipped, and position starts at -1. Runs of 0 and then 2 give
            // positions 0 and 3, and in the zigzag scan position 3 is raster place 16, the first
            // column of the third row.
            position += run + 1;
            // What was read up to here stays in the block. AhiDecodeBlock counts the error and
            // still decodes with it.
            if (position >= AHI_BLOCK_VALUES)
                return false;
            const int at = kAhiValueByte[k];
            block[kAhiScans[scan][position]] = int16_t(group[at] | group[at + 1] << 8);
        }
    }
    return true;
}

// The plane and the block's top-left corner of block b of macroblock number position.
bool AhiBlockPlace(AhiModel& m, AhiSurface& s, uint32_t position, int b, AhiPlaneView* v,
                   int* x, int* y, uint32_t* plane)
{
    // Macroblocks are numbered along the rows. At width 176 there are 11 to a row, so position 13
    // is column 2 of row 1: its block 3 lies at x 2 * 16 + 8 = 40, y 16 + 8 = 24 of Y, and its
    // blocks 4 and 5 at x 16, y 8 of U and V.
    const uint32_t stride = AhiAlign16(s.Width) / 16;
    if (stride == 0)
        return false;
    const int mbx = int(position % stride), mby = int(position / stride);
    (void)m;
    if (b < 4) {
        *plane = AHI_PLANE_Y;
        *x = mbx * 16 + (b & 1) * 8;
        *y = mby * 16 + (b >> 1) * 8;
    } else {
        *plane = b == 4 ? AHI_PLANE_U : AHI_PLANE_V;
        *x = mbx * 8;
        *y = mby * 8;
    }
    if (!AhiPlane(s, *plane, v))
        return false;
    // The plane's memory holds whole macroblocks (sizes rounded up to 16).
    const int rows = int(AhiAlign16(s.Height)) >> (b < 4 ? 0 : 1);
    // Checked against the rounded sizes and not the visible ones, so the partly visible
    // macroblocks at the right and lower edges decode, while a position past the last row is
    // refused.
    return *x + 8 <= v->Pitch && *y + 8 <= rows;
}

// An 8x8 prediction from a reference at quarter-unit vector word w (half-pel positions).
void AhiPredict(AhiModel& m, uintptr_t reference, uint32_t plane, int x, int y, uint32_t w,
                uint8_t* out)
{
    // Mid-grey is the prediction when the reference does not exist or its plane cannot be reached.
    std::memset(out, 128, 64);
    AhiSurface* r = AhiFind(m, reference);
    AhiPlaneView v;
    if (!r || !AhiPlane(*r, plane, &v))
        return;
    // The low half is x and the high half y, both signed. Bit 1 asks for the half-pel position and
    // bit 0 has no effect. A component of -6 (-1.5 pixels) shifts down to -2 whole pixels with the
    // half bit set, that is halfway between the pixels at -2 and -1.
    const int vx = int16_t(w & 0xFFFF), vy = int16_t(w >> 16);
    const int hx = (vx >> 1) & 1, hy = (vy >> 1) & 1;
    const int px = x + (vx >> 2), py = y + (vy >> 2);
    // Property 3 at zero lowers the rounding by one: halfway between 10 and 11 then gives 10, and
    // otherwise 11.
    const int rc = m.Properties[3] ? 0 : 1;
    // Macroblock-aligned edges: the reference repeats its border beyond its rounded size.
    const int rows = int(AhiAlign16(r->Height)) >> (plane == AHI_PLANE_Y ? 0 : 1);
    const int cols = v.Pitch;
    auto at = [&](int xx, int yy) {
        return int(v.Base[std::clamp(yy, 0, rows - 1) * v.Pitch + std::clamp(xx, 0, cols - 1)]);
    };
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            const int a = at(px + i, py + j);
            int value = a;
            if (hx && hy)
                value = (a + at(px + i + 1, py + j) + at(px + i, py + j + 1) +
                         at(px + i + 1, py + j + 1) + 2 - rc) >> 2;
            else if (hx)
                value = (a + at(px + i + 1, py + j) + 1 - rc) >> 1;
            else if (hy)
                value = (a + at(px + i, py + j + 1) + 1 - rc) >> 1;
            out[j * 8 + i] = uint8_t(value);
        }
    }
}

void AhiDecodeBlock(AhiModel& m, const uint8_t* groups, uint32_t count, const uint32_t* forward,
                    const uint32_t* backward, uint32_t position, uint32_t flag, bool inter)
{
    // A macroblock's blocks come as calls in a row with the same position: four of Y, then U, then
    // V. A new position, or a seventh call with the same one, starts again at block 0, so a client
    // that leaves out a block shifts those after it.
    if (position != m.LastPosition || m.BlockInMacroblock >= 6) {
        m.LastPosition = position;
        m.BlockInMacroblock = 0;
    }
    // Advanced before the checks, so a refused block still takes up its place and the next one
    // lands where it should.
    const int b = m.BlockInMacroblock++;
    AhiSurface* target = AhiFind(m, m.DecodeTarget);
    // A frame in the display's memory (the screen's surface reused) is written under its lock.
    AhiScreenHold screen;
    screen.Take(target);
    screen.Take(AhiFind(m, m.DecodeForward));
    screen.Take(AhiFind(m, m.DecodeBackward));
    AhiPlaneView v;
    int x = 0, y = 0;
    uint32_t plane = 0;
    if (!target || target->Format != AHI_FORMAT_I420 ||
        !AhiBlockPlace(m, *target, position, b, &v, &x, &y, &plane)) {
        // Counted for tests to see; the calling entry point still returns AHI_OK.
        ++m.GroupErrors;
        return;
    }
    int16_t block[2 * AHI_BLOCK_VALUES] = {};
    if (count > 0 && groups && !AhiReadGroups(groups, count, flag, block))
        ++m.GroupErrors;
    uint8_t prediction[64];
    const uint8_t* predicted = nullptr;
    if (inter) {
        uint8_t other[64];
        // A vector counts only with a reference set at the start of the frame, and the other way
        // round.
        if (forward && m.DecodeForward) {
            AhiPredict(m, m.DecodeForward, plane, x, y, *forward, prediction);
            predicted = prediction;
            // The chip's colour shift: two lower where both components are half-pel.
            if (m.Script.ColourShift && (*forward & 0x00020002u) == 0x00020002u)
                block[0] = int16_t(block[0] - 2);
        }
        // With both references the result is their average rounded up, so 10 and 11 give 11; with
        // this one alone its prediction is used as it is.
        if (backward && m.DecodeBackward) {
            AhiPredict(m, m.DecodeBackward, plane, x, y, *backward, other);
            if (predicted) {
                for (int i = 0; i < 64; ++i)
                    prediction[i] = uint8_t((prediction[i] + other[i] + 1) >> 1);
            } else {
                std::memcpy(prediction, other, 64);
                predicted = prediction;
            }
        }
    }
    uint8_t* dst = v.Base + y * v.Pitch + x;
    screen.Dirty(target, AhiRect{0, 0, int32_t(target->Width), int32_t(target->Height)});
    bool coded = false;
    // Tested after the colour shift, which can make a block without coefficients a coded one and
    // so send it through the transform.
    for (int i = 0; i < AHI_BLOCK_VALUES; ++i)
        coded = coded || block[i] != 0;
    // predicted is null for an intra block and for an inter block without a usable reference, so
    // the transform has to cope with that. With no transform set, the coefficients are ignored and
    // the cases below apply.
    if (coded && m.Transform) {
        m.Transform(block, dst, v.Pitch, predicted);
    } else if (predicted) {
        for (int j = 0; j < 8; ++j)
            std::memcpy(dst + j * v.Pitch, predicted + j * 8, 8);
    } else if (!inter) {
        // An intra block with nothing to transform becomes 0. An inter block with neither
        // coefficients nor prediction leaves the target as it was.
        for (int j = 0; j < 8; ++j)
            std::memset(dst + j * v.Pitch, 0, 8);
    }
}

void AhiAttachRegisters(AhiModel& m, bool attach)
{
    // The flag makes repeated calls harmless, such as a reset after the device was closed. The bus
    // is called with the model's mutex held, which the register device takes as well.
    if (attach && !m.RegistersAttached)
        RegisterBusAttach(&m.Registers, AHI_REG_PHYSICAL, AHI_REG_BYTES, AHI_REG_KERNEL);
    if (!attach && m.RegistersAttached)
        RegisterBusDetach(&m.Registers);
    m.RegistersAttached = attach;
}

// Without a test's script the device is the current profile's chip (when it names one): its
// id, external memory and driver version, a mode of the screen's size (format code 5 on a
// 5:6:5 screen, none of the library's codes on another), and the colour shift of the chip
// that has it.
void AhiFollowProfile(AhiModel& m)
{
    // A script set by a test wins over the profile, and while a device is open Open points into
    // the script, which must then not be replaced.
    if (m.Scripted || m.Open)
        return;
    const DeviceProfile& p = CurrentDeviceProfile();
    if (!p.ImageonChip)
        return;
    AhiScript script;
    AhiDeviceConfig& d = script.Devices[0];
    d.ChipId = p.ImageonChip;
    d.External = p.ImageonExternal;
    d.Version = p.ImageonVersion;
    d.Mode = AhiDisplayMode{uint32_t(p.ScreenWidth), uint32_t(p.ScreenHeight),
                            p.Format == SCREEN_RGB565 ? AHI_FORMAT_RGB565 : 0, 0, 0, 0};
    script.ColourShift = p.ImageonChip == AHI_CHIP_COLOUR_SHIFT;
    m.Script = script;
}

// A scripted record of another size than the surface's.
void AhiInfoFault(const AhiModel& m, AhiSurfaceInfo* info)
{
    // Fault 1 reports a record twice as large in width, height and pitch; fault 2 reports a pitch
    // of half the width, too small for a row. Just the answer changes, not the surface.
    if (m.Script.InfoFault == 1) {
        info->Width *= 2;
        info->Height *= 2;
        info->Pitch *= 2;
    } else if (m.Script.InfoFault == 2) {
        info->Pitch = info->Width / 2;
    }
}

bool AhiDeviceOk(const AhiModel& m, uintptr_t device)
{
    // One device at a time, so its handle is the address of the model's own words. It has the same
    // value at each opening and is refused in between.
    return m.Open && device == reinterpret_cast<uintptr_t>(m.DeviceWords);
}

}  // namespace

int AhiInit(uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiInit", {flags});
    // Done at each initialisation, so a profile changed since the last one is picked up as long as
    // no device is open and no script is set.
    AhiFollowProfile(m);
    ++m.Initialised;
    return AHI_OK;
}

int AhiTerm()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiTerm", {});
    if (m.Initialised > 0)
        --m.Initialised;
    return AHI_OK;
}

int AhiDevEnum(uint32_t* id, uint8_t* record, uint32_t index)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDevEnum", {index});
    if (!m.Initialised)
        return AHI_FAILED;
    // Past the last device the answer differs from a failure, so that a client counting index up
    // from 0 knows where to stop.
    if (index >= m.Script.Devices.size())
        return AHI_NO_MORE;
    const AhiDeviceConfig& c = m.Script.Devices[index];
    *id = 0x100 + index;
    // Cleared first, so the texts, copied with at most one byte less than their field, end in a
    // zero, and what is not filled in below reads as 0.
    std::memset(record, 0, AHI_DEVICE_RECORD_BYTES);
    std::memcpy(record + AHI_RECORD_NAME, c.Name.data(),
                std::min<size_t>(c.Name.size(), AHI_RECORD_TEXT_BYTES - 1));
    std::memcpy(record + AHI_RECORD_VERSION, c.Version.data(),
                std::min<size_t>(c.Version.size(), AHI_RECORD_TEXT_BYTES - 1));
    // Laid out in the record's order from AHI_RECORD_REVISION on; the fourth word is the sum of
    // both memories.
    const uint32_t words[] = {c.Revision, c.ChipId,     c.RevisionId, c.Internal + c.External,
                              0,          c.Internal,   c.External,   c.Caps[0],
                              c.Caps[1],  c.Caps[2],    c.Caps[3]};
    std::memcpy(record + AHI_RECORD_REVISION, words, sizeof words);
    return AHI_OK;
}

int AhiDevOpen(uintptr_t* device, uint32_t id, const char* client, uint32_t flags)
{
    AhiModel& m = AhiGet();
    int fault = 0;
    {
        std::lock_guard<std::mutex> hold(m.Mutex);
        AhiLog(m, "AhiDevOpen", {id, flags});
        fault = m.Script.OpenFault;
        // Undoes the 0x100 that AhiDevEnum adds. An id below it wraps to a huge number, which the
        // comparison with the device count refuses.
        const uint32_t index = id - 0x100;
        // A second opening is refused while one is open, and the client's text and flags must be
        // just these.
        if (fault == 1 || !m.Initialised || index >= m.Script.Devices.size() || m.Open ||
            !client || std::strcmp(client, "ZENVA") != 0 || flags != 2)
            return AHI_FAILED;
        if (fault != 2) {
            m.Open = &m.Script.Devices[index];
            ++m.DevicesOpen;
            std::memset(m.DeviceWords, 0, sizeof m.DeviceWords);
            m.DeviceWords[7] = AHI_REG_KERNEL;
            AhiAttachRegisters(m, true);
            const AhiDisplayMode& mode = m.Open->Mode;
            // An odd rotation exchanges the sides: a 240 x 320 mode turned once gives a display
            // surface of 320 x 240.
            const uint32_t w = mode.Rotation & 1 ? mode.Height : mode.Width;
            const uint32_t h = mode.Rotation & 1 ? mode.Width : mode.Height;
            auto memory = std::make_shared<AhiMemoryBlock>();
            int pitch = 0;
            {
                // A 5:6:5 screen of the mode's size is the display's surface; on another the
                // chip keeps a surface of its own that nobody sees.
                ScreenAccess screen;
                const PixelSurface& px = screen.Surface;
                // Each condition is needed for the engine's 5:6:5 code to write straight into the
                // frame buffer: 16 bits from pixel to pixel, rows going downwards in memory, the
                // mode's size and the usual channel masks.
                if (px.Base && px.Bits == 16 && px.XStride == 16 && px.YStride > 0 &&
                    px.Width == int(w) && px.Height == int(h) && screen.RgbMasks[0] == 0xF800 &&
                    screen.RgbMasks[1] == 0x07E0 && screen.RgbMasks[2] == 0x001F) {
                    memory->OnScreen = true;
                    memory->Screen = px.Base;
                    memory->ScreenPitch = pitch = int(px.YStride / 8);
                    memory->ScreenBytes = size_t(pitch) * h;
                }
            }
            // Not charged to either budget. A mode whose size the chip refuses gives 0 bytes, so
            // at least one pixel's worth is taken.
            if (!memory->OnScreen)
                memory->Bytes.assign(
                    std::max<uint32_t>(AhiSurfaceBytes(w, h, AHI_FORMAT_RGB565), 2), 0);
            m.DisplaySurface = m.NextHandle;
            m.NextHandle += 0x10;
            m.Surfaces[m.DisplaySurface] = AhiSurface{w, h, AHI_FORMAT_RGB565, 0, memory, pitch};
            *device = reinterpret_cast<uintptr_t>(m.DeviceWords);
            return AHI_OK;
        }
    }
    // A driver that faults inside its opening.
    volatile uint32_t* nowhere = nullptr;
    // Reached when the script asks for fault 2 and the other checks passed. The mutex was released
    // with the block above, so a client that survives the fault can still call the model. The
    // volatile pointer keeps the read from being left out.
    return int(*nowhere);
}

int AhiDevClose(uintptr_t device)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDevClose", {});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    // The display's surface belongs to the device and goes with it, since AhiSurfFree refuses it.
    // An alias made of it keeps the memory.
    AhiRelease(m, m.DisplaySurface);
    m.DisplaySurface = 0;
    m.Open = nullptr;
    --m.DevicesOpen;
    m.OverlayOn = 0;
    AhiPlaneEnd(m);
    // Operations still queued are dropped, so rows garbled until now stay garbled.
    m.Pending.clear();
    AhiAttachRegisters(m, false);
    return AHI_OK;
}

int AhiDevClientVersion(uintptr_t device, const char* version)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDevClientVersion", {});
    if (!AhiDeviceOk(m, device) || !version)
        return AHI_FAILED;
    m.ClientVersion = version;
    return AHI_OK;
}

int AhiDispModeGet(uintptr_t device, AhiDisplayMode* mode)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispModeGet", {});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    *mode = m.Open->Mode;
    return AHI_OK;
}

int AhiDispModeEnum(uintptr_t device, AhiDisplayMode* mode, uint32_t index)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispModeEnum", {index});
    // There is a single mode, the current one. A wrong device gets the same answer as the end of
    // the list.
    if (!AhiDeviceOk(m, device) || index > 0)
        return AHI_NO_MORE;
    *mode = m.Open->Mode;
    return AHI_OK;
}

int AhiDispSurfGet(uintptr_t device, uintptr_t* surface)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispSurfGet", {});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    *surface = m.DisplaySurface;
    return AHI_OK;
}

int AhiSurfGetLargestFreeBlockSize(uintptr_t device, uint32_t format, uint32_t* size,
                                   uint32_t* alignment, uint32_t kind)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfGetLargestFreeBlockSize", {format, kind});
    if (!AhiDeviceOk(m, device) || (kind != AHI_MEMORY_INTERNAL && kind != AHI_MEMORY_EXTERNAL))
        return AHI_FAILED;
    *size = AhiTotal(m, kind) - AhiUsed(m, kind);
    if (alignment)
        *alignment = 16;
    return AHI_OK;
}

int AhiSurfAlloc(uintptr_t device, uintptr_t* surface, const AhiSize* size, uint32_t format,
                 uint32_t kind)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfAlloc", {size ? size->Width : 0, size ? size->Height : 0, format, kind});
    *surface = 0;
    if (!AhiDeviceOk(m, device) || !size || !AhiFormatKnown(format) ||
        (kind != AHI_MEMORY_INTERNAL && kind != AHI_MEMORY_EXTERNAL))
        return AHI_FAILED;
    // The scripted case of a driver that reports success with a handle of 0. Nothing is allocated
    // or charged.
    if (m.Script.ZeroSurface)
        return AHI_OK;
    const uint32_t bytes = AhiSurfaceBytes(size->Width, size->Height, format);
    if (bytes == 0 || bytes > AhiTotal(m, kind) - AhiUsed(m, kind))
        return AHI_FAILED;
    // With a limit of 2 the third allocation fails while two are held, and works again once one is
    // released. A negative limit turns this off.
    if (m.Script.AllocFailAfter >= 0 && m.AllocCount >= m.Script.AllocFailAfter)
        return AHI_FAILED;
    ++m.AllocCount;
    auto memory = std::make_shared<AhiMemoryBlock>();
    // Not zeroed, so a client that shows a surface before writing to it is found out.
    memory->Bytes.assign(bytes, AHI_GARBLE);
    memory->Kind = kind;
    memory->Charged = bytes;
    AhiUsed(m, kind) += bytes;
    *surface = m.NextHandle;
    m.NextHandle += 0x10;
    m.Surfaces[*surface] = AhiSurface{size->Width, size->Height, format, kind, memory};
    return AHI_OK;
}

int AhiSurfReuse(uintptr_t device, uintptr_t* surface, uintptr_t existing, const AhiSize* size,
                 uint32_t format, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfReuse",
           {int64_t(existing), size ? size->Width : 0, size ? size->Height : 0, format, flags});
    *surface = 0;
    AhiSurface* base = AhiFind(m, existing);
    if (!AhiDeviceOk(m, device) || !base || !size || !AhiFormatKnown(format))
        return AHI_FAILED;
    const uint32_t bytes = AhiSurfaceBytes(size->Width, size->Height, format);
    // The alias may be smaller than the memory but not larger. A 176 x 144 surface in 5:6:5 (50688
    // bytes) can be reused as 144 x 176, or as I420 of the same size, which needs 38016.
    if (bytes == 0 || bytes > base->Memory->Size())
        return AHI_FAILED;
    *surface = m.NextHandle;
    m.NextHandle += 0x10;
    // Shares the memory and charges nothing. Charged stays with the block, so whichever surface
    // goes last gives it back.
    AhiSurface alias{size->Width, size->Height, format, base->Kind, base->Memory};
    m.Surfaces[*surface] = alias;
    return AHI_OK;
}

int AhiSurfFree(uintptr_t device, uintptr_t surface)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfFree", {int64_t(surface)});
    // The display's surface is released by AhiDevClose alone.
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface) || surface == m.DisplaySurface)
        return AHI_FAILED;
    // Forgotten as well as hidden, so that a later refresh finds no surface to show. Queued
    // operations need no such care: AhiSettle skips those whose destination is gone.
    if (m.OverlaySurface == surface) {
        m.OverlaySurface = 0;
        AhiPlaneHide(m);
    }
    AhiRelease(m, surface);
    return AHI_OK;
}

int AhiSurfLock(uintptr_t device, uintptr_t surface, uint8_t** pointer, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfLock", {int64_t(surface), plane});
    *pointer = nullptr;
    AhiSurface* s = AhiFind(m, surface);
    if (!AhiDeviceOk(m, device) || !s)
        return AHI_FAILED;
    // The frame buffer handed to the CPU: a frame pointer is out. A screen that changed size
    // leaves the memory unusable.
    if (s->Memory->OnScreen) {
        const PixelSurface px = ScreenFrameSurface();
        const bool same = px.YStride / 8 == s->Memory->ScreenPitch &&
                          size_t(px.YStride / 8) * size_t(px.Height) >= s->Memory->ScreenBytes;
        s->Memory->Screen = same ? px.Base : nullptr;
    }
    AhiPlaneView v;
    // Checked before anything is garbled, so a refused lock leaves the queued operations
    // undisturbed.
    if (!AhiPlane(*s, plane, &v))
        return AHI_FAILED;
    AhiScreenHold screen;
    // Locking does not wait for the engine: a client that skips AhiDrawIdle gets the pointer, but
    // with garbage where operations are still queued.
    AhiGarble(m, surface, screen);
    *pointer = v.Base;
    return AHI_OK;
}

int AhiSurfUnlock(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfUnlock", {int64_t(surface), plane});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface))
        return AHI_FAILED;
    // The CPU's writes reach a shown overlay here, as the plane is a copy; until the unlock the
    // screen keeps the earlier picture.
    AhiPlaneTouched(m, surface);
    return AHI_OK;
}

int AhiSurfInfo(uintptr_t device, uintptr_t surface, AhiSurfaceInfo* info)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfInfo", {int64_t(surface)});
    AhiSurface* s = AhiFind(m, surface);
    AhiPlaneView v;
    if (!AhiDeviceOk(m, device) || !s || !AhiPlane(*s, 0, &v))
        return AHI_FAILED;
    *info = AhiSurfaceInfo{s->Width, s->Height, s->Format, uint32_t(v.Pitch),
                           uint32_t(s->Memory->Size()), s->Kind};
    // The size in the record is that of the whole memory block, so an alias reports more than it
    // needs itself.
    AhiInfoFault(m, info);
    return AHI_OK;
}

int AhiSurfPlaneInfo(uintptr_t device, uintptr_t surface, AhiSurfaceInfo* info, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfPlaneInfo", {int64_t(surface), plane});
    AhiSurface* s = AhiFind(m, surface);
    AhiPlaneView v;
    if (!AhiDeviceOk(m, device) || !s || !AhiPlane(*s, plane, &v))
        return AHI_FAILED;
    *info = AhiSurfaceInfo{uint32_t(v.Width), uint32_t(v.Height), s->Format, uint32_t(v.Pitch),
                           uint32_t(v.Pitch * v.Height), s->Kind};
    AhiInfoFault(m, info);
    return AHI_OK;
}

int AhiDrawRopSet(uintptr_t device, uint32_t rop, uint32_t mask)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawRopSet", {rop, mask});
    // Recorded and otherwise without effect: the blits copy whatever was set here.
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

int AhiDrawSurfSrcSet(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawSurfSrcSet", {int64_t(surface), plane});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface))
        return AHI_FAILED;
    // Only the surface is checked now; whether it has such a plane shows when an operation asks
    // AhiEnginePlanes.
    m.Source = surface;
    m.SourcePlane = plane;
    return AHI_OK;
}

int AhiDrawSurfDstSet(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawSurfDstSet", {int64_t(surface), plane});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface))
        return AHI_FAILED;
    m.Destination = surface;
    m.DestinationPlane = plane;
    return AHI_OK;
}

int AhiDrawIdle(uintptr_t device, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDrawIdle", {flags});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    AhiScreenHold screen;
    // A script can have the idle call succeed without waiting, which leaves the operations queued
    // and a following lock garbled.
    if (!m.Script.IdleIgnored)
        AhiSettle(m, true, screen);
    return AHI_OK;
}

int AhiDispWaitVBlank(uintptr_t device, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispWaitVBlank", {flags});
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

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
    // The size comes from the destination. The source's right and bottom are recorded but not
    // used, so a blit cannot scale by mistake.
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
    // The order matters: the frame buffer's address is renewed by AhiEngineHold before
    // AhiEnginePlanes looks at it.
    if (!AhiDeviceOk(m, device) || !AhiEngineHold(m, screen) || !AhiEnginePlanes(m, &src, &dst) ||
        (filter != AHI_FILTER_NEAREST && filter != AHI_FILTER_BILINEAR))
        return AHI_FAILED;
    if (!AhiRectInside(*destination, dst) || !AhiRectInside(*source, src))
        return AHI_FAILED;
    AhiStretch(src, *source, dst, *destination, filter);
    AhiEngineWrote(m, screen, *destination);
    return AHI_OK;
}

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
    // The source area has the sides exchanged: a destination 10 wide and 20 high reads 20 across
    // and 10 down.
    const AhiRect s{source->X, source->Y, source->X + d.Bottom - d.Top,
                    source->Y + d.Right - d.Left};
    // Written pixel by pixel without a buffer in between, so a source in the same memory could be
    // overwritten before it is read; it is refused whether or not the areas overlap.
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
    // Shows or hides the plane with the surface and record set so far, so the client may set the
    // overlay up first and switch it on later.
    AhiPlaneRefresh(m);
    return AHI_OK;
}

int AhiDispOverlayPos(uintptr_t device, const AhiPoint* position, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDispOverlayPos", {position ? position->X : 0, position ? position->Y : 0, flags});
    // Recorded only: the place on the screen comes from the record given to AhiDispOverlaySurf.
    return AhiDeviceOk(m, device) ? AHI_OK : AHI_FAILED;
}

int AhiDispOverlaySurf(uintptr_t device, uintptr_t surface, const uint8_t* record, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Stays zero without a record, so that the call can be logged before it is refused.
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
    // Copied at once, since the client may decode the next picture into the same surface. It is
    // kept even when the overlay is off.
    if (m.Capture)
        m.Shown.push_back(AhiShownPicture{surface, AhiCopyPicture(*AhiFind(m, surface))});
    return AHI_OK;
}

int AhiIDCTOpen(uintptr_t device, uintptr_t* handle, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTOpen", {flags});
    *handle = 0;
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    // The scripted case of success with a handle of 0. The decoder stays closed, so later calls
    // with any handle are refused.
    if (m.Script.IdctZeroHandle)
        return AHI_OK;
    m.IdctOpen = 1;
    std::memset(m.Properties, 0, sizeof m.Properties);
    *handle = AHI_IDCT_HANDLE;
    return AHI_OK;
}

int AhiIDCTClose(uintptr_t handle)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTClose", {int64_t(handle)});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen)
        return AHI_FAILED;
    m.IdctOpen = 0;
    return AHI_OK;
}

int AhiIDCTPropGet(uintptr_t handle, uint32_t property, void* value, uint32_t size)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTPropGet", {property, size});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || property > 3 || size != 4 || !value)
        return AHI_FAILED;
    std::memcpy(value, &m.Properties[property], 4);
    return AHI_OK;
}

int AhiIDCTPropSet(uintptr_t handle, uint32_t property, const void* value, uint32_t size)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Read before the checks for the log's sake; a missing value or a wrong size is logged as 0
    // and then refused.
    uint32_t v = 0;
    if (value && size == 4)
        std::memcpy(&v, value, 4);
    AhiLog(m, "AhiIDCTPropSet", {property, v, size});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || property > 3 || size != 4 || !value)
        return AHI_FAILED;
    m.Properties[property] = v;
    return AHI_OK;
}

int AhiIDCTFrameStart(uintptr_t handle, uintptr_t destination, uintptr_t forward,
                      uintptr_t backward, uint32_t counter, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTFrameStart", {int64_t(destination), int64_t(forward), int64_t(backward),
                                    counter, flags});
    // The references are not checked: 0 means none, and a handle that no longer exists gives the
    // grey prediction of AhiPredict.
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || !AhiFind(m, destination))
        return AHI_FAILED;
    m.DecodeTarget = destination;
    m.DecodeForward = forward;
    m.DecodeBackward = backward;
    // Forgotten so that a frame beginning with the macroblock the last one ended on starts at
    // block 0.
    m.LastPosition = 0xFFFFFFFF;
    m.BlockInMacroblock = 0;
    return AHI_OK;
}

int AhiIDCTFrameEnd(uintptr_t handle, uint32_t counter)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTFrameEnd", {counter});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen)
        return AHI_FAILED;
    AhiSurface* target = AhiFind(m, m.DecodeTarget);
    if (m.Capture && target)
        m.Decoded.push_back(AhiCopyPicture(*target));
    AhiPlaneTouched(m, m.DecodeTarget);
    // Blocks sent before the next start of a frame then find no target and count as errors,
    // instead of changing a finished picture.
    m.DecodeTarget = 0;
    return AHI_OK;
}

int AhiIDCTMComp8x8(uintptr_t handle, const uint8_t* groups, uint32_t count,
                    const uint32_t* forward, const uint32_t* backward, uint32_t position,
                    uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTMComp8x8", {count, forward ? int64_t(*forward) : -1,
                                  backward ? int64_t(*backward) : -1, position, flag});
    // A group carries at least one coefficient, so 64 of them are enough for a full block.
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || count > AHI_BLOCK_VALUES)
        return AHI_FAILED;
    // The groups are copied for tests, as the client may reuse its buffer; a null pointer gives an
    // empty list.
    m.GroupLists.emplace_back(groups ? groups : nullptr,
                              groups ? groups + count * AHI_GROUP_BYTES : nullptr);
    // -1 stands for a missing vector. A 32-bit word widened from unsigned is not negative, so the
    // two cannot be confused.
    m.VectorWords.emplace_back(forward ? int64_t(*forward) : -1,
                               backward ? int64_t(*backward) : -1);
    AhiDecodeBlock(m, groups, count, forward, backward, position, flag, true);
    return AHI_OK;
}

int AhiIDCTMComp(uintptr_t handle, const uint8_t*, uint32_t count, const uint32_t*,
                 const uint32_t*, uint32_t position, uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTMComp", {int64_t(handle), count, position, flag});
    // Refused by this model whatever the arguments, but the call is on record.
    return AHI_FAILED;
}

int AhiIDCT8x8(uintptr_t handle, const uint8_t* groups, uint32_t count, uint32_t position,
               uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCT8x8", {count, position, flag});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || count > AHI_BLOCK_VALUES)
        return AHI_FAILED;
    // No vector entry goes with it, so once intra blocks are mixed in, the same index in
    // GroupLists and VectorWords no longer means the same call.
    m.GroupLists.emplace_back(groups ? groups : nullptr,
                              groups ? groups + count * AHI_GROUP_BYTES : nullptr);
    AhiDecodeBlock(m, groups, count, nullptr, nullptr, position, flag, false);
    return AHI_OK;
}

void AhiModelScript(const AhiScript& script)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // An open device stays open on the new script's device of the same index.
    const size_t open = m.Open ? size_t(m.Open - m.Script.Devices.data()) : SIZE_MAX;
    m.Script = script;
    m.Scripted = true;
    // The index was worked out above, before the assignment replaced the list it points into. When
    // the new script has fewer devices the device counts as closed, and calls with its handle
    // fail.
    m.Open = open < m.Script.Devices.size() ? &m.Script.Devices[open] : nullptr;
    m.AllocCount = 0;
}

void AhiModelSetTransform(AhiTransformFn transform)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    m.Transform = transform;
}

AhiModelState AhiModelGetState()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiModelState s{};
    s.Initialised = m.Initialised;
    s.DevicesOpen = m.DevicesOpen;
    // Without the display's own surface, so that 0 means the client has freed what it made.
    // Aliases count as surfaces.
    s.SurfacesHeld = int(m.Surfaces.size()) - (m.DisplaySurface ? 1 : 0);
    s.InternalUsed = m.InternalUsed;
    s.ExternalUsed = m.ExternalUsed;
    s.OverlayOn = m.OverlayOn;
    s.OverlaySurface = m.OverlaySurface;
    std::memcpy(s.OverlayRecord, m.OverlayRecord, sizeof s.OverlayRecord);
    s.PendingOperations = int(m.Pending.size());
    s.IdctOpen = m.IdctOpen;
    std::memcpy(s.Properties, m.Properties, sizeof s.Properties);
    s.DepthRegister = m.DepthRegister;
    s.GroupErrors = m.GroupErrors;
    s.PlaneId = m.PlaneId;
    s.ClientVersion = m.ClientVersion;
    return s;
}

std::vector<AhiCall> AhiModelCalls()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Returned as a copy made under the mutex, so a test can read it while other threads go on
    // calling.
    return m.Calls;
}

void AhiModelClearCalls()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // The three recordings are cleared together, so that they cover the same stretch of calls.
    m.Calls.clear();
    m.GroupLists.clear();
    m.VectorWords.clear();
}

std::vector<std::vector<uint8_t>> AhiModelGroupLists()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    return m.GroupLists;
}

std::vector<std::pair<int64_t, int64_t>> AhiModelVectorWords()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    return m.VectorWords;
}

bool AhiModelReadSurface(uintptr_t surface, AhiPicture* picture)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiSurface* s = AhiFind(m, surface);
    if (!s)
        return false;
    *picture = AhiCopyPicture(*s);
    return true;
}

void AhiModelCaptureDecoded(bool capture)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    m.Capture = capture;
    // Starting and stopping both drop what was captured, so a test takes the pictures before it
    // turns capturing off.
    m.Decoded.clear();
    m.Shown.clear();
}

std::vector<AhiShownPicture> AhiModelTakeShown()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Moves the pictures out and leaves the list empty, so each call gives what was shown since
    // the one before.
    return std::move(m.Shown);
}

std::vector<AhiPicture> AhiModelTakeDecoded()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    return std::move(m.Decoded);
}

void AhiModelReset()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // The register device and the plane are known outside the model, so they are withdrawn before
    // the state behind them is cleared.
    AhiAttachRegisters(m, false);
    AhiPlaneEnd(m);
    m.Script = AhiScript{};
    m.Scripted = false;
    m.Calls.clear();
    m.GroupLists.clear();
    m.VectorWords.clear();
    m.Surfaces.clear();
    // Numbering starts again, so a handle kept from before the reset may name a new surface. The
    // transform is not touched and stays set across a reset.
    m.NextHandle = AHI_FIRST_HANDLE;
    m.Initialised = m.DevicesOpen = m.AllocCount = 0;
    m.InternalUsed = m.ExternalUsed = 0;
    m.Open = nullptr;
    m.DisplaySurface = m.Source = m.Destination = 0;
    m.Pending.clear();
    m.OverlayOn = 0;
    m.OverlaySurface = 0;
    std::memset(m.OverlayRecord, 0, sizeof m.OverlayRecord);
    m.ClientVersion.clear();
    m.IdctOpen = 0;
    std::memset(m.Properties, 0, sizeof m.Properties);
    m.DecodeTarget = m.DecodeForward = m.DecodeBackward = 0;
    m.GroupErrors = 0;
    m.Capture = false;
    m.Decoded.clear();
    m.Shown.clear();
    m.StatusReads = 0;
    m.DepthRegister = 6;
}

}  // namespace host
