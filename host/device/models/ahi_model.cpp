// The "ACE_DDI.DLL" model: devices, surfaces and their budgets, the display's surface and
// the display controller's registers, the call log and the scripts tests install. The 2D
// engine, the overlay and the decoder interface have files of their own (ahi_*.cpp).
#include "host/device/models/ahi_model.h"

#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
#include "host/device/models/ahi_model_internal.h"
#include "host/device/models/register_bus.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// AhiSurfAlloc and AhiSurfReuse refuse other formats here, and AhiDevOpen makes its surface 5:6:5,
// so the size and plane code can take whatever is not RGB565 to be I420.
bool AhiFormatKnown(uint32_t format)
{
    return format == AHI_FORMAT_RGB565 || format == AHI_FORMAT_I420;
}

// Bytes a surface of the size needs (the same for width and height exchanged, so that an
// alias fits its memory); 0 for sizes the chip refuses.
uint32_t AhiSurfaceBytes(uint32_t width, uint32_t height, uint32_t format)
{
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return 0;
    // Both sides are rounded up, so exchanging them gives the same area: 100x50 and 50x100 both
    // come to 112 * 64 = 7168, which is 14336 bytes in 5:6:5 and 10752 in I420. With sides capped
    // at 4096 the products fit 32 bits.
    const uint32_t area = AhiAlign16(width) * AhiAlign16(height);
    return format == AHI_FORMAT_RGB565 ? area * 2 : area * 3 / 2;
}

// Returns a reference so that callers charge and refund through it. A kind that is not internal
// lands on the external counter, so AhiSurfAlloc checks the kind first.
uint32_t& AhiUsed(AhiModel& m, uint32_t kind)
{
    return kind == AHI_MEMORY_INTERNAL ? m.InternalUsed : m.ExternalUsed;
}

// The budget comes from the open device's configuration, hence 0 while none is open.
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
    // This copy keeps the block alive past the erase, which destroys the surface s points to. A
    // use count of 1 afterwards means that no other handle shares the memory.
    std::shared_ptr<AhiMemoryBlock> memory = s->Memory;
    m.Surfaces.erase(handle);
    // The budget is refunded with the last handle: freeing the original while an alias lives
    // leaves the bytes charged. The display's block is never charged, so it changes no counter.
    if (memory.use_count() == 1 && memory->Charged) {
        AhiUsed(m, memory->Kind) -= memory->Charged;
        --m.AllocCount;
    }
}

// The flag keeps attaching and detaching paired, so AhiModelReset may ask for a detach whether or
// not a device was open.
void AhiAttachRegisters(AhiModel& m, bool attach)
{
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
    // m.Open points into m.Script.Devices, so replacing the script under an open device would
    // leave that pointer dangling.
    if (m.Scripted || m.Open)
        return;
    const DeviceProfile& p = CurrentDeviceProfile();
    if (!p.ImageonChip)
        return;
    // Starts from a default script, so settings taken from an earlier profile do not linger.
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
    // Only the record is altered, not the surface: a 240x320 5:6:5 surface with pitch 480 is
    // reported as 480x640 with pitch 960, while Bytes keeps its true value.
    if (m.Script.InfoFault == 1) {
        info->Width *= 2;
        info->Height *= 2;
        info->Pitch *= 2;
    } else if (m.Script.InfoFault == 2) {
        // The width stays as it was, so a 240 pixel surface reports a pitch of 120 bytes, less
        // than one row needs in either format.
        info->Pitch = info->Width / 2;
    }
}

}  // namespace

// One model serves the whole process, built at first use. It is handed out unlocked: callers take
// m.Mutex before they touch its state.
AhiModel& AhiGet()
{
    static AhiModel model;
    return model;
}

// Takes the model's lock itself, so code that already holds m.Mutex must not read or write these
// registers through the bus.
uint32_t AhiRegisters::ReadRegister(uint32_t offset, int)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    if (offset == AHI_REG_STATUS) {
        // The count before the increment decides: the first read after a reset gives 0, the second
        // AHI_STATUS_TOGGLE, the third 0 again. A caller polling for a change sees it on its next
        // read, unless the script turns toggling off.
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
    // Writes to other offsets are dropped without an error.
    if (offset == AHI_REG_DEPTH)
        m.DepthRegister = value;
}

// Expects m.Mutex to be held. The entry points here log before they check their arguments, so
// refused calls are in the log too.
void AhiLog(AhiModel& m, const char* name, std::initializer_list<int64_t> args)
{
    m.Calls.push_back(AhiCall{name, std::vector<int64_t>(args)});
}

// Rounds up to a multiple of 16: 240 stays 240, 241 becomes 256.
uint32_t AhiAlign16(uint32_t v) { return (v + 15) & ~15u; }

AhiSurface* AhiFind(AhiModel& m, uintptr_t handle)
{
    const auto found = m.Surfaces.find(handle);
    return found == m.Surfaces.end() ? nullptr : &found->second;
}

// Locates a plane inside the surface's single block. I420 planes follow each other at aligned
// sizes: for 100x50 the pitch is 112 and there are 64 rows, so Y starts at 0, U at 7168, V at 7168
// + 56 * 32 = 8960, and V ends at 10752, just what AhiSurfaceBytes reserves. The view's width and
// height are the visible ones, without the padding.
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
        // Pitch is set for a display surface that lies on the screen, whose rows have the screen's
        // spacing; otherwise rows are the aligned width times two bytes.
        const int rgbPitch = s.Pitch ? s.Pitch : pitch * 2;
        *view = AhiPlaneView{base, rgbPitch, int(s.Width), int(s.Height), 2};
        return true;
    }
    switch (plane) {
    // Plane 0 means luma for I420, which lets AhiSurfInfo ask for plane 0 whatever the format.
    case 0:
    case AHI_PLANE_Y:
        *view = AhiPlaneView{base, pitch, int(s.Width), int(s.Height), 1};
        return true;
    // Chroma sizes round up, so a luma width of 175 still has 88 chroma samples.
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

AhiPicture AhiCopyPicture(AhiSurface& s)
{
    AhiScreenHold screen;
    // Taken before the planes are located and kept in scope until the last row is copied, because
    // the surface may be the screen's frame buffer.
    screen.Take(&s);
    AhiPicture picture;
    picture.Width = int(s.Width);
    picture.Height = int(s.Height);
    picture.Format = s.Format;
    const uint32_t planes[3] = {s.Format == AHI_FORMAT_I420 ? AHI_PLANE_Y : 0, AHI_PLANE_U,
                                AHI_PLANE_V};
    for (int i = 0; i < (s.Format == AHI_FORMAT_I420 ? 3 : 1); ++i) {
        AhiPlaneView v;
        AhiPlane(s, planes[i], &v);
        // Copies the visible part of each row and skips the padding up to the pitch: a 100x50 I420
        // surface gives 5000 + 1250 + 1250 = 7500 bytes out of a block of 10752.
        for (int y = 0; y < v.Height; ++y)
            picture.Data.insert(picture.Data.end(), v.Base + y * v.Pitch,
                                v.Base + y * v.Pitch + v.Width * v.Bytes);
    }
    return picture;
}

// The handle is the address of the model's own DeviceWords. It is therefore the same value after
// closing and opening again, and is refused in between because m.Open is null.
bool AhiDeviceOk(const AhiModel& m, uintptr_t device)
{
    return m.Open && device == reinterpret_cast<uintptr_t>(m.DeviceWords);
}

int AhiInit(uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiInit", {flags});
    // Done at each AhiInit, so a changed profile takes effect at the next one, provided no script
    // is installed and no device is open.
    AhiFollowProfile(m);
    ++m.Initialised;
    return AHI_OK;
}

int AhiTerm()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiTerm", {});
    // A surplus AhiTerm still succeeds but does not take the count below zero, so the next AhiInit
    // counts as the first.
    if (m.Initialised > 0)
        --m.Initialised;
    return AHI_OK;
}

// Callers raise the index from 0 until AHI_NO_MORE. The id given out is 0x100 plus the index,
// which AhiDevOpen turns back into an index.
int AhiDevEnum(uint32_t* id, uint8_t* record, uint32_t index)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDevEnum", {index});
    if (!m.Initialised)
        return AHI_FAILED;
    if (index >= m.Script.Devices.size())
        return AHI_NO_MORE;
    const AhiDeviceConfig& c = m.Script.Devices[index];
    *id = 0x100 + index;
    // Clearing first and copying at most 79 bytes leaves both texts terminated, and the words the
    // model does not fill read as 0.
    std::memset(record, 0, AHI_DEVICE_RECORD_BYTES);
    std::memcpy(record + AHI_RECORD_NAME, c.Name.data(),
                std::min<size_t>(c.Name.size(), AHI_RECORD_TEXT_BYTES - 1));
    std::memcpy(record + AHI_RECORD_VERSION, c.Version.data(),
                std::min<size_t>(c.Version.size(), AHI_RECORD_TEXT_BYTES - 1));
    // The order must match the record's offsets from AHI_RECORD_REVISION on: eleven words cover
    // bytes 160 to 203. The 0 fills offset 176, between the total and the internal size.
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
        // Unsigned on purpose of the range check: an id below 0x100 wraps to a huge index and
        // fails the size test.
        const uint32_t index = id - 0x100;
        // One device can be open at a time. These checks come before the scripted fault 2, so a
        // call with a wrong client text or flags is refused rather than faulting.
        if (fault == 1 || !m.Initialised || index >= m.Script.Devices.size() || m.Open ||
            !client || std::strcmp(client, "ZENVA") != 0 || flags != 2)
            return AHI_FAILED;
        if (fault != 2) {
            // Points into the script's device list; whoever replaces m.Script must set this again,
            // as AhiModelScript does.
            m.Open = &m.Script.Devices[index];
            ++m.DevicesOpen;
            std::memset(m.DeviceWords, 0, sizeof m.DeviceWords);
            m.DeviceWords[7] = AHI_REG_KERNEL;
            AhiAttachRegisters(m, true);
            const AhiDisplayMode& mode = m.Open->Mode;
            // Odd rotation codes exchange the sides: a 240x320 mode with rotation 1 gets a 320x240
            // display surface.
            const uint32_t w = mode.Rotation & 1 ? mode.Height : mode.Width;
            const uint32_t h = mode.Rotation & 1 ? mode.Width : mode.Height;
            auto memory = std::make_shared<AhiMemoryBlock>();
            int pitch = 0;
            {
                // A 5:6:5 screen of the mode's size is the display's surface; on another the
                // chip keeps a surface of its own that nobody sees.
                ScreenAccess screen;
                const PixelSurface& px = screen.Surface;
                // The engine writes plain 5:6:5 pixels, so depth, pixel step, masks and size must
                // all agree and rows must run downwards. Strides are in bits: a YStride of 3840 is
                // a pitch of 480 bytes.
                if (px.Base && px.Bits == 16 && px.XStride == 16 && px.YStride > 0 &&
                    px.Width == int(w) && px.Height == int(h) && screen.RgbMasks[0] == 0xF800 &&
                    screen.RgbMasks[1] == 0x07E0 && screen.RgbMasks[2] == 0x001F) {
                    memory->OnScreen = true;
                    memory->Screen = px.Base;
                    memory->ScreenPitch = pitch = int(px.YStride / 8);
                    memory->ScreenBytes = size_t(pitch) * h;
                }
            }
            // At least two bytes are kept even when AhiSurfaceBytes refuses the mode's size. On
            // either path the display's memory is not charged to a budget.
            if (!memory->OnScreen)
                memory->Bytes.assign(
                    std::max<uint32_t>(AhiSurfaceBytes(w, h, AHI_FORMAT_RGB565), 2), 0);
            // Handles rise by 0x10 and are not used again before AhiModelReset, so a stale handle
            // does not name a newer surface.
            m.DisplaySurface = m.NextHandle;
            m.NextHandle += 0x10;
            m.Surfaces[m.DisplaySurface] = AhiSurface{w, h, AHI_FORMAT_RGB565, 0, memory, pitch};
            *device = reinterpret_cast<uintptr_t>(m.DeviceWords);
            return AHI_OK;
        }
    }
    // A driver that faults inside its opening.
    volatile uint32_t* nowhere = nullptr;
    // The block above has ended and released the mutex, so a caller that survives the fault does
    // not find the model locked. The volatile pointer keeps the read from being dropped.
    return int(*nowhere);
}

int AhiDevClose(uintptr_t device)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiDevClose", {});
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    // Must come before the handle is cleared. Surfaces the client did not free stay in the table
    // and stay charged, so AhiModelGetState still shows them after closing.
    AhiRelease(m, m.DisplaySurface);
    m.DisplaySurface = 0;
    m.Open = nullptr;
    --m.DevicesOpen;
    m.OverlayOn = 0;
    AhiPlaneEnd(m);
    // Queued engine operations are discarded, not completed.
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

// The configured mode is returned as it is; unlike the display surface's size, its width and
// height are not exchanged for the rotation.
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
    // There is a single mode, at index 0. A wrong device gets the same answer as the end of the
    // list, so an enumerating caller just finds no modes.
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

// The model has no fragmentation: all that is left of the budget counts as one block. With 196608
// bytes internal and one 176x144 I420 surface of 38016, the answer is 158592. The format is logged
// but does not change the result.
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
    // Success with the null handle set above; nothing is charged or counted.
    if (m.Script.ZeroSurface)
        return AHI_OK;
    const uint32_t bytes = AhiSurfaceBytes(size->Width, size->Height, format);
    if (bytes == 0 || bytes > AhiTotal(m, kind) - AhiUsed(m, kind))
        return AHI_FAILED;
    // AllocCount falls again when a block is released, so a limit of 2 refuses a third allocation
    // until one of the two is freed. A negative limit turns this off.
    if (m.Script.AllocFailAfter >= 0 && m.AllocCount >= m.Script.AllocFailAfter)
        return AHI_FAILED;
    ++m.AllocCount;
    auto memory = std::make_shared<AhiMemoryBlock>();
    // Filled with a garbage value rather than zeros, so that a caller showing pixels it never
    // wrote can be noticed.
    memory->Bytes.assign(bytes, AHI_GARBLE);
    memory->Kind = kind;
    memory->Charged = bytes;
    AhiUsed(m, kind) += bytes;
    *surface = m.NextHandle;
    m.NextHandle += 0x10;
    m.Surfaces[*surface] = AhiSurface{size->Width, size->Height, format, kind, memory};
    return AHI_OK;
}

// Gives a second handle to the memory of an existing surface, with a size and format of its own;
// the flags are only logged.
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
    // Measured against the whole block, not the existing surface's own size. A 176x144 I420 block
    // holds 38016 bytes: 144x176 I420 fits, while 176x144 in 5:6:5 needs 50688 and is refused.
    if (bytes == 0 || bytes > base->Memory->Size())
        return AHI_FAILED;
    *surface = m.NextHandle;
    m.NextHandle += 0x10;
    // Copying the shared pointer is what keeps the memory alive after the original is freed. An
    // alias adds nothing to the budget or to AllocCount.
    AhiSurface alias{size->Width, size->Height, format, base->Kind, base->Memory};
    m.Surfaces[*surface] = alias;
    return AHI_OK;
}

int AhiSurfFree(uintptr_t device, uintptr_t surface)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfFree", {int64_t(surface)});
    // The display's surface belongs to the device and goes only with AhiDevClose or a reset.
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface) || surface == m.DisplaySurface)
        return AHI_FAILED;
    // The overlay lets go of the surface before its handle and possibly its memory disappear.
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
        // The memory is usable if the byte pitch is unchanged and the frame is still large enough:
        // a 240x320 display surface with pitch 480 needs 153600 bytes.
        const bool same = px.YStride / 8 == s->Memory->ScreenPitch &&
                          size_t(px.YStride / 8) * size_t(px.Height) >= s->Memory->ScreenBytes;
        s->Memory->Screen = same ? px.Base : nullptr;
    }
    AhiPlaneView v;
    if (!AhiPlane(*s, plane, &v))
        return AHI_FAILED;
    AhiScreenHold screen;
    // Comes after the plane has been found, so a refused lock leaves the queued operations and the
    // pixels as they were.
    AhiGarble(m, surface, screen);
    *pointer = v.Base;
    return AHI_OK;
}

// No count of locks is kept: unlocking a surface that was not locked succeeds too. The plane is
// only logged.
int AhiSurfUnlock(uintptr_t device, uintptr_t surface, uint32_t plane)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiSurfUnlock", {int64_t(surface), plane});
    if (!AhiDeviceOk(m, device) || !AhiFind(m, surface))
        return AHI_FAILED;
    // The CPU's writes count as finished here, so this is where the overlay code hears of the
    // surface.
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

void AhiModelScript(const AhiScript& script)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // An open device stays open on the new script's device of the same index.
    const size_t open = m.Open ? size_t(m.Open - m.Script.Devices.data()) : SIZE_MAX;
    m.Script = script;
    m.Scripted = true;
    // Without a device at that index m.Open becomes null, and AhiDeviceOk then refuses the
    // client's handle.
    m.Open = open < m.Script.Devices.size() ? &m.Script.Devices[open] : nullptr;
    // AllocFailAfter thus counts from the moment the script is installed; surfaces made earlier
    // remain, and so do their charges.
    m.AllocCount = 0;
}

void AhiModelSetTransform(AhiTransformFn transform)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // AhiModelReset leaves the transform in place, so it need not be installed again for each
    // test.
    m.Transform = transform;
}

AhiModelState AhiModelGetState()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiModelState s{};
    s.Initialised = m.Initialised;
    s.DevicesOpen = m.DevicesOpen;
    // The display's surface is not the client's to free, so it is left out; what remains after a
    // client has cleaned up is what it leaked.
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
    // A copy made under the lock, since another thread may be adding calls.
    return m.Calls;
}

void AhiModelClearCalls()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    m.Calls.clear();
    // The three logs are cleared together, so their entries cover the same span of calls.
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

// Needs no open device and adds nothing to the log, so a test can look at a surface without
// disturbing what it checks.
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
    // Switching in either direction drops the pictures kept so far, so they have to be taken
    // before capturing is turned off.
    m.Decoded.clear();
    m.Shown.clear();
}

std::vector<AhiShownPicture> AhiModelTakeShown()
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Moves the list out under the lock, so the next call returns only pictures shown since.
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
    AhiAttachRegisters(m, false);
    AhiPlaneEnd(m);
    m.Script = AhiScript{};
    m.Scripted = false;
    m.Calls.clear();
    m.GroupLists.clear();
    m.VectorWords.clear();
    // Drops the surfaces without going through AhiRelease, which is why the budgets and AllocCount
    // are set to zero by hand below.
    m.Surfaces.clear();
    // Handles start over, so one kept from before the reset may name a new surface.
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
    // The depth register's starting value is not zero; clients read this until they write their
    // own.
    m.DepthRegister = 6;
}

}  // namespace host
