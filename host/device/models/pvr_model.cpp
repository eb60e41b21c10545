// The "PVRVADD.DLL" model: frames, the call log, scripts and the overlay. The command
// interpreter is in pvr_commands.cpp.
#include "host/device/models/pvr_model.h"

#include <algorithm>
#include <cstring>

#include "host/device/models/pvr_model_internal.h"

namespace host {

// Models the driver library as one shared chip object whose state each exported call changes while
// holding the chip's mutex. Calls are logged first in most exports, then checked against the
// script's planned failures and the chip's state, and only then carried out. Frames live in a map
// by handle: they are allocated at the size set beforehand, filled through direct access or the
// command interpreter, and flipped onto the overlay plane. The PvrModel functions at the end let
// tests set scripts, read back state and reset. The chip is a function-local static, so it is
// built on first use, and C++ makes that construction thread-safe.
PvrChip& PvrChipGet()
{
    static PvrChip chip;
    return chip;
}

// The caller must hold the chip's lock. A std::map never moves its elements, so the pointer
// survives other insertions and ends only when this frame is erased.
PvrFrame* PvrFindFrame(PvrChip& chip, uint32_t handle)
{
    const auto found = chip.Frames.find(handle);
    return found == chip.Frames.end() ? nullptr : &found->second;
}

namespace {

// The caller must hold the lock. Arguments widen to 64 bits, so a handle of 0x80000000 or more
// stays positive in the log, while negative matrix values keep their sign.
void PvrLog(PvrChip& chip, const char* name, std::initializer_list<int64_t> args)
{
    chip.Calls.push_back(PvrCall{name, std::vector<int64_t>(args)});
}

// Counts a call of a kind the script may lose the chip at; true when this one answers 5.
bool PvrLost(int& calls, int loseAt, int loseCount)
{
    // The call is counted even when no loss is planned, and the index starts at 0. With loseAt 2
    // and loseCount 2, calls 0 and 1 pass, 2 and 3 answer 5, and call 4 passes again.
    const int index = calls++;
    return loseAt >= 0 && index >= loseAt && index < loseAt + loseCount;
}

// Copies whole rows with their padding, luma and chroma together: a 176 x 144 frame with pitch 176
// gives 176 * 216 = 38016 bytes. The copy is independent of later writes to the frame.
PvrFlippedFrame PvrCopyFrame(uint32_t handle, const PvrFrame& frame)
{
    PvrFlippedFrame copy{handle, frame.Width, frame.Height, frame.Pitch, {}};
    copy.Data.assign(frame.Data.get(), frame.Data.get() + frame.Bytes());
    return copy;
}

// Little-endian and unsigned: bytes 34 12 (hex) give 0x1234, and the result lies in 0..65535.
int PvrDecode16(const uint8_t* raw, int offset) { return raw[offset] | raw[offset + 1] << 8; }

// Each half becomes uint32_t before the shift, so a high half of 0x8000 or more does not overflow
// a signed int.
uint32_t PvrDecode32(const uint8_t* raw, int offset)
{
    return uint32_t(PvrDecode16(raw, offset)) | uint32_t(PvrDecode16(raw, offset + 2)) << 16;
}

}  // namespace

// Height comes first, then width. The size applies to frames allocated afterwards; those already
// held keep the size stored in them.
int M24VA_FrameDimensions(uint32_t height, uint32_t width)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FrameDimensions", {height, width});
    // The loss is tested before the arguments, so a call with a bad size also advances the
    // script's count.
    if (PvrLost(chip.DimensionCalls, chip.Script.LoseAtDimensions, chip.Script.LoseCount))
        return PVR_CHIP_LOST;
    // Sides must be even because a frame's chroma part has half as many rows as its luma part.
    if (!chip.ChipOpen || width == 0 || height == 0 || width > PVR_MAX_SIDE ||
        height > PVR_MAX_SIDE || width % 2 || height % 2)
        return 1;
    chip.Width = int(width);
    chip.Height = int(height);
    return 0;
}

int M24VA_FrameAllocate(uint32_t* handle, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FrameAllocate", {count});
    // A zero width means no size has been accepted yet. The limit covers frames held plus frames
    // asked for: with 14 held, 2 more fit and 3 are refused.
    if (!chip.ChipOpen || !handle || chip.Width == 0 || count == 0 ||
        chip.Frames.size() + count > size_t(PVR_MAX_FRAMES))
        return 1;
    // Checked before anything is created, so a refusal allocates nothing. With AllocateFailAfter 3
    // and 2 frames held, asking for 2 fails, while asking for 1 succeeds.
    if (chip.Script.AllocateFailAfter >= 0 &&
        chip.Frames.size() + count > size_t(chip.Script.AllocateFailAfter))
        return 1;
    for (uint32_t i = 0; i < count; ++i) {
        PvrFrame frame;
        frame.Width = chip.Width;
        frame.Height = chip.Height;
        // Rounds up to a multiple of 16: width 180 gives pitch 192, and 176 stays 176.
        frame.Pitch = (chip.Width + 15) & ~15;
        frame.Data.reset(new uint8_t[frame.Bytes()]);
        // Memory from new[] is uninitialised here; a fixed fill makes the content of an unwritten
        // frame repeatable.
        std::memset(frame.Data.get(), 0x5A, frame.Bytes());
        // Handles count up in steps of 4, the first being 0x2704. That keeps them apart from 0,
        // which means "none" in Shown and Target.
        chip.NextHandle += 4;
        handle[i] = chip.NextHandle;
        chip.Frames.emplace(handle[i], std::move(frame));
    }
    return 0;
}

// Works through the list even after a bad entry: an unknown or repeated handle makes the result 1,
// but the others are still freed. A null list frees nothing and answers 0.
int M24VA_FrameFree(const uint32_t* handles, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrCall call{"M24VA_FrameFree", {}};
    int result = 0;
    for (uint32_t i = 0; handles && i < count && i < uint32_t(PVR_MAX_FRAMES); ++i) {
        call.Args.push_back(handles[i]);
        if (handles[i] == chip.Shown) {
            // The overlay stops showing memory that goes.
            chip.Shown = 0;
            // Must come before the erase below, while the memory the plane may be showing still
            // exists.
            PvrPlaneRefresh(chip);
        }
        if (chip.Frames.erase(handles[i]) == 0)
            result = 1;
    }
    chip.Calls.push_back(std::move(call));
    return result;
}

int M24VA_BeginFrame(uint32_t handle, uint32_t flag)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_BeginFrame", {handle, flag});
    if (PvrLost(chip.BeginFrameCalls, chip.Script.LoseAtBeginFrame, chip.Script.LoseCount))
        return PVR_CHIP_LOST;
    if (!chip.ChipOpen || !PvrFindFrame(chip, handle))
        return 1;
    PvrCommandsBegin(chip, handle);
    return 0;
}

// Drops the target and both references, so references have to be set again for the next frame.
// Answers 0 even when no frame was begun.
int M24VA_EndFrame(uint32_t flag)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_EndFrame", {flag});
    chip.Target = 0;
    chip.Forward = 0;
    chip.Backward = 0;
    return 0;
}

int M24VA_SetReferenceFrameAddress(uint32_t which, uint32_t handle)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_SetReferenceFrameAddress", {which, handle});
    // References are accepted only between the begin and end of a frame, and must name a frame
    // that is held.
    if (!chip.Target || !PvrFindFrame(chip, handle) || (which != 1 && which != 2))
        return 1;
    (which == 1 ? chip.Forward : chip.Backward) = handle;
    return 0;
}

// Not carried out by the model: the call is logged and always answers 1, as do several other
// exports here.
int M24VA_FCFrameAllocate(uint32_t*, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FCFrameAllocate", {count});
    return 1;
}

int M24VA_FrameConvert(uint32_t source, uint32_t destination)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FrameConvert", {source, destination});
    return 1;
}

// The pointer is used after the lock is released and stays valid until the frame is freed or the
// model is reset. Both outputs are left untouched on failure.
int M24VA_FrameBeginAccess(uint32_t handle, uint8_t** pointer, uint32_t* pitch, uint32_t flag)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FrameBeginAccess", {handle, flag});
    if (PvrLost(chip.BeginAccessCalls, chip.Script.LoseAtBeginAccess, chip.Script.LoseCount))
        return PVR_CHIP_LOST;
    PvrFrame* frame = PvrFindFrame(chip, handle);
    if (!chip.ChipOpen || !frame || !pointer || !pitch)
        return 1;
    *pointer = frame->Data.get();
    *pitch = uint32_t(frame->Pitch);
    return 0;
}

// There is no access state to undo; the result only tells whether the handle is still known.
int M24VA_FrameEndAccess(uint32_t handle)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_FrameEndAccess", {handle});
    return PvrFindFrame(chip, handle) ? 0 : 1;
}

int M24VA_WriteIZZBlock(const uint32_t* list, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    // A refused list is logged without arguments, since its entries cannot be relied on to be
    // readable, and it counts as a command error.
    if (!list || count == 0 || count > uint32_t(PVR_LIST_ENTRIES)) {
        PvrLog(chip, "M24VA_WriteIZZBlock", {});
        ++chip.CommandErrors;
        return 1;
    }
    PvrCall call{"M24VA_WriteIZZBlock", std::vector<int64_t>(list, list + count)};
    chip.Calls.push_back(std::move(call));
    return PvrCommandsList(chip, list, int(count));
}

int M24VA_WriteIZZData(const uint32_t*, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_WriteIZZData", {count});
    return 1;
}

int M24VA_SetIZZMode(uint32_t mode)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_SetIZZMode", {mode});
    // The mode is stored even when refused, so the state shows what was asked for; only mode 3
    // succeeds.
    chip.IzzMode = int(mode);
    return mode == 3 ? 0 : 1;
}

int M24VA_WriteResidualDifferenceData(const uint32_t*, uint32_t count)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_WriteResidualDifferenceData", {count});
    return 1;
}

int M24VA_WriteMCCmdData(uint32_t word)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_WriteMCCmdData", {word});
    return PvrCommandsWord(chip, word);
}

int M24VA_Initialise(uint32_t flags)
{
    PvrChip& chip = PvrChipGet();
    {
        std::lock_guard<std::mutex> hold(chip.Mutex);
        PvrLog(chip, "M24VA_Initialise", {flags});
        // Each busy answer uses up one of the planned ones: with 2 set, two calls answer 1 and the
        // third opens the chip.
        if (chip.Script.InitialiseBusy > 0) {
            --chip.Script.InitialiseBusy;
            return 1;
        }
        chip.ChipOpen = true;
    }
    // Runs after the block above has released the chip's lock; the registers have a mutex of their
    // own.
    PvrRegistersAttach(true);
    return 0;
}

// Frames stay allocated and the registers stay attached; PvrModelReset is what clears them.
int M24VA_Deinitialise()
{
    PvrChip& chip = PvrChipGet();
    {
        std::lock_guard<std::mutex> hold(chip.Mutex);
        PvrLog(chip, "M24VA_Deinitialise", {});
        chip.ChipOpen = false;
        chip.Target = 0;
    }
    return 0;
}

int M24VA_Reset()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "M24VA_Reset", {});
    return 1;
}

int VDISP_Initialise(uint32_t flags)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_Initialise", {flags});
    if (chip.Script.VdispInitialiseFail > 0) {
        --chip.Script.VdispInitialiseFail;
        return 1;
    }
    chip.OverlayOpen = true;
    PvrPlaneOpen(chip);
    return 0;
}

int VDISP_Deinitialise()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_Deinitialise", {});
    chip.OverlayOpen = false;
    chip.Shown = 0;
    PvrPlaneClose(chip);
    return 0;
}

// The record must hold at least 40 bytes. The handle is not looked up, so a record can be sent for
// a frame that is not held.
int VDISP_OverlaySetAttributes(const uint8_t* record, uint32_t handle)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    if (!record) {
        PvrLog(chip, "VDISP_OverlaySetAttributes", {handle});
        return 1;
    }
    PvrLog(chip, "VDISP_OverlaySetAttributes", {handle, PvrDecode32(record, 28)});
    PvrAttributes a{};
    std::memcpy(a.Raw, record, PVR_ATTRIBUTE_BYTES);
    a.DstTop = PvrDecode16(record, 2);
    a.DstLeft = PvrDecode16(record, 4);
    a.DstBottom = PvrDecode16(record, 6);
    a.DstRight = PvrDecode16(record, 8);
    // The order differs between the rectangles: the destination is stored top, left, bottom,
    // right, the source left, top, right, bottom.
    a.SrcLeft = PvrDecode16(record, 10);
    a.SrcTop = PvrDecode16(record, 12);
    a.SrcRight = PvrDecode16(record, 14);
    a.SrcBottom = PvrDecode16(record, 16);
    a.ColourKey = PvrDecode32(record, 24);
    a.Enable = int(PvrDecode32(record, 28));
    a.Rotation = PvrDecode16(record, 36);
    // Kept twice: by handle for PvrModelAttributes, and as the latest record whatever its handle,
    // which the plane uses. Both are stored even if the overlay is closed and the result is 1.
    chip.Attributes[handle] = a;
    chip.Record = a;
    chip.HaveRecord = true;
    PvrPlaneRefresh(chip);
    return chip.OverlayOpen ? 0 : 1;
}

int VDISP_OverlayFlipSurface(uint32_t handle, uint32_t flags)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_OverlayFlipSurface", {handle, flags});
    const PvrFrame* frame = PvrFindFrame(chip, handle);
    // A refused flip leaves the frame shown before in place.
    if (!chip.OverlayOpen || !frame)
        return 1;
    chip.Shown = handle;
    PvrPlaneRefresh(chip);
    if (chip.Capture)
        chip.Flips.push_back(PvrCopyFrame(handle, *frame));
    return 0;
}

int VDISP_OverlayContrast(uint32_t value)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_OverlayContrast", {value});
    chip.Contrast = int(value);
    // The plane's converter may be reading chip.Colour, so the change is made in a copy and handed
    // to PvrPlaneSetColour, which applies it under the screen's lock.
    PvrColour colour = chip.Colour;
    colour.Contrast = int(value);
    PvrPlaneSetColour(chip, colour);
    return 0;
}

int VDISP_OverlayGamma(uint32_t value)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_OverlayGamma", {value});
    return 0;
}

int VDISP_OverlayBrightness(uint32_t value)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_OverlayBrightness", {value});
    // Kept apart from Colour for PvrModelGetState, which reports 0 until a value is sent, although
    // Colour starts at the neutral 128.
    chip.Brightness = int(value);
    PvrColour colour = chip.Colour;
    colour.Brightness = int(value);
    PvrPlaneSetColour(chip, colour);
    return 0;
}

int VDISP_OverlaySetColorspaceConversion(int ry, int ru, int rv, int gy, int gu, int gv, int by,
                                         int bu, int bv)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrLog(chip, "VDISP_OverlaySetColorspaceConversion", {ry, ru, rv, gy, gu, gv, by, bu, bv});
    // Three rows of three coefficients in units of 1/256, so 298 stands for about 1.164.
    const int matrix[9] = {ry, ru, rv, gy, gu, gv, by, bu, bv};
    std::copy(matrix, matrix + 9, chip.Matrix);
    PvrColour colour = chip.Colour;
    std::copy(matrix, matrix + 9, colour.Matrix);
    PvrPlaneSetColour(chip, colour);
    return 0;
}

// The counters restart with the script, so its call numbers count from this point.
void PvrModelScript(const PvrScript& script)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    chip.Script = script;
    chip.DimensionCalls = 0;
    chip.BeginAccessCalls = 0;
    chip.BeginFrameCalls = 0;
}

void PvrModelSetTransform(PvrTransformFn transform)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    chip.Transform = transform;
}

void PvrModelReleaseBusy()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    chip.Script.InitialiseBusy = 0;
}

PvrModelState PvrModelGetState()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    PvrModelState state{};
    state.ChipOpen = chip.ChipOpen;
    state.OverlayOpen = chip.OverlayOpen;
    state.Width = chip.Width;
    state.Height = chip.Height;
    state.FramesHeld = int(chip.Frames.size());
    state.Shown = chip.Shown;
    state.Brightness = chip.Brightness;
    state.Contrast = chip.Contrast;
    std::copy(chip.Matrix, chip.Matrix + 9, state.Matrix);
    state.IzzMode = chip.IzzMode;
    state.FrameOpen = chip.Target != 0;
    state.CommandErrors = chip.CommandErrors;
    return state;
}

std::vector<PvrCall> PvrModelCalls()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    return chip.Calls;
}

void PvrModelClearCalls()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    chip.Calls.clear();
}

bool PvrModelAttributes(uint32_t handle, PvrAttributes* attributes)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    const auto found = chip.Attributes.find(handle);
    if (found == chip.Attributes.end())
        return false;
    *attributes = found->second;
    return true;
}

// Turning capture off keeps the frames already collected until they are taken.
void PvrModelCaptureFlips(bool capture)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    chip.Capture = capture;
}

std::vector<PvrFlippedFrame> PvrModelTakeFlips()
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    std::vector<PvrFlippedFrame> flips;
    // Swapping hands over the list and leaves the chip's own empty without copying frame data.
    flips.swap(chip.Flips);
    return flips;
}

bool PvrModelReadFrame(uint32_t handle, PvrFlippedFrame* frame)
{
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    const PvrFrame* found = PvrFindFrame(chip, handle);
    if (!found)
        return false;
    *frame = PvrCopyFrame(handle, *found);
    return true;
}

void PvrModelReset()
{
    // These two calls come before the chip's lock is taken.
    PvrModelRegisters(PvrRegisterScript{});
    PvrRegistersAttach(false);
    PvrChip& chip = PvrChipGet();
    std::lock_guard<std::mutex> hold(chip.Mutex);
    const PvrTransformFn transform = chip.Transform;
    // Handles go on counting across a reset, so a stale one does not match a new frame.
    const uint32_t nextHandle = chip.NextHandle;
    // The plane is closed first, because it may point at Colour and show a frame that ResetState
    // frees. ResetState replaces only the base part, leaving the held mutex alone.
    PvrPlaneClose(chip);
    chip.Colour = PvrColour{};
    chip.ResetState();
    chip.Transform = transform;
    chip.NextHandle = nextHandle;
}

}  // namespace host
