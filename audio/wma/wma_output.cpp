// WMA PCM output: the samples a frame makes ready, the leading samples that have no valid
// overlap, the roll of the output buffers by whole frames, and the sample position that the
// output times come from.
#include <algorithm>
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "runtime/byte_order.h"
#include "runtime/muldiv.h"

namespace {

constexpr int kWmaMaxDelivery = 32767;

// The output time of a sample position, in 100 ns units.
int64_t WmaPositionTime(const WmaDecoder* dec, int64_t position) {
    return MulDiv128(position, WMA_TIME_UNITS_PER_SECOND, dec->Setup.SampleRate);
}

// Moves each channel's values [from, 3F/2) down to `to`.
void WmaRollBuffers(WmaDecoder* dec, int from, int to) {
    const WmaSetup& s = dec->Setup;
    const int end = s.FrameLength * 3 / 2;
    for (int c = 0; c < s.Channels; ++c) {
        int32_t* v = dec->Channel[c].Overlap;
        std::memmove(v + to, v + from, size_t(end - from) * sizeof(int32_t));
    }
}

// The samples of one channel clipped to [low, high], as 16-bit little-endian values.
WMA_VECTOR_CLONES void WmaWriteMono(const int32_t* __restrict v, int n, int32_t low, int32_t high,
                                    uint8_t* __restrict out) {
    for (int j = 0; j < n; ++j) {
        StoreLe16(out + 2 * j, uint16_t(int16_t(std::clamp(v[j], low, high))));
    }
}

// The same for two channels, interleaved.
WMA_VECTOR_CLONES void WmaWriteStereo(const int32_t* __restrict v0, const int32_t* __restrict v1, int n, int32_t low,
                                      int32_t high, uint8_t* __restrict out) {
    for (int j = 0; j < n; ++j) {
        StoreLe16(out + 4 * j, uint16_t(int16_t(std::clamp(v0[j], low, high))));
        StoreLe16(out + 4 * j + 2, uint16_t(int16_t(std::clamp(v1[j], low, high))));
    }
}

}  // namespace

// A silent first block (new exponents, every channel coded, nothing non-zero) says the
// encoder's own start-up frame came first: two frames have no signal. Otherwise the samples
// before the first block's left overlap have none.
void WmaFirstBlockDone(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    const WmaChannel& first = dec->Channel[0];
    bool silent = first.NewExponents[first.BlockIndex] != 0;
    for (int c = 0; c < s.Channels; ++c)
        silent = silent && dec->Channel[c].Coded && !dec->Channel[c].NonZero;
    const int g = first.BlockLength;
    const int p = first.PrevBlockLength;
    WmaOutput& out = dec->Out;
    if (silent) {
        out.Discard = 2 * s.FrameLength;
        return;
    }
    const int c = p < g ? (p + g) / 2 : g;
    out.Discard = s.FrameLength / 2 + c - g / 2;
    out.Advance = p < g ? p : g;
}

void WmaOutputFrameStart(WmaDecoder* dec) {
    WmaOutput& out = dec->Out;
    if (out.Read >= dec->Setup.FrameLength / 2) {
        out.Read = 0;
        out.Write = 0;
    }
}

int32_t WmaOutputFrameEnd(WmaDecoder* dec, int* ready) {
    const WmaSetup& s = dec->Setup;
    WmaOutput& out = dec->Out;
    const int frame = s.FrameLength;
    if (out.Read < 0 || out.Read >= frame / 2)
        return WMA_E_FAIL;
    int count = frame * 3 / 2;
    for (int c = 0; c < s.Channels; ++c) {
        const WmaChannel& ch = dec->Channel[c];
        const int right = std::min(ch.BlockLength, ch.NextBlockLength);
        count = std::min(count, frame * 3 / 2 - right / 2 - out.Read);
    }
    out.Write = out.Read + count;
    if (out.Discard > 0) {
        if (out.Discard < count) {
            out.Read += out.Discard;
            out.Discard = 0;
        } else {
            out.Discard -= count;
            out.Read = out.Write;
        }
    }
    if (out.Read >= frame) {
        WmaRollBuffers(dec, frame, 0);
        out.Read -= frame;
        out.Write -= frame;
    }
    if (out.Write < out.Read)
        return WMA_E_BROKENFRAME;
    dec->SamplePosition += out.Advance;
    out.Advance = 0;
    *ready = out.Write - out.Read;
    return WMA_S_OK;
}

int32_t WmaDecoderGetPcm(WmaDecoder* decoder, int wanted, int* count, uint8_t* buffer, int32_t bufferBytes,
                         int32_t* bytes, int64_t* time, int* state) {
    if (!decoder || !decoder->HasSetup || !count || !state || (!buffer && wanted > 0))
        return WMA_E_INVALIDARG;
    if (*state != WMA_STATE_PCM)
        return WMA_E_WRONGSTATE;
    WmaDecoder& d = *decoder;
    if (d.FrameState != WMA_FRAME_START && d.FrameState != WMA_FRAME_BLOCK)
        return WMA_E_FAIL;
    const WmaSetup& s = d.Setup;
    WmaOutput& out = d.Out;
    const int frame = s.FrameLength;
    const int frameBytes = 2 * s.Channels;
    int n = std::min({wanted, out.Write - out.Read, kWmaMaxDelivery, (bufferBytes > 0 ? bufferBytes : 0) / frameBytes});
    n = std::max(n, 0);
    const int32_t low = s.ClipLow;
    const int32_t high = s.ClipHigh;
    if (s.Channels == 2)
        WmaWriteStereo(d.Channel[0].Overlap + out.Read, d.Channel[1].Overlap + out.Read, n, low, high, buffer);
    else
        WmaWriteMono(d.Channel[0].Overlap + out.Read, n, low, high, buffer);
    out.Read += n;
    if (out.Read >= frame) {
        out.Read -= frame;
        out.Write -= frame;
        if (out.Read < 0 || out.Read >= frame / 2)
            return WMA_E_FAIL;
        WmaRollBuffers(&d, frame + out.Read, out.Read);
    }
    if (d.FirstFrame == WMA_FIRST_FRAME)
        d.FirstFrame = WMA_FIRST_FRAME_DONE;
    *count = n;
    if (bytes)
        *bytes = n * frameBytes;
    if (time)
        *time = WmaPositionTime(&d, d.SamplePosition);
    d.SamplePosition += n;
    out.Pending -= n;
    *state = out.Pending > 0 ? WMA_STATE_PCM : WMA_STATE_DECODE;
    return WMA_S_OK;
}
