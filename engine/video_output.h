// VOUT: the abstract base of the video outputs, with the parameters the player sets and reads.
// The outputs themselves come with the video output subsystem; the null video output derives
// from this base already.
#pragma once

#include "engine/flow.h"

inline constexpr FourCC CLASS_VOUT = FCC("VOUT");

// Parameter ids. An output that can go to the background also answers the graph's
// GRAPH_BACKGROUND (engine/format_manager.h).
enum : int {
    VOUT_PRIMARY = 0x70,        // "Primary": draws into the program's window, read-only
    VOUT_IDCT = 0x74,           // "IDCT": the output's own hardware IDCT node, read-only
    VOUT_FX = 0x75,             // "FX": the BlitFx record
    VOUT_VISIBLE = 0x77,        // "Visible"
    VOUT_VIEWPORT = 0x78,       // "Viewport": the window area the video may use
    VOUT_OUTRECT = 0x79,        // "OutRect": where the picture is drawn, read-only
    VOUT_COLKEY = 0x7a,         // "ColKey": the overlay's colour key, read-only
    VOUT_AUTOPREROTATE = 0x7c,  // "AutoPreRotate": portrait movies may be turned
    VOUT_PLAY = 0x7d,           // "Play": the clock runs
    VOUT_CLIP = 0x7f,           // "Clip": other windows clip the video area
    VOUT_RESET = 0x80,          // resets an overlay that is set up
    VOUT_ASPECT = 0x81,         // "Aspect": 0/1 automatic
    VOUT_CAPS = 0x84,           // "Caps": VOUT_CAPS_* bits, read-only
    VOUT_UPDATE = 0x85,         // "Update": applies the settings given since the last one
    VOUT_OVERLAY = 0x86,        // "Overlay": an overlay output, read-only
    VOUT_FULLSCREEN = 0x87,     // "FullScr"
    VOUT_COMMAND = 0x88,        // a value the player passes through
    VOUT_REPAINT = 0x89,        // repaint request
    VOUT_RECTVALID = 0x8a,      // the output rectangle counts without a colour key, read-only
};

enum : int { VOUT_CAPS_DITHER = 0x1 };

// COLO: the colour profile, a singleton whose values the player copies into the BlitFx. The
// class comes with the video outputs.
inline constexpr FourCC CLASS_COLO = FCC("COLO");
enum : int {
    COLO_BRIGHTNESS = 0x37,     // "Bri"
    COLO_CONTRAST = 0x38,       // "Con"
    COLO_SATURATION = 0x62,     // "Sat"
    COLO_RED = 0x64,            // "R"
    COLO_GREEN = 0x65,          // "G"
    COLO_BLUE = 0x66,           // "B"
    COLO_CAPS = 0x70,           // "Caps": the video output's, -1 while none runs
};

extern const NodeMeta VOUTClassTable[];
