// The display chips a profile lists on the register bus: the Epson S1D13806 and its
// block-transfer engine.
#include "host/device/models/chip_models.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/models/register_bus.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// The chip's register file with a scripted busy bit. Writes land in Registers byte by byte, a
// write that starts the engine runs Transfer at once on the writer's thread, and reads of the
// control register count Busy down. A polling loop therefore sees the engine finish after a set
// number of reads, whatever time has passed.
class EpsonModel final : public RegisterDevice {
public:
    uint32_t ReadRegister(uint32_t offset, int bytes) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        uint32_t value = 0;
        for (int i = 0; i < bytes; i++)
            value |= uint32_t(ReadByte(offset + uint32_t(i))) << (8 * i);
        return value;
    }
    void WriteRegister(uint32_t offset, int bytes, uint32_t value) override
    {
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            for (int i = 0; i < bytes; i++) {
                const uint32_t at = offset + uint32_t(i);
                const uint8_t byte = uint8_t(value >> (8 * i));
                // The control byte is not stored: it only arms the transfer, which waits until the
                // whole value is written. Other bytes go in low byte first, so 0x1234 written as
                // two bytes at 0x110 puts 0x34 there and 0x12 at 0x111; offsets past the array are
                // dropped.
                if (at == EPSON_BLT_CONTROL)
                    start = (byte & EPSON_BLT_BUSY) != 0;
                else if (at < sizeof Registers)
                    Registers[at] = byte;
            }
        }
        // Runs outside the block above because Transfer takes the same non-recursive mutex;
        // calling it under the lock would deadlock.
        if (start)
            Transfer();
    }
    void Fill(const RECT& area)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (!Script.FillsOnEngine || area.right <= area.left || area.bottom <= area.top)
            return;
        // The size registers hold one less than the size, which Transfer adds back: an area 240
        // wide is stored as 239.
        Put16(EPSON_BLT_WIDTH, uint16_t(area.right - area.left - 1));
        Put16(EPSON_BLT_HEIGHT, uint16_t(area.bottom - area.top - 1));
        Busy = Script.FillBusyReads;
        State.Fills++;
    }

    std::mutex Mutex;
    EpsonScript Script;
    EpsonState State{};

private:
    uint8_t ReadByte(uint32_t at)
    {
        if (at == EPSON_BLT_CONTROL) {
            State.ControlReads++;
            // Tested before the countdown, so a stuck engine keeps its count and stays busy; with
            // Busy at 0 it still reads idle.
            if (Script.BusyStuck && Busy)
                return EPSON_BLT_BUSY;
            if (Busy > 0) {
                Busy--;
                return EPSON_BLT_BUSY;
            }
            return 0;
        }
        return at < sizeof Registers ? Registers[at] : 0;
    }
    uint32_t Get(uint32_t at, int bytes) const
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; i++)
            value |= uint32_t(Registers[at + uint32_t(i)]) << (8 * i);
        return value;
    }
    void Put16(uint32_t at, uint16_t value)
    {
        Registers[at] = uint8_t(value);
        Registers[at + 1] = uint8_t(value >> 8);
    }
    // Copies the programmed lines in display memory: the offset counts 16-bit words between
    // the starts of two lines.
    void Transfer()
    {
        uint32_t source, destination, step, width, lines, pixelBytes;
        {
            // The registers are copied out and this lock dropped before the screen's lock is
            // taken, so a transfer does not hold both.
            std::lock_guard<std::mutex> lock(Mutex);
            source = Get(EPSON_BLT_SOURCE, 3);
            destination = Get(EPSON_BLT_DESTINATION, 3);
            // A 240-pixel line of 16 bits is programmed as 240 words and becomes a step of 480
            // bytes.
            step = Get(EPSON_BLT_OFFSET, 2) * 2;
            width = Get(EPSON_BLT_WIDTH, 2) + 1;
            lines = Get(EPSON_BLT_HEIGHT, 2) + 1;
            pixelBytes = Registers[EPSON_BLT_FORMAT] & 1 ? 2 : 1;
            Busy = Script.TransferInstant ? 0 : Script.TransferBusyReads;
            State.Transfers++;
        }
        ScreenAccess screen;
        const PixelSurface& s = screen.Surface;
        if (!s.Base || s.XStride <= 0 || s.YStride <= 0)
            return;
        const size_t memory = size_t(s.YStride / 8) * size_t(s.Height);
        const size_t bytes = size_t(width) * pixelBytes;
        for (uint32_t i = 0; i < lines; i++) {
            const size_t from = source + size_t(i) * step, to = destination + size_t(i) * step;
            // Stops at the first line that would leave the frame buffer on either side; lines
            // already copied stay.
            if (from + bytes > memory || to + bytes > memory)
                break;
            memmove(s.Base + to, s.Base + from, bytes);
        }
        screen.Dirty({0, 0, s.Width, s.Height});
    }

    uint8_t Registers[0x200] = {};
    int Busy = 0;
};

struct Chips {
    std::mutex Mutex;
    uint32_t Generation = ~0u;
    EpsonModel Epson;
    bool EpsonAttached = false;
};

Chips& TheChips()
{
    static Chips chips;
    return chips;
}

}  // namespace

void ChipModelsRefresh()
{
    Chips& c = TheChips();
    std::lock_guard<std::mutex> lock(c.Mutex);
    // The generation tells whether the profile changed since the last call; if not, the attachment
    // stands. After a change the old block is detached first, as the new profile may place it
    // elsewhere or leave it out.
    const uint32_t generation = DeviceProfileGeneration();
    if (generation == c.Generation)
        return;
    c.Generation = generation;
    if (c.EpsonAttached)
        RegisterBusDetach(&c.Epson);
    const DeviceProfile& profile = CurrentDeviceProfile();
    c.EpsonAttached = profile.EpsonRegisters != 0;
    if (c.EpsonAttached)
        RegisterBusAttach(&c.Epson, uintptr_t(profile.EpsonRegisters), EPSON_REGISTER_BYTES,
                          profile.EpsonRegisters >= 0x80000000u ? uintptr_t(profile.EpsonRegisters)
                                                                : 0);
}

void ChipModelsScreenFill(const RECT& area)
{
    // Refreshed first, so a fill made right after a profile change goes by the new profile's chip.
    ChipModelsRefresh();
    Chips& c = TheChips();
    if (c.EpsonAttached)
        c.Epson.Fill(area);
}

void EpsonModelScript(const EpsonScript& script)
{
    EpsonModel& e = TheChips().Epson;
    std::lock_guard<std::mutex> lock(e.Mutex);
    e.Script = script;
}

EpsonState EpsonModelState()
{
    EpsonModel& e = TheChips().Epson;
    std::lock_guard<std::mutex> lock(e.Mutex);
    return e.State;
}

void EpsonModelReset()
{
    EpsonModel& e = TheChips().Epson;
    std::lock_guard<std::mutex> lock(e.Mutex);
    e.Script = EpsonScript{};
    e.State = EpsonState{};
}

}  // namespace host
