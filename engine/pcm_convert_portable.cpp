// The portable frame loop. Its arithmetic is the generated routine's: 32-bit registers that
// wrap, arithmetic right shifts, the same order of steps.
#include "engine/pcm_converter.h"
#include "runtime/arm_arith.h"
#include "runtime/byte_order.h"

namespace {

// Converts a block of samples frame by frame, in arithmetic meant to give the same bits as the
// generated ARM code. ConverterPortableEntry finds the channel pointers and walks the destination;
// Convert reads one source frame, picks, swaps or mixes its channels and passes them through
// Quantise; Store writes the results. The carried errors in the ConverterBlock are updated in
// place, whereas its position is only read here. A change to the steps or their order must be made
// in the ARM generator too.
int32_t Scale(int32_t value, int32_t shift)
{
    return shift >= 0 ? ArmShl(value, shift) : value >> -shift;
}

int32_t Load(const PcmConverter* s, const uint8_t* at)
{
    switch (s->Src.Bits) {
    case 8:
        // Unsigned samples are widened without a sign; Convert then subtracts SrcSignBit, which
        // turns 0..255 into -128..127.
        return s->SrcSignBit ? int32_t(at[0]) : int32_t(int8_t(at[0]));
    case 16: {
        const uint16_t v = s->SrcBigEndian ? LoadBe16(at) : LoadLe16(at);
        return s->SrcSignBit ? int32_t(v) : int32_t(int16_t(v));
    }
    default:
        return int32_t(s->SrcBigEndian ? LoadBe32(at) : LoadLe32(at));
    }
}

void Store(const PcmConverter* s, uint8_t* at, int32_t value)
{
    switch (s->Dst.Bits) {
    case 8:
        at[0] = uint8_t(value);
        break;
    case 16:
        StoreLe16(at, uint16_t(value));
        break;
    default:
        StoreLe32(at, uint32_t(value));
        break;
    }
}

// Gain, clamp and scale of one sample; error feedback around them when asked.
int32_t Quantise(const PcmConverter* s, int32_t sample, int32_t* error, int32_t gain)
{
    if (s->ErrorFeedback) {
        sample = ArmWrap(int64_t(sample) + *error);
        *error = sample;
    }
    if (s->GainEnabled) {
        // Must match kGainHeadroomBits, because Derive leaves these 8 bits out of Shift for wide
        // sources.
        if (s->Src.Bits > 22)
            sample >>= 8;
        sample = ArmWrap(int64_t(sample) * gain);
    }
    if (s->Clamp) {
        if (sample < s->ClampMin)
            sample = s->ClampMin;
        else if (sample > s->ClampMax)
            sample = s->ClampMax;
    }
    const int32_t out = Scale(sample, s->Shift);
    // With Shift -8, a sample of 1000 and a carried error of 100 sum to 1100; out is 4, which
    // stands for 1024, and 76 is carried to the next frame.
    if (s->ErrorFeedback)
        *error = ArmWrap(int64_t(*error) - Scale(out, -s->Shift));
    return ArmWrap(int64_t(out) + s->DstSignBit);
}

struct Frame {
    int32_t First;
    int32_t Second;
};

Frame Convert(const PcmConverter* s, const uint8_t* left, const uint8_t* right,
              ConverterBlock* block, int32_t gain)
{
    int32_t r2 = 0;
    int32_t r3 = 0;
    if (s->UseLeft)
        r2 = ArmWrap(int64_t(Load(s, left)) - s->SrcSignBit);
    if (s->UseRight) {
        const int32_t v = ArmWrap(int64_t(Load(s, right)) - s->SrcSignBit);
        (s->UseLeft ? r3 : r2) = v;
    }
    if (s->StereoOut) {
        const bool swap = ((s->Dst.Flags ^ s->Src.Flags) & AUDIO_SWAPPED_CHANNELS) != 0;
        const int32_t first = swap ? r3 : r2;
        const int32_t second = swap ? r2 : r3;
        return {Quantise(s, first, &block->ErrorA, gain), Quantise(s, second, &block->ErrorB, gain)};
    }
    if (s->Mix)
        r2 = ArmWrap(int64_t(r2) + r3);
    // One result fills both places, so a mono source reaches both channels and the error is
    // applied once.
    const int32_t out = Quantise(s, r2, &block->ErrorA, gain);
    return {out, out};
}

}  // namespace

void ConverterPortableEntry(const PcmConverter* s, uint8_t* const* dst, const uint8_t* const* src,
                            uint32_t dstBytes, ConverterBlock* block, int32_t gain)
{
    const uint32_t srcSample = uint32_t(s->Src.Bits / 8);
    const uint32_t dstSample = uint32_t(s->Dst.Bits / 8);
    const uint8_t* left = src[0];
    const uint8_t* right = nullptr;
    if (s->Src.Channels > 1)
        right = (s->Src.Flags & AUDIO_PLANAR) ? src[1] : src[0] + srcSample;
    uint8_t* out0 = dst[0];
    uint8_t* out1 = nullptr;
    if (s->Dst.Channels > 1)
        out1 = (s->Dst.Flags & AUDIO_PLANAR) ? dst[1] : dst[0] + dstSample;
    // dstBytes covers one plane when the output is planar, and must be a multiple of dstStep or
    // out0 would step over end.
    const uint8_t* end = out0 + dstBytes;
    const uint32_t srcStep = uint32_t(s->SrcFrameBytes);
    const uint32_t dstStep = 1u << s->DstShift;
    int32_t position = block->Position;
    const bool resample = block->Advance != CONVERTER_ADVANCE_NORMAL;
    while (out0 != end) {
        Frame frame;
        if (resample) {
            // Position counts 1/256 source frames: 640 reads frame 2 and drops the half. left and
            // right stay fixed in this mode.
            const uint32_t at = uint32_t(position >> 8) * srcStep;
            frame = Convert(s, left + at, right ? right + at : nullptr, block, gain);
            position += block->Advance;
        } else {
            frame = Convert(s, left, right, block, gain);
            left += srcStep;
            if (right)
                right += srcStep;
        }
        Store(s, out0, frame.First);
        out0 += dstStep;
        if (out1) {
            Store(s, out1, frame.Second);
            out1 += dstStep;
        }
    }
}
