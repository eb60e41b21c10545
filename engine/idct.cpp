// The IDCT interface: the base defaults of its operations, the saving and restoring of an IDCT
// node's pictures and the lookup of a video output's hardware IDCT class.
#include "engine/idct.h"

#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

int SavedBufferCount(const IdctState* state) {
    return std::clamp(state->BufCount, 0, IDCT_STATE_BUFFERS);
}

// The node's values into the record; 0 when every one could be read and the format is real.
int ReadNodeValues(Node* idct, IdctState* state) {
    if (NodeGet(idct, IDCT_FORMAT, &state->Format, sizeof(state->Format)) != 0 ||
        NodeGet(idct, IDCT_BUFWIDTH, &state->BufWidth, sizeof(int)) != 0 ||
        NodeGet(idct, IDCT_BUFHEIGHT, &state->BufHeight, sizeof(int)) != 0 ||
        NodeGet(idct, IDCT_BUFCOUNT, &state->BufCount, sizeof(int)) != 0 ||
        NodeGet(idct, IDCT_SHOW, &state->Shown, sizeof(int)) != 0 ||
        !state->Format.PixelFormat.Flags)
        return ERR_INVALIDDATA;
    state->Shift = NodeGetInt(idct, IDCT_SHIFT, 0);
    state->Mode = NodeGetInt(idct, IDCT_MODE, 0);
    return 0;
}

// A copy of buffer i with the format it is locked in; no copy when it cannot be locked or had.
void SaveBuffer(IdctNode* idct, int i, IdctSavedBuffer* saved, const FrameServices* frames) {
    saved->Time = NodeGetInt(&idct->Base, IDCT_BUFFERTIME + i, TIME_UNKNOWN);
    PlaneSet planes{};
    VideoFormat format{};
    if (idct->Lock(idct, i, &planes, &saved->Brightness, &format) != 0)
        return;
    saved->Format = format;
    VideoFormatSetPitch(&saved->Format);
    if (frames->PlaneSetAlloc(&saved->Copy, &saved->Format) == 0 &&
        frames->ConvertFrame(&format, &saved->Format, &planes, &saved->Copy, nullptr) != 0)
        frames->PlaneSetFree(&saved->Copy);
    idct->Unlock(idct, i);
}

// The copy back into buffer i, brightness and direction adjusted to the node's.
void RestoreBuffer(IdctNode* idct, int i, const IdctSavedBuffer* saved,
                   const FrameServices* frames) {
    PlaneSet planes{};
    VideoFormat format{};
    int brightness = 0;
    if (idct->Lock(idct, i, &planes, &brightness, &format) != 0)
        return;
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Brightness = brightness - saved->Brightness;
    fx.Direction = DirectionCombine(saved->Format.Direction, 0, format.Direction);
    frames->ConvertFrame(&saved->Format, &format, &saved->Copy, &planes, &fx);
    idct->Unlock(idct, i);
}

void WriteNodeValues(Node* idct, const IdctState* state) {
    NodeSetInt(idct, IDCT_MODE, state->Mode);
    NodeSetInt(idct, IDCT_SHIFT, state->Shift);
    NodeSetInt(idct, IDCT_BUFWIDTH, state->BufWidth);
    NodeSetInt(idct, IDCT_BUFHEIGHT, state->BufHeight);
    IdctSetFormat(idct, &state->Format);
    NodeSetInt(idct, IDCT_BUFCOUNT, state->BufCount);
}

}  // namespace

int IdctSetFormat(Node* idct, const VideoFormat* format) {
    return format ? NodeSet(idct, IDCT_FORMAT, format, sizeof(*format))
                  : NodeSet(idct, IDCT_FORMAT, nullptr, 0);
}

int IdctSaveState(Node* idct, IdctState* state) {
    memset(state, 0, sizeof(*state));
    const FrameServices* frames = FrameServicesGet(NodeGetContext(idct));
    if (!frames || ReadNodeValues(idct, state) != 0) {
        memset(state, 0, sizeof(*state));
        return ERR_INVALIDDATA;
    }
    for (int i = 0; i < SavedBufferCount(state); ++i)
        SaveBuffer(AsIdct(idct), i, &state->Buffers[i], frames);
    IdctSetFormat(idct, nullptr);
    return 0;
}

int IdctRestoreState(Node* idct, IdctState* state) {
    Context* ctx = idct ? NodeGetContext(idct) : ContextGetGlobal();
    const FrameServices* frames = FrameServicesGet(ctx);
    if (idct && state->Format.PixelFormat.Flags) {
        WriteNodeValues(idct, state);
        for (int i = 0; i < SavedBufferCount(state); ++i) {
            const IdctSavedBuffer& saved = state->Buffers[i];
            NodeSetInt(idct, IDCT_BUFFERTIME + i, saved.Time);
            if (frames && saved.Copy.Plane[0])
                RestoreBuffer(AsIdct(idct), i, &saved, frames);
        }
        NodeSetInt(idct, IDCT_SHOW, state->Shown);
    }
    if (frames)
        for (IdctSavedBuffer& saved : state->Buffers)
            frames->PlaneSetFree(&saved.Copy);
    memset(state, 0, sizeof(*state));
    return 0;
}

FourCC IdctFindForOutput(Context* ctx, FourCC videoOutput) {
    if (!videoOutput)
        return 0;
    const FourCC idct = (videoOutput & 0x00ffffffu) | (FourCC('I') << 24);
    return ClassFind(ctx, idct) && ClassIdIsA(ctx, idct, CLASS_IDCT) ? idct : 0;
}

void IdctSetGmcNone(IdctNode*, const IdctGmc*) {}

void IdctMCompGmcZero(IdctNode* idct) {
    // A whole macroblock's list: nodes may read one vector per block.
    const IdctVector zero[IDCT_MACROBLOCK_BLOCKS]{};
    idct->MComp16x16(idct, zero, nullptr);
}

void IdctInterGmcPlain(IdctNode* idct, int16_t* block, int length) {
    idct->Inter8x8(idct, block, length);
}
