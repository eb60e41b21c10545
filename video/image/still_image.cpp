// The frame handling of the picture decoders: output format, frame buffer, flush, re-delivery.
#include "video/image/still_image.h"

#include <cstring>

#include "framework/error_report.h"
#include "runtime/errors.h"

namespace {

// The output format owns no extra data but the palette the decoders put there.
void ImageDropExtra(PacketFormat* format) {
    // A negative ExtraLength is cleared by hand, without calling PacketFormatSetExtra.
    if (format->ExtraLength < 0) {
        format->Extra = nullptr;
        format->ExtraLength = 0;
    } else {
        PacketFormatSetExtra(format, 0);
    }
    // ImageSetOutput points this into Extra, so it must not outlive that data.
    format->Video.PixelFormat.Palette = nullptr;
}

// The length is compared before memcmp, so a shorter Extra is not read past its end.
bool ImageSamePalette(const PacketFormat& out, const Rgba* palette) {
    return out.Extra && out.ExtraLength == IMAGE_PALETTE_BYTES &&
           memcmp(out.Extra, palette, IMAGE_PALETTE_BYTES) == 0;
}

}  // namespace

// Drops the old frame and, for video input, sets a provisional 24-bit RGB output of the input's
// size. The decoder replaces it through ImageSetOutput once it knows the real layout.
int ImageUpdateInput(CodecNode* codec) {
    StillImageCodec* image = AsStillImage(codec);
    ByteBufferFree(&image->Out);
    image->Cursor = 0;
    if (codec->InFormat.Type != PACKET_VIDEO)
        return 0;
    PacketFormatCopy(&codec->OutFormat, &codec->InFormat);
    ImageDropExtra(&codec->OutFormat);
    VideoFormat& video = codec->OutFormat.Video;
    video.PixelFormat = PixelFormat{};
    video.PixelFormat.Flags = PF_RGB;
    video.PixelFormat.BitCount = 24;
    video.PixelFormat.RMask = 0xFF;
    video.PixelFormat.GMask = 0xFF00;
    video.PixelFormat.BMask = 0xFF0000;
    VideoFormatSetPitch(&video);
    // Starting as already reported keeps ImageUnsupported quiet; otherwise a new input format
    // allows one more report.
    image->Reported = (codec->InFormat.Video.PixelFormat.Flags & PF_IMAGE_SILENT) != 0;
    return 0;
}

void ImageFlush(CodecNode* codec) { ByteBufferReset(&AsStillImage(codec)->Out); }

// Sends the frame still held in Out straight to the output pin, with no decoding. It carries no
// time of its own and is flagged as a redelivery; without a frame it fails.
int ImageResend(Node* node) {
    CodecNode* codec = AsCodec(node);
    StillImageCodec* image = AsStillImage(codec);
    if (image->Out.Write == image->Out.Begin)
        return ERR_INVALIDDATA;
    Packet again{};
    again.Data[0] = image->Out.Begin;
    again.Length = int32_t(image->Out.Write - image->Out.Begin);
    again.RefTime = TIME_UNKNOWN;
    again.Key = 1;
    const FlowState redelivery{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    return process(codec->Out.Target, &again, &redelivery);
}

// Reports once per input format but returns the error each time, so callers can return its result
// directly.
int ImageUnsupported(StillImageCodec* image, FourCC classId) {
    if (!image->Reported) {
        image->Reported = 1;
        ErrorReport(&image->Codec.Base, classId, IMAGE_TEXT_UNSUPPORTED, 1);
    }
    return ERR_NOTSUPPORTED;
}

int ImageCheckSize(int64_t width, int64_t height, const VideoFormat& format) {
    if (width <= 0 || height <= 0)
        return ERR_INVALIDDATA;
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return ERR_NOTSUPPORTED;
    const int64_t rowBits = width * PixelFormatBitsPerPixel(&format.PixelFormat);
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 16
    // bytes.
    const int64_t pitch = (rowBits + 31) / 32 * 4;
    return pitch * height > IMAGE_MAX_FRAME_BYTES ? ERR_NOTSUPPORTED : 0;
}

int ImageSetOutput(StillImageCodec* image, const VideoFormat& format, const Rgba* palette) {
    CodecNode* codec = &image->Codec;
    PacketFormat* out = &codec->OutFormat;
    const bool paletted = (format.PixelFormat.Flags & PF_PALETTE) != 0;
    // A new palette of the same size must reach the output as well.
    if (VideoFormatEqual(&format, &out->Video) && (!paletted || ImageSamePalette(*out, palette)))
        return 0;
    // The old palette goes before Video is overwritten. The new one is copied into Extra and
    // Palette pointed at that copy, because the caller's array may be a local, as in PngDecode.
    ImageDropExtra(out);
    out->Type = PACKET_VIDEO;
    out->Video = format;
    if (paletted) {
        if (!PacketFormatSetExtra(out, IMAGE_PALETTE_BYTES))
            return ERR_OUTOFMEMORY;
        memcpy(out->Extra, palette, IMAGE_PALETTE_BYTES);
        out->Video.PixelFormat.Palette = static_cast<const Rgba*>(out->Extra);
    }
    codec->InFormat.Video.Width = format.Width;
    codec->InFormat.Video.Height = format.Height;
    // Connects the same target again, once OutFormat is complete, so that it learns the new
    // format.
    PinConnect(&codec->Base, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
    return 0;
}

int ImageAllocFrame(StillImageCodec* image, const VideoFormat& format) {
    ByteBufferReset(&image->Out);
    // Multiplied as size_t, so the product is not limited to int.
    const size_t bytes = size_t(format.Pitch) * size_t(format.Height);
    return ByteBufferGrow(&image->Out, bytes, IMAGE_FRAME_BLOCK) ? 0 : ERR_OUTOFMEMORY;
}

// The packet points into Out without a copy, so it holds only until the buffer is next reset,
// grown or freed. Its length covers just the rows written, so the output format must already have
// the matching height.
void ImageDeliver(StillImageCodec* image, const Packet* packet) {
    Packet& output = image->Codec.Output;
    output = Packet{};
    output.Data[0] = image->Out.Begin;
    output.Length = int32_t(image->Out.Write - image->Out.Begin);
    output.RefTime = packet->RefTime;
    output.Key = 1;
}
