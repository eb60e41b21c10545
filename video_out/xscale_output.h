// The XScale LCD-controller outputs. On XScale (PXA) processors the display is refreshed by the
// processor's own LCD controller, which fetches each frame through a chain of 16-byte DMA
// descriptors. XSCD holds that hardware: the screen's own chain as found in the controller,
// the output's frame buffers with a descriptor chain each, and the settings. XSC2 draws into
// those buffers and switches the controller between them at frame ends, by changing only a
// "next" address (or the branch register), so that the controller never shows a buffer while
// it is drawn. With vertical zooming a chain repeats rows, so that the controller zooms while
// the processor blits fewer rows; XSL2 blits at half the vertical scale and lets the
// controller double every row.
//
// The registers are reached through the register accessor; a device model 39 with the 2700G
// graphics chip drives its external panel through the controller by switching the chip and
// the GPIO lines over.
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_XSCD = FCC("XSCD");
inline constexpr FourCC CLASS_XSC2 = FCC("XSC2");
inline constexpr FourCC CLASS_XSL2 = FCC("XSL2");
inline constexpr int XSCALE_PRIORITY = 1097;
inline constexpr int XSCALE_LOW_PRIORITY = 1096;

// XSCD's settings, and the saved mark of a probe that found the screen's chain once.
enum : int {
    XSCALE_STRETCH = 0x100,
    XSCALE_FLIP = 0x101,
    XSCALE_ALLOC_AT_START = 0x102,
    XSCALE_PROBED = 0x103,
};

inline constexpr uint32_t XSCALE_FRAME_ID = 0xBABE0000;
inline constexpr int XSCALE_MOST_BUFFERS = 3;
inline constexpr int XSCALE_MOST_SCREEN_DESCRIPTORS = 8;
inline constexpr int XSCALE_AREA_RANGES = 4;
inline constexpr size_t XSCALE_DESCRIPTOR_AREA = 16384;
// XScaleCurrentBuffer's answers besides a buffer's index.
enum : int { XSCALE_SHOWS_SCREEN = -1, XSCALE_SHOWS_UNKNOWN = -2, XSCALE_SHOWS_NOTHING = -3 };
// Tries of the 2700G's panel switch, 1 ms apart, before it counts as failed.
inline constexpr int XSCALE_CHIP_TRIES = 100;

struct XScaleRanges {
    int Count;
    PhysRange Range[XSCALE_AREA_RANGES];
};

struct XScaleSettingsNode {
    Node Base;
    int LcdWidth;
    int LcdHeight;
    uint32_t FrameBytes;
    int PagesPerBuffer;
    int AllocAtStart;
    int Flip;
    int Stretch;
    int Allocating;
    int FirstSettings;
    Node* Owner;
    XScaleRanges DescriptorRanges[XSCALE_MOST_BUFFERS];
    uint32_t* DescriptorArea[XSCALE_MOST_BUFFERS];
    uint32_t* LastDescriptor[XSCALE_MOST_BUFFERS];
    int* RowTable;
    int PageCount[XSCALE_MOST_BUFFERS];
    PhysRange* Pages;  // PagesPerBuffer for each buffer
    uint8_t* Buffer[XSCALE_MOST_BUFFERS];
    int BufferCount;
    uintptr_t GpioRegisters;
    uintptr_t ChipRegisters;
    int ExternalPanel;
    uintptr_t LcdRegisters;
    uint32_t ScreenDescriptor[XSCALE_MOST_SCREEN_DESCRIPTORS];
    PhysRange ScreenRange[XSCALE_MOST_SCREEN_DESCRIPTORS];
    int ScreenCount;
    uint8_t* ScreenBuffer;
    uint64_t ScreenBytes;
    uint32_t* ScreenLastDescriptor;
    int ScreenPatched;
    int FlipPending;
    uint32_t ScreenLastNext;  // the screen's last descriptor's own next address
    int ScreenMapped;         // ScreenBuffer is a mapping of the chain's ranges
    int OwnScreen;            // buffer 0 is the screen's own frame
};

struct XScaleOutputNode {
    OverlayNode Overlay;
    XScaleSettingsNode* Settings;
    int ChainsBuilt;
    int CurrentBuffer;
    int LowQuality;  // XSL2
};

extern const NodeMeta XScaleClassTable[];

// The steps, for tests.
int XScaleFindScreenBuffer(XScaleSettingsNode* s);
int XScaleCurrentBuffer(XScaleSettingsNode* s);
int XScaleOverlayUpdate(OverlayNode* overlay);
int XScaleOverlayLock(OverlayNode* overlay, PlaneSet* planes, int forFrame, int redraw);
int XScaleOverlayUnlock(OverlayNode* overlay);
void XScaleRestoreScreen(XScaleSettingsNode* s);
int XScaleFreeBuffers(XScaleSettingsNode* s);
