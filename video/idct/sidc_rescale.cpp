// Size and orientation changes of the software IDCT node's buffers while a stream plays: the
// stored pictures, references included, are converted by the frame services so that decoding
// goes on without waiting for a key frame. Without the temporary frame a change is refused
// (ERR_OUTOFMEMORY, nothing changed), since going ahead would lose every reference.
#include <algorithm>
#include <cstring>

#include "engine/frame_services.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "video/idct/sidc.h"

namespace {

// The picture of buffer i as Lock describes it.
void BufferView(SidcNode* s, int i, PlaneSet* planes, VideoFormat* format) {
    s->Idct.Lock(&s->Idct, i, planes, nullptr, format);
}

BlitFx ScaleFx(int from, int to) {
    BlitFx fx{};
    fx.ScaleX = to > from ? BLITFX_SCALE_ONE >> (to - from) : BLITFX_SCALE_ONE << (from - to);
    fx.ScaleY = fx.ScaleX;
    return fx;
}

BlitFx TurnFx() {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = DIR_SWAPXY;
    return fx;
}

void ApplyShift(SidcNode* s, int shift) {
    VideoFormat& video = s->OutputFormat.Video;
    video.Width = s->FullWidth >> shift;
    video.Height = s->FullHeight >> shift;
    s->Shift = shift;
    SidcSelectPrediction(s);
    SidcSetupLayout(s);
}

// Buffer i's memory replaced by one of the new size when it is too small; false when none
// could be had.
bool EnsureBufferSize(SidcNode* s, int i) {
    if (s->Allocated[i] >= s->BufferSize)
        return true;
    LargeBlock block{};
    if (!SidcAllocBlock(s, i, &block))
        return false;
    LargeBlockFree(&s->Blocks[i]);
    s->Blocks[i] = block;
    s->Picture[i] = SidcAlignedStart(block.Ptr);
    s->Allocated[i] = s->BufferSize;
    return true;
}

// Steps 5 to 9 of a Shift change of the first n buffers, the temporary frame had.
int ConvertToShift(SidcNode* s, int shift, int n, const FrameServices* frames, PlaneSet* temp,
                   const VideoFormat& oldFormat) {
    const int old = s->Shift;
    PlaneSet oldPlanes[SIDC_MAX_BUFFERS]{};
    for (int i = 0; i < n; ++i)
        BufferView(s, i, &oldPlanes[i], nullptr);
    const BlitFx fx = ScaleFx(old, shift);
    ApplyShift(s, shift);
    for (int i = 0; i < n; ++i) {
        if (!s->Picture[i])
            continue;
        frames->ConvertFrame(&oldFormat, &oldFormat, &oldPlanes[i], temp, nullptr);
        if (!EnsureBufferSize(s, i)) {
            frames->PlaneSetFree(temp);
            SidcSetShift(s, old, i);
            return ERR_OUTOFMEMORY;
        }
        PlaneSet planes{};
        VideoFormat format{};
        BufferView(s, i, &planes, &format);
        frames->ConvertFrame(&oldFormat, &format, temp, &planes, &fx);
        s->BordersValid[i] = 0;
    }
    frames->PlaneSetFree(temp);
    const FlowState again{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
    SidcSend(&s->Idct, TIME_UNKNOWN, &again, 0);
    return 0;
}

// A temporary frame of the format: false without frame services or memory.
bool AllocTemporary(SidcNode* s, const VideoFormat& format, PlaneSet* temp,
                    const FrameServices** frames) {
    *frames = FrameServicesGet(NodeGetContext(&s->Idct.Base));
    *temp = PlaneSet{};
    return *frames && (*frames)->PlaneSetAlloc(temp, &format) == 0;
}

VideoFormat CurrentFormat(SidcNode* s) {
    PlaneSet planes{};
    VideoFormat format{};
    BufferView(s, 0, &planes, &format);
    return format;
}

}  // namespace

int SidcSetShift(SidcNode* s, int shift, int n) {
    if (shift < 0 || shift > 2 || (shift != 0 && s->Mode != 0))
        return ERR_NOTSUPPORTED;
    shift = SidcChromaFitShift(s->BufWidth, s->ChromaShiftX, shift);
    if (shift > 0 && SidcTurned(s))
        if (const int result = SidcTransposeBuffers(s))
            return result;
    if (shift == s->Shift)
        return 0;
    n = std::clamp(n, 0, s->Count);
    if (n == 0 || s->BufferSize == 0) {
        ApplyShift(s, shift);
        return 0;
    }
    const VideoFormat oldFormat = CurrentFormat(s);
    const FrameServices* frames = nullptr;
    PlaneSet temp{};
    if (!AllocTemporary(s, oldFormat, &temp, &frames))
        return ERR_OUTOFMEMORY;
    return ConvertToShift(s, shift, n, frames, &temp, oldFormat);
}

int SidcSetMode(SidcNode* s, uint32_t previous) {
    if (s->Mode & ~s->ModeMask) {
        s->Mode = previous;
        return ERR_NOTSUPPORTED;
    }
    if (s->Mode != 0) {
        int result = SidcTurned(s) ? SidcTransposeBuffers(s) : 0;
        if (!result && s->Shift != 0)
            result = SidcSetShift(s, 0, s->Count);
        if (result) {
            s->Mode = previous;
            SidcSetupLayout(s);
            return result;
        }
    }
    SidcSelectPrediction(s);
    return SidcSetupLayout(s);
}

bool SidcTransposeWanted(const SidcNode* s, const PacketFormat* offered) {
    return AdvancedGet(ADVP_IDCTSWAP) && s->Shift == 0 && s->Mode == 0 &&
           s->Layout != SIDC_LAYOUT_422 && s->Layout != SIDC_LAYOUT_NONE &&
           PacketFormatVideoEqualDir(offered, &s->OutputFormat, DIR_SWAPXY);
}

int SidcTransposeBuffers(SidcNode* s) {
    const FrameServices* frames = nullptr;
    PlaneSet temp{};
    PlaneSet oldPlanes[SIDC_MAX_BUFFERS]{};
    VideoFormat oldFormat{};
    const bool pictures = s->Count > 0 && s->BufferSize > 0;
    if (pictures) {
        oldFormat = CurrentFormat(s);
        if (!AllocTemporary(s, oldFormat, &temp, &frames))
            return ERR_OUTOFMEMORY;
        for (int i = 0; i < s->Count; ++i)
            BufferView(s, i, &oldPlanes[i], nullptr);
        frames->ConvertFrame(&oldFormat, &oldFormat, &oldPlanes[0], &temp, nullptr);
    }
    VideoFormat& video = s->OutputFormat.Video;
    video.Direction ^= DIR_SWAPXY;
    std::swap(video.Width, video.Height);
    std::swap(s->FullWidth, s->FullHeight);
    const int result = SidcSetupLayout(s);
    if (!pictures)
        return result;
    // Each picture is turned into the memory of buffer 0, which then changes places with it;
    // picture 0 itself waits in the temporary frame.
    const BlitFx fx = TurnFx();
    for (int i = 1; i < s->Count; ++i) {
        PlaneSet planes{};
        VideoFormat format{};
        BufferView(s, 0, &planes, &format);
        frames->ConvertFrame(&oldFormat, &format, &oldPlanes[i], &planes, &fx);
        std::swap(s->Picture[0], s->Picture[i]);
        std::swap(s->Blocks[0], s->Blocks[i]);
        std::swap(s->Allocated[0], s->Allocated[i]);
        s->BordersValid[i] = 0;
    }
    PlaneSet planes{};
    VideoFormat format{};
    BufferView(s, 0, &planes, &format);
    frames->ConvertFrame(&oldFormat, &format, &temp, &planes, &fx);
    s->BordersValid[0] = 0;
    frames->PlaneSetFree(&temp);
    return result;
}
