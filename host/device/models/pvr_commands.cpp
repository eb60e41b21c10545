// The "PVRVADD.DLL" model's macroblock command interpreter. Words build a macroblock in
// sections (luma, Cb, Cr): a section header, source words that give each block's prediction
// (forward, backward or both, averaged), coefficient headers each followed by a list, and a
// destination word that stores the section into the frame begun. Every pixel read is clamped
// into its reference plane and every store is clipped to the target frame, so no stream
// reaches memory outside a chip frame.
#include <algorithm>
#include <cstring>
#include <optional>

#include "host/device/models/pvr_model_internal.h"
#include "host/window/overlay_plane.h"

namespace host {

namespace {

// Word kinds, told by the bits above the coordinate fields.
constexpr uint32_t PVR_KIND_SHIFT = 23;
// The kinds are compared with the whole of word >> 23, so every bit above the coordinates must
// match: the quadrant kind is 16 and covers words 0x08000000 to 0x087FFFFF.
constexpr uint32_t PVR_KIND_QUADRANT = 0x08000000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_KIND_COEFFICIENTS = 0x10000000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_KIND_LUMA_DEST = 0x1D000000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_KIND_CHROMA_DEST = 0x1A800000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_KIND_LUMA_DEST_422 = 0x1B000000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_KIND_CHROMA_DEST_422 = 0x18800000 >> PVR_KIND_SHIFT;
constexpr uint32_t PVR_ROUNDING = 0x40;
// The source slot that serves the whole section, placed after the slots of quadrants 0 to 3.
constexpr int PVR_WHOLE = 4;

int PvrSignExtend14(uint32_t value)
{
    // Bit 13 is the sign: 0x1FFF gives 8191, 0x2000 gives -8192 and 0x3FFF gives -1. Higher bits
    // are masked off, so callers may pass an unmasked word.
    return int(value & 0x3FFF) - (value & 0x2000 ? 0x4000 : 0);
}

// Borrows the frame's memory and owns nothing, so it must not outlive the frame.
struct PvrPlaneView {
    const uint8_t* Base = nullptr;
    int Width = 0;
    int Height = 0;
    int Pitch = 0;
};

PvrPlaneView PvrViewOf(const PvrFrame& frame, int plane)
{
    PvrPlaneView view{frame.Data.get(), frame.Width, frame.Height, frame.Pitch};
    if (plane == PVR_PLANE_LUMA)
        return view;
    // The chroma planes follow the luma and lie side by side, sharing rows of the full pitch. With
    // pitch 352 and height 288, Cb starts at byte 101376 and Cr 176 bytes further on; the pitch is
    // therefore not halved with the width and height.
    view.Base += size_t(frame.Pitch) * size_t(frame.Height);
    if (plane == PVR_PLANE_CR)
        view.Base += frame.Pitch / 2;
    view.Width = frame.Width / 2;
    view.Height = frame.Height / 2;
    return view;
}

uint8_t PvrAt(const PvrPlaneView& view, int x, int y)
{
    // Positions outside the plane repeat its edge pixels, so a vector may point far outside. The
    // plane must be at least one pixel each way, as std::clamp needs its low bound not above the
    // high one.
    x = std::clamp(x, 0, view.Width - 1);
    y = std::clamp(y, 0, view.Height - 1);
    return view.Base[size_t(y) * size_t(view.Pitch) + size_t(x)];
}

// An 8x8 prediction from half-pixel position (hx, hy) of the plane.
void PvrFetch(const PvrPlaneView& view, int hx, int hy, bool rounding, uint8_t* out)
{
    // The shift rounds down and the low bit marks the half, also below zero: -3 gives whole pixel
    // -2 plus a half, that is -1.5.
    const int x0 = hx >> 1;
    const int y0 = hy >> 1;
    // Takes one off the rounding term, so ties go down: samples 1 and 2 average to (1 + 2 + 1) >>
    // 1 = 2 normally, and to (1 + 2) >> 1 = 1 with rounding set.
    const int r = rounding ? 1 : 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int a = PvrAt(view, x0 + x, y0 + y);
            const int b = PvrAt(view, x0 + x + 1, y0 + y);
            const int c = PvrAt(view, x0 + x, y0 + y + 1);
            const int d = PvrAt(view, x0 + x + 1, y0 + y + 1);
            int value = a;
            if ((hx & 1) && (hy & 1))
                value = (a + b + c + d + 2 - r) >> 2;
            else if (hx & 1)
                value = (a + b + 1 - r) >> 1;
            else if (hy & 1)
                value = (a + c + 1 - r) >> 1;
            out[8 * y + x] = uint8_t(value);
        }
    }
}

// The prediction of block q of the current section (0..3 quadrants of the luma, 0 for a
// chroma plane); false when the section has no source for it.
bool PvrPredict(PvrChip& chip, int plane, int q, uint8_t* out)
{
    PvrInterpreter& in = chip.Commands;
    const PvrSection& section = in.Sections[plane];
    // Offsets are in half pixels, so 16 moves by one 8-pixel block: quadrant 3 lies at (16, 16).
    const int offsetX = plane == PVR_PLANE_LUMA ? 16 * (q & 1) : 0;
    const int offsetY = plane == PVR_PLANE_LUMA ? 16 * (q >> 1) : 0;
    uint8_t forward[64];
    uint8_t backward[64];
    bool haveForward = false;
    bool haveBackward = false;
    const auto take = [&](const PvrSource* sources, uint32_t handle, uint8_t* block) {
        const PvrFrame* reference = handle ? PvrFindFrame(chip, handle) : nullptr;
        // A luma quadrant with a source of its own uses it unshifted; otherwise the whole
        // section's source serves, moved by the quadrant's offset.
        const bool own = plane == PVR_PLANE_LUMA && sources[q].Used;
        const PvrSource& source = own ? sources[q] : sources[PVR_WHOLE];
        if (!source.Used)
            return false;
        // A source was given but its reference frame is unset or not found: this counts as a
        // command error, and the other direction can still supply the prediction.
        if (!reference) {
            ++chip.CommandErrors;
            return false;
        }
        PvrFetch(PvrViewOf(*reference, plane), source.X + (own ? 0 : offsetX),
              source.Y + (own ? 0 : offsetY), in.Rounding, block);
        return true;
    };
    haveForward = take(section.Forward, chip.Forward, forward);
    haveBackward = take(section.Backward, chip.Backward, backward);
    if (haveForward && haveBackward) {
        for (int i = 0; i < 64; ++i)
            out[i] = uint8_t((forward[i] + backward[i] + 1) >> 1);
    } else if (haveForward || haveBackward) {
        std::memcpy(out, haveForward ? forward : backward, 64);
    }
    return haveForward || haveBackward;
}

uint8_t* PvrBlockPixels(PvrSection& section, int plane, int q)
{
    // Sections are 16 pixels wide, so quadrant 3 starts at 16 * 8 + 8 = 136. A chroma block starts
    // at 0 but keeps the step of 16 between its rows.
    return plane == PVR_PLANE_LUMA ? section.Pixels + 16 * 8 * (q >> 1) + 8 * (q & 1)
                                   : section.Pixels;
}

// Blocks without coefficients take their prediction.
void PvrFillPredicted(PvrChip& chip, int plane, int blocks)
{
    PvrSection& section = chip.Commands.Sections[plane];
    for (int q = 0; q < blocks; ++q) {
        uint8_t prediction[64];
        // BlockDone is tested first, so a finished block is not predicted again and cannot add
        // errors. A block with no source keeps the pixels the section already had.
        if (section.BlockDone[q] || !PvrPredict(chip, plane, q, prediction))
            continue;
        uint8_t* dst = PvrBlockPixels(section, plane, q);
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + 16 * y, prediction + 8 * y, 8);
    }
}

// Stores width x height pixels of the section at (x, y) of the target frame's plane.
int PvrStore(PvrChip& chip, int plane, int x, int y, int width, int height)
{
    PvrFrame* target = chip.Target ? PvrFindFrame(chip, chip.Target) : nullptr;
    PvrInterpreter& in = chip.Commands;
    // Without a target frame the store fails and the section is left as it was.
    if (!target || plane == PVR_PLANE_NONE) {
        ++chip.CommandErrors;
        return 1;
    }
    // The frame on screen is written under the screen's lock (tearing, but no torn read).
    std::optional<DisplayPlaneWrite> onScreen;
    // The optional lives to the end of the function, so the lock covers all the rows copied below.
    if (PvrPlaneShowing(chip, chip.Target))
        onScreen.emplace(PvrPlaneIdOf(chip));
    const PvrPlaneView view = PvrViewOf(*target, plane);
    uint8_t* base = const_cast<uint8_t*>(view.Base);
    const PvrSection& section = in.Sections[plane];
    for (int row = 0; row < height; ++row) {
        if (y + row >= view.Height)
            break;
        // The coordinates come from unsigned fields and cannot be negative, so only the right and
        // bottom edges need clipping: 8 pixels at x 172 of a plane 176 wide copy 4.
        const int columns = std::min(width, view.Width - x);
        if (columns > 0)
            std::memcpy(base + size_t(y + row) * size_t(view.Pitch) + size_t(x),
                        section.Pixels + 16 * row, size_t(columns));
    }
    // Sources, finished marks and pixels are dropped, so nothing carries over into the next
    // section of this plane.
    in.Sections[plane] = PvrSection{};
    return 0;
}

void PvrStartMacroblock(PvrInterpreter& in, bool mode8x8, bool rounding, bool planar422)
{
    // All the planes are cleared, so the chroma of an unfinished macroblock does not leak into
    // this one.
    for (PvrSection& section : in.Sections)
        section = PvrSection{};
    in.Plane = PVR_PLANE_LUMA;
    in.Mode8x8 = mode8x8;
    in.Rounding = rounding;
    in.Planar422 = planar422;
    in.Target = PVR_WHOLE;
    in.CoefPending = false;
}

void PvrStartChroma(PvrInterpreter& in, int plane, bool rounding)
{
    // Only this plane is cleared; the other sections and the macroblock's mode stay. Dropping the
    // pending mark means a coefficient header does not carry across a section start.
    in.Sections[plane] = PvrSection{};
    in.Plane = plane;
    in.Rounding = rounding;
    in.Target = PVR_WHOLE;
    in.CoefPending = false;
}

int PvrSmallWord(PvrChip& chip, uint32_t word)
{
    PvrInterpreter& in = chip.Commands;
    const bool rounding = word & PVR_ROUNDING;
    switch (word & ~PVR_ROUNDING) {
    case 0:
        PvrStartMacroblock(in, false, false, true);
        return 0;
    case 1:
    case 2:
        PvrStartChroma(in, int(word), false);
        return 0;
    // Both start a macroblock with the rounding bit obeyed; 0x14 also allows a source for each
    // quadrant. Thus 0x54 is 0x14 with rounding on.
    case 0x28:
    case 0x14:
        PvrStartMacroblock(in, (word & ~PVR_ROUNDING) == 0x14, rounding, false);
        return 0;
    case 0x15:
    case 0x16:
        PvrStartChroma(in, (word & ~PVR_ROUNDING) == 0x15 ? PVR_PLANE_CB : PVR_PLANE_CR, rounding);
        return 0;
    default:
        ++chip.CommandErrors;
        return 1;
    }
}

}  // namespace

void PvrCommandsBegin(PvrChip& chip, uint32_t target)
{
    chip.Target = target;
    // The references are forgotten along with the interpreter's state, so they have to be set
    // after this call for sources to find their frames.
    chip.Forward = 0;
    chip.Backward = 0;
    chip.Commands = PvrInterpreter{};
}

int PvrCommandsWord(PvrChip& chip, uint32_t word)
{
    PvrInterpreter& in = chip.Commands;
    if (word < 0x100)
        return PvrSmallWord(chip, word);
    // Source words are told by their top four bits and are tested before the kinds, whose top four
    // bits are 0 or 1, so the two groups cannot be confused.
    const uint32_t prefix = word >> 28;
    if (prefix == 0xC || prefix == 0x9 || prefix == 0xD) {
        if (in.Plane == PVR_PLANE_NONE) {
            ++chip.CommandErrors;
            return 1;
        }
        PvrSection& section = in.Sections[in.Plane];
        PvrSource& source = prefix == 0xC ? section.Forward[in.Target] : section.Backward[in.Target];
        // X is in the low 14 bits and Y in the next 14, both signed half pixels: 0xC0007FFF is a
        // forward source with X -1 and Y 1. A repeated source for the same slot replaces the
        // earlier one.
        source = PvrSource{true, PvrSignExtend14(word), PvrSignExtend14(word >> 14)};
        return 0;
    }
    const uint32_t kind = word >> PVR_KIND_SHIFT;
    // Destination coordinates are in pixels of the plane: 0x1D008010 stores luma at x 16, y 16.
    const int x = int(word & 0x7FF);
    const int y = int((word >> 11) & 0xFFF);
    switch (kind) {
    case PVR_KIND_QUADRANT:
        // Directs the following source words to one quadrant: 0x08000050 selects quadrant 3.
        // Outside a luma section in 8x8 mode the word falls back to the whole section's slot.
        in.Target = in.Plane == PVR_PLANE_LUMA && in.Mode8x8
                        ? (word & 0x40 ? 1 : 0) + (word & 0x10 ? 2 : 0)
                        : PVR_WHOLE;
        return 0;
    case PVR_KIND_COEFFICIENTS:
        // Announces one list, which PvrCommandsList takes. The quadrant bits differ from those of
        // the quadrant word: 0x10000028 means quadrant 3, with prediction because bit 1 is clear.
        in.CoefPending = true;
        in.CoefIntra = word & 2;
        in.CoefQuadrant = in.Plane == PVR_PLANE_LUMA ? (word & 8 ? 1 : 0) + (word & 0x20 ? 2 : 0)
                                                     : 0;
        return 0;
    case PVR_KIND_LUMA_DEST:
        // Has to run before the store, which sends out the section's pixels and then clears them.
        PvrFillPredicted(chip, PVR_PLANE_LUMA, 4);
        return PvrStore(chip, PVR_PLANE_LUMA, x, y, 16, 16);
    case PVR_KIND_CHROMA_DEST:
        if (in.Plane != PVR_PLANE_CB && in.Plane != PVR_PLANE_CR)
            break;
        PvrFillPredicted(chip, in.Plane, 1);
        return PvrStore(chip, in.Plane, x, y, 8, 8);
    case PVR_KIND_LUMA_DEST_422:
        // Stores the upper eight rows of the section as the lists left them, without filling
        // blocks from prediction.
        return PvrStore(chip, PVR_PLANE_LUMA, x, y, 16, 8);
    case PVR_KIND_CHROMA_DEST_422:
        // A 4:2:2 block's list holds its rows at even frequencies: the first four rows of
        // the transform are the block at half height.
        if (in.Plane != PVR_PLANE_CB && in.Plane != PVR_PLANE_CR)
            break;
        return PvrStore(chip, in.Plane, x, y, 8, 4);
    default:
        break;
    }
    // Unknown kinds and chroma destinations outside a chroma section end here.
    ++chip.CommandErrors;
    return 1;
}

int PvrCommandsList(PvrChip& chip, const uint32_t* list, int count)
{
    PvrInterpreter& in = chip.Commands;
    // A list is accepted only straight after a header has asked for it in a started section, and
    // each header serves a single list.
    if (!in.CoefPending || in.Plane == PVR_PLANE_NONE) {
        ++chip.CommandErrors;
        return 1;
    }
    in.CoefPending = false;
    int16_t block[128] = {};
    for (int i = 0; i < count; ++i) {
        const uint32_t field = list[i] & 0xFFFF;
        // The upper half is the signed coefficient, bits 1 to 6 its place and bit 0 the end mark:
        // 0xFFF60003 puts -10 at place 1 and ends the list. The mask keeps the place within 0 to
        // 63, and a repeated place keeps the last value.
        block[(field >> 1) & 63] = int16_t(list[i] >> 16);
        // Tested after the store, so the marked entry still counts. A list without the mark ends
        // at count.
        if (field & 1)
            break;
    }
    PvrSection& section = in.Sections[in.Plane];
    const int q = in.CoefQuadrant;
    uint8_t prediction[64];
    // Intra blocks skip prediction altogether. A block whose prediction fails is treated the same
    // way, with null passed to the transform.
    const bool predicted = !in.CoefIntra && PvrPredict(chip, in.Plane, q, prediction);
    uint8_t* dst = PvrBlockPixels(section, in.Plane, q);
    if (chip.Transform) {
        chip.Transform(block, dst, 16, predicted ? prediction : nullptr);
    } else if (predicted) {
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + 16 * y, prediction + 8 * y, 8);
    }
    // Keeps PvrFillPredicted from writing the prediction over this block when the destination word
    // comes.
    section.BlockDone[q] = true;
    return 0;
}

}  // namespace host
