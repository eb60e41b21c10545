// The "ACE_DDI.DLL" model's decoder interface: coefficient groups read by their scan into
// 8x8 blocks, predictions from the reference surfaces at half-pel vectors, and the blocks
// written into the target through the installed transform.
#include "host/device/models/ahi_model.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/device/models/ahi_model_internal.h"

namespace host {

namespace {

// Decodes video pictures block by block into a target surface. After AhiIDCTOpen,
// AhiIDCTFrameStart picks the target and reference surfaces, and each block call goes through
// AhiDecodeBlock, which reads coefficients, builds a prediction and writes 8x8 samples;
// AhiIDCTFrameEnd then publishes the picture. Callers give only a macroblock number, so the blocks
// of a macroblock must arrive in the order four Y, U, V. All state sits in the shared AhiModel,
// and the helpers rely on the entry points holding its mutex.
constexpr uint8_t AHI_GROUP_END = 0xFF;
// Byte of the run and of the value of the k-th coefficient of a group.
constexpr int kAhiRunByte[4] = {3, 2, 1, 0};
// Seen as little-endian 32-bit words, each word is used from its high end down: the first
// coefficient has its run in byte 3 and its value in bytes 6 and 7, the second in byte 2 and bytes
// 4 and 5.
constexpr int kAhiValueByte[4] = {6, 4, 10, 8};

// The raster position of each scan index: zigzag, alternate horizontal, alternate vertical.
constexpr uint8_t kAhiScans[3][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
     32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
     38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

// The coefficients of count groups into a raster block by the scan of flag (1 zigzag, 2
// alternate horizontal, 4 alternate vertical); false when a group runs past the end.
bool AhiReadGroups(const uint8_t* groups, uint32_t count, uint32_t flag, int16_t* block)
{
    // Any flag other than 2 or 4 falls back to zigzag.
    const int scan = flag == 2 ? 1 : flag == 4 ? 2 : 0;
    // Starts before the block so that a first run of 0 lands on scan index 0.
    int position = -1;
    for (uint32_t g = 0; g < count; ++g) {
        const uint8_t* group = groups + g * AHI_GROUP_BYTES;
        for (int k = 0; k < 4; ++k) {
            const uint8_t run = group[kAhiRunByte[k]];
            // Ends this group only. The next group goes on from the same position, so a short
            // group may stand in the middle of the list.
            if (run == AHI_GROUP_END)
                break;
            // The run counts the zeros skipped. Runs 0 and 2 give scan indices 0 and 3, which
            // zigzag puts at raster 0 and 16.
            position += run + 1;
            // Must come before the table lookup. Coefficients stored so far stay in the block, and
            // the caller still decodes with them.
            if (position >= AHI_BLOCK_VALUES)
                return false;
            const int at = kAhiValueByte[k];
            // Low byte first, then taken as signed: bytes FE FF give -2. Positions only grow, so
            // no coefficient is overwritten.
            block[kAhiScans[scan][position]] = int16_t(group[at] | group[at + 1] << 8);
        }
    }
    return true;
}

// The plane and the block's top-left corner of block b of macroblock number position.
bool AhiBlockPlace(AhiModel& m, AhiSurface& s, uint32_t position, int b, AhiPlaneView* v,
                   int* x, int* y, uint32_t* plane)
{
    // Macroblocks per row, counting a partly filled last one. A width of 0 would make the
    // divisions below divide by zero.
    const uint32_t stride = AhiAlign16(s.Width) / 16;
    if (stride == 0)
        return false;
    // With a width of 176 the stride is 11, so position 13 is column 2, row 1; its block 3 starts
    // at luma (40, 24) and its chroma blocks at (16, 8).
    const int mbx = int(position % stride), mby = int(position / stride);
    (void)m;
    if (b < 4) {
        *plane = AHI_PLANE_Y;
        *x = mbx * 16 + (b & 1) * 8;
        *y = mby * 16 + (b >> 1) * 8;
    } else {
        *plane = b == 4 ? AHI_PLANE_U : AHI_PLANE_V;
        *x = mbx * 8;
        *y = mby * 8;
    }
    if (!AhiPlane(s, *plane, v))
        return false;
    // The plane's memory holds whole macroblocks (sizes rounded up to 16).
    const int rows = int(AhiAlign16(s.Height)) >> (b < 4 ? 0 : 1);
    // Rejects positions past the last macroblock row. The limit is the pitch, not the visible
    // width, because edge macroblocks may reach beyond the picture.
    return *x + 8 <= v->Pitch && *y + 8 <= rows;
}

// An 8x8 prediction from a reference at quarter-unit vector word w (half-pel positions).
void AhiPredict(AhiModel& m, uintptr_t reference, uint32_t plane, int x, int y, uint32_t w,
                uint8_t* out)
{
    // Mid-grey stands in when the reference or its plane is missing, so the caller can use the
    // output in either case.
    std::memset(out, 128, 64);
    AhiSurface* r = AhiFind(m, reference);
    AhiPlaneView v;
    if (!r || !AhiPlane(*r, plane, &v))
        return;
    // The low half is x and the high half y, both signed: 0x0002FFFE means x -2, y 2.
    const int vx = int16_t(w & 0xFFFF), vy = int16_t(w >> 16);
    // Bit 1 selects the half position and bit 0 is ignored. A component of 6 is one and a half
    // samples; -2 gives offset -1 plus a half, because the shift rounds down.
    const int hx = (vx >> 1) & 1, hy = (vy >> 1) & 1;
    const int px = x + (vx >> 2), py = y + (vy >> 2);
    // Property 3 chooses the rounding: averaging 10 and 11 gives 10 while it is zero, as after
    // AhiIDCTOpen, and 11 otherwise.
    const int rc = m.Properties[3] ? 0 : 1;
    // Macroblock-aligned edges: the reference repeats its border beyond its rounded size.
    const int rows = int(AhiAlign16(r->Height)) >> (plane == AHI_PLANE_Y ? 0 : 1);
    const int cols = v.Pitch;
    // Vectors may point outside the picture; clamping keeps the read inside the plane's memory.
    auto at = [&](int xx, int yy) {
        return int(v.Base[std::clamp(yy, 0, rows - 1) * v.Pitch + std::clamp(xx, 0, cols - 1)]);
    };
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            const int a = at(px + i, py + j);
            int value = a;
            if (hx && hy)
                value = (a + at(px + i + 1, py + j) + at(px + i, py + j + 1) +
                         at(px + i + 1, py + j + 1) + 2 - rc) >> 2;
            else if (hx)
                value = (a + at(px + i + 1, py + j) + 1 - rc) >> 1;
            else if (hy)
                value = (a + at(px + i, py + j + 1) + 1 - rc) >> 1;
            out[j * 8 + i] = uint8_t(value);
        }
    }
}

// Shared by the intra and inter calls. Failures are only counted in GroupErrors, so the entry
// points still return AHI_OK.
void AhiDecodeBlock(AhiModel& m, const uint8_t* groups, uint32_t count, const uint32_t* forward,
                    const uint32_t* backward, uint32_t position, uint32_t flag, bool inter)
{
    // A seventh block with an unchanged position starts the macroblock again at its first Y block.
    if (position != m.LastPosition || m.BlockInMacroblock >= 6) {
        m.LastPosition = position;
        m.BlockInMacroblock = 0;
    }
    // Advances before the checks below, so a block that fails does not shift the places of those
    // after it.
    const int b = m.BlockInMacroblock++;
    AhiSurface* target = AhiFind(m, m.DecodeTarget);
    // A frame in the display's memory (the screen's surface reused) is written under its lock.
    AhiScreenHold screen;
    screen.Take(target);
    screen.Take(AhiFind(m, m.DecodeForward));
    screen.Take(AhiFind(m, m.DecodeBackward));
    AhiPlaneView v;
    int x = 0, y = 0;
    uint32_t plane = 0;
    if (!target || target->Format != AHI_FORMAT_I420 ||
        !AhiBlockPlace(m, *target, position, b, &v, &x, &y, &plane)) {
        ++m.GroupErrors;
        return;
    }
    // Zeroed because AhiReadGroups stores coded positions only and the test for coded values reads
    // the whole block.
    int16_t block[2 * AHI_BLOCK_VALUES] = {};
    if (count > 0 && groups && !AhiReadGroups(groups, count, flag, block))
        ++m.GroupErrors;
    uint8_t prediction[64];
    const uint8_t* predicted = nullptr;
    if (inter) {
        uint8_t other[64];
        // Needs both a vector and a reference set by AhiIDCTFrameStart; otherwise this direction
        // is left out.
        if (forward && m.DecodeForward) {
            AhiPredict(m, m.DecodeForward, plane, x, y, *forward, prediction);
            predicted = prediction;
            // The chip's colour shift: two lower where both components are half-pel.
            if (m.Script.ColourShift && (*forward & 0x00020002u) == 0x00020002u)
                block[0] = int16_t(block[0] - 2);
        }
        if (backward && m.DecodeBackward) {
            AhiPredict(m, m.DecodeBackward, plane, x, y, *backward, other);
            if (predicted) {
                // Two directions are averaged with halves rounded up, whatever property 3 says: 10
                // and 11 give 11.
                for (int i = 0; i < 64; ++i)
                    prediction[i] = uint8_t((prediction[i] + other[i] + 1) >> 1);
            } else {
                // Copied because other goes out of scope before predicted is used.
                std::memcpy(prediction, other, 64);
                predicted = prediction;
            }
        }
    }
    uint8_t* dst = v.Base + y * v.Pitch + x;
    screen.Dirty(target, AhiRect{0, 0, int32_t(target->Width), int32_t(target->Height)});
    bool coded = false;
    for (int i = 0; i < AHI_BLOCK_VALUES; ++i)
        coded = coded || block[i] != 0;
    // The colour shift can make block[0] nonzero, so a block without coefficients may still need
    // the transform. For intra blocks predicted is null. With no transform installed the
    // coefficients are dropped and the branches below apply.
    if (coded && m.Transform) {
        m.Transform(block, dst, v.Pitch, predicted);
    } else if (predicted) {
        for (int j = 0; j < 8; ++j)
            std::memcpy(dst + j * v.Pitch, predicted + j * 8, 8);
    } else if (!inter) {
        // An intra block with nothing to transform becomes 0. An inter block with neither
        // coefficients nor prediction leaves the target as it was.
        for (int j = 0; j < 8; ++j)
            std::memset(dst + j * v.Pitch, 0, 8);
    }
}

}  // namespace

// The handle must not be null; it is set to 0 first, so a failed call leaves 0 there. Opening
// again succeeds and resets the properties.
int AhiIDCTOpen(uintptr_t device, uintptr_t* handle, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTOpen", {flags});
    *handle = 0;
    if (!AhiDeviceOk(m, device))
        return AHI_FAILED;
    // Scripted case: success is reported with handle 0 and the decoder stays closed.
    if (m.Script.IdctZeroHandle)
        return AHI_OK;
    m.IdctOpen = 1;
    std::memset(m.Properties, 0, sizeof m.Properties);
    *handle = AHI_IDCT_HANDLE;
    return AHI_OK;
}

// A second close fails, as IdctOpen is already 0.
int AhiIDCTClose(uintptr_t handle)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTClose", {int64_t(handle)});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen)
        return AHI_FAILED;
    m.IdctOpen = 0;
    return AHI_OK;
}

int AhiIDCTPropGet(uintptr_t handle, uint32_t property, void* value, uint32_t size)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTPropGet", {property, size});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || property > 3 || size != 4 || !value)
        return AHI_FAILED;
    std::memcpy(value, &m.Properties[property], 4);
    return AHI_OK;
}

int AhiIDCTPropSet(uintptr_t handle, uint32_t property, const void* value, uint32_t size)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    // Read before the checks so that the log shows the value; it stays 0 for a null pointer or a
    // size other than 4.
    uint32_t v = 0;
    if (value && size == 4)
        std::memcpy(&v, value, 4);
    AhiLog(m, "AhiIDCTPropSet", {property, v, size});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || property > 3 || size != 4 || !value)
        return AHI_FAILED;
    m.Properties[property] = v;
    return AHI_OK;
}

// Only the destination must exist. A reference of 0 switches its direction off, while an unknown
// nonzero one predicts flat 128.
int AhiIDCTFrameStart(uintptr_t handle, uintptr_t destination, uintptr_t forward,
                      uintptr_t backward, uint32_t counter, uint32_t flags)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTFrameStart", {int64_t(destination), int64_t(forward), int64_t(backward),
                                    counter, flags});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || !AhiFind(m, destination))
        return AHI_FAILED;
    m.DecodeTarget = destination;
    m.DecodeForward = forward;
    m.DecodeBackward = backward;
    // Differs from any real macroblock number, so the first block starts a macroblock.
    m.LastPosition = 0xFFFFFFFF;
    m.BlockInMacroblock = 0;
    return AHI_OK;
}

int AhiIDCTFrameEnd(uintptr_t handle, uint32_t counter)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTFrameEnd", {counter});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen)
        return AHI_FAILED;
    AhiSurface* target = AhiFind(m, m.DecodeTarget);
    // The copy is taken while DecodeTarget still names the finished picture.
    if (m.Capture && target)
        m.Decoded.push_back(AhiCopyPicture(*target));
    AhiPlaneTouched(m, m.DecodeTarget);
    m.DecodeTarget = 0;
    return AHI_OK;
}

int AhiIDCTMComp8x8(uintptr_t handle, const uint8_t* groups, uint32_t count,
                    const uint32_t* forward, const uint32_t* backward, uint32_t position,
                    uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTMComp8x8", {count, forward ? int64_t(*forward) : -1,
                                  backward ? int64_t(*backward) : -1, position, flag});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || count > AHI_BLOCK_VALUES)
        return AHI_FAILED;
    // Keeps a copy of the raw groups, even if decoding then fails; null groups add an empty list.
    // The count check above bounds the bytes read.
    m.GroupLists.emplace_back(groups ? groups : nullptr,
                              groups ? groups + count * AHI_GROUP_BYTES : nullptr);
    // -1 marks a missing vector and cannot be mistaken for a real one, since a 32-bit word widened
    // to 64 bits is not negative.
    m.VectorWords.emplace_back(forward ? int64_t(*forward) : -1,
                               backward ? int64_t(*backward) : -1);
    AhiDecodeBlock(m, groups, count, forward, backward, position, flag, true);
    return AHI_OK;
}

// Always reports failure, after logging the call.
int AhiIDCTMComp(uintptr_t handle, const uint8_t*, uint32_t count, const uint32_t*,
                 const uint32_t*, uint32_t position, uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCTMComp", {int64_t(handle), count, position, flag});
    return AHI_FAILED;
}

// Adds to GroupLists but not to VectorWords, so the two lists do not run in step once intra blocks
// occur.
int AhiIDCT8x8(uintptr_t handle, const uint8_t* groups, uint32_t count, uint32_t position,
               uint32_t flag)
{
    AhiModel& m = AhiGet();
    std::lock_guard<std::mutex> hold(m.Mutex);
    AhiLog(m, "AhiIDCT8x8", {count, position, flag});
    if (handle != AHI_IDCT_HANDLE || !m.IdctOpen || count > AHI_BLOCK_VALUES)
        return AHI_FAILED;
    m.GroupLists.emplace_back(groups ? groups : nullptr,
                              groups ? groups + count * AHI_GROUP_BYTES : nullptr);
    AhiDecodeBlock(m, groups, count, nullptr, nullptr, position, flag, false);
    return AHI_OK;
}

}  // namespace host
