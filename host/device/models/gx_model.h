// The game display library "gx.dll" as a software model over the screen model: the display
// opened for a window, its properties from the frame buffer's layout, and begin and end of
// drawing. A display with a DRAM buffer hands out memory of its own laid out like the frame
// buffer and copies only the rows of the last viewport to the screen when drawing ends;
// otherwise the frame buffer itself is handed out. Test knobs fail the calls on demand.
#pragma once

#include <cstdint>

#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

// The record as the 32-bit library returns it.
struct GXDisplayProperties {
    DWORD cxWidth;
    DWORD cyHeight;
    int32_t cbxPitch;   // bytes between horizontally adjacent pixels, signed
    int32_t cbyPitch;   // bytes between rows, signed
    int32_t cBPP;
    DWORD ffFormat;     // GX_* flags of display.h
};

// The library's exports (bound by their decorated names).
int GXOpenDisplay(HWND window, DWORD flags);
int GXCloseDisplay();
void* GXBeginDraw();
int GXEndDraw();
GXDisplayProperties GXGetDisplayProperties();
int GXSetViewport(DWORD top, DWORD height, DWORD reserved1, DWORD reserved2);
BOOL GXIsDisplayDRAMBuffer();

// Test knobs; GxModelReset puts back a closed display without DRAM buffer and no faults.
void GxModelReset();
void GxModelSetDram(bool dram);
// GXBeginDraw answers null (as while another program draws).
void GxModelFailBeginDraw(bool fail);
// GXOpenDisplay fails.
void GxModelFailOpen(bool fail);
// Replaces what GXGetDisplayProperties answers (null: the screen's own layout).
void GxModelSetProperties(const GXDisplayProperties* properties);
struct GxModelState {
    bool Open;
    HWND Window;
    int Opens;
    int Closes;
    int Begins;     // GXBeginDraw calls that answered a frame
    int Ends;
    DWORD ViewportTop;
    DWORD ViewportHeight;
};
GxModelState GxModelGetState();

}  // namespace host
