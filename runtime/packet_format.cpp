// The packet format a pin carries: deep copy, comparison, debug text.
#include "runtime/packet_format.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "host/os/heap.h"

namespace {

// The sign of ExtraLength carries ownership: negative means borrowed. Zero counts as owned, so a
// zeroed format takes the owning path.
bool OwnsExtra(const PacketFormat* format) { return format->ExtraLength >= 0; }

// The palette's offset in the extra data, when a video format's palette lies inside it.
bool PaletteOffset(const PacketFormat* format, size_t* offset) {
    if (format->Type != PACKET_VIDEO || !format->Extra || format->ExtraLength <= 0)
        return false;
    // The addresses are compared as integers, because the palette may belong to a different block
    // than the extra data. Testing for a lower address first keeps the subtraction from wrapping.
    // With 40 bytes of extra data, offsets 0 to 39 lie inside.
    const uintptr_t palette = reinterpret_cast<uintptr_t>(format->Video.PixelFormat.Palette);
    const uintptr_t extra = reinterpret_cast<uintptr_t>(format->Extra);
    if (palette < extra || palette - extra >= uintptr_t(format->ExtraLength))
        return false;
    *offset = palette - extra;
    return true;
}

// Points a palette that lay `offset` bytes into the old extra data at the same place of the
// format's extra data now, or nowhere when that lies outside it.
void RebasePalette(PacketFormat* format, size_t offset) {
    // After the data has shrunk or gone, the old offset may lie past its end. The palette then
    // becomes null instead of pointing outside the block.
    const bool inside = format->Extra && format->ExtraLength > 0 &&
                        offset < size_t(format->ExtraLength);
    format->Video.PixelFormat.Palette =
        inside ? reinterpret_cast<const Rgba*>(static_cast<uint8_t*>(format->Extra) + offset)
               : nullptr;
}

// Gives the destination, already a shallow copy of the source, extra data of its own; a
// palette inside the source's extra data moves along (or goes when there is no copy).
void DuplicateExtra(PacketFormat* dst, const PacketFormat* src) {
    size_t palette = 0;
    // Measured on the source, whose palette and extra pointers still belong together.
    const bool movePalette = PaletteOffset(src, &palette);
    // The pointer shared by the shallow copy is dropped before allocating. If the allocation
    // fails, the destination has no extra data, and the two formats never both own one block.
    dst->Extra = nullptr;
    dst->ExtraLength = 0;
    if (src->Extra && src->ExtraLength > 0) {
        if (void* copy = host::HeapAlloc(size_t(src->ExtraLength))) {
            memcpy(copy, src->Extra, size_t(src->ExtraLength));
            dst->Extra = copy;
            dst->ExtraLength = src->ExtraLength;
        }
    }
    if (movePalette)
        RebasePalette(dst, palette);
}

struct TextField {
    const WChar* Format;  // one %d or %x directive
    int Value;
};

// Appends each field whose value is not zero.
void AppendNonZero(WChar* dst, size_t capacity, std::initializer_list<TextField> fields) {
    // Fields equal to zero are left out of the text, and the others keep the order of the list.
    for (const TextField& field : fields)
        if (field.Value)
            StrCatPrintf(dst, capacity, field.Format, field.Value);
}

void AppendVideo(WChar* dst, size_t capacity, const VideoFormat& video) {
    const PixelFormat& pixels = video.PixelFormat;
    if (pixels.Flags & PF_FOURCC) {
        WChar name[5];
        FourCCToStr(name, 5, pixels.FourCC);
        StrCatPrintf(dst, capacity, u" fourcc=%s", name);
    } else {
        StrCatPrintf(dst, capacity, u" bitcount=%d rmask=%04x gmask=%04x bmask=%04x",
                     pixels.BitCount, int(pixels.RMask), int(pixels.GMask), int(pixels.BMask));
    }
    AppendNonZero(dst, capacity, {{u" width=%d", video.Width},
                                  {u" height=%d", video.Height},
                                  {u" pitch=%d", video.Pitch},
                                  {u" dir=%d", int(video.Direction)}});
}

void AppendAudio(WChar* dst, size_t capacity, const AudioFormat& audio) {
    AppendNonZero(dst, capacity, {{u" fmt=%04x", audio.FormatTag},
                                  {u" rate=%d", audio.SampleRate},
                                  {u" ch=%d", audio.Channels},
                                  {u" bits=%d", audio.Bits}});
}

}  // namespace

// Reads the old contents to decide what to free, so the format must already be valid or zeroed,
// not uninitialized memory.
void PacketFormatClear(PacketFormat* format) {
    if (OwnsExtra(format))
        host::HeapFree(format->Extra);
    memset(format, 0, sizeof(*format));
}

// The destination is cleared before the source is read, so the two must be different objects. A
// null source just leaves dst empty.
int PacketFormatCopy(PacketFormat* dst, const PacketFormat* src) {
    PacketFormatClear(dst);
    if (!src)
        return 0;
    memcpy(dst, src, sizeof(*dst));
    // Up to here dst shares the source's pointer. Owned data must be duplicated at once, or both
    // formats would free the same block. Borrowed data keeps its negative length and stays shared.
    if (OwnsExtra(src))
        DuplicateExtra(dst, src);
    return 0;
}

int PacketFormatSetExtra(PacketFormat* format, int n) {
    size_t palette = 0;
    // The offset has to be taken before the block is resized or freed, since afterwards the old
    // address no longer says where the palette was.
    const bool movePalette = PaletteOffset(format, &palette);
    if (n <= 0) {
        if (OwnsExtra(format))
            host::HeapFree(format->Extra);
        format->Extra = nullptr;
        format->ExtraLength = 0;
    } else {
        // Borrowed data is never resized in place: the format gets a copy of its own.
        void* resized = OwnsExtra(format) ? host::HeapReAlloc(format->Extra, size_t(n))
                                          : host::HeapAlloc(size_t(n));
        // Returning before any field is assigned leaves the format as it was.
        if (!resized)
            return 0;
        // A borrowed length is negative, so it is negated to get the byte count, in 64 bits so
        // that even the lowest int32 value can't overflow. With a length of -40 and n = 16,
        // min(16, 40) = 16 bytes are copied.
        if (!OwnsExtra(format) && format->Extra)
            memcpy(resized, format->Extra, std::min(size_t(n), size_t(-int64_t(format->ExtraLength))));
        format->Extra = resized;
        format->ExtraLength = n;
    }
    // After a resize the palette follows the block to its new address. After a release it becomes
    // null.
    if (movePalette)
        RebasePalette(format, palette);
    // Releasing the data also returns 0, so 0 means failure only when n was positive.
    return n > 0;
}

int PacketFormatEqual(const PacketFormat* a, const PacketFormat* b) {
    if (!a || !b || a->Type != b->Type)
        return 0;
    switch (a->Type) {
    case PACKET_VIDEO:
        return VideoFormatEqual(&a->Video, &b->Video);
    case PACKET_AUDIO:
        return AudioFormatEqual(&a->Audio, &b->Audio);
    case PACKET_SUBTITLE:
        return SubtitleFormatEqual(&a->Subtitle, &b->Subtitle);
    default:
        // Types without a format member of their own are equal as soon as the type numbers match.
        return 1;
    }
}

// Sample size, byte rate and extra data are left out, so two formats differing only in these still
// count as the same.
int PacketFormatAudioSame(const PacketFormat* a, const PacketFormat* b) {
    return a && b && a->Type == PACKET_AUDIO && b->Type == PACKET_AUDIO &&
           a->Audio.FormatTag == b->Audio.FormatTag && a->Audio.Channels == b->Audio.Channels &&
           a->Audio.SampleRate == b->Audio.SampleRate;
}

int PacketFormatVideoEqualDir(const PacketFormat* a, const PacketFormat* b, uint32_t mask) {
    if (!a || !b || a->Type != PACKET_VIDEO || b->Type != PACKET_VIDEO)
        return 0;
    // The exclusive or leaves a bit set for each direction flag in which the two differ.
    const uint32_t differ = a->Video.Direction ^ b->Video.Direction;
    // Formats that agree in all the masked bits give 0, even when they are otherwise identical.
    if (!(differ & mask))
        return 0;
    // The changes are made to a local copy, so b stays untouched.
    VideoFormat turned = b->Video;
    // A 320 x 240 picture matches a 240 x 320 one when exactly one of them has its axes swapped.
    if (differ & DIR_SWAPXY)
        std::swap(turned.Width, turned.Height);
    // Row length in bytes changes when a picture is turned, so b takes a's pitch and the
    // comparison can't fail on it.
    turned.Pitch = a->Video.Pitch;
    return VideoFormatEqual(&a->Video, &turned);
}

void PacketFormatDebugText(WChar* dst, size_t capacity, const PacketFormat* format) {
    if (!capacity)
        return;
    dst[0] = 0;
    if (!format)
        return;
    // Only video and audio break out of the switch and reach the bit rate at the end. The other
    // cases return with their text complete.
    switch (format->Type) {
    case PACKET_NONE:
        StrCopy(dst, capacity, u"none");
        return;
    case PACKET_VIDEO:
        StrCopy(dst, capacity, u"video");
        AppendVideo(dst, capacity, format->Video);
        break;
    case PACKET_AUDIO:
        StrCopy(dst, capacity, u"audio");
        AppendAudio(dst, capacity, format->Audio);
        break;
    case PACKET_SUBTITLE: {
        WChar name[5];
        FourCCToStr(name, 5, format->Subtitle);
        StrPrintf(dst, capacity, u"subtitle fourcc=%s", name);
        return;
    }
    default:
        StrPrintf(dst, capacity, u"unknown=%d", format->Type);
        return;
    }
    // Bits per second; the multiplication wraps as 32-bit arithmetic does.
    if (format->ByteRate)
        StrCatPrintf(dst, capacity, u" bitrate=%d", int(uint32_t(format->ByteRate) * 8u));
}
