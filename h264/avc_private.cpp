// Codec private data from containers (avcC records, "VSS1" and 16-bit length runs) and the
// output format the decoder's parameter sets describe.
//
// `AvcParseCodecPrivate` (avcC records, "VSS1" and Annex B, 16-bit length runs; the length size of
// later packets; the NAL buffer sized for the whole data first, so that a lack of memory fails the
// parse with -2 rather than dropping a parameter set) and `AvcGetFrameInfo` (the output format
// from the active or newest accepted sequence parameter set).
#include <cstring>

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"

namespace {

constexpr int kMinPrivate = 5;
constexpr int kPrivateLengthSize = 2;
constexpr uint32_t kFlagsWithoutSps = 0x400c00;
constexpr int kPitchBorder = 64;

// A unit the NAL buffer cannot hold would be passed over, and private data is read only once:
// the buffer first takes the whole data, so that a lack of memory fails the parse instead of
// losing a parameter set behind a success.
int ParsePrivateUnits(AvcDecoder* decoder, const uint8_t* data, int length) {
    AvcSliceContext* slice = decoder->FreeSliceContexts;
    if (slice && !AvcEnsureNalBuffer(decoder, &slice->NalCopy, length))
        return ERR_OUTOFMEMORY;
    return AvcDecode(decoder, data, length, nullptr, nullptr, nullptr, nullptr, AVCDEC_NAL_UNITS);
}

// The two groups of an avcC record from byte 5 on: a count byte (its low 5 bits), then each set
// with a 16-bit big-endian length.
int ParseAvcC(AvcDecoder* decoder, const uint8_t* data, int length) {
    int pos = kMinPrivate;
    for (int group = 0; group < 2; group++) {
        if (pos >= length)
            return ERR_INVALIDDATA;
        int count = data[pos++] & 0x1F;
        for (int i = 0; i < count; i++) {
            if (length - pos < kPrivateLengthSize)
                return ERR_INVALIDDATA;
            int size = LoadBe16(data + pos);
            if (size > length - pos - kPrivateLengthSize)
                return ERR_INVALIDDATA;
            if (int result = ParsePrivateUnits(decoder, data + pos, kPrivateLengthSize + size))
                return result;
            pos += kPrivateLengthSize + size;
        }
    }
    return 0;
}

// The set an output format comes from: the active one, else the newest that was accepted.
const AvcSps* FrameInfoSps(const AvcDecoder* decoder) {
    if (decoder->ActiveSps)
        return decoder->ActiveSps;
    for (const AvcSps* sps = decoder->SpsList; sps; sps = sps->Next) {
        if (sps->Valid)
            return sps;
    }
    return nullptr;
}

// A display size exactly 2 above what the container says keeps the container's size.
int FrameInfoSide(int from_stream, int given) { return given > 1 && from_stream == given + 2 ? given : from_stream; }

} // namespace

int AvcParseCodecPrivate(AvcDecoder* decoder, const uint8_t* data, int length, int mode) {
    if (!data || length < kMinPrivate)
        return ERR_NOTSUPPORTED;
    if (mode == 0 || memcmp(data, "VSS1", 4) == 0) {
        decoder->NalLengthSize = 0;
        return ParsePrivateUnits(decoder, data, length);
    }
    decoder->NalLengthSize = kPrivateLengthSize;
    if (mode < 0) {
        int later = (data[4] & 3) + 1;
        int result = ParseAvcC(decoder, data, length);
        decoder->NalLengthSize = later;
        return result;
    }
    int result = ParsePrivateUnits(decoder, data, length);
    decoder->NalLengthSize = mode;
    return result;
}

int AvcGetFrameInfo(AvcDecoder* decoder, VideoFormat* format) {
    format->Width &= ~1;
    format->Height &= ~1;
    int width = format->Width, height = format->Height;
    int aspect = format->Aspect;
    int pitch;
    uint32_t flags;
    if (const AvcSps* sps = FrameInfoSps(decoder)) {
        width = FrameInfoSide(sps->DisplayWidth, format->Width);
        height = FrameInfoSide(sps->DisplayHeight, format->Height);
        pitch = sps->Pitch;
        flags = sps->PixelFormatFlags;
        if (sps->Aspect)
            aspect = sps->Aspect;
    } else {
        pitch = format->Pitch ? format->Pitch : ((width + 15) & ~15) + kPitchBorder;
        flags = kFlagsWithoutSps;
    }
    if (aspect == format->Aspect && width == format->Width && height == format->Height &&
        pitch == format->Pitch && flags == format->PixelFormat.Flags)
        return 0;
    format->Aspect = aspect;
    format->Width = width;
    format->Height = height;
    format->Pitch = pitch;
    format->PixelFormat.Flags = flags;
    return 1;
}
