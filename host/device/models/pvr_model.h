// The Intel 2700G driver library "PVRVADD.DLL" as a software model: frames of chip memory in
// the planar 4:2:0 layout IMC4 behind 32-bit handles, a macroblock command interpreter that
// reconstructs pictures into them from the command words and coefficient lists it is fed,
// and the overlay (attribute records, flips, brightness, contrast, colour matrix).
//
// The model keeps a log of every call with its arguments, so that tests judge a caller by
// what it asked of the library. Scripts make the chip busy at start, lose it (result 5) at a
// chosen call, or fail allocations. The interpreter's 8x8 inverse transform is installed
// from above (host/ knows no decoder); without one, coefficient blocks add nothing.
//
// Calls come from the player's processing thread and the user-interface thread; one lock
// keeps the model consistent. A frame's memory stays valid while it is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The library's exports (signatures as its callers bind them; 0 = success).
int M24VA_FrameDimensions(uint32_t height, uint32_t width);
int M24VA_FrameAllocate(uint32_t* handle, uint32_t count);
int M24VA_FrameFree(const uint32_t* handles, uint32_t count);
int M24VA_BeginFrame(uint32_t handle, uint32_t flag);
int M24VA_EndFrame(uint32_t flag);
int M24VA_SetReferenceFrameAddress(uint32_t which, uint32_t handle);
int M24VA_FCFrameAllocate(uint32_t* handle, uint32_t count);
int M24VA_FrameConvert(uint32_t source, uint32_t destination);
int M24VA_FrameBeginAccess(uint32_t handle, uint8_t** pointer, uint32_t* pitch, uint32_t flag);
int M24VA_FrameEndAccess(uint32_t handle);
int M24VA_WriteIZZBlock(const uint32_t* list, uint32_t count);
int M24VA_WriteIZZData(const uint32_t* data, uint32_t count);
int M24VA_SetIZZMode(uint32_t mode);
int M24VA_WriteResidualDifferenceData(const uint32_t* data, uint32_t count);
int M24VA_WriteMCCmdData(uint32_t word);
int M24VA_Initialise(uint32_t flags);
int M24VA_Deinitialise();
int M24VA_Reset();
int VDISP_Initialise(uint32_t flags);
int VDISP_Deinitialise();
int VDISP_OverlaySetAttributes(const uint8_t* record, uint32_t handle);
int VDISP_OverlayFlipSurface(uint32_t handle, uint32_t flags);
int VDISP_OverlayContrast(uint32_t value);
int VDISP_OverlayGamma(uint32_t value);
int VDISP_OverlayBrightness(uint32_t value);
int VDISP_OverlaySetColorspaceConversion(int ry, int ru, int rv, int gy, int gu, int gv, int by,
                                         int bu, int bv);

// Result 5: the chip was taken by another client.
constexpr int PVR_CHIP_LOST = 5;
// Frames the chip holds at most, and the largest frame side it accepts.
constexpr int PVR_MAX_FRAMES = 16;
constexpr uint32_t PVR_MAX_SIDE = 2048;
// Bytes of the overlay attribute record.
constexpr int PVR_ATTRIBUTE_BYTES = 40;

// One call: the export's name and its arguments in order (a list's entries for
// M24VA_WriteIZZBlock, the record's bytes are not logged: see PvrAttributes).
struct PvrCall {
    std::string Name;
    std::vector<int64_t> Args;
};

// The calls a script makes fail. Counts are of calls after the script is set.
struct PvrScript {
    int InitialiseBusy = 0;          // so many M24VA_Initialise calls answer 1 (busy)
    int VdispInitialiseFail = 0;     // VDISP_Initialise answers 1 so many times
    int LoseAtDimensions = -1;       // the n-th (0 first) M24VA_FrameDimensions answers 5
    int LoseAtBeginAccess = -1;      // the n-th M24VA_FrameBeginAccess answers 5
    int LoseAtBeginFrame = -1;       // the n-th M24VA_BeginFrame answers 5
    int LoseCount = 1;               // how many calls in a row answer 5 from that one on
    int AllocateFailAfter = -1;      // M24VA_FrameAllocate fails once so many frames are held
};
void PvrModelScript(const PvrScript& script);

// The 8x8 inverse transform of the interpreter: coefficients in raster order (the array
// holds 128 values), result plus prediction (rows of 8 bytes, null: none) clipped into dst.
using PvrTransformFn = void (*)(int16_t* block, uint8_t* dst, int stride,
                                const uint8_t* prediction);
void PvrModelSetTransform(PvrTransformFn transform);

// The other client that kept the chip busy lets it go: M24VA_Initialise succeeds again.
void PvrModelReleaseBusy();

// The chip's display registers, served from its first opening until the model's reset, at a
// fixed distance above the frame buffer's 1 MB boundary (the raw frame-buffer escape's
// pointer): its identification, the display's line count, the first and target lines, and
// the scan line, which moves with GetTickCount through LineTotal lines per 273/16384 s.
constexpr uint32_t PVR_REG_CHIP_ID = 0x3FE0FF0;
constexpr uint32_t PVR_REG_LINE_TOTAL = 0x3FE2164;
constexpr uint32_t PVR_REG_LINE_START = 0x3FE2168;
constexpr uint32_t PVR_REG_LINE_TARGET = 0x3FE216C;
constexpr uint32_t PVR_REG_SCAN_LINE = 0x3FE2308;
struct PvrRegisterScript {
    bool Served = true;          // false: no register answers (a read faults)
    uint32_t ChipId = 0x01727189;
    int LineTotal = 336;
    int LineStart = 8;
    int LineTarget = 330;
    int StuckLine = -1;          // >= 0: the scan line never moves from it
};
void PvrModelRegisters(const PvrRegisterScript& script);
// Reads of the scan-line register so far.
long PvrModelScanLineReads();

// The overlay's last attribute record for a frame handle, decoded.
struct PvrAttributes {
    uint8_t Raw[PVR_ATTRIBUTE_BYTES];
    int DstTop, DstLeft, DstBottom, DstRight;
    int SrcLeft, SrcTop, SrcRight, SrcBottom;
    uint32_t ColourKey;
    int Enable;
    int Rotation;
};

// A frame as it was when flipped onto the overlay.
struct PvrFlippedFrame {
    uint32_t Handle;
    int Width;
    int Height;
    int Pitch;
    std::vector<uint8_t> Data;  // Pitch x (Height + Height / 2) bytes, IMC4
};

struct PvrModelState {
    bool ChipOpen;
    bool OverlayOpen;
    int Width;                   // of frames allocated now
    int Height;
    int FramesHeld;
    uint32_t Shown;              // handle last flipped, 0 none
    int Brightness;              // as sent (setting + 128)
    int Contrast;
    int Matrix[9];
    int IzzMode;
    int FrameOpen;               // a BeginFrame without EndFrame
    int CommandErrors;           // words the interpreter could not place
};
PvrModelState PvrModelGetState();
std::vector<PvrCall> PvrModelCalls();
void PvrModelClearCalls();
// The last record sent for a handle; false when none was.
bool PvrModelAttributes(uint32_t handle, PvrAttributes* attributes);
// Copies of frames are kept at every flip while capturing; taking them empties the list.
void PvrModelCaptureFlips(bool capture);
std::vector<PvrFlippedFrame> PvrModelTakeFlips();
// A frame's current content (for tests); false for an unknown handle.
bool PvrModelReadFrame(uint32_t handle, PvrFlippedFrame* frame);
// Back to no frames, a closed chip, no script, an empty log (the transform stays).
void PvrModelReset();

}  // namespace host
