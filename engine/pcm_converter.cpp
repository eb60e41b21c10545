// The PCM converter: setup, planning, and the frame loop between two PCM layouts.
#include "engine/pcm_converter.h"

#include <cstring>

#include "runtime/codegen.h"
#include "runtime/errors.h"

namespace {

// Sets up and runs conversions between two PCM layouts. ConverterCreate takes memory from the
// caller's allocator, ConverterSetup checks the formats, derives the per-frame values and picks
// the frame loop, and ConverterProcess plans how many frames fit, copies them or calls that loop,
// and moves the position on. Entry is non-null only after a successful setup, and processing
// relies on that. The ConverterBlock carries position and rounding errors from one block to the
// next until ConverterReset clears them.
constexpr int32_t kPcmTag = 1;
constexpr int32_t kMaxChannels = 255;
// Above this many source bits the gain product would not fit: the sample loses 8 bits first.
constexpr int32_t kGainHeadroomBits = 22;

bool WidthSupported(int32_t bits)
{
    return bits == 8 || bits == 16 || bits == 32;
}

bool FormatSupported(const AudioFormat& f)
{
    return f.FormatTag == kPcmTag && WidthSupported(f.Bits) && f.FracBits >= 0 &&
           f.FracBits < f.Bits && f.Channels >= 1 && f.Channels <= kMaxChannels &&
           f.SampleRate >= 0;
}

int32_t Log2Bytes(int32_t bits)
{
    return bits == 8 ? 0 : bits == 16 ? 1 : 2;
}

// Interleaved stereo doubles the step: at 16 bits it gives 2, hence 4 bytes, while planar stereo
// gives 1, as each plane is walked by itself.
int32_t FrameShift(const AudioFormat& f)
{
    return Log2Bytes(f.Bits) + (f.Channels == 2 && !(f.Flags & AUDIO_PLANAR) ? 1 : 0);
}

int32_t SignBit(const AudioFormat& f)
{
    return (f.Flags & AUDIO_UNSIGNED) ? int32_t(1u << (f.Bits - 1)) : 0;
}

// Every sample comes out as it went in: same width, fraction bits, signedness and byte order,
// the same one or two interleaved channels in the same order, nothing scaled or clamped.
bool IsIdentity(const PcmConverter* s)
{
    const AudioFormat& src = s->Src;
    const AudioFormat& dst = s->Dst;
    const bool sameChannels =
        src.Channels == 1 ? dst.Channels == 1
                          : src.Channels == 2 && dst.Channels == 2 && s->StereoOut &&
                                !(src.Flags & AUDIO_PLANAR) && !(dst.Flags & AUDIO_PLANAR) &&
                                !((src.Flags ^ dst.Flags) & AUDIO_SWAPPED_CHANNELS);
    return sameChannels && src.Bits == dst.Bits && src.FracBits == dst.FracBits &&
           s->SrcSignBit == s->DstSignBit && !s->SrcBigEndian && !s->GainEnabled &&
           !s->Clamp && !s->ErrorFeedback && s->Shift == 0;
}

// The values every frame uses, in the order they depend on each other.
void Derive(PcmConverter* s)
{
    const AudioFormat& src = s->Src;
    const AudioFormat& dst = s->Dst;
    s->SrcShift = FrameShift(src);
    s->DstShift = FrameShift(dst);
    s->SrcFrameBytes = (src.Channels > 2 && !(src.Flags & AUDIO_PLANAR))
                           ? src.Channels * (src.Bits / 8)
                           : 1 << s->SrcShift;
    s->SrcSignBit = SignBit(src);
    s->DstSignBit = SignBit(dst);
    s->SrcBigEndian = (src.Flags & AUDIO_BIG_ENDIAN) && src.Bits > 8;
    s->UseLeft = !((dst.Flags & AUDIO_RIGHT_ONLY) && src.Channels > 1);
    s->UseRight = !(dst.Flags & AUDIO_LEFT_ONLY) && src.Channels > 1;
    s->ChannelsRead = s->UseLeft && s->UseRight ? 2 : 1;
    s->StereoOut = s->ChannelsRead == 2 && dst.Channels > 1;
    s->Mix = s->ChannelsRead == 2 && !s->StereoOut;
    // Headroom is the integer bits the source has beyond the destination. Mixing adds one bit, so
    // the sum is shifted down one more and clamped one bit higher. For 32 bits with 28 fraction
    // bits into 16 with 15, unmixed, Headroom is 3, Shift -13 and ClampBits 28, and the limit 2^28
    // - 1 shifts down to 32767.
    s->Headroom = (src.Bits - src.FracBits) - (dst.Bits - dst.FracBits);
    s->Shift = dst.FracBits - src.FracBits - s->Mix;
    s->ClampBits = src.FracBits + (dst.Bits - dst.FracBits) - 1 + s->Mix;
    const bool sixteenBitException = (dst.Flags & AUDIO_NO_ERROR_FEEDBACK) &&
                                     !(src.Flags & AUDIO_NO_ERROR_FEEDBACK) && dst.Bits == 16;
    s->ErrorFeedback = s->HighQuality && !s->GainEnabled && !sixteenBitException &&
                       (s->Headroom > 0 || s->Shift < 0);
    // Gain has 8 fraction bits, 256 being unity. From 16 to 16 bits, both with 15 fraction bits,
    // Shift becomes -8 and ClampBits 23: 20000 at gain 512 makes 10240000, is clamped to 8388607
    // and comes out as 32767.
    if (s->GainEnabled && src.Bits <= kGainHeadroomBits) {
        s->Shift -= 8;
        s->ClampBits += 8;
    }
    // A gain above unity can overflow even equal integer bits: with gain, always clamp.
    s->Clamp = s->Headroom > 0 || s->GainEnabled;
    // From the final ClampBits (raised for the gain) so the limits match the product; limits
    // beyond 32 bits are the register's own.
    const int32_t limitBits = s->ClampBits < 31 ? s->ClampBits : 31;
    s->ClampMax = int32_t((int64_t(1) << limitBits) - 1);
    s->ClampMin = int32_t(-(int64_t(1) << limitBits));
    s->Copy = IsIdentity(s);
}

// Shifts that the 32-bit frame arithmetic cannot express.
bool DerivedSupported(const PcmConverter* s)
{
    return s->Shift > -32 && s->Shift < 32;
}

int SetupChanged(PcmConverter* s, const AudioFormat* dst, const AudioFormat* src,
                 int highQuality, int gainEnabled)
{
    // Cleared first, while the formats are recorded even if refused: a repeat of the same refused
    // setup then finds Entry null and fails without being worked out again.
    s->Entry = nullptr;
    s->Src = *src;
    s->Dst = *dst;
    s->HighQuality = highQuality;
    s->GainEnabled = gainEnabled;
    if (!FormatSupported(*src) || !FormatSupported(*dst) || dst->Channels > 2)
        return ERR_OUTOFMEMORY;
    Derive(s);
    if (!DerivedSupported(s))
        return ERR_OUTOFMEMORY;
    // The rates may have changed, so the next ConverterPlan must work out Advance again.
    s->Block.LastStep = -1;
    s->Block.Advance = CONVERTER_ADVANCE_NORMAL;
    s->Entry = ConverterPortableEntry;
#if defined(__arm__)
    if (ConverterGenLoop(s))
        s->Entry = reinterpret_cast<ConverterEntry>(s->Code.Code);
#endif
    ConverterReset(s);
    return ERR_NONE;
}

}  // namespace

PcmConverter* ConverterCreate(CodeAllocator* allocator)
{
    if (!allocator || !allocator->Alloc)
        return nullptr;
    auto* s = static_cast<PcmConverter*>(allocator->Alloc(allocator, sizeof(PcmConverter)));
    if (!s)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    s->Allocator = allocator;
    CodeBufferInit(&s->Code, allocator);
    return s;
}

void ConverterDestroy(PcmConverter* s)
{
    if (!s)
        return;
    CodeBufferFree(&s->Code);
    s->Allocator->Free(s->Allocator, s);
}

int ConverterSetup(PcmConverter* s, const AudioFormat* dst, const AudioFormat* src,
                   int highQuality, int gainEnabled)
{
    if (!s || !dst || !src)
        return ERR_INVALIDPARAM;
    // Reduced to 0 or 1, so that passing 1 and then 2 doesn't count as a change.
    highQuality = highQuality != 0;
    gainEnabled = gainEnabled != 0;
    const bool unchanged = AudioFormatEqual(dst, &s->Dst) && AudioFormatEqual(src, &s->Src) &&
                           s->HighQuality == highQuality && s->GainEnabled == gainEnabled &&
                           s->Src.FormatTag != 0;
    if (!unchanged)
        return SetupChanged(s, dst, src, highQuality, gainEnabled);
    if (!s->Entry)
        return ERR_OUTOFMEMORY;
    ConverterReset(s);
    return ERR_NONE;
}

void ConverterReset(PcmConverter* s)
{
    if (!s)
        return;
    s->Block.Position = 0;
    s->Block.ErrorA = 0;
    s->Block.ErrorB = 0;
}

// Needs a successful setup, as SrcFrameBytes is a divisor. Narrows both byte counts to the whole
// frames that will be written and used, and returns what the caller must add to Position; Advance
// and LastStep are updated here.
int32_t ConverterPlan(PcmConverter* s, uint32_t* dstBytes, uint32_t* srcBytes, int32_t step)
{
    const uint32_t srcFrames = *srcBytes / uint32_t(s->SrcFrameBytes);
    const uint32_t dstFrames = *dstBytes >> s->DstShift;
    ConverterBlock& b = s->Block;
    if (step != b.LastStep) {
        b.LastStep = step;
        const int64_t divisor = int64_t(s->Dst.SampleRate) * CONVERTER_ADVANCE_NORMAL;
        const int64_t advance = divisor ? int64_t(s->Src.SampleRate) * step / divisor : 0;
        b.Advance = advance > 0 && advance <= INT32_MAX ? int32_t(advance) : CONVERTER_ADVANCE_NORMAL;
    }
    uint32_t made;
    uint32_t used;
    int32_t change = 0;
    if (b.Advance == CONVERTER_ADVANCE_NORMAL) {
        made = used = dstFrames < srcFrames ? dstFrames : srcFrames;
    } else {
        // The division rounds up, to count the outputs whose position lies before the end of the
        // source. With 100 source frames, Advance 384 and Position 0, n is 67, and the last output
        // reads frame 99.
        const int64_t reach = int64_t(srcFrames) * 256 - b.Position + b.Advance - 1;
        int64_t n = reach > 0 ? reach / b.Advance : 0;
        if (n > dstFrames)
            n = dstFrames;
        int64_t consumed = (int64_t(b.Advance) * n + b.Position) >> 8;
        // A long stride can pass the end: Advance 768 over 100 frames from Position 0 gives 34
        // outputs and reaches frame 102. Only 100 can be used, so change is 512 and the next block
        // starts two frames in.
        if (consumed > srcFrames)
            consumed = srcFrames;
        made = uint32_t(n);
        used = uint32_t(consumed);
        change = int32_t(int64_t(b.Advance) * n - consumed * 256);
    }
    *dstBytes = made << s->DstShift;
    *srcBytes = used * uint32_t(s->SrcFrameBytes);
    return change;
}

uint32_t ConverterOutputSize(PcmConverter* s, uint32_t srcBytes, int32_t step)
{
    if (!s || !s->Entry)
        return 0;
    // With no practical limit on the output, the source decides the size. Position is left alone,
    // so asking doesn't disturb the stream.
    uint32_t dstBytes = UINT32_MAX;
    ConverterPlan(s, &dstBytes, &srcBytes, step);
    return dstBytes;
}

void ConverterProcess(PcmConverter* s, uint8_t* const* dst, const uint8_t* const* src,
                      uint32_t* dstBytes, uint32_t* srcBytes, int32_t step, int32_t gain)
{
    if (!s || !s->Entry) {
        *dstBytes = 0;
        return;
    }
    const int32_t change = ConverterPlan(s, dstBytes, srcBytes, step);
    // Copy compares layouts only, so the rate is checked here. A zero count must not reach Entry,
    // whose generated loop writes a frame before it tests for the end.
    if (*dstBytes && s->Copy && s->Block.Advance == CONVERTER_ADVANCE_NORMAL)
        std::memcpy(dst[0], src[0], *dstBytes);
    else if (*dstBytes)
        s->Entry(s, dst, src, *dstBytes, &s->Block, gain);
    // Added after the loop, which has to start from the old Position.
    s->Block.Position += change;
}
