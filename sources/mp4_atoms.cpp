// The MP4 reader's atom walk: tracks, metadata, chapters, compressed movie headers.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/id3.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context_charsets.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "host/os/heap.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "sources/mp4_reader.h"
#include "sources/mp4_tables.h"

namespace {
namespace mp4_walk {

// State shared by the atom handlers during one walk of the file. Base must stay first, because
// AsMp4 casts a ReaderNode pointer to this type. Handlers do not call each other with results: a
// container sets a field here, walks its children, and the children read it, as with Track, Tag,
// Compression and InRmra. Mp4Init resets all the fields after Base before the walk starts.
struct Mp4Reader {
    ReaderNode Base;
    int32_t TimeScale;
    Mp4Track* Track;        // the track being built, null outside "trak"
    FourCC Tag;             // the item the next "data" atom belongs to
    FourCC Compression;     // of a compressed movie header
    // Set by the first "moov". From then on Walk stops at "mdat", and Mp4Init refuses a file in
    // which this stayed zero.
    int MoovSeen;
    int InRmra;
    // Limits the mixed formats message to one per file, however many tracks are affected.
    int MixedShown;
    // Current nesting of Walk, shared by the file and an inflated header, so that both count
    // towards the same limit.
    int Depth;
    int Inflated;           // the atoms walked lie in an inflated movie header, not in the file
    uint8_t* Cover;         // a cover picture copied out of an inflated header, or null
    int32_t CoverBytes;
};

Mp4Reader* AsMp4(ReaderNode* reader) { return reinterpret_cast<Mp4Reader*>(reader); }

// Walk recurses through its handlers, so this bounds the stack used by a file with deeply nested
// atoms.
constexpr int kMaxDepth = 32;
// Text beyond this many bytes is cut. Buffers that need a terminator are declared one larger.
constexpr size_t kTextBytes = 511;
constexpr int64_t kFullHeader = 4;
// Flags of a picture stream slower than one frame per second: it is read like a cover
// picture, through the second input, unturned.
constexpr uint32_t kSlowVideoFlags = PF_COVER | PF_SECONDINPUT | PF_NOROTATE;
constexpr uint32_t kAudioWholeFrame = 0x20;
constexpr uint32_t kAudioBigEndian = 0x40;
constexpr int kMaxGenre = 147;
constexpr uint32_t kDataTypeUtf8 = 1;
// A text track with fewer samples than this is taken as a list of chapters; a longer one is
// treated as ordinary subtitles only.
constexpr int kTextChapterSamples = 100;
constexpr int64_t kChapterTimeUnits = 10000;  // 100 ns units per millisecond

using AtomFn = void (*)(Mp4Reader* mp4, ByteReader* br, FourCC type, FilePos end);
void Walk(Mp4Reader* mp4, ByteReader* br, FilePos end);

// Bytes remaining before end, and zero rather than a negative number when a handler has already
// read past it.
FilePos Left(const ByteReader* br, FilePos end) { return std::max<FilePos>(0, end - br->Position); }

Mp4Track* Track(Mp4Reader* mp4) { return mp4->Track; }
// Null outside a "trak", in which case the tag is reported for the file instead of for one stream.
const ReaderStream* TagStream(Mp4Reader* mp4) { return mp4->Track ? &mp4->Track->Base : nullptr; }

// Widens byte by byte without any charset conversion, so it suits the plain digits and colons
// built here. Text is cut at 63 characters.
void ReportAscii(Mp4Reader* mp4, FourCC tag, const char* text) {
    WChar wide[64];
    size_t i = 0;
    for (; text[i] && i + 1 < std::size(wide); ++i)
        wide[i] = WChar(uint8_t(text[i]));
    wide[i] = 0;
    ReaderReportTag(&mp4->Base, tag, TagStream(mp4), wide);
}

void ReportNumber(Mp4Reader* mp4, FourCC tag, int64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    ReportAscii(mp4, tag, text);
}

// Up to n bytes (at most 511) of UTF-8 text as a comment under the tag.
void ReportText(Mp4Reader* mp4, ByteReader* br, FourCC tag, FilePos n) {
    char text[kTextBytes];
    const size_t got = br->Read(br, text, size_t(std::clamp<FilePos>(n, 0, kTextBytes)));
    ReaderReportComment(&mp4->Base, tag, TagStream(mp4), text, got);
}

// Payload bytes of an atom as owned extra data, when they lie inside it and are not huge.
void ReadExtra(ByteReader* br, PacketFormat* format, FilePos n, FilePos end) {
    if (n <= 0 || n > Left(br, end) || n > MP4_MAX_ATOM_DATA)
        return;
    if (!PacketFormatSetExtra(format, int(n)))
        return;
    if (br->Read(br, format->Extra, size_t(n)) != size_t(n))
        PacketFormatSetExtra(format, 0);
}

// Converts a duration in scale units to ticks, held within 0 to INT32_MAX. A duration of 90000 at
// scale 600 is 150 seconds; a scale of zero or less gives 0.
int64_t Scaled(int64_t value, int64_t scale) {
    return scale > 0 ? std::clamp<int64_t>(MulDiv128(value, TICKS_PER_SECOND, scale), 0, INT32_MAX) : 0;
}

void MovieHeader(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos) {
    const int version = br->ReadByte(br);
    br->Skip(br, 3);
    // Skips the creation and modification times, which take 8 bytes each in version 1 and 4 bytes
    // each otherwise. The duration below changes width in the same way.
    br->Skip(br, version == 1 ? 16 : 8);
    mp4->TimeScale = int32_t(br->ReadBE32(br));
    const int64_t duration = version == 1 ? int64_t(br->ReadBE64(br)) : br->ReadBE32(br);
    if (duration > 0)
        mp4->Base.Duration = Tick(Scaled(duration, mp4->TimeScale));
}

void MediaHeader(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos) {
    Mp4Track* track = Track(mp4);
    if (!track)
        return;
    const int version = br->ReadByte(br);
    br->Skip(br, 3);
    // The field widths of other versions are not known, so the duration is marked unknown instead
    // of being read from the wrong place.
    if (version != 0 && version != 1) {
        track->Duration = -1;
        return;
    }
    br->Skip(br, version == 1 ? 16 : 8);
    track->TimeScale = int32_t(br->ReadBE32(br));
    const int64_t duration = version == 1 ? int64_t(br->ReadBE64(br)) : br->ReadBE32(br);
    track->Duration = Tick(Scaled(duration, track->TimeScale));
    // The file lasts at least as long as its longest track, even when the movie header gave a
    // shorter duration or none.
    if (track->Duration > mp4->Base.Duration)
        mp4->Base.Duration = track->Duration;
}

// Formats of the first sample description.
enum class Kind { None, Audio, Video, Subtitle };
// One row per supported sample format. Value is used by audio rows only. WholeChunk goes to the
// stream's ChunkMode and AllKey to the track, both in SampleDescriptions.
struct FormatRule {
    FourCC Format;
    Kind Type;
    int32_t Value;        // audio format tag
    int WholeChunk;
    int AllKey;
};

// Builds the code 'm', 's', 0, n, where n is a wave format tag. The table lists each such code in
// both byte orders, so either spelling in a file is found.
constexpr FourCC MsTag(uint8_t n) { return MakeFourCC('m', 's', 0, char(n)); }

constexpr int32_t kTagIma4 = 0x10011;
constexpr int32_t kTagAac = 0xAAC0;
constexpr int32_t kTagMpegAudio = 0x55;
constexpr int32_t kTagAlaw = 6;
constexpr int32_t kTagUlaw = 7;
constexpr int32_t kTagMsAdpcm = 2;
constexpr int32_t kTagImaAdpcm = 0x11;

const FormatRule kFormats[] = {
    {MsTag(0x02), Kind::Audio, kTagMsAdpcm, 1, 0}, {ByteSwap32(MsTag(0x02)), Kind::Audio, kTagMsAdpcm, 1, 0},
    {MsTag(0x11), Kind::Audio, kTagImaAdpcm, 1, 0}, {ByteSwap32(MsTag(0x11)), Kind::Audio, kTagImaAdpcm, 1, 0},
    {MsTag(0x55), Kind::Audio, kTagMpegAudio, 1, 0}, {ByteSwap32(MsTag(0x55)), Kind::Audio, kTagMpegAudio, 1, 0},
    {FCC(".mp3"), Kind::Audio, kTagMpegAudio, 1, 0},
    {FCC("raw "), Kind::Audio, WAVE_FORMAT_PCM, 1, 0}, {FCC("NONE"), Kind::Audio, WAVE_FORMAT_PCM, 1, 0},
    {FCC("twos"), Kind::Audio, WAVE_FORMAT_PCM, 1, 0}, {FCC("sowt"), Kind::Audio, WAVE_FORMAT_PCM, 1, 0},
    {FCC("QDM2"), Kind::Audio, 0x450, 1, 0},
    {FCC("ima4"), Kind::Audio, kTagIma4, 1, 0},
    {FCC("alaw"), Kind::Audio, kTagAlaw, 1, 0}, {FCC("ulaw"), Kind::Audio, kTagUlaw, 1, 0},
    {FCC("mp4a"), Kind::Audio, kTagAac, 0, 0},
    {FCC("samr"), Kind::Audio, 0x57, 0, 0}, {FCC("sawb"), Kind::Audio, 0x58, 0, 0},
    {FCC("png "), Kind::Video, 0, 0, 1}, {FCC("AVDJ"), Kind::Video, 0, 0, 1},
    {FCC("jpeg"), Kind::Video, 0, 0, 1}, {FCC("mjp2"), Kind::Video, 0, 0, 1},
    {FCC("mjpa"), Kind::Video, 0, 0, 1}, {FCC("mjpb"), Kind::Video, 0, 0, 1},
    {FCC("tiff"), Kind::Video, 0, 0, 1},
    {FCC("VP31"), Kind::Video, 0, 0, 0}, {FCC("SVQ1"), Kind::Video, 0, 0, 0},
    {FCC("SVQ3"), Kind::Video, 0, 0, 0}, {FCC("3IV1"), Kind::Video, 0, 0, 0},
    {FCC("3IV2"), Kind::Video, 0, 0, 0}, {FCC("avc1"), Kind::Video, 0, 0, 0},
    {FCC("hdv2"), Kind::Video, 0, 0, 0}, {FCC("hdv3"), Kind::Video, 0, 0, 0},
    {FCC("dvh5"), Kind::Video, 0, 0, 0}, {FCC("h263"), Kind::Video, 0, 0, 0},
    {FCC("s263"), Kind::Video, 0, 0, 0}, {FCC("DIVX"), Kind::Video, 0, 0, 0},
    {FCC("cvid"), Kind::Video, 0, 0, 0}, {FCC("mx5p"), Kind::Video, 0, 0, 0},
    {FCC("mp4v"), Kind::Video, 0, 0, 0},
    {FCC("text"), Kind::Subtitle, 0, 0, 0}, {FCC("tx3g"), Kind::Subtitle, 0, 0, 0},
};

const FormatRule* FindFormat(FourCC format) {
    for (const FormatRule& rule : kFormats)
        if (rule.Format == format)
            return &rule;
    return nullptr;
}

// Maps an inclusive range of object type numbers from the elementary stream descriptor to a codec.
// Tag applies to audio rows, Video and AllKey to video rows.
struct ObjectType {
    uint8_t First, Last;
    Kind Type;
    int32_t Tag;
    FourCC Video;
    int AllKey;
};

const ObjectType kObjectTypes[] = {
    {0x40, 0x40, Kind::Audio, kTagAac, 0, 0},       {0x66, 0x68, Kind::Audio, kTagAac, 0, 0},
    {0x69, 0x69, Kind::Audio, kTagMpegAudio, 0, 0}, {0x6B, 0x6B, Kind::Audio, kTagMpegAudio, 0, 0},
    {0xE3, 0xE3, Kind::Audio, kTagAlaw, 0, 0},      {0xE4, 0xE4, Kind::Audio, kTagUlaw, 0, 0},
    {0xE1, 0xE1, Kind::Audio, 0xCC00, 0, 0},        {0xDD, 0xDD, Kind::Audio, 0x2674F, 0, 0},
    {0x60, 0x65, Kind::Video, 0, FCC("mpeg"), 0},   {0x6A, 0x6A, Kind::Video, 0, FCC("mpeg"), 0},
    {0x20, 0x20, Kind::Video, 0, FCC("mp4v"), 0},   {0x21, 0x21, Kind::Video, 0, FCC("avc1"), 0},
    {0x6C, 0x6C, Kind::Video, 0, FCC("jpeg"), 1},   {0x6D, 0x6D, Kind::Video, 0, FCC("png "), 1},
    {0x6E, 0x6E, Kind::Video, 0, FCC("mjp2"), 1},   {0xA3, 0xA3, Kind::Video, 0, FCC("vc-1"), 0},
    {0xF2, 0xF2, Kind::Video, 0, FCC("h263"), 0},   {0xF3, 0xF3, Kind::Video, 0, FCC("h261"), 0},
};

// The standard QuickTime colour tables: a 6x6x6 cube with ramps for 256 entries, the
// classic sixteen colours, four greys.
void DefaultPalette(uint8_t* rgb0, int entries) {
    static const uint8_t kSixteen[16][3] = {
        {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
        {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
        {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
        {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00}};
    static const uint8_t kFour[4] = {0xFF, 0xAC, 0x55, 0x00};
    auto put = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
        rgb0[4 * i] = r;
        rgb0[4 * i + 1] = g;
        rgb0[4 * i + 2] = b;
        rgb0[4 * i + 3] = 0;
    };
    if (entries == 4) {
        for (int i = 0; i < 4; ++i)
            put(i, kFour[i], kFour[i], kFour[i]);
    } else if (entries == 16) {
        for (int i = 0; i < 16; ++i)
            put(i, kSixteen[i][0], kSixteen[i][1], kSixteen[i][2]);
    } else {
        int i = 0;
        for (int r = 5; r >= 0; --r)
            for (int g = 5; g >= 0; --g)
                for (int b = 5; b >= 0; --b)
                    if (r || g || b)
                        put(i++, uint8_t(r * 0x33), uint8_t(g * 0x33), uint8_t(b * 0x33));
        static const uint8_t kRamp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
        for (int channel = 0; channel < 4; ++channel)
            for (uint8_t v : kRamp)
                put(i++, channel == 0 || channel == 3 ? v : 0, channel == 1 || channel == 3 ? v : 0,
                    channel == 2 || channel == 3 ? v : 0);
        put(i, 0, 0, 0);
    }
}

// Chooses the colours for 2, 4 and 8 bit video; other depths have no palette. Bit 0x20 of the
// depth asks for greys, bit 0x8 of the table id for a standard table, and otherwise the table
// stored in the file is read. It lives in the format's extra data.
void ReadPalette(ByteReader* br, PacketFormat* format, int depth, int tableId, FilePos end) {
    const int bits = depth & 0x1F;
    if (bits != 2 && bits != 4 && bits != 8)
        return;
    const int entries = 1 << bits;
    if (!PacketFormatSetExtra(format, entries * 4))
        return;
    auto* palette = static_cast<uint8_t*>(format->Extra);
    memset(palette, 0, size_t(entries) * 4);
    if (depth & 0x20) {
        for (int i = 0; i < entries; ++i) {
            // Greys run from white to black: with four entries the values are 255, 170, 85 and 0.
            const auto v = uint8_t(255 - 255 * i / (entries - 1));
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = v;
        }
    } else if (tableId & 0x8) {
        DefaultPalette(palette, entries);
    } else {
        const uint32_t seed = br->ReadBE32(br);
        br->Skip(br, 2);
        const uint32_t size = br->ReadBE16(br);
        // The stored size is the last index, not a count, so 255 means 256 entries. The limit
        // keeps writes inside the palette when the file claims more than the depth allows.
        const int64_t last = std::min<int64_t>(int64_t(size) + 1, entries) - 1;
        for (int64_t i = seed; i <= last && Left(br, end) >= 8; ++i) {
            br->Skip(br, 2);
            for (int c = 0; c < 3; ++c)
                palette[4 * i + c] = uint8_t(br->ReadBE16(br) >> 8);
        }
    }
    format->Video.PixelFormat.Palette = reinterpret_cast<const Rgba*>(palette);
}

// Expects the reader just past the 16 bytes common to all descriptions. Child atoms are walked
// before the format is normalized, because "esds" may still replace the codec and "avcC" may add
// extra data.
void VideoDescription(Mp4Reader* mp4, ByteReader* br, FourCC format, FilePos end) {
    PacketFormat* f = &Track(mp4)->Base.Format;
    f->Type = PACKET_VIDEO;
    f->Video.PixelFormat.FourCC = format == FCC("png ") ? FCC("PNG_") : format;
    f->Video.Aspect = 0x10000;
    // The fixed fields read below add up to exactly 70 bytes: 16 + 2 + 2 + 46 + 2 + 2.
    if (Left(br, end) < 70)
        return;
    br->Skip(br, 16);
    const int width = int(br->ReadBE16(br));
    const int height = int(br->ReadBE16(br));
    // For "mp4v" the width and height of the description are read past but not stored.
    if (format != FCC("mp4v")) {
        f->Video.Width = width;
        f->Video.Height = height;
    }
    br->Skip(br, 46);
    const int depth = int(br->ReadBE16(br));
    const int tableId = int(br->ReadBE16(br));
    f->Video.PixelFormat.BitCount = depth & 0x1F;
    ReadPalette(br, f, depth, tableId, end);
    Walk(mp4, br, end);
    PacketFormatNormalize(f);
}

// Defaults come first, then the fields of the description's version, then the child atoms, which
// may change the format tag through ApplyObjectType. A description too short for the fixed fields
// keeps the defaults.
void AudioDescription(Mp4Reader* mp4, ByteReader* br, const FormatRule& rule, FilePos end) {
    Mp4Track* track = Track(mp4);
    AudioFormat* a = &track->Base.Format.Audio;
    const FourCC format = rule.Format;
    const bool raw = format == FCC("raw ") || format == FCC("NONE");
    track->Base.Format.Type = PACKET_AUDIO;
    a->FormatTag = rule.Value;
    a->Channels = 1;
    // Samples of "raw ", "NONE" and "twos" are marked big-endian; the other formats, "sowt" among
    // them, are not.
    a->Flags = raw || format == FCC("twos") ? kAudioWholeFrame | kAudioBigEndian : kAudioWholeFrame;
    a->Bits = raw ? 8 : 16;
    if (format == FCC("samr") || format == FCC("sawb")) {
        // These two speech formats have one fixed rate each, so the description's own fields and
        // children are not read.
        a->SampleRate = format == FCC("samr") ? 8000 : 16000;
        return;
    }
    if (format == FCC("alaw") || format == FCC("ulaw"))
        a->Bits = 8;
    if (Left(br, end) >= 20) {
        const uint32_t version = br->ReadBE16(br);
        br->Skip(br, 6);
        if (version == 2) {
            br->Skip(br, 16);
            const uint64_t bits = br->ReadBE64(br);
            double rate;
            // The rate is stored as a 64-bit floating point number. Its bits are copied over, and
            // a value that is not positive or does not fit int32_t becomes 0; NaN fails both
            // comparisons and ends up there too.
            memcpy(&rate, &bits, sizeof(rate));
            a->SampleRate = rate > 0 && rate < INT32_MAX ? int32_t(rate) : 0;
            a->Channels = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
            br->Skip(br, 4);
            a->Bits = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
            br->Skip(br, 4);
            track->BytesPerPacket = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
            track->SamplesPerPacket = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
            if (a->FormatTag == kTagMsAdpcm || a->FormatTag == kTagImaAdpcm)
                a->BlockAlign = track->BytesPerPacket;
        } else {
            a->Channels = int32_t(br->ReadBE16(br));
            const auto bits = int32_t(br->ReadBE16(br));
            // The two companded formats keep the 8 bits set above, whatever this field says.
            if (!(format == FCC("alaw") || format == FCC("ulaw")))
                a->Bits = bits;
            br->Skip(br, 4);
            // The rate is a 16.16 fixed point number; the whole part is read and the fraction
            // skipped.
            a->SampleRate = int32_t(br->ReadBE16(br));
            br->Skip(br, 2);
            if (version == 1) {
                track->SamplesPerPacket = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
                // This skipped field gives the packet size of a single channel. The one read next
                // covers all channels and is the size used for locating data.
                br->Skip(br, 4);
                track->BytesPerPacket = int32_t(std::min<uint32_t>(br->ReadBE32(br), INT32_MAX));
                br->Skip(br, 4);
            }
            if (a->FormatTag == WAVE_FORMAT_PCM || a->FormatTag == kTagAlaw || a->FormatTag == kTagUlaw) {
                track->SamplesPerPacket = 1;
                // One sample of every channel forms a packet, so 16-bit stereo gives 16 * 2 / 8 =
                // 4 bytes. This replaces what a version 1 description stored.
                track->BytesPerPacket = a->Bits * a->Channels / 8;
            }
        }
    }
    if (format == FCC("ima4")) {
        // Each channel's packet is 34 bytes for 64 samples, so stereo takes 68 bytes. The
        // multiplication is done in 64 bits and then limited.
        track->SamplesPerPacket = 64;
        // A version 2 description gives the channels in 32 bits.
        track->BytesPerPacket = int32_t(std::min<int64_t>(int64_t(a->Channels) * 34, INT32_MAX));
    }
    Walk(mp4, br, end);
    PacketFormatNormalize(&track->Base.Format);
}

// Clears the format that was built so far. TrackAtom later removes a track whose format type is
// PACKET_NONE.
void RejectTrack(Mp4Reader* mp4) {
    PacketFormatClear(&Track(mp4)->Base.Format);
}

// Sets up the track from the first description and then checks the others against it. The reader
// may be left anywhere inside the atom, since Walk moves it to the atom's end afterwards.
void SampleDescriptions(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    Mp4Track* track = Track(mp4);
    if (!track || Left(br, end) < 16)
        return;
    br->Skip(br, kFullHeader);
    const uint32_t count = br->ReadBE32(br);
    const FilePos entryStart = br->Position;
    const FilePos entrySize = br->ReadBE32(br);
    FourCC format = br->ReadLE32(br);
    // A size below the 16 bytes of the common header is raised to 16, and the end does not pass
    // the atom's own end.
    const FilePos entryEnd = std::min(end, entryStart + std::max<FilePos>(entrySize, 16));
    br->Skip(br, 8);
    const FormatRule* rule = FindFormat(format);
    if (!rule)
        return RejectTrack(mp4);
    // Renamed for the decoder only. The loop below compares with rule->Format, which still holds
    // the code as written in the file.
    if (format == FCC("AVDJ"))
        format = FCC("jpeg");
    track->Format = format;
    track->AllKey = rule->AllKey;
    track->Base.ChunkMode = rule->WholeChunk;
    if (rule->Type == Kind::Audio) {
        AudioDescription(mp4, br, *rule, entryEnd);
    } else if (rule->Type == Kind::Video) {
        VideoDescription(mp4, br, format, entryEnd);
    } else {
        track->Base.Format.Type = PACKET_SUBTITLE;
        track->Base.Format.Subtitle = FourCCUpper(format);
    }
    // Every further description must name the same format.
    FilePos next = entryStart + entrySize;
    // A size under 8 could not move on to another header, so it ends the check and the track is
    // kept.
    for (uint32_t i = 1; i < count && entrySize >= 8 && next + 8 <= end; ++i) {
        if (br->Seek(br, next, SEEK_FROM_START) != 0)
            break;
        const FilePos size = br->ReadBE32(br);
        if (FourCC(br->ReadLE32(br)) != rule->Format) {
            if (!mp4->MixedShown)
                ErrorReport(&mp4->Base.Base, CLASS_MP4F, MP4F_MSG_MIXED_FORMATS);
            mp4->MixedShown = 1;
            return RejectTrack(mp4);
        }
        if (size < 8)
            break;
        next += size;
    }
}

// A descriptor header of the elementary stream descriptor: tag and length.
int DescriptorTag(ByteReader* br, int64_t* length) {
    const int tag = br->ReadByte(br);
    *length = 0;
    for (int i = 0; i < 4; ++i) {
        const int byte = br->ReadByte(br);
        *length = *length << 7 | (byte & 0x7F);
        if (byte < 0x80)
            break;
    }
    return tag;
}

// The first matching range decides. A row is applied only when its kind agrees with the track's
// type, and a number not in the table leaves the format from the sample description in place.
void ApplyObjectType(Mp4Track* track, int objectType) {
    for (const ObjectType& o : kObjectTypes) {
        if (objectType < o.First || objectType > o.Last)
            continue;
        PacketFormat* f = &track->Base.Format;
        if (o.Type == Kind::Video && f->Type == PACKET_VIDEO) {
            f->Video.PixelFormat.FourCC = o.Video;
            track->AllKey = o.AllKey;
        } else if (o.Type == Kind::Audio && f->Type == PACKET_AUDIO) {
            f->Audio.FormatTag = o.Tag;
        }
        return;
    }
}

// Steps through nested descriptors: the optional outer one (tag 3), the decoder configuration (tag
// 4), which holds the object type, and the decoder's setup data (tag 5), kept as extra data.
// Without tag 4 in its place nothing is changed.
void StreamDescriptor(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    Mp4Track* track = Track(mp4);
    if (!track)
        return;
    br->Skip(br, kFullHeader);
    int64_t length = 0;
    int tag = DescriptorTag(br, &length);
    // After tag 3 come a 2-byte id and a flags byte. Without that descriptor only the id is
    // skipped.
    br->Skip(br, tag == 3 ? 3 : 2);
    tag = DescriptorTag(br, &length);
    if (tag != 4)
        return;
    const int objectType = br->ReadByte(br);
    // Stream type, buffer size and the two bit rates: 1 + 3 + 4 + 4 bytes.
    br->Skip(br, 12);
    tag = DescriptorTag(br, &length);
    if (tag == 5)
        ReadExtra(br, &track->Base.Format, length, end);
    ApplyObjectType(track, objectType);
}

void CodecConfig(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    if (Track(mp4))
        ReadExtra(br, &Track(mp4)->Base.Format, Left(br, end), end);
}

void FinishTrack(Mp4Reader* mp4, Mp4Track* track) {
    ReaderNode* reader = &mp4->Base;
    PacketFormat* f = &track->Base.Format;
    // H.264 reorders its pictures more freely than the other video codecs, whose decoders work
    // from decode times: its packets carry their composition times, which its decoder keeps
    // with the pictures they start.
    if (f->Type == PACKET_VIDEO && (track->Format == FCC("avc1") || f->Video.PixelFormat.FourCC == FCC("AVC1"))) {
        track->PictureTimes = 1;
        f->Video.PixelFormat.Flags |= PF_SECONDTIME;
    }
    if (f->Type == PACKET_VIDEO && track->Duration > 0) {
        // Pictures per second times 1000, which the denominator of 1000 undoes: 300 samples over
        // 10 seconds give 30000 / 1000. Five samples over 10 seconds give 500, below one picture
        // per second, so the slow flags are set.
        const int64_t rate = MulDiv128(Mp4SampleCount(track), int64_t(TICKS_PER_SECOND) * 1000, track->Duration);
        f->PacketRate = {int32_t(std::min<int64_t>(rate, INT32_MAX)), 1000};
        if (f->PacketRate.Num < 1000)
            f->Video.PixelFormat.Flags |= kSlowVideoFlags;
    }
    Mp4CursorReset(track, &track->Cursor);
    ReaderStreamReady(reader, &track->Base);
    track->WholeChunk = track->Base.ChunkMode || track->Base.AlwaysCopy;
}

// Adds a stream, lets the child atoms fill it through mp4->Track, and keeps it only if it turned
// out usable. A "trak" inside another is ignored, so mp4->Track stays with the outer one.
void TrackAtom(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    ReaderNode* reader = &mp4->Base;
    if (mp4->Track)
        return;
    auto* track = reinterpret_cast<Mp4Track*>(ReaderStreamAdd(reader, sizeof(Mp4Track)));
    if (!track)
        return;
    track->Duration = -1;
    // Starts above any real offset, so a minimum can be taken from it. Mp4Init takes the smaller
    // of both bounds, which covers a track where this was left unchanged.
    track->RangeLow = INT64_MAX;
    mp4->Track = track;
    Walk(mp4, br, end);
    // Must be cleared before returning, or later tags would be credited to this track and later
    // "trak" atoms ignored.
    mp4->Track = nullptr;
    // Without sample times, chunk pairs, chunk offsets or a known format the track cannot be
    // played.
    if (ArraySize(&track->Times) == 0 || ArrayCount<Mp4Pair>(&track->Chunks) < 2 ||
        track->ChunkCount == 0 || track->Base.Format.Type == PACKET_NONE) {
        ReaderStreamRemoveLast(reader);
        return;
    }
    FinishTrack(mp4, track);
}

void TableAtom(Mp4Reader* mp4, ByteReader* br, FourCC type, FilePos end) {
    Mp4Track* track = Track(mp4);
    if (!track)
        return;
    const FilePos size = Left(br, end);
    if (type == FCC("stts"))
        Mp4ReadTimes(track, br, size);
    else if (type == FCC("stsc"))
        Mp4ReadChunks(track, br, size);
    else if (type == FCC("stco") || type == FCC("co64"))
        Mp4ReadOffsets(track, br, size, type == FCC("co64"));
    else if (type == FCC("stsz"))
        Mp4ReadSizes(track, br, size);
    else if (type == FCC("stz2"))
        Mp4ReadCompactSizes(track, br, size);
    else if (type == FCC("stss"))
        Mp4ReadSyncs(track, br, size);
    else
        Mp4ReadShift(track, br, size);
}

// A ByteReader over memory, for the atoms of an inflated movie header.
struct MemoryReader {
    ByteReader Br;
    const uint8_t* Data;
    FilePos Size;
};

MemoryReader* AsMemory(ByteReader* br) { return reinterpret_cast<MemoryReader*>(br); }

// A target outside the data is refused and Position stays where it was. Seeking exactly to the end
// is allowed, which Walk needs after the last atom.
int MemorySeek(ByteReader* br, FilePos position, int origin) {
    const FilePos base = origin == SEEK_FROM_CURRENT ? br->Position : origin == SEEK_FROM_END ? AsMemory(br)->Size : 0;
    const FilePos target = base + position;
    if (target < 0 || target > AsMemory(br)->Size)
        return ERR_NOTSUPPORTED;
    br->Position = target;
    return 0;
}
int MemoryIsEof(ByteReader* br) { return br->Position >= AsMemory(br)->Size; }
void MemorySkip(ByteReader* br, FilePos n) { br->Position = std::min(AsMemory(br)->Size, br->Position + n); }
// Returns fewer bytes than asked at the end of the data, and callers compare the count.
size_t MemoryRead(ByteReader* br, void* buffer, size_t n) {
    MemoryReader* m = AsMemory(br);
    const auto got = size_t(std::min<FilePos>(FilePos(n), m->Size - br->Position));
    memcpy(buffer, m->Data + br->Position, got);
    br->Position += FilePos(got);
    return got;
}
int MemoryReadByte(ByteReader* br) {
    uint8_t b;
    return MemoryRead(br, &b, 1) ? b : -1;
}
uint64_t MemoryBE(ByteReader* br, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int b = MemoryReadByte(br);
        // Bytes missing at the end count as 0xFF: with only 00 10 left, a 32-bit read gives
        // 0x0010FFFF. Walk notices the end through IsEof after reading a header.
        v = v << 8 | uint64_t(b < 0 ? 0xFF : b);
    }
    return v;
}
uint32_t MemoryBE16(ByteReader* br) { return uint32_t(MemoryBE(br, 2)); }
uint32_t MemoryBE32(ByteReader* br) { return uint32_t(MemoryBE(br, 4)); }
uint64_t MemoryBE64(ByteReader* br) { return MemoryBE(br, 8); }
uint32_t MemoryLE32(ByteReader* br) { return ByteSwap32(MemoryBE32(br)); }

// Inflates the movie header into memory and walks it with the same handlers as the file. The
// "dcom" atom has to come before this one, as it names the method. The inflated bytes are gone on
// return, so handlers must copy what they keep.
void CompressedMovie(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    if (mp4->Compression != FCC("zlib") || Left(br, end) < 4)
        return;
    const uLongf size = br->ReadBE32(br);
    const FilePos packed = Left(br, end);
    // Both sizes come from the file, so they are limited before the two buffers are allocated.
    if (size == 0 || int64_t(size) > MP4_MAX_ATOM_DATA || packed > MP4_MAX_ATOM_DATA)
        return;
    std::vector<uint8_t> in(static_cast<size_t>(packed));
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (br->Read(br, in.data(), in.size()) != in.size())
        return;
    uLongf got = size;
    if (uncompress(out.data(), &got, in.data(), uLong(in.size())) != Z_OK)
        return;
    // The atom walk uses these operations only.
    MemoryReader memory{};
    memory.Br.Seek = MemorySeek;
    memory.Br.IsEof = MemoryIsEof;
    memory.Br.Skip = MemorySkip;
    memory.Br.Read = MemoryRead;
    memory.Br.ReadByte = MemoryReadByte;
    memory.Br.ReadBE16 = MemoryBE16;
    memory.Br.ReadBE32 = MemoryBE32;
    memory.Br.ReadBE64 = MemoryBE64;
    memory.Br.ReadLE32 = MemoryLE32;
    memory.Br.Position = 0;
    memory.Data = out.data();
    // The inflated length may be smaller than the announced one; only the bytes really produced
    // are walked.
    memory.Size = FilePos(got);
    // Saved and restored rather than cleared, so a compressed header inside another one leaves the
    // outer walk still marked as inflated.
    const int inflated = mp4->Inflated;
    mp4->Inflated = 1;
    Walk(mp4, &memory.Br, memory.Size);
    mp4->Inflated = inflated;
}

void CompressionType(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos) { mp4->Compression = br->ReadLE32(br); }

void CompressedHeader(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    Walk(mp4, br, end);
    // The method belongs to this header alone; a later one has to name its own.
    mp4->Compression = 0;
}

void Container(Mp4Reader* mp4, ByteReader* br, FourCC type, FilePos end) {
    if (type == FCC("moov"))
        mp4->MoovSeen = 1;
    // A "meta" atom has a version and flags ahead of its children, and without this skip they
    // would be read as an atom size.
    if (type == FCC("meta"))
        br->Skip(br, kFullHeader);
    Walk(mp4, br, end);
}

void RedirectList(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    mp4->InRmra = 1;
    Walk(mp4, br, end);
    mp4->InRmra = 0;
}

void Redirect(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    // The conditions read in file order: the flags, which must be zero, then the reference type.
    // Outside "rmra" nothing is read at all.
    if (!mp4->InRmra || br->ReadBE32(br) != 0 || FourCC(br->ReadLE32(br)) != FCC("url "))
        return;
    const FilePos length = std::min<FilePos>(br->ReadBE32(br), Left(br, end));
    char url[kTextBytes + 1];
    const size_t got = br->Read(br, url, size_t(std::clamp<FilePos>(length, 0, kTextBytes)));
    url[got] = 0;
    WChar wide[kTextBytes + 1];
    StrUtf8ToWide(&mp4->Base.Base, wide, std::size(wide), url);
    ReaderReportTag(&mp4->Base, TAG_REDIRECT, nullptr, wide);
}

// Pairs an item's atom code with the tag to report. FindAtom also consults this table, so a new
// row is enough to have an item handled.
struct ItemTag {
    FourCC Atom;
    FourCC Tag;
};
const ItemTag kItems[] = {
    {MakeFourCC('\xA9', 'n', 'a', 'm'), TAG_TITLE},  {MakeFourCC('\xA9', 'A', 'R', 'T'), TAG_ARTIST},
    {MakeFourCC('\xA9', 'w', 'r', 't'), FCC("TEXT")}, {MakeFourCC('\xA9', 'a', 'l', 'b'), TAG_ALBUM},
    {MakeFourCC('\xA9', 'd', 'a', 'y'), FCC("TRDA")}, {MakeFourCC('\xA9', 't', 'o', 'o'), FCC("TOOL")},
    {MakeFourCC('\xA9', 'c', 'm', 't'), TAG_COMMENT}, {MakeFourCC('\xA9', 'g', 'e', 'n'), TAG_GENRE},
    {FCC("covr"), TAG_COVER}, {FCC("gnre"), TAG_GENRE}, {FCC("trkn"), TAG_TRACK}, {FCC("cpil"), FCC("CPIL")},
};

void Item(Mp4Reader* mp4, ByteReader* br, FourCC type, FilePos end) {
    if (!mp4->Base.Meta.Fn)
        return;
    for (const ItemTag& item : kItems)
        if (item.Atom == type)
            mp4->Tag = item.Tag;
    const FilePos start = br->Position;
    const FilePos childSize = br->ReadBE32(br);
    // Old QuickTime text items hold the text themselves: a length and a language first.
    if (start + childSize > end) {
        ReportText(mp4, br, mp4->Tag, Left(br, end));
        return;
    }
    if (br->Seek(br, start, SEEK_FROM_START) == 0)
        Walk(mp4, br, end);
}

// A cover inside an inflated movie header has no place in the file to be read from: its bytes
// are copied out (the first cover only) and published once the tracks are known.
void KeepCover(Mp4Reader* mp4, ByteReader* br, FilePos length) {
    if (mp4->Cover || length <= 0 || length > TAG_MAX_PICTURE_BYTES)
        return;
    auto* bytes = static_cast<uint8_t*>(host::HeapAlloc(size_t(length)));
    if (!bytes)
        return;
    // The bytes belong to Mp4Reader only after a full read; a partial picture is freed here.
    if (br->Read(br, bytes, size_t(length)) != size_t(length)) {
        host::HeapFree(bytes);
        return;
    }
    mp4->Cover = bytes;
    mp4->CoverBytes = int32_t(length);
}

void FreeCover(Mp4Reader* mp4) {
    host::HeapFree(mp4->Cover);
    mp4->Cover = nullptr;
    mp4->CoverBytes = 0;
}

// The copied cover becomes the reader's picture stream, read from memory.
void PublishCover(Mp4Reader* mp4) {
    if (!mp4->Cover)
        return;
    if (Node* memory = NodeCreate(CLASS_MEMS)) {
        if (NodeSet(memory, STREAM_ATTACH, mp4->Cover, size_t(mp4->CoverBytes)) == 0)
            ReaderAddImageStream(&mp4->Base, memory, 0, mp4->CoverBytes, nullptr, nullptr);
        StreamRelease(memory);
    }
    FreeCover(mp4);
}

// Reports one value under the tag left by Item or FreeformName, with a layout that depends on the
// tag. A zero tag means that no known item is open, and the atom is ignored.
void Data(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    const FourCC tag = mp4->Tag;
    if (!tag || Left(br, end) < 8)
        return;
    // The low 24 bits give the value's type; the 4 bytes skipped after it are a locale.
    const uint32_t type = br->ReadBE32(br) & 0xFFFFFF;
    br->Skip(br, 4);
    const FilePos length = Left(br, end);
    if (tag == TAG_COVER && mp4->Inflated) {
        KeepCover(mp4, br, length);
    } else if (tag == TAG_COVER) {
        char text[64];
        // A cover in the file is reported as its place, not its bytes: ":40960:15000:" is 15000
        // bytes at offset 40960.
        snprintf(text, sizeof(text), ":%lld:%lld:", static_cast<long long>(br->Position),
                 static_cast<long long>(length));
        ReportAscii(mp4, tag, text);
    } else if (tag == TAG_TRACK) {
        uint8_t bytes[8] = {};
        br->Read(br, bytes, sizeof(bytes));
        // Number and total are the second and third 16-bit fields, so 00 00 00 03 00 0C is track 3
        // of 12. The buffer starts zeroed, so a short read leaves a zero, which is not reported.
        const int number = LoadBe16(bytes + 2);
        const int total = LoadBe16(bytes + 4);
        if (number)
            ReportNumber(mp4, TAG_TRACK, number);
        if (total)
            ReportNumber(mp4, TAG_TRACK_TOTAL, total);
    } else if (tag == FCC("CPIL")) {
        ReportNumber(mp4, tag, br->ReadByte(br) & 0xFF);
    } else if (tag == TAG_GENRE && type != kDataTypeUtf8) {
        // The stored number counts from one: 18 becomes index 17, and 0 becomes -1 and is dropped.
        const int index = int(br->ReadBE16(br)) - 1;
        WChar name[64];
        if (index >= 0 && index <= kMaxGenre && Id3GenreName(index, name, std::size(name), &mp4->Base.Base))
            ReaderReportTag(&mp4->Base, tag, TagStream(mp4), name);
    } else {
        ReportText(mp4, br, tag, length);
    }
}

// Turns the name of a "----" item into a tag for the "data" atom after it, so the name has to come
// first. A key that maps to zero makes Data skip the value.
void FreeformName(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    br->Skip(br, kFullHeader);
    char key[511];
    // Reads at most 510 bytes, which leaves room for the terminator.
    const size_t got = br->Read(br, key, size_t(std::clamp<FilePos>(Left(br, end), 0, 510)));
    key[got] = 0;
    WChar wide[511];
    StrUtf8ToWide(&mp4->Base.Base, wide, std::size(wide), key);
    mp4->Tag = TagMapCommentKey(wide);
}

// Name and time are reported under tags that carry the same number n, which ties them together.
// Dividing time by divisor must give milliseconds.
void ReportChapter(Mp4Reader* mp4, int n, const char* name, size_t length, int64_t time, int64_t divisor) {
    ReaderReportComment(&mp4->Base, TagChapterFourCC(TAG_CHAPTER_NAME, n), nullptr, name, length);
    WChar text[32];
    TagChapterTimeText(text, std::size(text), time, divisor);
    ReaderReportTag(&mp4->Base, TagChapterFourCC(TAG_CHAPTER_TIME, n), nullptr, text);
}

void ChapterList(Mp4Reader* mp4, ByteReader* br, FourCC, FilePos end) {
    if (!mp4->Base.Meta.Fn || Left(br, end) < 9)
        return;
    br->Skip(br, 5);
    // An entry takes at least 9 bytes, 8 for the start time and 1 for the name length, so a count
    // larger than the atom could hold is cut down.
    const int64_t count = std::min<int64_t>(br->ReadBE32(br), Left(br, end) / 9);
    for (int64_t i = 1; i <= count && Left(br, end) >= 9; ++i) {
        const auto start = int64_t(br->ReadBE64(br));
        const int length = br->ReadByte(br) & 0xFF;
        char name[256];
        const size_t got = br->Read(br, name, size_t(std::min<FilePos>(length, Left(br, end))));
        // Start times are in 100 ns units: 300000000 / 10000 is 30000 ms, or half a minute.
        ReportChapter(mp4, int(i), name, got, start, kChapterTimeUnits);
    }
}

struct AtomRule {
    FourCC Type;
    AtomFn Handle;
};

const AtomRule kAtoms[] = {
    {FCC("moov"), Container}, {FCC("trak"), TrackAtom}, {FCC("stbl"), Container},
    {FCC("minf"), Container}, {FCC("edts"), Container}, {FCC("mdia"), Container},
    {FCC("udta"), Container}, {FCC("ilst"), Container}, {FCC("wave"), Container},
    {FCC("----"), Container}, {FCC("rmda"), Container}, {FCC("meta"), Container},
    {FCC("rmra"), RedirectList}, {FCC("rdrf"), Redirect}, {FCC("mvhd"), MovieHeader},
    {FCC("mdhd"), MediaHeader}, {FCC("stsd"), SampleDescriptions},
    {FCC("stts"), TableAtom}, {FCC("stsc"), TableAtom}, {FCC("stco"), TableAtom},
    {FCC("co64"), TableAtom}, {FCC("stsz"), TableAtom}, {FCC("stz2"), TableAtom},
    {FCC("stss"), TableAtom}, {FCC("ctts"), TableAtom},
    {FCC("cmov"), CompressedHeader}, {FCC("dcom"), CompressionType}, {FCC("cmvd"), CompressedMovie},
    {FCC("esds"), StreamDescriptor}, {FCC("SMI "), CodecConfig}, {FCC("avcC"), CodecConfig},
    {FCC("data"), Data}, {FCC("name"), FreeformName}, {FCC("chpl"), ChapterList},
};

// Structural atoms are looked up first, then the metadata items, which share one handler. Null
// tells Walk to step over the atom.
AtomFn FindAtom(FourCC type) {
    for (const AtomRule& rule : kAtoms)
        if (rule.Type == type)
            return rule.Handle;
    for (const ItemTag& item : kItems)
        if (item.Atom == type)
            return Item;
    return nullptr;
}

// Reads atom headers one after another up to end and passes each known atom to its handler, which
// may call Walk again for the children. After each atom the reader is moved to its end, so a
// handler may read too little or too much without disturbing the next one.
void Walk(Mp4Reader* mp4, ByteReader* br, FilePos end) {
    if (mp4->Depth >= kMaxDepth)
        return;
    ++mp4->Depth;
    // More than 8 bytes must remain, so a bare header at the very end is not visited.
    while (br->Position >= 0 && br->Position < end - 8) {
        const FilePos start = br->Position;
        FilePos size = br->ReadBE32(br);
        const FourCC type = br->ReadLE32(br);
        // A size of 1 means that the real size follows as 64 bits. Limiting it to half the range
        // keeps start + size from overflowing.
        if (size == 1) {
            const uint64_t wide = br->ReadBE64(br);
            size = FilePos(std::min<uint64_t>(wide, INT64_MAX / 2));
        }
        // A size of 0 or anything else shorter than the header would not move forward. The end
        // test matters when the file's size is unknown and end is INT64_MAX.
        if (size < 8 || br->IsEof(br))
            break;
        // With the movie header read, the media data need not be stepped over, and atoms after it
        // are not looked at.
        if (mp4->MoovSeen && type == FCC("mdat"))
            break;
        // A child that claims to be longer than its parent is cut to the parent's end.
        const FilePos atomEnd = std::min(end, start + size);
        if (AtomFn handle = FindAtom(type))
            handle(mp4, br, type, atomEnd);
        if (br->Position != atomEnd && br->Seek(br, atomEnd, SEEK_FROM_START) != 0)
            break;
    }
    // A tag holds only among the children of one item. The breaks above also come through here,
    // which keeps Depth balanced.
    mp4->Tag = 0;
    --mp4->Depth;
}

// QuickTime chapter tracks: short text tracks whose samples name the chapters.
void TextChapters(Mp4Reader* mp4, Mp4Track* track) {
    ByteReader* br = ReaderMain(&mp4->Base);
    Mp4Cursor cursor;
    Mp4CursorReset(track, &cursor);
    int n = 0;
    while (Mp4CursorNextChunk(track, &cursor) == 0) {
        FilePos position = cursor.ChunkOffset;
        while (cursor.ChunkLeft > 0) {
            const int64_t time = cursor.Time;
            const int64_t size = Mp4CursorNextSample(track, &cursor);
            // Each sample needs its own seek, because the read before it may have stopped short of
            // the sample's end.
            if (br->Seek(br, position, SEEK_FROM_START) != 0)
                return;
            position += size;
            // A sample starts with a 16-bit text length, limited here to the bytes after it. A
            // sample under 2 bytes reads no name, and an empty name uses up no chapter number.
            const auto length = int64_t(std::min<uint32_t>(br->ReadBE16(br), uint32_t(size - 2)));
            char name[kTextBytes];
            const size_t got = size >= 2 ? br->Read(br, name, size_t(std::clamp<int64_t>(length, 0, kTextBytes))) : 0;
            // Times are in the track's scale, so 5400 at scale 600 becomes 5400000 / 600 = 9000
            // ms.
            if (got > 0)
                ReportChapter(mp4, ++n, name, got, time * 1000, track->TimeScale);
        }
    }
}

int Mp4Init(ReaderNode* reader) {
    Mp4Reader* mp4 = AsMp4(reader);
    mp4->TimeScale = 0;
    mp4->Track = nullptr;
    mp4->Tag = 0;
    mp4->Compression = 0;
    mp4->MoovSeen = 0;
    mp4->InRmra = 0;
    mp4->MixedShown = 0;
    mp4->Depth = 0;
    mp4->Inflated = 0;
    mp4->Cover = nullptr;
    mp4->CoverBytes = 0;
    reader->SeekAllowed = 1;
    ByteReader* br = ReaderMain(reader);
    const FilePos fileSize = reader->Buffer.FileSize;
    // With an unknown size the walk runs until the reader reports the end or "mdat" follows a
    // movie header.
    Walk(mp4, br, fileSize >= 0 ? fileSize : INT64_MAX);
    if (!mp4->MoovSeen) {
        // A cover may have been copied before the walk failed, and this return does not reach
        // PublishCover.
        FreeCover(mp4);
        return ERR_INVALIDDATA;
    }
    // Chapters wait until the walk is over, because they need the complete sample tables of a
    // track and seek around in the file.
    for (int i = 0; reader->Meta.Fn && i < reader->StreamCount; ++i) {
        Mp4Track* track = AsMp4Track(reader->Streams[i]);
        if (track->Base.Format.Type == PACKET_SUBTITLE && track->Base.Format.Subtitle == FCC("TEXT") &&
            Mp4SampleCount(track) < kTextChapterSamples)
            TextChapters(mp4, track);
    }
    for (int i = 0; i < reader->StreamCount; ++i) {
        const Mp4Track* track = AsMp4Track(reader->Streams[i]);
        ReaderStreamAssignInput(reader, i, std::min(track->RangeLow, track->RangeHigh), track->RangeHigh);
    }
    // Comes after TextChapters, which left the main input at some chapter sample.
    Mp4PositionReaders(reader);
    // Stays last, because the loops above treat each stream as an Mp4Track and the picture stream
    // added here is not created as one.
    PublishCover(mp4);
    return 0;
}

}  // namespace mp4_walk
}  // namespace

const NodeMeta Mp4ReaderClassTable[] = {
    NM_CLASS(CLASS_MP4F),
    NM_SIZE(sizeof(mp4_walk::Mp4Reader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mp4:V;3gp:V;3g2:V;k3g:V;m4a:A;m4b:A;m4v:V;mov:V;mqv:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"scan(4096,or(eq(le32(4),'moov'),eq(le32(4),'wide'),eq(le32(4),'free'),"
              u"eq(le32(4),'mdat'),eq(le32(4),'pnot'),eq(le32(4),'prfl'),eq(le32(4),'udta')),"
              u"!or(eq(le32(4),'ftyp'),eq(le32(4),'skip')),fwd(be32))"),
    NM_DEFAULT_FN(ReaderNode, Init, mp4_walk::Mp4Init),
    NM_DEFAULT_FN(ReaderNode, SeekPos, Mp4Seek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, Mp4ReadPacket),
    NM_DEFAULT_FN(ReaderNode, ReleaseStream, Mp4ReleaseStream),
    NM_END(CLASS_FMTB),
};
