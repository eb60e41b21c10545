// The frame handling PNG_ and TIFF share: both decode a whole picture file, handed over as one
// packet, into one frame of their own buffer, and deliver it as RGB (24-bit, bytes red, green,
// blue) or 8-bit palette frames. The output format goes downstream only when it changes; the
// last picture stays for re-delivery until the next packet, a flush or a new input format.
//
// What the picture decoders share: the object part (frame buffer `Out`, `Reported`, `Cursor`), the
// output format set-up (24-bit RGB until a picture says otherwise; pushed downstream only when it,
// or its palette, changes), flush, re-delivery, the once-only message and the size caps (sides up
// to 16,384, frames up to 256 MiB, computed in 64 bits).
#pragma once

#include <cstdint>

#include "engine/codec.h"
#include "runtime/byte_buffer.h"

// A palette frame whose palette is the grey ramp (with PF_PALETTE).
inline constexpr uint32_t PF_GREYRAMP = 0x8000;
// On an image decoder's input: its unsupported pictures are not announced.
inline constexpr uint32_t PF_IMAGE_SILENT = PF_SECONDINPUT;

inline constexpr int IMAGE_PALETTE_ENTRIES = 256;
inline constexpr int IMAGE_PALETTE_BYTES = IMAGE_PALETTE_ENTRIES * 4;
// The largest picture side and frame the decoders take.
inline constexpr int64_t IMAGE_MAX_SIDE = 16384;
inline constexpr int64_t IMAGE_MAX_FRAME_BYTES = int64_t(256) << 20;
// Out grows in steps of this.
inline constexpr size_t IMAGE_FRAME_BLOCK = 4096;
// Message number of the decoders' "not supported" text.
inline constexpr int IMAGE_TEXT_UNSUPPORTED = 0x200;

// The object part both decoders share.
struct StillImageCodec {
    CodecNode Codec;
    ByteBuffer Out;   // the decoded frame, rows at the output pitch
    int Reported;     // the unsupported-picture message was shown, or is not to be shown
    int32_t Cursor;   // read position in the current packet
};

inline StillImageCodec* AsStillImage(CodecNode* codec) {
    return reinterpret_cast<StillImageCodec*>(codec);
}

// CodecUpdateInput of both: frees Out, and for video input makes the output format a 24-bit
// RGB copy of the input's; Reported starts set for inputs marked PF_IMAGE_SILENT.
int ImageUpdateInput(CodecNode* codec);
// CodecFlush of both: Out emptied.
void ImageFlush(CodecNode* codec);
// The CODEC_RESEND action of both: offers the last picture again (time unknown, clock time
// FLOW_TIME_REDELIVERY); ERR_INVALIDDATA when there is none.
int ImageResend(Node* node);

// Shows the class's "not supported" message once per input format; ERR_NOTSUPPORTED.
int ImageUnsupported(StillImageCodec* image, FourCC classId);
// Whether a picture of that size may be decoded: 0; ERR_INVALIDDATA for a side of 0;
// ERR_NOTSUPPORTED for a side above IMAGE_MAX_SIDE or a frame above IMAGE_MAX_FRAME_BYTES
// (pitch computed in 64 bits from the format's pixel format).
int ImageCheckSize(int64_t width, int64_t height, const VideoFormat& format);
// Makes `format` (with `palette` for palette formats) the output format when it differs from
// the current one, the palette's entries included, takes its size into the input format and
// connects the output again so that it goes downstream. 0, or ERR_OUTOFMEMORY.
int ImageSetOutput(StillImageCodec* image, const VideoFormat& format, const Rgba* palette);
// Empties Out and makes room for pitch x height bytes (and the buffer's slack after them).
// 0, or ERR_OUTOFMEMORY.
int ImageAllocFrame(StillImageCodec* image, const VideoFormat& format);
// Fills the output packet with Out's written bytes and the packet's time.
void ImageDeliver(StillImageCodec* image, const Packet* packet);
