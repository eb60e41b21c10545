// The Matroska reader: the parser's input and allocator over the reader, block times, its
// tracks, packets and seeks.
#include "sources/matroska/matroska_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/context_charsets.h"
#include "framework/error_report.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "sources/matroska/matroska.h"

namespace {

// The parser's Io table and the reader it reads for; the table comes first so that the
// parser's Io pointer leads back to the holder.
struct MatrIoHolder {
    MatroskaIo Io;
    // The reader that contains this holder, not owned.
    ReaderNode* Reader;
    int SeekRefused;  // the last seek failed: the Io answers end of data until one succeeds
};

// Base stays first because AsMatr casts the ReaderNode pointer to this type. The Io table is held
// by value, so the pointer the parser keeps to it is good for as long as the node lives.
struct MatroskaReader {
    ReaderNode Base;
    MatrIoHolder Io;
    MatroskaParser* Parser;  // null while closed
    Tick StatedEnd;          // the segment's duration as the file states it; -1 none
    Tick LastStart[READER_MAX_STREAMS];  // per track, the last block time read since the open or seek
    int LeapTold;            // a block time leaping past the segment's end was reported
};

MatroskaReader* AsMatr(ReaderNode* reader) { return reinterpret_cast<MatroskaReader*>(reader); }
MatrIoHolder* AsHolder(MatroskaIo* io) { return reinterpret_cast<MatrIoHolder*>(io); }
ByteReader* MatrMain(MatroskaIo* io) { return ReaderMain(AsHolder(io)->Reader); }

constexpr int64_t kMatrNsPerSecond = 1000000000;
constexpr size_t kMatrTagNameChars = 64;
constexpr size_t kMatrMimeChars = 32;
constexpr size_t kMatrAttachmentChars = 256;
constexpr size_t kMatrChapterTimeChars = 128;
// Chapter tags carry the number in two hex digits.
constexpr int kMatrMaxChapterNumber = 255;
// 1.0 in 16.16 fixed point, the square pixel.
constexpr int64_t kMatrAspectOne = 0x10000;
// Named because MatrSetFormat compares a codec's Code with it to find tracks that may need a
// configuration made up.
constexpr uint32_t kMatrAacTag = 0xAAC0;

// Nanoseconds to ticks; negative times count as 0, times past the tick range saturate.
Tick MatrNsToTick(int64_t ns) {
    // The product is formed in 128 bits, so large nanosecond counts do not overflow before the
    // division. 500000000 ns gives TICKS_PER_SECOND / 2.
    return Tick(std::clamp<int64_t>(MulDiv128(ns, TICKS_PER_SECOND, kMatrNsPerSecond), 0, INT32_MAX));
}

// A block time further than this past the segment's stated end, and as far after the block
// before it in its track, is damaged (a cluster or block time reading seconds or hours
// ahead): the block goes on untimed instead of stalling playback until then.
constexpr Tick kMatrTimeLeap = 2 * TICKS_PER_SECOND;

// Until a track has a block again, its leaps are judged by the segment's end alone.
void MatrForgetStarts(MatroskaReader* matr) {
    std::fill(std::begin(matr->LastStart), std::end(matr->LastStart), TIME_UNKNOWN);
}

// The block's time, or TIME_UNKNOWN for a time that leaps past the end (told once).
Tick MatrBlockTime(MatroskaReader* matr, uint32_t track, const ReaderStream* stream, int64_t ns) {
    const Tick time = MatrNsToTick(ns);
    const Tick duration = matr->StatedEnd;
    // Both distances must be too large. With a stated end of 60 s and a last block at 59 s, a
    // block at 70 s goes untimed. If the track has moved on in small steps to 69 s, the same block
    // keeps its time: the file merely outlasts its stated end. Without a stated end no block is
    // refused.
    const Tick last = matr->LastStart[track];
    // Subtitles come seldom and may outlast the other tracks.
    if (stream->Format.Type != PACKET_SUBTITLE && duration >= 0 &&
        int64_t(time) > int64_t(duration) + kMatrTimeLeap &&
        (last < 0 || int64_t(time) > int64_t(last) + kMatrTimeLeap)) {
        // Reported once per open; a damaged file may hold many such blocks.
        if (!matr->LeapTold) {
            matr->LeapTold = 1;
            ErrorReport(&matr->Base.Base, CLASS_ERR, ERR_INVALIDDATA);
        }
        return TIME_UNKNOWN;
    }
    // A refused time returns before this line, so the next block is compared with the last time
    // that was accepted.
    matr->LastStart[track] = time;
    return time;
}

// Moves to position unless already there; a refusal leaves the Io at end of data.
bool MatrIoGoTo(MatroskaIo* io, uint64_t position) {
    MatrIoHolder* holder = AsHolder(io);
    ByteReader* br = MatrMain(io);
    // FilePos is signed; a larger position is cut to its maximum instead of turning negative.
    const auto target = FilePos(std::min<uint64_t>(position, INT64_MAX));
    // After a refused seek the reader's Position proves nothing, so the seek is tried again even
    // if it equals the target. Otherwise an equal position saves the seek.
    if (holder->SeekRefused || br->Position != target)
        holder->SeekRefused = br->Seek(br, target, SEEK_FROM_START) != 0;
    return !holder->SeekRefused;
}

// Returns the bytes read, or -1 when the position cannot be reached. A negative count reads
// nothing instead of becoming a huge size_t.
int MatroskaIoRead(MatroskaIo* io, uint64_t position, void* buffer, int count) {
    if (!MatrIoGoTo(io, position))
        return -1;
    ByteReader* br = MatrMain(io);
    return int(br->Read(br, buffer, size_t(std::max(count, 0))));
}

// Finds the next place at or after position where the four bytes of signature stand, highest byte
// first, and returns the position of the first of them, or -1 at the end of data.
int64_t MatroskaIoScan(MatroskaIo* io, uint64_t position, uint32_t signature) {
    if (!MatrIoGoTo(io, position))
        return -1;
    ByteReader* br = MatrMain(io);
    // Differs from the signature in every bit, so the loop is entered and reads before it can
    // match.
    uint32_t window = ~signature;
    while (window != signature) {
        const int byte = br->ReadByte(br);
        if (byte < 0)
            return -1;
        // Shifts the oldest byte out at the top, so the window holds the last four bytes and a
        // signature at any alignment is seen.
        window = window << 8 | uint32_t(byte);
    }
    // The reader stands behind the fourth byte: a match that ends at 104 is reported as 100.
    return br->Position - 4;
}

// How much the reader has buffered already. After a refused seek it is 0, since those bytes belong
// to another place.
uint32_t MatroskaIoCacheSize(MatroskaIo* io) {
    if (AsHolder(io)->SeekRefused)
        return 0;
    return uint32_t(std::clamp<FilePos>(MatrMain(io)->Queued, 0, UINT32_MAX));
}

const char* MatroskaIoLastError(MatroskaIo*) { return ""; }

// The parser's memory comes from the context's heap hooks.
CodeAllocator* MatrAllocator(MatroskaIo* io) {
    return &NodeGetContext(&AsHolder(io)->Reader->Base)->Allocator;
}
void* MatroskaMemAlloc(MatroskaIo* io, uint32_t size) {
    return ContextAllocHook(MatrAllocator(io), size);
}
void* MatroskaMemRealloc(MatroskaIo* io, void* block, uint32_t size) {
    return ContextReallocHook(MatrAllocator(io), block, size);
}
void MatroskaMemFree(MatroskaIo* io, void* block) { ContextFreeHook(MatrAllocator(io), block); }
int MatroskaIoProgress(MatroskaIo*, uint64_t, uint64_t) { return 1; }

// MkvParseFile takes a value of 0 or less as unknown and then leaves an open-ended segment without
// an end.
int64_t MatroskaIoFileSize(MatroskaIo* io) { return AsHolder(io)->Reader->Buffer.FileSize; }

// While a seek stands refused this answers end of data. Reading on would hand the parser bytes
// from the old place as if they were from the one it asked for.
int MatroskaIoReadByte(MatroskaIo* io) {
    if (AsHolder(io)->SeekRefused)
        return -1;
    ByteReader* br = MatrMain(io);
    return br->ReadByte(br);
}

// Same rule as for single bytes, but the end of data is a count of 0 here.
int MatroskaIoReadBuffer(MatroskaIo* io, void* buffer, int count) {
    if (AsHolder(io)->SeekRefused)
        return 0;
    ByteReader* br = MatrMain(io);
    return int(br->Read(br, buffer, size_t(std::max(count, 0))));
}

// The parser's seek returns nothing, so a refusal is kept in SeekRefused and shows in the reads
// that follow. A later seek that succeeds clears it.
void MatroskaIoSeek(MatroskaIo* io, int64_t offset, int origin) {
    ByteReader* br = MatrMain(io);
    AsHolder(io)->SeekRefused = br->Seek(br, offset, origin) != 0;
}

uint64_t MatroskaIoTell(MatroskaIo* io) { return uint64_t(MatrMain(io)->Position); }

// Hands out the data as referenced blocks instead of copying it. Whoever ends up with the result
// must release it; to the parser it is an opaque pointer.
MatroskaRef MatroskaIoReadRefs(MatroskaIo* io, int count) {
    if (AsHolder(io)->SeekRefused)
        return nullptr;
    ByteReader* br = MatrMain(io);
    return br->ReadRefs(br, count);
}

// Undoes MatroskaIoReadRefs: the opaque pointer is a BlockRef again, released to the reader's
// buffer.
void MatroskaIoReleaseRefs(MatroskaIo* io, MatroskaRef ref) {
    ReaderRefsRelease(&AsHolder(io)->Reader->Buffer, static_cast<BlockRef*>(ref));
}

// The initialisers are positional, so they must follow the order of the fields in MatroskaIo.
// MatroskaReaderInit copies this table into each reader's holder.
const MatroskaIo kMatrIo = {
    MatroskaIoRead,     MatroskaIoScan,       MatroskaIoCacheSize, MatroskaIoLastError,
    MatroskaMemAlloc,   MatroskaMemRealloc,   MatroskaMemFree,     MatroskaIoProgress,
    MatroskaIoFileSize, MatroskaIoReadByte,   MatroskaIoReadBuffer, MatroskaIoSeek,
    MatroskaIoTell,     MatroskaIoReadRefs,   MatroskaIoReleaseRefs,
};

// The codec map, tested in order.
enum class MatrMatch { Exact, Prefix, Contains };
// Chooses the branch in MatrSetFormat. For Bitmap and Wave the format comes out of the private
// data, for RealVideo the FourCC comes out of the ID, and Code is 0 for these three.
enum class MatrKind { Audio, Video, RealVideo, Bitmap, Wave, Subtitle };

struct MatrCodec {
    const char* Id;
    MatrMatch Match;
    size_t Length;  // of a prefix
    MatrKind Kind;
    uint32_t Code;   // format tag or FourCC
    uint32_t Flags;  // audio flags or pixel format flags
};

// The first hit wins, so a longer prefix stands before the shorter one that covers it:
// V_MPEG4/ISO/AVC would become MP4V if the V_MPEG4/ISO entry came first, while V_MPEG4/ISO/ASP is
// meant to land there. A_AAC is matched anywhere in the ID, which lets A_AAC/MPEG4/LC and its
// variants through.
const MatrCodec kMatrCodecs[] = {
    {"V_MS/VFW/FOURCC", MatrMatch::Exact, 0, MatrKind::Bitmap, 0, 0},
    {"V_REAL/RV", MatrMatch::Prefix, 9, MatrKind::RealVideo, 0, 0},
    {"V_MPEG4/ISO/AVC", MatrMatch::Prefix, 14, MatrKind::Video, FCC("AVC1"), PF_SECONDTIME},
    {"V_MPEG4/ISO", MatrMatch::Prefix, 11, MatrKind::Video, FCC("MP4V"), PF_SECONDTIME},
    {"V_MPEG4/MS/V3", MatrMatch::Exact, 0, MatrKind::Video, FCC("MP43"), 0},
    {"V_MPEG1", MatrMatch::Exact, 0, MatrKind::Video, FCC("MPEG"), PF_SECONDTIME},
    {"V_MPEG2", MatrMatch::Exact, 0, MatrKind::Video, FCC("MPEG"), PF_SECONDTIME},
    {"V_MJPEG", MatrMatch::Exact, 0, MatrKind::Video, FCC("MJPG"), 0},
    {"A_MPEG/L3", MatrMatch::Exact, 0, MatrKind::Audio, 0x55, 0},
    {"A_MPEG/L2", MatrMatch::Exact, 0, MatrKind::Audio, 0x50, 0},
    {"A_MPEG/L1", MatrMatch::Exact, 0, MatrKind::Audio, 0x50, 0},
    {"A_PCM/INT/LIT", MatrMatch::Exact, 0, MatrKind::Audio, WAVE_FORMAT_PCM, 0},
    {"A_PCM/INT/BIG", MatrMatch::Exact, 0, MatrKind::Audio, WAVE_FORMAT_PCM, AUDIO_BIG_ENDIAN},
    {"A_AC3", MatrMatch::Contains, 0, MatrKind::Audio, 0x2000, 0},
    {"A_DTS", MatrMatch::Exact, 0, MatrKind::Audio, 0x2000, 0},
    {"A_AAC", MatrMatch::Contains, 0, MatrKind::Audio, kMatrAacTag, AUDIO_WHOLE_FRAMES},
    {"A_VORBIS", MatrMatch::Exact, 0, MatrKind::Audio, 0x2674F, AUDIO_WHOLE_FRAMES},
    {"A_QUICKTIME/QDM2", MatrMatch::Exact, 0, MatrKind::Audio, 0x450, AUDIO_WHOLE_FRAMES},
    {"A_TTA1", MatrMatch::Exact, 0, MatrKind::Audio, 0x77A1, AUDIO_WHOLE_FRAMES},
    {"A_MS/ACM", MatrMatch::Exact, 0, MatrKind::Wave, 0, 0},
    // Codecs the player has no decoder for, named so that it says which one it cannot play.
    {"A_OPUS", MatrMatch::Exact, 0, MatrKind::Audio, 0x704F, 0},
    {"A_FLAC", MatrMatch::Exact, 0, MatrKind::Audio, 0xF1AC, 0},
    {"V_VP8", MatrMatch::Exact, 0, MatrKind::Video, FCC("VP80"), 0},
    {"V_VP9", MatrMatch::Exact, 0, MatrKind::Video, FCC("VP90"), 0},
    {"V_AV1", MatrMatch::Exact, 0, MatrKind::Video, FCC("AV01"), 0},
    {"V_THEORA", MatrMatch::Exact, 0, MatrKind::Video, FCC("THEO"), 0},
    {"V_MPEGH/ISO/HEVC", MatrMatch::Exact, 0, MatrKind::Video, FCC("HEVC"), 0},
    {"S_TEXT/UTF8", MatrMatch::Exact, 0, MatrKind::Subtitle, FCC("UTF8"), 0},
    {"S_TEXT/SSA", MatrMatch::Exact, 0, MatrKind::Subtitle, FCC("SSA "), 0},
    {"S_TEXT/ASS", MatrMatch::Exact, 0, MatrKind::Subtitle, FCC("ASS "), 0},
    {"S_TEXT/USF", MatrMatch::Exact, 0, MatrKind::Subtitle, FCC("USF "), 0},
};

// Null for a missing ID as well as for one the table does not have; MatrSetFormat treats both as
// unknown.
const MatrCodec* MatrFindCodec(const char* id) {
    if (!id)
        return nullptr;
    for (const MatrCodec& codec : kMatrCodecs) {
        const bool hit = codec.Match == MatrMatch::Exact    ? strcmp(id, codec.Id) == 0
                         : codec.Match == MatrMatch::Prefix ? strncmp(id, codec.Id, codec.Length) == 0
                                                            : strstr(id, codec.Id) != nullptr;
        if (hit)
            return &codec;
    }
    return nullptr;
}

void MatroskaSetAudioFormat(ReaderStream* stream, const MatroskaTrackInfo* track, uint32_t tag,
                            uint32_t flags) {
    PacketFormat* format = &stream->Format;
    PacketFormatClear(format);
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = int32_t(tag);
    format->Audio.Flags = flags;
    format->Audio.Channels = track->Audio.Channels;
    // The parser keeps sampling frequencies in fixed point; the format wants whole hertz.
    format->Audio.SampleRate = MatroskaFixedToInt(track->Audio.SamplingFrequency);
    format->Audio.Bits = track->Audio.BitDepth;
    // Codecs that need whole frames must not have their data cut into chunks, so the two settings
    // exclude each other.
    stream->ChunkMode = (flags & AUDIO_WHOLE_FRAMES) ? 0 : 1;
    PacketFormatNormalize(format);
}

// Works out the pixel aspect: the display ratio divided by the stored ratio, in 16.16. 960x1080
// pixels shown at 1920x1080 give 0x20000, pixels twice as wide as high. Whenever it returns early
// the aspect already in the format stays.
void MatroskaSetAspect(ReaderStream* stream, const MatroskaTrackInfo* track) {
    const MatroskaVideoInfo& video = track->Video;
    if (!video.PixelWidth || !video.PixelHeight || !video.DisplayWidth || !video.DisplayHeight)
        return;
    // Two large 32-bit sizes can multiply past the signed 64-bit range, which the division below
    // takes.
    const uint64_t divisor = uint64_t(video.DisplayHeight) * video.PixelWidth;
    if (divisor > uint64_t(INT64_MAX))
        return;
    const int64_t aspect = MulDiv128(int64_t(video.DisplayWidth),
                                     int64_t(video.PixelHeight) * kMatrAspectOne, int64_t(divisor));
    if (aspect > 0 && aspect <= INT32_MAX)
        stream->Format.Video.Aspect = int(aspect);
}

// The rate is one second over the frame's duration: 40000000 ns gives 25 per second. It is kept as
// a fraction so that rates like 30000/1001 need not be rounded; a missing duration leaves the rate
// unset.
void MatroskaSetFrameRate(ReaderStream* stream, const MatroskaTrackInfo* track) {
    if (track->DefaultDuration && track->DefaultDuration <= uint64_t(INT64_MAX))
        FractionFromInt64(&stream->Format.PacketRate, kMatrNsPerSecond, int64_t(track->DefaultDuration));
}

void MatroskaSetVideoFormat(ReaderStream* stream, const MatroskaTrackInfo* track, FourCC fourcc,
                            uint32_t flags) {
    PacketFormat* format = &stream->Format;
    PacketFormatClear(format);
    format->Type = PACKET_VIDEO;
    format->Video.PixelFormat.Flags = PF_FOURCC | flags;
    format->Video.PixelFormat.FourCC = fourcc;
    format->Video.Width = int(std::min<uint32_t>(track->Video.PixelWidth, INT32_MAX));
    format->Video.Height = int(std::min<uint32_t>(track->Video.PixelHeight, INT32_MAX));
    // Set before MatroskaSetAspect, which writes nothing when the track's sizes are incomplete.
    format->Video.Aspect = int(kMatrAspectOne);
    MatroskaSetAspect(stream, track);
    MatroskaSetFrameRate(stream, track);
}

int32_t MatrPrivateLength(const MatroskaTrackInfo* track) {
    return int32_t(std::min<uint32_t>(track->CodecPrivateLength, INT32_MAX));
}

// For tracks whose private data is a Windows bitmap header. That header sets the format, and the
// track's own aspect and frame rate are laid over it afterwards.
void MatroskaSetBitmapFormat(ReaderStream* stream, const MatroskaTrackInfo* track) {
    if (track->CodecPrivate)
        ReaderStreamSetBitmapInfo(stream, track->CodecPrivate, MatrPrivateLength(track));
    // Without a usable header the stream has not become video, and there is no video format to
    // write an aspect into.
    if (stream->Format.Type != PACKET_VIDEO)
        return;
    MatroskaSetAspect(stream, track);
    MatroskaSetFrameRate(stream, track);
}

void MatroskaSetSubtitleFormat(ReaderStream* stream, FourCC fourcc) {
    PacketFormatClear(&stream->Format);
    stream->Format.Type = PACKET_SUBTITLE;
    stream->Format.Subtitle = fourcc;
}

// "V_REAL/RV40" names the FourCC RV40: the characters from the eighth on.
FourCC MatrRealFourCC(const char* id) {
    char c[4] = {};
    // The prefix match has already made sure of nine characters, so the reads start inside the
    // string, and the loop stops at its terminator. A bare "V_REAL/RV" gives R, V and two zeros.
    for (size_t i = 0; i < 4 && id[7 + i]; ++i)
        c[i] = id[7 + i];
    return MakeFourCC(c[0], c[1], c[2], c[3]);
}

// Copies the private data into the format's own buffer. It has to run after the format is set,
// since setting one begins by clearing it. Missing, empty or oversized data leaves the format as
// it is.
void MatrCopyExtra(ReaderStream* stream, const MatroskaTrackInfo* track) {
    if (!track->CodecPrivate || !track->CodecPrivateLength || track->CodecPrivateLength > INT32_MAX)
        return;
    PacketFormat* format = &stream->Format;
    if (PacketFormatSetExtra(format, int(track->CodecPrivateLength)))
        memcpy(format->Extra, track->CodecPrivate, track->CodecPrivateLength);
}

// The stream's format from the track's CodecID. A track stored compressed has none: its
// frames would reach the codec still compressed.
void MatrSetFormat(ReaderStream* stream, const MatroskaTrackInfo* track) {
    if (track->TrackFlags & MATROSKA_TRACK_COMPRESSED)
        return;
    const MatrCodec* codec = MatrFindCodec(track->CodecID);
    // Whether the private data still has to be copied as it is; the branches that consume or
    // replace it turn this off.
    bool extra = true;
    if (!codec) {
        // Unknown codecs keep no format but still carry their private data.
    } else if (codec->Kind == MatrKind::Audio) {
        MatroskaSetAudioFormat(stream, track, codec->Code, codec->Flags);
        // An AAC decoder needs its configuration. Without private data it is built from the
        // CodecID and the rates, and there is then nothing left to copy.
        if (codec->Code == kMatrAacTag && (!track->CodecPrivate || !track->CodecPrivateLength)) {
            MatroskaMakeAacConfig(stream, track->CodecID,
                                  MatroskaFixedToInt(track->Audio.OutputSamplingFrequency));
            extra = false;
        }
    } else if (codec->Kind == MatrKind::Video) {
        MatroskaSetVideoFormat(stream, track, codec->Code, codec->Flags);
    } else if (codec->Kind == MatrKind::RealVideo) {
        MatroskaSetVideoFormat(stream, track, MatrRealFourCC(track->CodecID), 0);
    } else if (codec->Kind == MatrKind::Bitmap) {
        MatroskaSetBitmapFormat(stream, track);
        extra = false;
    } else if (codec->Kind == MatrKind::Wave) {
        stream->ChunkMode = 1;
        // The private data is a wave format structure here and is parsed, not copied.
        if (track->CodecPrivate)
            ReaderStreamSetWaveFormat(stream, track->CodecPrivate, MatrPrivateLength(track));
        extra = false;
    } else {
        MatroskaSetSubtitleFormat(stream, codec->Code);
    }
    if (extra)
        MatrCopyExtra(stream, track);
}

// Reports a UTF-8 text unless it is null or empty. A null stream means the text belongs to the
// whole file.
void MatrReportText(ReaderNode* reader, FourCC tag, const ReaderStream* stream, const char* text) {
    if (text && *text)
        ReaderReportComment(reader, tag, stream, text, strlen(text));
}

// Passes on the simple tags whose names TagMapCommentKey can map; the rest are dropped. All of
// them are reported for the file as a whole, whatever target the tag names.
void MatrReportTags(ReaderNode* reader, MatroskaParser* parser) {
    const MatroskaTag* tags = nullptr;
    uint32_t count = 0;
    MatroskaGetTags(parser, &tags, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const MatroskaArray<MatroskaSimpleTag>& simple = tags[i].SimpleTags;
        for (uint32_t j = 0; j < simple.Count; ++j) {
            if (!simple.Items[j].Name)
                continue;
            WChar name[kMatrTagNameChars + 1];
            StrUtf8ToWide(&reader->Base, name, kMatrTagNameChars + 1, simple.Items[j].Name);
            if (const FourCC tag = TagMapCommentKey(name))
                MatrReportText(reader, tag, nullptr, simple.Items[j].Value);
        }
    }
}

// An image attachment as ":position:length:type"; one whose place does not fit "%d" would
// name the wrong bytes and is left out.
void MatroskaReportAttachment(ReaderNode* reader, const MatroskaAttachment* attachment) {
    if (!attachment->MimeType || attachment->DataPosition > uint64_t(INT32_MAX) ||
        attachment->DataLength > uint64_t(INT32_MAX))
        return;
    WChar mime[kMatrMimeChars + 1];
    StrUtf8ToWide(&reader->Base, mime, kMatrMimeChars + 1, attachment->MimeType);
    // Five characters are compared without regard to case, so "image/jpeg" and "IMAGE/PNG" both
    // pass, and fonts and other files do not.
    if (StrCompareNoCaseN(mime, u"image", 5) != 0)
        return;
    WChar text[kMatrAttachmentChars];
    StrPrintfChecked(text, kMatrAttachmentChars, u":%d:%d:%s", int32_t(attachment->DataPosition),
                     int32_t(attachment->DataLength), mime);
    ReaderReportTag(reader, TAG_COVER, nullptr, text);
}

void MatroskaReportChapter(ReaderNode* reader, uint64_t start,
                           const MatroskaArray<MatroskaChapterDisplay>& displays, int n) {
    // Uses the first display text. Items[0] must exist, which MatroskaReportChapters checks before
    // it calls.
    MatrReportText(reader, TagChapterFourCC(TAG_CHAPTER_NAME, n), nullptr, displays.Items[0].String);
    WChar time[kMatrChapterTimeChars];
    const auto ns = int64_t(std::min<uint64_t>(start, INT64_MAX));
    // The last argument is the number of nanoseconds in a millisecond, 1000000.
    TagChapterTimeText(time, kMatrChapterTimeChars, ns, kMatrNsPerSecond / 1000);
    ReaderReportTag(reader, TagChapterFourCC(TAG_CHAPTER_TIME, n), nullptr, time);
}

// The chapters under parent, depth first, numbered from n; the next number.
int MatroskaReportChapters(ReaderNode* reader, const MatroskaChapter* parent, int n) {
    // The number runs on through the recursion: a chapter A with children B and C, followed by D,
    // gives A 1, B 2, C 3 and D 4. Past 255 the walk stops, as the tag could not hold the number.
    for (uint32_t i = 0; i < parent->Children.Count && n <= kMatrMaxChapterNumber; ++i) {
        const MatroskaChapter& child = parent->Children.Items[i];
        // A chapter without a text takes no number, yet its children are still visited.
        if (child.Displays.Count > 0)
            MatroskaReportChapter(reader, child.Start, child.Displays, n++);
        n = MatroskaReportChapters(reader, &child, n);
    }
    return n;
}

void MatrReportMeta(ReaderNode* reader, MatroskaParser* parser) {
    MatrReportTags(reader, parser);
    const MatroskaAttachment* attachments = nullptr;
    uint32_t count = 0;
    MatroskaGetAttachments(parser, &attachments, &count);
    for (uint32_t i = 0; i < count; ++i)
        MatroskaReportAttachment(reader, &attachments[i]);
    const MatroskaChapter* editions = nullptr;
    MatroskaGetChapters(parser, &editions, &count);
    // Top-level entries are editions, so the chapters are their children. The first edition alone
    // is reported; others would repeat the same numbers.
    if (count > 0)
        MatroskaReportChapters(reader, &editions[0], 1);
}

// Opens the parser on this reader and turns its tracks into streams. The holder must be complete
// before MatroskaOpen, which already allocates and reads through it.
int MatroskaReaderInit(ReaderNode* reader) {
    MatroskaReader* matr = AsMatr(reader);
    matr->Io = MatrIoHolder{kMatrIo, reader, 0};
    MatroskaParser* parser = MatroskaOpen(&matr->Io.Io, nullptr, 0);
    if (!parser)
        return ERR_INVALIDDATA;
    matr->Parser = parser;
    matr->LeapTold = 0;
    MatrForgetStarts(matr);
    const MatroskaFileInfo* info = MatroskaGetFileInfo(parser);
    // Without a positive duration the end stays unknown, which also switches off the leap test in
    // MatrBlockTime. The value is the one MkvParseFile settled on, so a last video time it found
    // takes the place of the header's.
    matr->StatedEnd = TIME_UNKNOWN;
    if (info->Duration > 0)
        reader->Duration = matr->StatedEnd = MatrNsToTick(int64_t(std::min<uint64_t>(info->Duration, INT64_MAX)));
    MatrReportText(reader, TAG_TITLE, nullptr, info->Title);
    const uint32_t tracks = MatroskaGetTrackCount(parser);
    for (uint32_t i = 0; i < tracks; ++i) {
        // Streams follow tracks by index: a track without a stream ends the list.
        ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
        // Ending the list keeps stream i equal to track i; skipping one would shift all that
        // follow. MatroskaReaderReadPacket refuses frames of the tracks left out.
        if (!stream)
            break;
        const MatroskaTrackInfo* track = MatroskaGetTrackInfo(parser, i);
        MatrSetFormat(stream, track);
        ReaderStreamReady(reader, stream);
        MatrReportText(reader, TAG_TITLE, stream, track->Name);
        MatrReportText(reader, TAG_LANGUAGE, stream, track->Language);
    }
    // Tags, attachments and chapters are gone through just when someone listens for them.
    if (reader->Meta.Fn)
        MatrReportMeta(reader, parser);
    MatroskaSetTrackMask(parser, 0);
    reader->SeekAllowed = 1;
    return 0;
}

// With Parser null, later reads answer end of file and seeks are not supported, so nothing reaches
// the freed parser.
void MatroskaReaderDone(ReaderNode* reader) {
    MatroskaReader* matr = AsMatr(reader);
    MatroskaClose(matr->Parser);
    matr->Parser = nullptr;
}

// Delivers the next media frame. The ByteReader argument goes unused because the parser reads
// through its own Io.
int MatroskaReaderReadPacket(ReaderNode* reader, ByteReader*, ReaderPacket* packet) {
    MatroskaReader* matr = AsMatr(reader);
    MatroskaParser* parser = matr->Parser;
    if (!parser)
        return ERR_ENDOFFILE;
    for (;;) {
        uint32_t track = 0, size = 0, flags = 0;
        int64_t start = 0, end = 0;
        uint64_t position = 0;
        MatroskaRef data = nullptr;
        // Any failure of the parser ends the stream; the reader does not tell damage from a
        // regular end.
        if (MatroskaReadFrame(parser, 0, &track, &start, &end, &position, &size, &data, &flags) != 0)
            return ERR_ENDOFFILE;
        // Block additions are side data, not media.
        if (flags >> MATROSKA_FRAME_ADD_ID_SHIFT) {
            // The frame's data belongs to this function once it is read, so a frame that is
            // dropped must be released here or its blocks stay held.
            ReaderRefsRelease(&reader->Buffer, static_cast<BlockRef*>(data));
            continue;
        }
        if (track >= uint32_t(reader->StreamCount)) {
            ReaderRefsRelease(&reader->Buffer, static_cast<BlockRef*>(data));
            return ERR_DATANOTFOUND;
        }
        ReaderStream* stream = reader->Streams[track];
        packet->Stream = stream;
        // From here the packet holds the blocks, and they are not released in this function.
        packet->Data = static_cast<BlockRef*>(data);
        packet->Key = (flags & MATROSKA_FRAME_KEY) ? 1 : 0;
        // A frame without a start time leaves RefTime as the caller set it. End times are filled
        // in for subtitles alone, which have to be taken off the screen.
        if (!(flags & MATROSKA_FRAME_NO_START)) {
            packet->RefTime = MatrBlockTime(matr, track, stream, start);
            if (stream->Format.Type == PACKET_SUBTITLE && !(flags & MATROSKA_FRAME_NO_END))
                packet->EndTime = MatrNsToTick(end);
        }
        return 0;
    }
}

// Seeks by time. A position alone is turned into a time in proportion to the file: byte 250 of
// 1000 in a duration of 8000 ticks gives tick 2000.
int MatroskaReaderSeek(ReaderNode* reader, Tick time, FilePos position, int precise) {
    MatroskaParser* parser = AsMatr(reader)->Parser;
    const Tick duration = reader->Duration;
    const FilePos size = reader->Buffer.FileSize;
    if (time < 0 && position >= 0 && duration > 0 && size > 0)
        time = Tick(std::clamp<int64_t>(MulDiv128(position, duration, size), 0, INT32_MAX));
    // Still negative means that neither a time nor enough to estimate one was given.
    if (time < 0 || !parser)
        return ERR_NOTSUPPORTED;
    reader->Buffer.SeekCountdown = 0;
    // Ticks to nanoseconds, rounded to nearest: the half added is TICKS_PER_SECOND / 2 and the
    // shift divides by 16384, so both rest on that many ticks per second. Tick 8192 gives
    // 500000000 ns. The largest Tick still fits in 64 bits.
    MatroskaSeek(parser, (int64_t(time) * kMatrNsPerSecond + TICKS_PER_SECOND / 2) >> 14,
                 precise ? MATROSKA_SEEK_KEY_FRAME : 0);
    // Block times from before the jump must not be measured against those after it, and packets
    // already queued belong to the old place.
    MatrForgetStarts(AsMatr(reader));
    ReaderFlushQueues(reader);
    return 0;
}

}  // namespace

// The table lives inside the reader, so the pointer is good only as long as the reader is.
MatroskaIo* MatroskaReaderIo(ReaderNode* reader) { return &AsMatr(reader)->Io.Io; }

// Builds the MPEG-4 AudioSpecificConfig for a track without private data: five bits of object
// type, four of rate index, four of channel count. LC at 44100 Hz in stereo gives 0x12 0x10. With
// SBR three more bytes follow, and the stream's SampleRate may be changed on the way.
void MatroskaMakeAacConfig(ReaderStream* stream, const char* codecId, int32_t outputRate) {
    static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                     24000, 22050, 16000, 12000, 11025};
    // The index of the first rate not above the given one: 44100 gives 4, and so does 46000. Rates
    // below 11025 give 11.
    const auto rateIndex = [](int32_t rate) {
        int i = 0;
        while (i < 11 && rate < kRates[i])
            ++i;
        return i;
    };
    AudioFormat& audio = stream->Format.Audio;
    bool sbr = false;
    // An output rate above the coded one is the sign of SBR. For 44100 the core runs at half,
    // 22050, and that is the rate the first two bytes describe.
    if (outputRate > audio.SampleRate) {
        audio.SampleRate = outputRate > 24000 ? outputRate / 2 : outputRate;
        sbr = true;
    }
    const int index = rateIndex(audio.SampleRate);
    // Skips the twelve characters of "A_AAC/MPEG4/", so A_AAC/MPEG4/LC/SBR leaves "LC/SBR". A
    // shorter ID leaves nothing and counts as LC, object type 2.
    const char* profile = codecId && strlen(codecId) >= 12 ? codecId + 12 : "";
    int objectType = 2;
    if (strcmp(profile, "MAIN") == 0)
        objectType = 1;
    else if (strcmp(profile, "SSR") == 0)
        objectType = 3;
    else if (strcmp(profile, "LTP") == 0)
        objectType = 4;
    else if (strcmp(profile, "SBR") == 0)
        objectType = 5;
    else
        sbr = sbr || strcmp(profile, "LC/SBR") == 0;
    // The extension is written for LC alone; other profiles get the two-byte form.
    if (objectType != 2)
        sbr = false;
    const int length = sbr ? 5 : 2;
    if (!PacketFormatSetExtra(&stream->Format, length))
        return;
    auto* bytes = static_cast<uint8_t*>(stream->Format.Extra);
    // The four-bit rate index straddles the bytes: its upper three bits end this one and its
    // lowest bit starts the next, where the mask cuts off the rest.
    bytes[0] = uint8_t(objectType << 3 | index >> 1);
    bytes[1] = uint8_t((index << 7 | audio.Channels << 3) & 0xFF);
    if (!sbr)
        return;
    // The extension names the output rate, so the core rate is doubled back: 22050 becomes 44100,
    // which is also what the stream then states. In stereo the five bytes are 0x13 0x90 0x56 0xE5
    // 0xA0.
    if (audio.SampleRate <= 24000)
        audio.SampleRate *= 2;
    bytes[2] = 0x56;
    bytes[3] = 0xE5;
    bytes[4] = uint8_t(0x80 | rateIndex(audio.SampleRate) << 3);
}

// Registers the reader under CLASS_FMTB. The size must be that of MatroskaReader, as the functions
// cast the node to it. The probe wants the EBML header ID, read as a little-endian number, and
// then looks for "matroska" near the start in two halves of four characters.
const NodeMeta MatroskaReaderClassTable[] = {
    NM_CLASS(CLASS_MATR),
    NM_SIZE(sizeof(MatroskaReader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mkv:V;mka:A;cipc:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"and(eq(le32,0xA3DF451A),scan(64,and(eq(le32,'matr'),eq(le32(4),'oska')),0,fwd))"),
    NM_DEFAULT_FN(ReaderNode, Init, MatroskaReaderInit),
    NM_DEFAULT_FN(ReaderNode, Done, MatroskaReaderDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, MatroskaReaderSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, MatroskaReaderReadPacket),
    NM_END(CLASS_FMTB),
};
