// The 2700G's display registers as the chip model serves them: its identification and the
// display timing, with a scan line that moves with the tick count.
#include <cstdint>

#include "host/device/models/pvr_model_internal.h"
#include "host/os/time.h"
#include "host/window/display.h"
#include "host/window/gdi.h"

namespace host {

namespace {

// The registers answer from the 64 KB page holding the identification to the scan line.
constexpr uint32_t PVR_REG_FIRST = 0x3FE0000;
// The served offsets run from 0 to 0x2FFF, which is 0x3FE0000 to 0x3FE2FFF counted from the chip's
// base.
constexpr size_t PVR_REG_BYTES = 0x3000;
// The block's own physical address, for a driver that would map it.
constexpr uintptr_t PVR_REG_PHYSICAL = 0x7FE00000;
// Masking clears the low 20 bits, so a frame buffer address is taken back to the 1 MB boundary
// below it before the register offset is added.
constexpr uintptr_t PVR_CHIP_ALIGN = 0xFFF00000u;
// One frame lasts 273 of the 16384 ticks in a second, about 16.66 ms or 60 frames a second.
constexpr int64_t PVR_FRAME_TICKS = 273;
constexpr int64_t PVR_TICKS_PER_SECOND = 16384;

// Asks the display through an escape on the screen DC, and gives 0 when there is no DC or the
// escape goes unanswered. PvrRegistersAttach takes 0 as "serve nothing".
uintptr_t PvrFrameBufferBase()
{
    HDC dc = GetDC(nullptr);
    RawFrameBufferInfo info{};
    const int answered = dc ? ExtEscape(dc, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                        reinterpret_cast<char*>(&info))
                            : 0;
    if (dc)
        ReleaseDC(nullptr, dc);
    return answered > 0 ? reinterpret_cast<uintptr_t>(info.pFramePointer) : 0;
}

}  // namespace

PvrRegisters& PvrRegistersGet()
{
    static PvrRegisters registers;
    return registers;
}

// The bus passes an offset from the start of the block, so PVR_REG_FIRST is added back to compare
// with the chip's own register offsets. The access width is ignored: narrower reads are cut down
// by RegRead8 and RegRead16.
uint32_t PvrRegisters::ReadRegister(uint32_t offset, int)
{
    std::lock_guard<std::mutex> hold(Mutex);
    switch (offset + PVR_REG_FIRST) {
    case PVR_REG_CHIP_ID:
        return Script.ChipId;
    case PVR_REG_LINE_TOTAL:
        return uint32_t(Script.LineTotal);
    case PVR_REG_LINE_START:
        return uint32_t(Script.LineStart);
    case PVR_REG_LINE_TARGET:
        return uint32_t(Script.LineTarget);
    case PVR_REG_SCAN_LINE: {
        ++ScanReads;
        // A stuck line of 0 or more freezes the answer. A total of 0 or less answers 0, which also
        // keeps the remainder below from dividing by zero.
        if (Script.StuckLine >= 0 || Script.LineTotal <= 0)
            return uint32_t(Script.StuckLine < 0 ? 0 : Script.StuckLine);
        const int64_t lines = int64_t(GetTickCount()) * Script.LineTotal * PVR_TICKS_PER_SECOND /
                              (PVR_FRAME_TICKS * 1000);
        return uint32_t(lines % Script.LineTotal);
    }
    default:
        return 0;
    }
}

// Detaching comes first in every case, because the bus does not look for duplicates and a second
// open would leave two attachments. Base ends as 0 unless the block is really served.
void PvrRegistersAttach(bool open)
{
    PvrRegisters& r = PvrRegistersGet();
    const uintptr_t frame = open ? PvrFrameBufferBase() : 0;
    bool served = false;
    {
        std::lock_guard<std::mutex> hold(r.Mutex);
        served = r.Script.Served;
    }
    RegisterBusDetach(&r);
    const uintptr_t base = frame && served ? (frame & PVR_CHIP_ALIGN) + PVR_REG_FIRST : 0;
    if (base)
        RegisterBusAttach(&r, PVR_REG_PHYSICAL, PVR_REG_BYTES, base);
    std::lock_guard<std::mutex> hold(r.Mutex);
    r.Base = base;
}

void PvrModelRegisters(const PvrRegisterScript& script)
{
    PvrRegisters& r = PvrRegistersGet();
    bool wasServed = false;
    {
        std::lock_guard<std::mutex> hold(r.Mutex);
        r.Script = script;
        r.ScanReads = 0;
        wasServed = r.Base != 0;
    }
    // Serving starts only with PvrRegistersAttach: a script given before that is just stored. A
    // block already served is attached again, and a script that does not serve detaches it.
    if (wasServed || !script.Served)
        PvrRegistersAttach(script.Served);
}

long PvrModelScanLineReads()
{
    PvrRegisters& r = PvrRegistersGet();
    std::lock_guard<std::mutex> hold(r.Mutex);
    return r.ScanReads;
}

}  // namespace host
