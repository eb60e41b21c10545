// Private to the "PVRVADD.DLL" model: the chip's state and the command interpreter's entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/device/models/pvr_model.h"
#include "host/device/models/register_bus.h"

namespace host {

// Entries of a coefficient list the chip takes at most.
constexpr int PVR_LIST_ENTRIES = 64;

// A chip frame: IMC4, Pitch bytes per row, Height luma rows then Height / 2 chroma rows
// (U from the row's start, V from half the pitch).
struct PvrFrame {
    int Width = 0;
    int Height = 0;
    int Pitch = 0;
    std::unique_ptr<uint8_t[]> Data;
    size_t Bytes() const { return size_t(Pitch) * size_t(Height + Height / 2); }
};

// Where a block's prediction comes from: half-pixel coordinates in the plane of the section.
struct PvrSource {
    bool Used = false;
    int X = 0;
    int Y = 0;
};

// A section of a macroblock: the luma part or one chroma plane. Target 0..3 are the 8x8
// quadrants, 4 the whole (16 x 16 luma or the 8 x 8 chroma block).
struct PvrSection {
    PvrSource Forward[5];
    PvrSource Backward[5];
    bool BlockDone[4] = {};
    uint8_t Pixels[16 * 16] = {};
};

enum PvrPlane : int { PVR_PLANE_NONE = -1, PVR_PLANE_LUMA = 0, PVR_PLANE_CB = 1, PVR_PLANE_CR = 2 };

struct PvrInterpreter {
    int Plane = PVR_PLANE_NONE;     // section the words address
    bool Mode8x8 = false;           // quadrants carry their own sources
    bool Rounding = false;
    bool Planar422 = false;         // the macroblock is one of the 4:2:2 intra set
    int Target = 4;                 // quadrant the next source words belong to
    bool CoefPending = false;       // a coefficient header waits for its list
    bool CoefIntra = false;
    int CoefQuadrant = 0;
    PvrSection Sections[3];
};

class PvrRegisters final : public RegisterDevice {
public:
    uint32_t ReadRegister(uint32_t offset, int bytes) override;
    void WriteRegister(uint32_t, int, uint32_t) override {}
    std::mutex Mutex;
    PvrRegisterScript Script;
    long ScanReads = 0;
    uintptr_t Base = 0;          // kernel address served, 0 none
};
PvrRegisters& PvrRegistersGet();
// Serves the registers above the current frame buffer (or stops serving them).
void PvrRegistersAttach(bool open);

// The colour conversion the overlay applies: the nine coefficients (units of 1/256) and the
// brightness and contrast as sent (128 neutral). The plane's converter reads it.
struct PvrColour {
    int Matrix[9] = {298, 0, 408, 298, -100, -208, 298, 517, 0};
    int Brightness = 128;
    int Contrast = 128;
};

struct PvrChipState {
    bool ChipOpen = false;
    bool OverlayOpen = false;
    int Width = 0;
    int Height = 0;
    uint32_t NextHandle = 0x2700;
    std::map<uint32_t, PvrFrame> Frames;
    uint32_t Target = 0;            // frame begun, 0 none
    uint32_t Forward = 0;
    uint32_t Backward = 0;
    uint32_t Shown = 0;
    int Brightness = 0;
    int Contrast = 0;
    int Matrix[9] = {};
    int IzzMode = 0;
    int CommandErrors = 0;
    PvrScript Script;
    int DimensionCalls = 0;
    int BeginAccessCalls = 0;
    int BeginFrameCalls = 0;
    std::vector<PvrCall> Calls;
    std::map<uint32_t, PvrAttributes> Attributes;
    bool Capture = false;
    std::vector<PvrFlippedFrame> Flips;
    PvrTransformFn Transform = nullptr;
    PvrInterpreter Commands;
    int PlaneId = 0;                // the overlay's plane on the screen, 0 none
    bool HaveRecord = false;
    PvrAttributes Record{};         // the last attribute record sent
};

struct PvrChip : PvrChipState {
    std::mutex Mutex;
    // Lives outside the state that a reset replaces: a shown plane may point at it.
    PvrColour Colour;
    void ResetState() { static_cast<PvrChipState&>(*this) = PvrChipState{}; }
};

PvrChip& PvrChipGet();
PvrFrame* PvrFindFrame(PvrChip& chip, uint32_t handle);

// The overlay's plane (caller holds the lock): shows the frame flipped last with the last
// record, or hides it; opened and closed with the overlay.
void PvrPlaneOpen(PvrChip& chip);
void PvrPlaneClose(PvrChip& chip);
void PvrPlaneRefresh(PvrChip& chip);
// Runs a change of the colour values under the screen's lock.
void PvrPlaneSetColour(PvrChip& chip, const PvrColour& colour);
// A write into the frame with this handle: under the screen's lock when it is shown.
bool PvrPlaneShowing(const PvrChip& chip, uint32_t handle);
int PvrPlaneIdOf(const PvrChip& chip);

// The interpreter (caller holds the lock): a frame begins, a command word, a list.
void PvrCommandsBegin(PvrChip& chip, uint32_t target);
int PvrCommandsWord(PvrChip& chip, uint32_t word);
int PvrCommandsList(PvrChip& chip, const uint32_t* list, int count);

}  // namespace host
