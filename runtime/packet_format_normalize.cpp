// Completing packet formats: what a file header leaves implicit (bitmap compression codes,
// bottom-up rows, PCM in disguise, derived PCM sizes, channel masks), the PCM output format of
// audio decoders and the filling of unknown fields from another format.
#include <cstring>

#include "runtime/byte_order.h"
#include "runtime/packet_format.h"

namespace {

// BITMAPINFOHEADER compression codes.
constexpr FourCC BI_RGB = 0;
constexpr FourCC BI_RLE8 = 1;
constexpr FourCC BI_RLE4 = 2;
constexpr FourCC BI_BITFIELDS = 3;

// Tags above this one are registered for compressed formats only, so PCM sizes there mean a
// writer that used a private tag for plain samples.
constexpr int32_t LAST_COMPRESSED_ONLY_TAG = 0x2000;

// WAVEFORMATEXTENSIBLE after WAVEFORMATEX: valid bits (2 bytes), channel mask (4), SubFormat
// GUID (16), whose first two bytes are the format tag and whose other 14 bytes are fixed.
constexpr size_t EXTENSIBLE_BYTES = 22;
constexpr size_t EXTENSIBLE_MASK_AT = 2;
constexpr size_t EXTENSIBLE_GUID_AT = 6;
constexpr uint8_t EXTENSIBLE_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct ChannelLayout {
    int32_t Channels;
    uint32_t Mask;
};
// Speaker masks of the usual layouts: mono centre, stereo, 5.0 and 5.1.
constexpr ChannelLayout DEFAULT_LAYOUTS[] = {{1, 0x4}, {2, 0x3}, {5, 0x37}, {6, 0x3F}};

void NormalizeVideo(VideoFormat* video) {
    PixelFormat* pixels = &video->PixelFormat;
    switch (pixels->FourCC) {
    case BI_RGB:
        if (pixels->BitCount <= 8)
            pixels->Flags = PF_PALETTE;
        else if (pixels->BitCount == 16)
            PixelFormatSetRgb(pixels, 16, 5, 5, 5, 0, 0, 0);
        else if (pixels->BitCount == 24 || pixels->BitCount == 32)
            PixelFormatSetRgb(pixels, pixels->BitCount, 8, 8, 8, 0, 0, 0);
        video->Direction = DIR_MIRRORY;
        break;
    case BI_BITFIELDS:
        pixels->Flags = PF_RGB;
        video->Direction = DIR_MIRRORY;
        break;
    default:
        if (pixels->FourCC == BI_RLE8)
            pixels->FourCC = FCC("RLE8");
        else if (pixels->FourCC == BI_RLE4)
            pixels->FourCC = FCC("RLE4");
        pixels->Flags = PF_FOURCC;
        pixels->FourCC = FourCCUpper(pixels->FourCC);
        video->Direction = 0;
        break;
    }
    VideoFormatSetPitch(video);
    // A negative height is a top-down bitmap.
    if (video->Height < 0) {
        video->Height = int(-int64_t(video->Height));
        video->Direction ^= DIR_MIRRORY;
    }
}

// A WAVE_FORMAT_EXTENSIBLE header names the real tag in its SubFormat GUID; only the standard
// GUID family carries one.
void UnwrapExtensible(PacketFormat* format) {
    AudioFormat* audio = &format->Audio;
    const size_t length = size_t(format->ExtraLength < 0 ? -int64_t(format->ExtraLength)
                                                         : int64_t(format->ExtraLength));
    if (audio->FormatTag != WAVE_FORMAT_EXTENSIBLE || !format->Extra || length < EXTENSIBLE_BYTES)
        return;
    const auto* extra = static_cast<const uint8_t*>(format->Extra);
    if (memcmp(extra + EXTENSIBLE_GUID_AT + 2, EXTENSIBLE_GUID_TAIL, sizeof(EXTENSIBLE_GUID_TAIL)))
        return;
    audio->FormatTag = int32_t(extra[EXTENSIBLE_GUID_AT] | extra[EXTENSIBLE_GUID_AT + 1] << 8);
    if (!audio->ChannelMask)
        audio->ChannelMask = LoadLe32(extra + EXTENSIBLE_MASK_AT);
}

bool HasPcmSizes(const PacketFormat* format) {
    const AudioFormat& audio = format->Audio;
    const int64_t blockAlign = int64_t(audio.Bits) * audio.Channels >> 3;
    return audio.BlockAlign > 0 && format->ByteRate > 0 && audio.BlockAlign == blockAlign &&
           format->ByteRate == int64_t(audio.BlockAlign) * audio.SampleRate;
}

// Header fields may hold anything: the sizes are worked out in 64 bits and stored as their
// low 32 bits.
void DerivePcmSizes(PacketFormat* format) {
    AudioFormat* audio = &format->Audio;
    audio->FracBits = int32_t(int64_t(audio->Bits) - 1);
    if (audio->Bits <= 8)
        audio->Flags |= AUDIO_UNSIGNED;
    const int64_t bits = (int64_t(audio->Bits) + 7) & ~int64_t(7);
    audio->Bits = int32_t(bits);
    audio->BlockAlign = int32_t(bits * audio->Channels >> 3);
    format->ByteRate = int32_t(int64_t(audio->SampleRate) * audio->BlockAlign);
}

void NormalizeAudio(PacketFormat* format) {
    AudioFormat* audio = &format->Audio;
    UnwrapExtensible(format);
    if (audio->FormatTag > LAST_COMPRESSED_ONLY_TAG && HasPcmSizes(format))
        audio->FormatTag = WAVE_FORMAT_PCM;
    if (audio->FormatTag == WAVE_FORMAT_PCM)
        DerivePcmSizes(format);
    if (!audio->ChannelMask)
        for (const ChannelLayout& layout : DEFAULT_LAYOUTS)
            if (audio->Channels == layout.Channels)
                audio->ChannelMask = layout.Mask;
}

}  // namespace

void PacketFormatNormalize(PacketFormat* format) {
    if (format->Type == PACKET_VIDEO)
        NormalizeVideo(&format->Video);
    else if (format->Type == PACKET_AUDIO)
        NormalizeAudio(format);
}

void PacketFormatSetPcm(PacketFormat* dst, const PacketFormat* src, int bits) {
    const int32_t rate = src->Audio.SampleRate;
    const int32_t channels = src->Audio.Channels < 2 ? src->Audio.Channels : 2;
    PacketFormatClear(dst);
    dst->Type = PACKET_AUDIO;
    dst->Audio.FormatTag = WAVE_FORMAT_PCM;
    dst->Audio.Bits = bits;
    dst->Audio.SampleRate = rate;
    dst->Audio.Channels = channels;
    PacketFormatNormalize(dst);
}

void PacketFormatFillMissing(PacketFormat* format, const PacketFormat* other) {
    if (format->Type != other->Type)
        return;
    if (!format->ByteRate)
        format->ByteRate = other->ByteRate;
    if (!format->PacketRate.Num)
        format->PacketRate = other->PacketRate;
    if (format->Type == PACKET_VIDEO) {
        VideoFormat* video = &format->Video;
        if (!video->Width && !video->Height) {
            video->Width = other->Video.Width;
            video->Height = other->Video.Height;
            video->Direction = other->Video.Direction;
        }
        if (!video->Aspect)
            video->Aspect = other->Video.Aspect;
    } else if (format->Type == PACKET_AUDIO) {
        AudioFormat* audio = &format->Audio;
        audio->Channels = other->Audio.Channels;
        audio->SampleRate = other->Audio.SampleRate;
        if (!audio->Bits) {
            audio->Bits = other->Audio.Bits;
            audio->FracBits = other->Audio.FracBits;
        }
        if (!audio->ChannelMask)
            audio->ChannelMask = other->Audio.ChannelMask;
    }
}
