// DIRC and RAWD: outputs that write the picture straight into the display's frame buffer.
// DIRC knows the frame buffer of particular device models from a table keyed by the model
// code and reaches it in kernel mode; RAWD asks the display driver for it through the raw
// frame-buffer escape, else the game-API information escape, and proves the answer before
// using it. Both describe the frame buffer as OutFormat, hand its address out in Lock and
// leave the drawing to OVLA's default blit.
//
// The layout arithmetic of a raw frame-buffer record (size correction, the lowest address,
// Direction and pitch from signed strides) is shared with the outputs that fall back to the
// raw frame buffer.
#pragma once

#include <cstdint>

#include "host/window/display.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_DIRC = FCC("DIRC");
inline constexpr FourCC CLASS_RAWD = FCC("RAWD");
inline constexpr FourCC CLASS_GAPI = FCC("GAPI");

inline constexpr int DIRC_PRIORITY = 1090;
inline constexpr int RAWD_PRIORITY = 1095;

// RAWD's read-only parameters: the members of the driver's record.
enum : int {
    RAWD_WIDTH = 0x100,
    RAWD_HEIGHT = 0x101,
    RAWD_PITCHX = 0x102,
    RAWD_PITCHY = 0x103,
    RAWD_BPP = 0x104,
    RAWD_FORMAT = 0x105,
    RAWD_POINTER = 0x106,
};

// Class priorities are stored 1000 above the order they give.

// Below this many screen pixels RAWD leaves the screen to an existing GAPI node.
inline constexpr int64_t RAWD_GAPI_SCREEN_PIXELS = 76800;

struct DirectOutputNode {
    OverlayNode Overlay;
    uint8_t* FrameAddress;
    int SavedKernelMode;
    void* MappedAddress;  // from PhysMemMap, released by Done
};

struct RawFrameBufferNode {
    OverlayNode Overlay;
    uint8_t* FrameAddress;
    host::RawFrameBufferInfo RawInfo;
};

// One row of the model table.
struct DirectOutputModel {
    uintptr_t Address;    // fixed address, or the physical address of a mapped frame buffer
    uint32_t MapBytes;    // 0 for a fixed address
    int Width;
    int Height;
    int Pitch;            // bytes; 0: the screen's bits x 320 / 8
    uint32_t Direction;
};

// The model's row, or null for a model without one.
const DirectOutputModel* DirectOutputFindModel(uint32_t model);

extern const NodeMeta DirectOutputClassTable[];
extern const NodeMeta RawFrameBufferClassTable[];

int DirectOutputInit(OverlayNode* overlay);
// Kernel mode for the frame's writes; plane 0 is the frame buffer.
int DirectOutputLock(OverlayNode* overlay, PlaneSet* planes, int forFrame, int redraw);
int DirectOutputUnlock(OverlayNode* overlay);

// Fills RawInfo from the driver; 1 when a frame pointer was found.
int RawFrameBufferQuery(RawFrameBufferNode* raw);
int RawFrameBufferInit(OverlayNode* overlay);

// Describes the frame buffer of a driver's record as a surface: out gets size, pixel layout,
// Direction and pitch, address the lowest byte of the frame. A size the driver told in the
// other orientation is corrected by what fits into one stored row, else by the screen's size
// (0 x 0: unknown). 0; ERR_DEVICEERROR for a record without a frame pointer, with a format
// value outside the known ones, or with strides and sizes that do not describe a frame
// (zero or overlapping strides, sizes beyond 32 bits).
int RawFrameBufferLayout(const host::RawFrameBufferInfo* info, int screenWidth,
                         int screenHeight, VideoFormat* out, uint8_t** address);
