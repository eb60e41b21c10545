// The display chips of a device profile as register models on the register bus (see
// register_bus.h). The Epson S1D13806 graphics controller (profile key "epson=" with the
// register block's physical address; its display memory is the screen's frame buffer, at the
// profile's "framebuffer=" address): a 2D block-transfer engine that copies lines of 16-bit
// words, whose busy bit stays set for a scripted number of reads, and which also runs the
// display driver's own fills of the screen (every GDI fill on the screen context). Test knobs
// script the busy bit and the driver's fills.
#pragma once

#include <cstdint>

#include "host/os/system_info.h"

namespace host {

// Attaches and detaches the chips the current profile lists; called by the bus.
void ChipModelsRefresh();
// For GDI: a fill of the screen was made (the driver runs it on the chip's engine).
void ChipModelsScreenFill(const RECT& area);

// Epson register offsets in the block.
constexpr uint32_t EPSON_BLT_CONTROL = 0x100;
constexpr uint32_t EPSON_BLT_FORMAT = 0x101;
constexpr uint32_t EPSON_BLT_ROP = 0x102;
constexpr uint32_t EPSON_BLT_OPERATION = 0x103;
constexpr uint32_t EPSON_BLT_SOURCE = 0x104;
constexpr uint32_t EPSON_BLT_DESTINATION = 0x108;
constexpr uint32_t EPSON_BLT_OFFSET = 0x10C;
constexpr uint32_t EPSON_BLT_WIDTH = 0x110;
constexpr uint32_t EPSON_BLT_HEIGHT = 0x112;
constexpr uint32_t EPSON_READ_PORT = 0x100000;
constexpr uint32_t EPSON_REGISTER_BYTES = 0x200000;
constexpr uint8_t EPSON_BLT_BUSY = 0x80;

struct EpsonScript {
    int FillBusyReads = 4;       // reads of the control register the driver's fill stays busy
    int TransferBusyReads = 3;   // and a transfer
    bool FillsOnEngine = true;   // false: the driver's fills never show in the registers
    bool BusyStuck = false;      // the busy bit never clears once set
    bool TransferInstant = false;  // a transfer ends before the first read
};
void EpsonModelScript(const EpsonScript& script);
struct EpsonState {
    int Transfers;       // block transfers run
    int Fills;           // driver fills run on the engine
    int ControlReads;
};
EpsonState EpsonModelState();
// Back to the default script and counters.
void EpsonModelReset();

}  // namespace host
