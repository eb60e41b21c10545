// The XScale LCD controller: the frame fetched through DMA descriptor chains at each frame
// end, the system's boot chain, GPIO, and the 2700G chip of the external panel.
#include "host/device/models/xscale_lcd.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
#include "host/device/models/register_bus.h"
#include "host/device/phys_mem.h"
#include "host/os/system_info.h"
#include "host/os/time.h"
#include "host/window/overlay_plane.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Descriptors one frame may take before the chain counts as broken.
constexpr int XSCALE_MOST_DESCRIPTORS = 4096;
// Frame ends caught up at once: after a few the fetched frame no longer changes.
constexpr uint32_t XSCALE_MOST_CATCH_UP = 4;
constexpr uint32_t XSCALE_GPIO_FUNCTION_HIGH = 0x060;
constexpr uint32_t XSCALE_GPIO_FUNCTION_LOW = 0x064;

#ifdef __SANITIZE_THREAD__
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// Reads memory as the controller's DMA does: while the driver writes descriptors and frames
// with no lock (which the thread sanitizer is told).
bool XscReadPhysical(uint32_t physical, void* out, size_t size)
{
    // Memory that PhysicalView can show is copied directly; for any other range the screen is
    // asked. False means that neither could supply it, which FrameEnd counts as a bad fetch.
    if (const uint8_t* view = PhysicalView(physical, size)) {
#ifdef __SANITIZE_THREAD__
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
        std::memcpy(out, view, size);
#ifdef __SANITIZE_THREAD__
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
        return true;
    }
    return ScreenReadPhysical(physical, out, size);
}

// Put together byte by byte, low byte first, so neither the alignment of the block nor the host's
// byte order matters.
uint32_t XscGet(const uint8_t* block, uint32_t at) { return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 | uint32_t(block[at + 3]) << 24; }

void XscPut(uint8_t* block, uint32_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + uint32_t(i)] = uint8_t(value >> (8 * i));
}

class XScaleLcdModel;

// A block whose bytes the model keeps; the model hears of each write.
class XscBlock final : public RegisterDevice {
public:
    XscBlock(XScaleLcdModel* model, int kind) : Model(model), Kind(kind) {}
    uint32_t ReadRegister(uint32_t offset, int bytes) override;
    void WriteRegister(uint32_t offset, int bytes, uint32_t value) override;

private:
    XScaleLcdModel* Model;
    int Kind;
};

enum : int { XSC_BLOCK_LCD, XSC_BLOCK_GPIO, XSC_BLOCK_CHIP };

// No thread drives the controller: time passes when someone calls in. CatchUp plays the frame ends
// due since LastTick, FrameEnd follows the descriptors into Frame, and UpdatePanel decides whether
// that frame needs a plane. The methods from Boot to Enabled take no lock themselves and expect
// Mutex to be held.
class XScaleLcdModel {
public:
    XScaleLcdModel() : Lcd(this, XSC_BLOCK_LCD), Gpio(this, XSC_BLOCK_GPIO), Chip(this, XSC_BLOCK_CHIP) {}

    uint32_t Read(int kind, uint32_t offset, int bytes)
    {
        std::lock_guard<std::recursive_mutex> lock(Mutex);
        // Due frame ends run first, so the descriptor and frame id registers read as they stand at
        // this moment.
        CatchUp();
        if (kind == XSC_BLOCK_CHIP) {
            if (offset != XSCALE_CHIP_PANEL || bytes != 4)
                return 0;
            // Writes to the GPIO block do not update the chip, so its state is worked out again
            // whenever its register is read or written.
            UpdateChip();
            // The switched bit comes from the model and never from what the driver wrote.
            return (ChipPanel & ~XSCALE_CHIP_SWITCHED) | (ChipSwitched ? XSCALE_CHIP_SWITCHED : 0);
        }
        const uint8_t* block = kind == XSC_BLOCK_LCD ? LcdRegisters : GpioRegisters;
        uint32_t value = 0;
        // No bounds check is needed here: the bus passes only accesses that fit the attached size,
        // which is also the size of the arrays.
        for (int i = 0; i < bytes; ++i)
            value |= uint32_t(block[offset + uint32_t(i)]) << (8 * i);
        return value;
    }

    void Write(int kind, uint32_t offset, int bytes, uint32_t value)
    {
        std::lock_guard<std::recursive_mutex> lock(Mutex);
        // Frame ends that fell due before this write must still see the old register values.
        CatchUp();
        if (kind == XSC_BLOCK_CHIP) {
            if (offset == XSCALE_CHIP_PANEL && bytes == 4) {
                ChipPanel = value & ~XSCALE_CHIP_SWITCHED;
                UpdateChip();
            }
            return;
        }
        uint8_t* block = kind == XSC_BLOCK_LCD ? LcdRegisters : GpioRegisters;
        const bool wasOn = Enabled();
        for (int i = 0; i < bytes; ++i)
            block[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
        // Only a write reaching the first control register can change the enable bit. Other values
        // just wait in the block until a frame end reads them.
        if (kind != XSC_BLOCK_LCD || offset > XSCALE_LCD_CONTROL0 + 3)
            return;
        if (!wasOn && Enabled()) {
            // Starts at the descriptor address register, with a frame end one period away.
            LastTick = GetTickCount();
            Restart = true;
            UpdatePanel();
        } else if (wasOn && !Enabled()) {
            UpdatePanel();
        }
    }

    // Brings the blocks in line with the profile.
    void Refresh()
    {
        std::lock_guard<std::recursive_mutex> lock(Mutex);
        const uint32_t generation = DeviceProfileGeneration();
        // Each register access comes through here, so an unchanged profile must cost no more than
        // this comparison.
        if (generation == Generation)
            return;
        Generation = generation;
        // The old blocks, plane and boot page go before Kind changes and Boot builds the new
        // state.
        Detach();
        const DeviceProfile& profile = CurrentDeviceProfile();
        // Zero means no controller. A negative value means the external panel behind the chip, and
        // a positive one is the number of descriptors wanted in the boot chain.
        Kind = profile.XScaleLcd;
        if (!Kind)
            return;
        RegisterBusAttach(&Lcd, XSCALE_LCD_PHYSICAL, XSCALE_BLOCK_BYTES, 0);
        RegisterBusAttach(&Gpio, XSCALE_GPIO_PHYSICAL, XSCALE_BLOCK_BYTES, 0);
        if (Kind < 0)
            RegisterBusAttach(&Chip, XSCALE_CHIP_PHYSICAL, XSCALE_CHIP_BYTES, XSCALE_CHIP_KERNEL);
        Attached = true;
        ScreenSetControllerHook(&ControllerHook);
        Boot(profile);
    }

    // Puts the controller in its state at system start, following Script. The FrameEnds and
    // BadFetches counts are kept; XScaleLcdModelReset clears those. Width, Height and the chain
    // all follow from Kind, which must be set before.
    void Boot(const DeviceProfile& profile)
    {
        std::memset(LcdRegisters, 0, sizeof LcdRegisters);
        std::memset(GpioRegisters, 0, sizeof GpioRegisters);
        ChipPanel = 0;
        ChipSwitched = false;
        Frame.clear();
        Sources.clear();
        FrameId = 0;
        ShowsController = false;
        Identity = true;
        // Booting again reuses the page and so keeps the chain's physical address; only Detach
        // frees it.
        if (!BootPage) {
            BootPage = static_cast<uint8_t*>(pmem_malloc(PHYS_PAGE, 0));
            BootPhysical = BootPage ? uint32_t(pmem_get_phys_addr(BootPage)) : 0;
        }
        Width = Kind < 0 ? 480 : profile.ScreenWidth;
        Height = Kind < 0 ? 640 : profile.ScreenHeight;
        uintptr_t frame = 0;
        size_t bytes = 0;
        // With a negative Kind the registers stay zero, so the controller is off until a driver
        // builds its own chain and enables it.
        if (Kind > 0 && BootPage && ScreenFramePhysical(&frame, &bytes)) {
            bytes = std::min(bytes, size_t(Width) * size_t(Height) * 2);
            // The frame in parts of whole pages, the last taking the rest.
            const size_t part = (bytes / size_t(Kind) + PHYS_PAGE - 1) / PHYS_PAGE * PHYS_PAGE;
            // Rounding parts up to pages can leave fewer than asked for. With 4096-byte pages,
            // 16384 bytes in 3 parts give 5461, rounded up to 8192, so 2 descriptors are enough.
            const int count = int(std::min<size_t>(size_t(Kind), (bytes + part - 1) / part));
            for (int i = 0; i < count; ++i) {
                const size_t from = size_t(i) * part;
                const size_t length = std::min(part, bytes - from);
                uint32_t* d = reinterpret_cast<uint32_t*>(BootPage) + 4 * i;
                // Descriptors are 16 bytes each and form a ring: with two, the first points to
                // offset 16 and the second back to offset 0.
                d[0] = BootPhysical + uint32_t(16 * ((i + 1) % count));
                d[1] = uint32_t(frame + from);
                d[2] = 0;
                // Only the last descriptor carries the end mark. Without it the ring never ends a
                // frame, and FrameEnd gives up at its descriptor limit.
                d[3] = uint32_t(length) |
                       (i == count - 1 && !Script.NoEndMark ? XSCALE_LCD_END_OF_FRAME : 0);
            }
            BootCount = count;
            // The size fields hold one less than the size in 10 bits, so a width of 480 is stored
            // as 479.
            XscPut(LcdRegisters, XSCALE_LCD_CONTROL1, uint32_t(Width - 1) & 0x3FF);
            XscPut(LcdRegisters, XSCALE_LCD_CONTROL2, uint32_t(Height - 1) & 0x3FF);
            XscPut(LcdRegisters, XSCALE_LCD_CONTROL3, uint32_t(Script.BitsCode & 7) << 24);
            XscPut(LcdRegisters, XSCALE_LCD_DESCRIPTOR0, BootPhysical);
            XscPut(LcdRegisters, XSCALE_LCD_CONTROL0, Script.Disabled ? 0 : XSCALE_LCD_ENABLE);
        } else {
            BootCount = 0;
        }
        LastTick = GetTickCount();
        // No frame has ended yet, so LastEnd names no descriptor to go on from.
        Restart = true;
        LastEnd = 0;
        UpdatePanel();
    }

    void CatchUp()
    {
        if (!Attached)
            return;
        const uint32_t now = GetTickCount();
        // The unsigned difference stays right when the tick count wraps past zero.
        const uint32_t due = (now - LastTick) / XSCALE_LCD_FRAME_MS;
        if (!due)
            return;
        // LastTick moves by whole periods so that the remainder is not lost. If a period were 16
        // ms, 50 ms would give 3 frame ends and leave 2 ms for the next call. Periods beyond the
        // catch-up limit are skipped, not kept for later.
        LastTick += due * XSCALE_LCD_FRAME_MS;
        for (uint32_t i = 0; i < std::min(due, XSCALE_MOST_CATCH_UP); ++i)
            FrameEnd();
    }

    void FrameEnd()
    {
        if (!Enabled())
            return;
        uint32_t control0 = XscGet(LcdRegisters, XSCALE_LCD_CONTROL0);
        // The disable bit lets the current frame finish: only here, at its end, is the enable bit
        // cleared. A driver that clears the enable bit itself stops the controller at once, in
        // Write.
        if ((control0 & XSCALE_LCD_DISABLE) && !Script.DisableIgnored) {
            XscPut(LcdRegisters, XSCALE_LCD_CONTROL0, control0 & ~XSCALE_LCD_ENABLE);
            UpdatePanel();
            return;
        }
        // The frame starts where the last one's end-of-frame descriptor points now (a change
        // of that address made during the frame takes effect here), at the descriptor
        // address register after a start, or at the armed branch.
        uint32_t at = XscGet(LcdRegisters, XSCALE_LCD_DESCRIPTOR0) & ~0xFu;
        const uint32_t branch = XscGet(LcdRegisters, XSCALE_LCD_BRANCH0);
        // A branch is taken once and comes before both a restart and the normal chain, so the
        // register is cleared as soon as it is used.
        if (branch & XSCALE_LCD_BRANCH) {
            at = branch & ~0xFu;
            XscPut(LcdRegisters, XSCALE_LCD_BRANCH0, 0);
        } else if (!Restart) {
            // The descriptor is read again now, not remembered, because drivers switch frames by
            // changing its next address while the frame shows.
            uint32_t last[4];
            if (!XscReadPhysical(LastEnd, last, sizeof last)) {
                BadFetches++;
                Restart = true;
                return;
            }
            at = last[0] & ~0xFu;
        }
        const size_t want = size_t(Width) * size_t(Height) * 2;
        uintptr_t frameBuffer = 0;
        size_t frameBytes = 0;
        const bool hasFrameBuffer = ScreenFramePhysical(&frameBuffer, &frameBytes);
        std::vector<uint8_t> frame;
        frame.reserve(want);
        std::vector<uint32_t> sources;
        // Tracks where the next piece must start if the chain simply walks through the frame
        // buffer from its first byte.
        uint64_t expected = frameBuffer;
        bool identity = hasFrameBuffer;
        bool end = false;
        uint32_t id = 0;
        for (int n = 0; n < XSCALE_MOST_DESCRIPTORS && !end; ++n) {
            uint32_t d[4];
            if (!XscReadPhysical(at, d, sizeof d))
                break;
            const size_t length = d[3] & XSCALE_LCD_LENGTH;
            // Bytes beyond the panel's size are dropped, but the chain is still followed to its
            // end mark, since that is where the next frame starts.
            const size_t take = std::min(length, want - frame.size());
            if (take) {
                const size_t old = frame.size();
                frame.resize(old + take);
                if (!XscReadPhysical(d[1], frame.data() + old, take))
                    break;
            }
            identity = identity && d[1] == expected;
            expected = uint64_t(d[1]) + length;
            sources.push_back(d[1]);
            id = d[2];
            // LastEnd changes only when an end mark is found, so a broken chain leaves the last
            // good one in place.
            end = (d[3] & XSCALE_LCD_END_OF_FRAME) != 0;
            if (end)
                LastEnd = at;
            else
                at = d[0] & ~0xFu;
        }
        if (!end) {
            // Tried again from the descriptor address register at the next frame end.
            BadFetches++;
            // Frame, Sources and the panel are not touched, so the last complete frame stays on
            // show.
            Restart = true;
            return;
        }
        Restart = false;
        // While the frame shows, the register holds its end-of-frame descriptor's address.
        XscPut(LcdRegisters, XSCALE_LCD_DESCRIPTOR0, LastEnd);
        XscPut(LcdRegisters, XSCALE_LCD_FRAMEID0, id);
        FrameEnds++;
        FrameId = id;
        // The frame counts as the frame buffer itself only when its pieces are in order, without
        // gaps, and cover exactly the panel's bytes. UpdatePanel then needs no plane.
        Identity = identity && frame.size() == want && expected == frameBuffer + want;
        // A short frame is filled up with zeros, because the plane reads Width * Height pixels of
        // two bytes.
        frame.resize(want, 0);
        Frame.swap(frame);
        Sources.swap(sources);
        UpdatePanel();
    }

    // The panel shows the frame buffer, or the controller's last frame as a plane.
    void UpdatePanel()
    {
        // On the external panel the controller's picture also needs the chip to be switched over
        // to it.
        const bool controller = Kind < 0 ? ChipSwitched && Enabled() : Enabled();
        ShowsController = controller && !Identity && !Frame.empty();
        if (!ShowsController) {
            if (PlaneId)
                DisplayPlaneHide(PlaneId);
            return;
        }
        if (!PlaneId)
            PlaneId = DisplayPlaneAdd();
        {
            // An earlier show gave the plane a pointer into PlanePixels, so the copy is made while
            // the plane is held for writing. The hold ends before the plane is shown again below.
            DisplayPlaneWrite write(PlaneId);
            PlanePixels = Frame;
        }
        DisplayPlane plane;
        // The pointer is taken anew each time, as the assignment above may have moved the vector's
        // storage.
        PlaneSetRgb(&plane, PLANE_RGB565, PlanePixels.data(), ptrdiff_t(Width) * 2);
        plane.Source = {0, 0, Width, Height};
        plane.Destination = {0, 0, Width, Height};
        // The show fails when the plane no longer exists, for instance after a reset of the screen
        // model; a new plane then takes its place.
        if (!DisplayPlaneShow(PlaneId, plane)) {
            PlaneId = DisplayPlaneAdd();
            DisplayPlaneShow(PlaneId, plane);
        }
    }

    // The chip switches only while four things hold together: the script allows it, both panel
    // bits are set, the pins are set up and the controller is enabled. When one is lost, the next
    // call switches it back.
    void UpdateChip()
    {
        // Each pin has two bits, and binary 10 is wanted in all those tested: the top 12 bits of
        // the high register (six pins) and the low 28 of the low one (fourteen pins). The
        // remaining bits are ignored.
        const bool gpio =
            XscGet(GpioRegisters, XSCALE_GPIO_FUNCTION_HIGH) >> 20 == 0xAAA &&
            (XscGet(GpioRegisters, XSCALE_GPIO_FUNCTION_LOW) & 0x0FFFFFFF) == 0x0AAAAAAA;
        const bool switched = !Script.ChipNeverSwitches && (ChipPanel & 0xA) == 0xA && gpio &&
                              Enabled();
        if (switched != ChipSwitched) {
            ChipSwitched = switched;
            UpdatePanel();
        }
    }

    // Can be called when nothing is attached. The chip's block is detached even if it was not
    // served, which finds nothing to remove. The plane and the boot page are released whatever
    // Attached says.
    void Detach()
    {
        if (Attached) {
            RegisterBusDetach(&Lcd);
            RegisterBusDetach(&Gpio);
            RegisterBusDetach(&Chip);
            ScreenSetControllerHook(nullptr);
        }
        Attached = false;
        if (PlaneId)
            DisplayPlaneRemove(PlaneId);
        PlaneId = 0;
        if (BootPage)
            pmem_free(BootPage);
        BootPage = nullptr;
        BootPhysical = 0;
        BootCount = 0;
    }

    bool Enabled() const { return (LcdRegisters[XSCALE_LCD_CONTROL0] & XSCALE_LCD_ENABLE) != 0; }

    static void ControllerHook(bool settle);

    // Guards all the state below. It is recursive, so a thread already holding it can come in
    // again through the hook or a register access.
    std::recursive_mutex Mutex;
    XscBlock Lcd, Gpio, Chip;
    // Starts at a value the profile is not expected to have, so that the first Refresh does its
    // work.
    uint32_t Generation = ~0u;
    int Kind = 0;
    bool Attached = false;
    // Kept when the profile changes: Refresh boots the new controller under the same script.
    XScaleLcdScript Script;
    uint8_t LcdRegisters[XSCALE_BLOCK_BYTES] = {};
    uint8_t GpioRegisters[XSCALE_BLOCK_BYTES] = {};
    uint32_t ChipPanel = 0;
    bool ChipSwitched = false;
    int Width = 0, Height = 0;
    uint8_t* BootPage = nullptr;
    uint32_t BootPhysical = 0;
    int BootCount = 0;
    uint32_t LastTick = 0;
    bool Restart = true;    // the next frame starts at the descriptor address register
    uint32_t LastEnd = 0;   // the end-of-frame descriptor of the frame shown
    int FrameEnds = 0;
    int BadFetches = 0;
    uint32_t FrameId = 0;
    bool Identity = true;
    bool ShowsController = false;
    std::vector<uint8_t> Frame;
    // The physical address of each descriptor's data in the last complete frame, in chain order.
    std::vector<uint32_t> Sources;
    // The plane's own copy of Frame, so that fetching a new frame never alters pixels being shown.
    std::vector<uint8_t> PlanePixels;
    int PlaneId = 0;
};

XScaleLcdModel& TheXScaleLcd()
{
    static XScaleLcdModel model;
    return model;
}

void XScaleLcdModel::ControllerHook(bool settle)
{
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.CatchUp();
    if (settle && m.Attached) {
        // Frame ends until the controller shows the same frame again: every switch asked for
        // has happened.
        for (uint32_t i = 0; i < XSCALE_MOST_CATCH_UP; ++i) {
            // A chain that loops on one frame ends at the same descriptor again and stops the
            // loop. So does a failed fetch, which leaves LastEnd alone.
            const uint32_t shown = m.LastEnd;
            m.FrameEnd();
            if (m.LastEnd == shown)
                break;
        }
        // The next timed frame end is now a full period away from the ones forced here.
        m.LastTick = GetTickCount();
    }
}

uint32_t XscBlock::ReadRegister(uint32_t offset, int bytes) { return Model->Read(Kind, offset, bytes); }

void XscBlock::WriteRegister(uint32_t offset, int bytes, uint32_t value)
{
    Model->Write(Kind, offset, bytes, value);
}

}  // namespace

void XScaleLcdRefresh() { TheXScaleLcd().Refresh(); }

// Boots the controller again, so settings read only by Boot, such as NoEndMark, BitsCode and
// Disabled, take effect at once.
void XScaleLcdModelScript(const XScaleLcdScript& script)
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.Script = script;
    if (m.Attached)
        m.Boot(CurrentDeviceProfile());
}

// Leaves the running controller as it is. DisableIgnored counts from the next frame end and
// ChipNeverSwitches from the next chip update, while the settings read by Boot wait for the next
// boot.
void XScaleLcdModelSetScript(const XScaleLcdScript& script)
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.Script = script;
}

// Neither refreshes nor catches up, so asking for the state does not move it on.
XScaleLcdState XScaleLcdModelState()
{
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    return {m.FrameEnds, m.BadFetches, m.FrameId, !m.ShowsController, m.ChipSwitched, m.Sources};
}

// A copy of the last complete frame, empty until one has been fetched since the last boot.
std::vector<uint8_t> XScaleLcdModelFrame()
{
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    return m.Frame;
}

// The physical addresses of the boot descriptors, 16 bytes apart in chain order; empty when Boot
// built no chain.
std::vector<uint32_t> XScaleLcdBootChain()
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    std::vector<uint32_t> chain;
    for (int i = 0; i < m.BootCount; ++i)
        chain.push_back(m.BootPhysical + uint32_t(16 * i));
    return chain;
}

void XScaleLcdModelRun()
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.CatchUp();
}

// Forces one frame end besides those already due, then restarts the period so that a timed one
// does not follow right behind it.
void XScaleLcdModelFrameEnd()
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.CatchUp();
    m.FrameEnd();
    m.LastTick = GetTickCount();
}

// Unlike a plain boot, this also clears the script and both counters, even when no controller is
// attached.
void XScaleLcdModelReset()
{
    XScaleLcdRefresh();
    XScaleLcdModel& m = TheXScaleLcd();
    std::lock_guard<std::recursive_mutex> lock(m.Mutex);
    m.Script = XScaleLcdScript{};
    m.FrameEnds = 0;
    m.BadFetches = 0;
    if (m.Attached)
        m.Boot(CurrentDeviceProfile());
}

}  // namespace host
