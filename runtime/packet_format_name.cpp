// Naming packet formats: the content type that chooses a codec class and the short name that
// menus and media properties show.
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"

namespace {

// The language's name for a codec FourCC, else the fallback text.
void CodecName(WChar* dst, size_t capacity, FourCC key, const WChar* fallback) {
    // The result is dereferenced on the next line, so the lookup has to return a string; an empty
    // one means the language has no name for this key.
    const WChar* name = LangGetText(key, CODEC_NAME_TEXT);
    StrCopy(dst, capacity, *name ? name : fallback);
}

// The code's own four characters double as the fallback, so a codec without a translated name
// still shows as something like XVID.
void FourCCName(WChar* dst, size_t capacity, FourCC fourcc) {
    WChar text[5];
    FourCCToStr(text, 5, fourcc);
    CodecName(dst, capacity, fourcc, text);
}

void VideoName(WChar* dst, size_t capacity, const PixelFormat& pixels) {
    // The compressed test already rules out YUV FourCCs, so YUY2 falls through to the second
    // branch. Palette formats reach the last one: 8 bits per pixel reads "RGB 8 bits".
    if (PixelFormatIsCompressed(&pixels))
        FourCCName(dst, capacity, pixels.FourCC);
    else if (PixelFormatIsYuv(&pixels))
        StrCopy(dst, capacity, u"YUV");
    else
        StrPrintf(dst, capacity, u"RGB %d bits", pixels.BitCount);
}

// Other tags are named by their four hex digits, looked up as a FourCC.
void AudioName(WChar* dst, size_t capacity, const AudioFormat& audio) {
    if (audio.FormatTag == WAVE_FORMAT_PCM) {
        StrCopy(dst, capacity, u"PCM");
        return;
    }
    // Four digits and the terminator fill the buffer exactly, which is why the tag is masked to 16
    // bits. Tag 0x55 becomes "0055", and those four characters packed as a FourCC are the lookup
    // key.
    WChar digits[5];
    StrPrintf(digits, 5, u"%04X", audio.FormatTag & 0xFFFF);
    CodecName(dst, capacity, MakeFourCC(char(digits[0]), char(digits[1]), char(digits[2]),
                                        char(digits[3])),
              digits);
}

}  // namespace

// Works byte by byte and changes ASCII a to z only, so digits, blanks and other bytes survive:
// "xvid" becomes "XVID" and "mp42" becomes "MP42".
FourCC FourCCUpper(FourCC fourcc) {
    FourCC upper = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = fourcc >> shift & 0xFF;
        upper |= (c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c) << shift;
    }
    return upper;
}

// Other packet types return 0 and leave dst unwritten, so a caller must check the result before
// reading it. Tag 0x55 gives "acodec/0x0055".
int PacketFormatGetContentType(const PacketFormat* format, WChar* dst, size_t capacity) {
    WChar name[5];
    switch (format->Type) {
    case PACKET_VIDEO:
        FourCCToStr(name, 5, format->Video.PixelFormat.FourCC);
        StrPrintf(dst, capacity, u"vcodec/%s", name);
        return 1;
    case PACKET_AUDIO:
        StrPrintf(dst, capacity, u"acodec/0x%04x", format->Audio.FormatTag);
        return 1;
    case PACKET_SUBTITLE:
        FourCCToStr(name, 5, format->Subtitle);
        StrPrintf(dst, capacity, u"subtitle/%s", name);
        return 1;
    default:
        return 0;
    }
}

int PacketFormatDisplayName(const PacketFormat* format, WChar* dst, size_t capacity) {
    switch (format->Type) {
    case PACKET_VIDEO:
        VideoName(dst, capacity, format->Video.PixelFormat);
        return 1;
    case PACKET_AUDIO:
        AudioName(dst, capacity, format->Audio);
        return 1;
    case PACKET_SUBTITLE:
        FourCCName(dst, capacity, format->Subtitle);
        return 1;
    default:
        return 0;
    }
}
