// QTVO: the output for display drivers with the QTv overlay escapes. The blitter converts each
// frame into one of up to three physically contiguous buffers of our own (NV21 for YUV
// sources, else RGB), and an escape hands the driver the buffer's physical address with the
// rectangles, the turn and the colour key; the driver turns by quarter turns and the blitter
// only mirrors vertically. Without buffers the output draws into the raw frame buffer.
#pragma once

#include <cstdint>

#include "host/window/display.h"
#include "platform/phys_memory.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_QTVO = FCC("QTVO");
inline constexpr int QTV_PRIORITY = 1200;
inline constexpr int QTV_MOST_FRAMES = 3;
inline constexpr Rgba QTV_COLKEY = 0x00200020;

struct QtvOutputNode {
    OverlayNode Overlay;
    host::HDC ScreenDC;
    uint32_t EscapeRecord[host::QTV_RECORD_BYTES / 4];
    int Hidden;
    int OverlayActive;
    int FrameReady;
    uint8_t* Frames[QTV_MOST_FRAMES];
    PhysRange FrameRanges[QTV_MOST_FRAMES];
    int CurrentFrame;
    int FrameCount;
    VideoFormat FrameFormat;
    Rect FrameRect;
    uint32_t HwDirection;
    uint8_t* RawAddress;
    BlitFx HwFx;
    BlitFx SwFx;
};

inline QtvOutputNode* AsQtvOutput(Node* node) { return reinterpret_cast<QtvOutputNode*>(node); }

extern const NodeMeta QtvOutputClassTable[];

// The driver's direction for an FX direction: the turns it can make (0, 3, 5, 6), and whether
// the blitter mirrors vertically for the rest.
uint32_t QtvDriverDirection(uint32_t direction, int* blitterMirror);

