// S1D1: the output for devices built around the Epson S1D13806 graphics controller. The
// blitter writes every second row of the picture into display memory and the controller's
// block-transfer engine copies each written row into the row below, which halves the
// processor's work. The controller is found through the display driver's registry values;
// its registers are reached through the register accessor. To keep its own transfer from
// mixing with the driver's, the output makes the driver run a recognisable fill, catches it in
// the engine's registers and starts its transfer with interrupts masked.
#pragma once

#include <cstdint>

#include "host/window/gdi.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_S1D1 = FCC("S1D1");
inline constexpr int EPSON_PRIORITY = 1092;

// Fills tried per frame before the frame's odd rows are left as they are.
inline constexpr int EPSON_FILL_TRIES = 32;
// Reads of the busy bit before a wait for it gives up.
inline constexpr int EPSON_BUSY_READS = 100000;

// The first fields are DirectOutputNode's, so that its lock serves.
struct EpsonOutputNode {
    OverlayNode Overlay;
    uint8_t* FrameAddress;
    int SavedKernelMode;
    uint8_t* MemoryAddress;
    int Mapped;
    uintptr_t RegisterAddress;
    uintptr_t ReadPort;
    host::HBRUSH BlackBrush;
    VideoFormat HalfFormat;  // every second row: the blit's destination format
};

extern const NodeMeta EpsonOutputClassTable[];

int EpsonOverlayInit(OverlayNode* overlay);
int EpsonOverlayUpdate(OverlayNode* overlay);
int EpsonOverlayUnlock(OverlayNode* overlay);
