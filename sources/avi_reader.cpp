// The AVI reader: its chunk parse, as the input reaches each chunk.
#include "sources/avi_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "host/os/heap.h"
#include "platform/advanced.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"
#include "sources/avi_internal.h"

namespace {

// Bytes searched for a chunk header before a packet call gives up.
constexpr int32_t kAviSearchBytes = 16384;
// An unknown chunk larger than this is taken for garbage.
constexpr int64_t kAviUnknownChunkBytes = 0x40000;
// A data chunk larger than this is taken for garbage: it would pin the whole buffer.
constexpr int64_t kAviDataChunkBytes = 16 << 20;
// The tail holds at most 16384 / 16 = 1024 idx1 entries, so the statistics describe the end of the
// index and not the whole of it.
constexpr int32_t kAviTailBytes = 16384;
// Enough for "avih" and "strh": the last field read lies at offset 44 and ends at 48.
constexpr int32_t kAviHeaderBytes = 64;
constexpr size_t kAviNameBytes = 511;
// The text buffer is two larger: up to 63 characters are stored and the last byte stays zero,
// which stops the parser.
constexpr int kAviSubtitleChars = 62;
constexpr Tick kAviResyncLag = TICKS_PER_SECOND;
constexpr int32_t kAviWaveMp3 = 0x55;
constexpr int32_t kAviMp3OddRate = 4977;
constexpr int32_t kAviPcmChunkModeBytes = 4;
// Returned by a chunk handler: the chunk was garbage, the search goes on.
constexpr int kAviGarbage = 1;

bool AviIsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Ids are read little-endian, so byte 0 is the character that comes first in the file.
uint32_t AviByte(FourCC id, int i) { return (id >> (8 * i)) & 0xFF; }

// At an odd position (a chunk of odd size lost its pad byte) only a data chunk id of an
// existing stream is believed, and not one that ends in digits.
bool AviTakesOddHeader(ReaderNode* reader, FourCC id) {
    // With two streams "01wb" passes. "0112" fails on its last digits and "LIST" on its first
    // letters.
    const int s = AviChunkStream(id);
    return s >= 0 && s < reader->StreamCount && !AviIsDigit(AviByte(id, 2)) && !AviIsDigit(AviByte(id, 3));
}

// 0 with the next plausible chunk header read, ERR_ENDOFFILE or ERR_DATANOTFOUND.
int AviFindHeader(AviReader* avi, ByteReader* br, int32_t* searched, FourCC* id, int64_t* size) {
    // Slides a four-byte window over the input until it holds a plausible id followed by a
    // plausible size. Nothing of the payload is read, so on success the ByteReader stands at the
    // first payload byte. The caller owns the search count, which goes on over several calls. The
    // four size bytes are not counted in it.
    ReaderNode* reader = &avi->Base;
    uint8_t window[4] = {};
    int have = 0;
    for (;;) {
        const int b = br->ReadByte(br);
        if (b < 0)
            return ERR_ENDOFFILE;
        if (++*searched > kAviSearchBytes)
            return ERR_DATANOTFOUND;
        // A byte that cannot be part of an id makes the window worthless. It also marks the input
        // as damaged, so AviChunk stops believing unknown ids and the next data chunk checks its
        // time.
        if (!avi->FourCCChars[b]) {
            have = 0;
            br->Resyncing = 1;
            continue;
        }
        // Drops only the oldest byte, so an id is found at any offset: after "x00d" the next byte
        // "c" gives "00dc".
        if (have == 4) {
            memmove(window, window + 1, 3);
            have = 3;
        }
        window[have++] = uint8_t(b);
        if (have < 4)
            continue;
        const FourCC candidate = MakeFourCC(char(window[0]), char(window[1]), char(window[2]), char(window[3]));
        const FilePos at = br->Position - 4;
        if (at >= 0 && (at & 1) && !AviTakesOddHeader(reader, candidate))
            continue;
        const uint32_t value = br->ReadLE32(br);
        const FilePos fileSize = reader->Buffer.FileSize;
        // Position is now the payload start, so the sum is the chunk's end. The file end is tested
        // only after "movi" was reached and while the size is known. A refused size has been
        // consumed, and the search goes on behind it.
        if (value > uint32_t(INT32_MAX) ||
            (avi->MoviStart >= 0 && fileSize >= 0 && br->Position + FilePos(value) > fileSize)) {
            br->Resyncing = 1;
            have = 0;
            continue;
        }
        *id = candidate;
        *size = value;
        return 0;
    }
}

void AviSkip(ByteReader* br, int64_t n) {
    if (n > 0)
        br->Skip(br, n);
}

// Reads up to `capacity` bytes of an n-byte chunk (the rest zero) and skips what is left.
int64_t AviReadHead(ByteReader* br, int64_t n, uint8_t* out, size_t capacity) {
    // Fields a short chunk does not hold then read as zero instead of stack contents, and the
    // callers need no length checks.
    memset(out, 0, capacity);
    const auto got = int64_t(br->Read(br, out, size_t(std::min<int64_t>(n, int64_t(capacity)))));
    AviSkip(br, n - got);
    return got;
}

Tick AviClampTick(int64_t value) { return Tick(std::clamp<int64_t>(value, 0, AVI_LAST_TIME)); }

// Streams with a header length span it: the duration is the longest of them.
void AviRaiseDuration(ReaderNode* reader, const AviStreamHeader& header) {
    // A zero rate would be a division by zero. As an example, 250 frames at scale 1 and rate 25
    // give 250 x 1 / 25 = 10 seconds. The duration is only ever raised here, so the order of the
    // streams does not matter.
    if (header.Length == 0 || header.Rate == 0)
        return;
    const Tick length =
        AviClampTick(MulDiv128(int64_t(header.Length) * header.Scale, TICKS_PER_SECOND, header.Rate));
    if (length > reader->Duration)
        reader->Duration = length;
}

Tick AviHeaderStart(const AviStreamHeader& header) {
    if (header.Rate == 0)
        return 0;
    return AviClampTick(MulDiv128(int64_t(header.Start) * header.Scale, TICKS_PER_SECOND, header.Rate));
}

// With "AviFps" on, video streams span exactly the audio's duration.
void AviApplyFrameRate(AviReader* avi) {
    // Runs after each stream format and on a settings change, because the audio header may come
    // after the video stream was set up. It needs both lengths.
    if (!AdvancedGet(ADVP_AVIFPS) || !avi->Audio.Length || !avi->Video.Length)
        return;
    const AviStreamHeader& audio = avi->Audio;
    const int64_t multiplier =
        audio.Rate ? MulDiv128(int64_t(audio.Length) * audio.Scale, TICKS_PER_SECOND, audio.Rate) : 0;
    ReaderNode* reader = &avi->Base;
    for (int i = 0; i < reader->StreamCount; ++i) {
        AviStream* stream = AviStreamAt(reader, i);
        if (stream->Base.Format.Type == PACKET_VIDEO && stream->HeaderLength) {
            // The whole audio duration is divided by the frame count. With 100 seconds of audio
            // and 2400 frames, frame 1200 is placed at 1200 x 100 / 2400 = 50 seconds, plus the
            // stream's start.
            stream->Multiplier = multiplier;
            stream->Divisor = stream->HeaderLength;
        }
    }
}

AviStream* AviAddStream(AviReader* avi) {
    auto* stream = AsAviStream(ReaderStreamAdd(&avi->Base, sizeof(AviStream)));
    if (!stream)
        return nullptr;
    // Defaults for a stream that counts one per chunk. The file positions start at -1 since 0
    // would be a valid position.
    stream->Unit = 1;
    stream->ChunkSpan = AVI_SPAN_ANY;
    stream->RangeLow = -1;
    stream->RangeHigh = -1;
    stream->LastPosition = -1;
    return stream;
}

// Uses the last "vids" header, so a stream's "strh" has to be parsed before its "strf". If no
// stream can be added the chunk is still consumed, which keeps the parse in step.
void AviVideoFormat(AviReader* avi, ByteReader* br, int64_t size) {
    AviStream* stream = AviAddStream(avi);
    if (!stream) {
        AviSkip(br, size);
        return;
    }
    ReaderStreamReadBitmapInfo(br, &stream->Base, int32_t(size));
    PacketFormat* format = &stream->Base.Format;
    const AviStreamHeader& header = avi->Video;
    // These subtitles carry their times as text in each chunk, so no counter timing, start or
    // duration is taken from the header.
    if (format->Video.PixelFormat.FourCC == FCC("DXSB")) {
        PacketFormatClear(format);
        format->Type = PACKET_SUBTITLE;
        format->Subtitle = FCC("DXSB");
    } else {
        if (format->Video.PixelFormat.FourCC == 4)
            format->Video.PixelFormat.FourCC = FourCCUpper(header.Handler);
        // Frame n lies at n x Scale / Rate seconds: with 1000 and 23976, frame 24 comes at 24000 /
        // 23976 = 1.001 seconds.
        stream->Divisor = header.Rate;
        stream->Multiplier = int64_t(header.Scale) * TICKS_PER_SECOND;
        stream->Start = AviHeaderStart(header);
        format->PacketRate = Fraction{header.Rate, header.Scale};
        stream->HeaderLength = header.Length;
        AviRaiseDuration(&avi->Base, header);
    }
    avi->LastStream = &stream->Base;
    // Has to follow the timing above, as it may replace Multiplier and Divisor.
    AviApplyFrameRate(avi);
    ReaderStreamReady(&avi->Base, &stream->Base);
}

void AviAudioFormat(AviReader* avi, ByteReader* br, int64_t size) {
    AviStream* stream = AviAddStream(avi);
    if (!stream) {
        AviSkip(br, size);
        return;
    }
    ReaderStreamReadWaveFormat(br, &stream->Base, int32_t(size));
    const AudioFormat& format = stream->Base.Format.Audio;
    const AviStreamHeader& header = avi->Audio;
    int32_t sampleSize = header.SampleSize;
    // Some headers leave the sample size at zero although the stream is counted in blocks. Rate /
    // Scale tells them apart: 44100 / 1 is at least 1000 units a second, so the block size is
    // used. 44100 / 1152 is about 38, which means one unit per chunk.
    if (sampleSize == 0 && int64_t(header.Rate) >= int64_t(header.Scale) * 1000)
        sampleSize = format.BlockAlign;
    if (sampleSize > 0) {
        stream->CountBytes = 1;
        // From here the counter is in bytes. With 4-byte blocks, scale 1 and rate 44100 the
        // divisor is 176400, so 176400 bytes make one second. Unit turns the index durations,
        // which are in blocks, into bytes as well.
        sampleSize = std::max(sampleSize, format.BlockAlign);
        stream->Unit = sampleSize;
        if (format.FormatTag == kAviWaveMp3 && header.Rate == kAviMp3OddRate) {
            // Such files store the rate divided by 16 (79625 / 16 = 4976.6).
            stream->Divisor = int64_t(sampleSize) * 79625;
            // The factor 16 cancels the division, which gives the exact 4976.5625. Timing by the
            // rounded 4977 would drift by about a third of a second per hour.
            stream->Multiplier = int64_t(header.Scale) * TICKS_PER_SECOND * 16;
        } else {
            stream->Divisor = int64_t(sampleSize) * header.Rate;
            stream->Multiplier = int64_t(header.Scale) * TICKS_PER_SECOND;
        }
        stream->Base.ChunkMode = sampleSize <= kAviPcmChunkModeBytes;
    } else {
        stream->Divisor = header.Rate;
        stream->Multiplier = int64_t(header.Scale) * TICKS_PER_SECOND;
        // Here Scale is the number of samples in one frame. It also serves as the byte limit of a
        // frame, so that AviCount can tell a chunk holding several frames from one holding a
        // single frame.
        if (format.SampleRate == header.Rate && header.Scale > 0)
            stream->ChunkSpan = header.Scale;
    }
    stream->Start = AviHeaderStart(header);
    stream->HeaderLength = header.Length;
    AviRaiseDuration(&avi->Base, header);
    avi->LastStream = &stream->Base;
    AviApplyFrameRate(avi);
    ReaderStreamReady(&avi->Base, &stream->Base);
}

void AviStreamHeaderChunk(AviReader* avi, ByteReader* br, int64_t size) {
    uint8_t head[kAviHeaderBytes];
    AviReadHead(br, size, head, sizeof(head));
    // Stored even for kinds that are not read, because the following "strf" is dispatched on it.
    // Otherwise the format of a text stream would be parsed with the video or audio header before
    // it.
    avi->HeaderType = LoadLe32(head);
    const bool video = avi->HeaderType == FCC("vids");
    if (!video && avi->HeaderType != FCC("auds"))
        return;
    AviStreamHeader& header = video ? avi->Video : avi->Audio;
    header.Handler = LoadLe32(head + 4);
    header.Scale = int32_t(LoadLe32(head + 20));
    header.Rate = int32_t(LoadLe32(head + 24));
    header.Start = int32_t(LoadLe32(head + 28));
    header.Length = int32_t(LoadLe32(head + 32));
    header.SampleSize = video ? 0 : int32_t(LoadLe32(head + 44));
    if (video) {
        // A missing rate becomes 25 frames a second, so a video stream has a nonzero divisor.
        if (header.Scale == 0 || header.Rate == 0) {
            header.Scale = 1;
            header.Rate = 25;
        } else if (header.Scale == 1 && header.Rate >= 12000) {
            // Rates such as 23976 or 25000 over a scale of 1 mean thousandths.
            header.Scale = 1000;
        }
    }
}

void AviNameChunk(AviReader* avi, ByteReader* br, int64_t size) {
    char name[kAviNameBytes];
    // The name may lack a terminator, so its length is searched only within the bytes read. A
    // longer name is cut at 511 bytes.
    const auto got = size_t(br->Read(br, name, size_t(std::min<int64_t>(size, int64_t(sizeof(name))))));
    AviSkip(br, size - int64_t(got));
    if (avi->LastStream)
        ReaderReportComment(&avi->Base, TAG_LANGUAGE, avi->LastStream, name, strnlen(name, got));
}

// Leading fields of an OpenDML index. LongsPerEntry counts 32-bit words: 4 for the 16-byte super
// entries, 2 for the 8-byte chunk entries. Base is added to the entry offsets in an index of
// chunks.
struct AviIndexHeader {
    int LongsPerEntry;
    int Type;
    uint32_t Entries;
    FourCC ChunkId;
    uint64_t Base;
};

AviIndexHeader AviParseIndexHeader(const uint8_t* p) {
    return AviIndexHeader{int(LoadLe16(p)), p[3], LoadLe32(p + 4), LoadLe32(p + 8), LoadLe64(p + 12)};
}

void AviAppendSuper(AviStream* stream, const AviSuperEntry& entry) {
    ArrayAppend(&stream->Super, &entry, sizeof(entry), 16 * sizeof(entry));
}

// Each new record starts counting where the last one ended, so the super index forms one unbroken
// range of counters from 0.
int64_t AviLastCountAfter(const AviStream* stream) {
    const size_t n = ArrayCount<AviSuperEntry>(&stream->Super);
    return n ? ArrayBegin<AviSuperEntry>(&stream->Super)[n - 1].CountAfter : 0;
}

// An index of indexes: one record per standard index chunk.
int64_t AviReadSuperEntries(ByteReader* br, AviStream* stream, uint32_t entries, int64_t room) {
    // The entry count in the header is limited by the room in the chunk, so a wrong count cannot
    // read into the next chunk.
    const int64_t n = std::min<int64_t>(entries, room / AVI_SUPER_ENTRY_BYTES);
    int64_t counter = AviLastCountAfter(stream);
    for (int64_t i = 0; i < n; ++i) {
        uint8_t e[AVI_SUPER_ENTRY_BYTES];
        if (br->Read(br, e, sizeof(e)) < sizeof(e))
            return (i + 1) * AVI_SUPER_ENTRY_BYTES;
        // The entry's duration is in frames or blocks. A duration of 44100 with a Unit of 4
        // advances the counter by 176400 bytes.
        const int64_t after = counter + int64_t(LoadLe32(e + 12)) * stream->Unit;
        // The file value is unsigned. Limiting it keeps the signed position from turning negative.
        const auto position = int64_t(std::min<uint64_t>(LoadLe64(e), INT64_MAX));
        AviAppendSuper(stream, AviSuperEntry{position, int32_t(LoadLe32(e + 8) & INT32_MAX), counter, after, -1});
        counter = after;
    }
    return n * AVI_SUPER_ENTRY_BYTES;
}

// An index of chunks directly in "indx": it stands for itself in the super index.
int64_t AviReadDirectEntries(ByteReader* br, AviStream* stream, const AviIndexHeader& header,
                             FilePos chunkStart, int64_t size) {
    // AviIndexChunk has already refused sizes below the header's, so the room cannot be negative.
    const int64_t n = std::min<int64_t>(header.Entries, (size - AVI_ODML_HEADER_BYTES) / AVI_STD_ENTRY_BYTES);
    const int64_t before = AviLastCountAfter(stream);
    int64_t counter = before;
    FilePos highest = -1;
    for (int64_t i = 0; i < n; ++i) {
        uint8_t e[AVI_STD_ENTRY_BYTES];
        if (br->Read(br, e, sizeof(e)) < sizeof(e))
            return (i + 1) * AVI_STD_ENTRY_BYTES;
        // The top bit only marks a non-key chunk and must be masked off, or the size would be off
        // by 2 GB.
        counter += AviCount(stream, LoadLe32(e + 4) & ~AVI_ODML_NONKEY);
        // Entry offsets point at the chunk's data, and its 8-byte header lies before that. The
        // largest position is kept as entries need not be in file order.
        highest = std::max<FilePos>(highest, FilePos(header.Base) + LoadLe32(e) - 8);
    }
    AviAppendSuper(stream, AviSuperEntry{chunkStart, int32_t(size), before, counter, highest});
    return n * AVI_STD_ENTRY_BYTES;
}

// Links an OpenDML index to its stream, which must exist by now, so "strf" has to come before
// "indx". An index of another form or for an unknown stream is passed over. The running count of
// bytes read lets the last skip end exactly at the chunk's end.
void AviIndexChunk(AviReader* avi, ByteReader* br, FilePos chunkStart, int64_t size) {
    ReaderNode* reader = &avi->Base;
    uint8_t head[AVI_ODML_HEADER_BYTES];
    if (size < AVI_ODML_HEADER_BYTES) {
        AviSkip(br, size);
        return;
    }
    br->Read(br, head, sizeof(head));
    const AviIndexHeader header = AviParseIndexHeader(head);
    const int s = AviChunkStream(header.ChunkId);
    int64_t read = AVI_ODML_HEADER_BYTES;
    if (s >= 0 && s < reader->StreamCount) {
        AviStream* stream = AviStreamAt(reader, s);
        if (header.Type == AVI_ODML_INDEX_OF_INDEXES && header.LongsPerEntry == 4) {
            read += AviReadSuperEntries(br, stream, header.Entries, size - AVI_ODML_HEADER_BYTES);
            // AviInit limited the size to the first RIFF chunk, but a file with this index may go
            // on in further ones. An unknown size turns off the end test in AviFindHeader, which
            // would refuse chunks beyond that limit.
            reader->Buffer.FileSize = -1;
            // Looking into the first index costs a read elsewhere in the file. It is done only for
            // video, and only when the tail held no idx1 and the full pass is not yet decided.
            if (stream->Base.Format.Type == PACKET_VIDEO && !avi->Idx1AtEnd && !avi->FullPass &&
                AviFirstIndexHasEmpty(reader, stream))
                avi->FullPass = 1;
        } else if (header.Type == AVI_ODML_INDEX_OF_CHUNKS && header.LongsPerEntry == 2) {
            read += AviReadDirectEntries(br, stream, header, chunkStart, size);
            reader->Buffer.FileSize = -1;
        }
    }
    AviSkip(br, size - read);
}

// "movi" reached for the first time: the streams are complete.
void AviMoviReached(AviReader* avi, ByteReader* br, int64_t size) {
    ReaderNode* reader = &avi->Base;
    avi->MoviStart = br->Position;
    // The list size includes the four type bytes that were already read. With the position at 4096
    // and a size of 1004 the end is 5096.
    avi->MoviEnd = br->Position + size - 4;
    reader->SeekAllowed = 1;
    // A short tail says too little about the layout, and a single stream would be one run in any
    // file. If the last 1000 entries are 600 of video followed by 400 of audio, each stream has
    // one run and the full pass is chosen.
    if (avi->TailEntries > 255 && reader->StreamCount > 1) {
        // Streams that form one run in the index's tail lie far from the others.
        for (int s = 0; s < std::min(reader->StreamCount, AVI_TAIL_STREAMS); ++s)
            if (avi->TailRuns[s] < 2)
                avi->FullPass = 1;
    }
    // Data chunks met before the first "movi" (a damaged file whose list type was lost) have
    // gone out already: the streams go on from there, and the index pass, which places the
    // readers back at the first indexed chunk, would deliver them a second time.
    for (int i = 0; i < reader->StreamCount; ++i)
        if (AviStreamAt(reader, i)->Counter > 0)
            return;
    // The pass builds the empty-chunk lists, so it has to come before the loop that places the
    // cursors in them.
    if (avi->FullPass)
        AviFullIndexPass(reader);
    for (int i = 0; i < reader->StreamCount; ++i) {
        AviStream* stream = AviStreamAt(reader, i);
        stream->Counter = 0;
        AviSkipEmpty(stream);
    }
}

// Lists are entered, not skipped: only the type is read, and the next header found is the first
// chunk inside. Nested lists, later "movi" lists and further RIFF chunks are thus read as one flat
// run of chunks. "odml" is the exception and is skipped whole.
int AviListChunk(AviReader* avi, ByteReader* br, FourCC id, int64_t size) {
    if (size < 4) {
        AviSkip(br, size);
        return 0;
    }
    const FourCC type = br->ReadLE32(br);
    if (id == FCC("LIST") && type == FCC("movi") && avi->MoviStart < 0)
        AviMoviReached(avi, br, size);
    else if (id == FCC("LIST") && type == FCC("odml"))
        AviSkip(br, size - 4);
    return 0;
}

// 1 when the chunk is one of the header chunks and was handled.
bool AviHeaderChunk(AviReader* avi, ByteReader* br, FourCC id, FilePos start, int64_t size) {
    // Chunks of one stream build on each other: "strh" sets the kind, "strf" adds the stream,
    // "strn" and "indx" refer to it. For any other id nothing is read, so the caller can still
    // skip the full size.
    if (id == FCC("avih")) {
        uint8_t head[kAviHeaderBytes];
        AviReadHead(br, size, head, sizeof(head));
        avi->MicroSecPerFrame = int32_t(LoadLe32(head));
        avi->MaxBytesPerSec = int32_t(LoadLe32(head + 4));
    } else if (id == FCC("strh")) {
        AviStreamHeaderChunk(avi, br, size);
    } else if (id == FCC("strf")) {
        if (avi->HeaderType == FCC("vids"))
            AviVideoFormat(avi, br, size);
        else if (avi->HeaderType == FCC("auds"))
            AviAudioFormat(avi, br, size);
        else
            AviSkip(br, size);
    } else if (id == FCC("strn")) {
        AviNameChunk(avi, br, size);
    } else if (id == FCC("indx")) {
        AviIndexChunk(avi, br, start, size);
    } else {
        return false;
    }
    return true;
}

// After garbage the streams of this ByteReader catch up with the time being played.
void AviResync(ReaderNode* reader, ByteReader* br) {
    // Cleared first, so one stretch of garbage causes one check.
    br->Resyncing = 0;
    const Tick now = reader->ProcessTime;
    if (now < 0)
        return;
    for (int i = 0; i < reader->StreamCount; ++i) {
        AviStream* stream = AviStreamAt(reader, i);
        if (stream->Base.Reader != br || stream->Divisor == 0)
            continue;
        // Chunks lost in the garbage were never counted, which leaves the counter too low. At a
        // playing time of 60 seconds a stream at 58 jumps to 60, while one at 59.5 stays as it is.
        // Streams are not moved back.
        if (AviCounterTime(stream, stream->Counter) < now - kAviResyncLag) {
            stream->Counter = AviTimeCounter(stream, now);
            AviSkipEmpty(stream);
        }
    }
}

// "[h:m:s.ms-h:m:s.ms": the eight numbers; false when the text is not of that form.
bool AviParseSubtitleTimes(const char* text, int64_t numbers[8]) {
    // Each number is introduced by its separator: "[00:01:02.500-00:01:04.000" gives 0, 1, 2, 500,
    // 0, 1, 4, 0. Every number needs a digit, and taking at most nine keeps the value below a
    // billion.
    static const char kSeparators[] = "[::.-::.";
    for (int i = 0; i < 8; ++i) {
        if (*text++ != kSeparators[i] || !AviIsDigit(uint8_t(*text)))
            return false;
        int64_t value = 0;
        for (int digits = 0; AviIsDigit(uint8_t(*text)) && digits < 9; ++digits)
            value = value * 10 + (*text++ - '0');
        numbers[i] = value;
    }
    return true;
}

Tick AviSubtitleTick(const int64_t* n) {
    return AviClampTick((n[0] * 3600000 + n[1] * 60000 + n[2] * 1000 + n[3]) * TICKS_PER_SECOND / 1000);
}

// A DivX subtitle: its times lead the chunk as text up to "]".
void AviSubtitleChunk(ByteReader* br, AviStream* stream, int64_t size, ReaderPacket* packet) {
    char text[kAviSubtitleChars + 2] = {};
    int64_t used = 0;
    while (used < size && used <= kAviSubtitleChars) {
        const int c = br->ReadByte(br);
        if (c < 0)
            return;
        ++used;
        if (c == ']')
            break;
        text[used - 1] = char(c);
    }
    int64_t numbers[8];
    // The "]" is not stored, so its place is still zero. A nonzero character there means the text
    // ran out or grew too long without one. The packet then gets no stream and the chunk is
    // dropped.
    if (used == 0 || text[used - 1] != 0 || !AviParseSubtitleTimes(text, numbers)) {
        AviSkip(br, size - used);
        return;
    }
    packet->Stream = &stream->Base;
    packet->RefTime = AviSubtitleTick(numbers);
    packet->EndTime = AviSubtitleTick(numbers + 4);
    packet->Data = size > used ? br->ReadRefs(br, int32_t(size - used)) : nullptr;
}

int AviDataChunk(ReaderNode* reader, ByteReader* br, AviStream* stream, int64_t size, ReaderPacket* packet) {
    // Streams may be spread over several ByteReaders, and each delivers only its own. Another
    // reader's chunk is passed over without touching the stream's counter.
    if (stream->Base.Reader != br) {
        AviSkip(br, size);
        return 0;
    }
    if (br->Resyncing)
        AviResync(reader, br);
    const Array& empty = stream->Empty;
    const auto* slots = ArrayBegin<const int64_t>(&empty);
    const size_t slotCount = ArrayCount<int64_t>(&empty);
    // Empty chunks take up time without bringing data, so they are counted before the packet gets
    // its time. With the counter at 10 and a list of 10, 11, 50 the packet is counted as 12 and
    // the cursor waits at 50. In a byte-counted stream an empty chunk has no length, so only the
    // cursor moves.
    while (stream->EmptyCursor < slotCount && slots[stream->EmptyCursor] == stream->Counter) {
        if (!stream->CountBytes)
            ++stream->Counter;
        ++stream->EmptyCursor;
    }
    const PacketFormat& format = stream->Base.Format;
    if (format.Type == PACKET_SUBTITLE && format.Subtitle == FCC("DXSB")) {
        AviSubtitleChunk(br, stream, size, packet);
    } else {
        packet->Stream = &stream->Base;
        packet->RefTime = AviCounterTime(stream, stream->Counter);
        packet->Data = size > 0 ? br->ReadRefs(br, int32_t(size)) : nullptr;
    }
    // Comes after RefTime was taken, as the counter is the chunk's start. Subtitles whose text was
    // refused are counted too.
    stream->Counter += AviCount(stream, size);
    return 0;
}

bool AviIsStreamIndex(ReaderNode* reader, FourCC id) {
    if (AviByte(id, 0) != 'i' || AviByte(id, 1) != 'x' || !AviIsDigit(AviByte(id, 2)) ||
        !AviIsDigit(AviByte(id, 3)))
        return false;
    return int(AviByte(id, 2) - '0') * 10 + int(AviByte(id, 3) - '0') < reader->StreamCount;
}

// Sorts a chunk by its id, streams first. A garbage result is returned before any payload is read,
// so the search resumes right behind the false header and can find a real chunk inside the claimed
// size.
int AviChunk(AviReader* avi, ByteReader* br, FourCC id, FilePos start, int64_t size, ReaderPacket* packet) {
    ReaderNode* reader = &avi->Base;
    const int s = AviChunkStream(id);
    if (s >= 0 && s < reader->StreamCount) {
        if (size > kAviDataChunkBytes)
            return kAviGarbage;
        return AviDataChunk(reader, br, AviStreamAt(reader, s), size, packet);
    }
    if (id == FCC("RIFF") || id == FCC("LIST"))
        return AviListChunk(avi, br, id, size);
    if (id == FCC("idx1") || id == FCC("JUNK") || AviIsStreamIndex(reader, id)) {
        AviSkip(br, size);
        return 0;
    }
    if (avi->MoviStart < 0 && AviHeaderChunk(avi, br, id, start, size))
        return 0;
    // In a damaged stretch four letters may be chance, and skipping their "size" could jump over
    // good chunks. Unknown ids are therefore skipped only while the parse is in step and the size
    // is modest.
    if (br->Resyncing || size > kAviUnknownChunkBytes)
        return kAviGarbage;
    AviSkip(br, size);
    return 0;
}

// Handles one accepted chunk per call. A header, list or index chunk also returns 0, with the
// packet left as it was. The search count covers the whole call, so repeated false headers cannot
// extend it.
int AviReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    AviReader* avi = AsAvi(reader);
    int32_t searched = 0;
    for (;;) {
        FourCC id = 0;
        int64_t size = 0;
        const int found = AviFindHeader(avi, br, &searched, &id, &size);
        if (found != 0)
            return found;
        const FilePos start = br->Position - 8;
        if (AviChunk(avi, br, id, start, size, packet) != kAviGarbage)
            return 0;
        br->Resyncing = 1;
    }
}

// Idx1 entry at `at` of the tail: its stream (0..7) or -1.
int AviTailStream(const uint8_t* at) {
    // Higher stream numbers are left out because the tail arrays have only eight places.
    const int s = AviChunkStream(LoadLe32(at));
    return s < AVI_TAIL_STREAMS ? s : -1;
}

// The end of an idx1 in the tail: a "JUNK" after an entry, or an entry whose flags word holds
// nothing but the key flag. The offset of the last entry, -1 when none.
int32_t AviFindIndexEnd(const AviReader* avi, const uint8_t* tail, int32_t n) {
    // Steps back byte by byte, since the tail may begin in the middle of an entry. Starting 8
    // bytes before the end keeps the id and flags inside the buffer, and fewer than 8 bytes give
    // -1.
    for (int32_t i = n - 8; i >= 0; --i) {
        const uint8_t* p = tail + i;
        if (!avi->FourCCChars[p[0]] || !avi->FourCCChars[p[1]] || !avi->FourCCChars[p[2]] ||
            !avi->FourCCChars[p[3]])
            continue;
        if (LoadLe32(p) == FCC("JUNK")) {
            if (i >= AVI_IDX1_ENTRY_BYTES && AviChunkStream(LoadLe32(p - AVI_IDX1_ENTRY_BYTES)) >= 0)
                return i - AVI_IDX1_ENTRY_BYTES;
        } else if (i + AVI_IDX1_ENTRY_BYTES <= n && AviChunkStream(LoadLe32(p)) >= 0 &&
                   (LoadLe32(p + 4) & ~AVI_IDX1_KEY) == 0) {
            return i;
        }
    }
    return -1;
}

// Statistics of the idx1 entries in the tail, walked from the last one back.
void AviTailStatistics(AviReader* avi, const uint8_t* tail, int32_t last) {
    // Collects the signs that a file needs the full pass. A run is a stretch of entries of one
    // stream: walking back over streams 0, 1, 1, 0 counts two runs for stream 0 and one for stream
    // 1.
    int previous = -1;
    for (int32_t e = last; e >= 0; e -= AVI_IDX1_ENTRY_BYTES) {
        const uint8_t* p = tail + e;
        const int s = AviTailStream(p);
        if (s >= 0) {
            ++avi->TailEntries;
            const bool seen = avi->TailRuns[s] > 0;
            if (s != previous)
                ++avi->TailRuns[s];
            const uint32_t offset = LoadLe32(p + 8);
            // Two entries of a stream that point at the same chunk cannot both stand for data of
            // their own. The test for an earlier entry keeps the initial zero from matching a real
            // offset of 0.
            if (seen && offset == avi->TailLastOffset[s])
                avi->FullPass = 1;
            avi->TailLastOffset[s] = offset;
            previous = s;
        }
        // An entry of size 0 with the offset of the entry before it is an empty chunk. That
        // settles the question, so the walk ends.
        if (e >= AVI_IDX1_ENTRY_BYTES && LoadLe32(p + 12) == 0 && LoadLe32(p + 8) == LoadLe32(p - 8)) {
            avi->FullPass = 1;
            return;
        }
        // The chunk header lies 8 bytes before the first entry, so finding "idx1" there means the
        // start of the index. Without this stop the walk would go on into movie data.
        if (e < 8 || LoadLe32(p - 8) == FCC("idx1"))
            return;
    }
}

void AviTailScan(AviReader* avi) {
    ReaderNode* reader = &avi->Base;
    const FilePos size = reader->Buffer.FileSize;
    if (size <= 0)
        return;
    // The lock is held and the input kept blocking over the whole read, as AviReadAt requires. The
    // scan only gathers hints: if it cannot run, the file still opens.
    LockHolder input(reader->Buffer.InputLock);
    if (StreamBlocking(reader->Input, 1) != 0)
        return;
    const auto n = int32_t(std::min<FilePos>(size, kAviTailBytes));
    auto* tail = static_cast<uint8_t*>(host::HeapAlloc(size_t(n)));
    if (tail) {
        const auto got = int32_t(AviReadAt(reader, size - n, tail, size_t(n)));
        const int32_t last = AviFindIndexEnd(avi, tail, got);
        // After a short read the buffer does not reach the end of the file, so nothing is
        // concluded from it.
        if (got == n && last >= 0) {
            avi->Idx1AtEnd = 1;
            AviTailStatistics(avi, tail, last);
        }
        host::HeapFree(tail);
    }
    StreamBlocking(reader->Input, 0);
}

void AviBuildCharTable(AviReader* avi) {
    for (int c = 0; c < 256; ++c)
        avi->FourCCChars[c] = uint8_t((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                      (c >= 'a' && c <= 'z') || c == '_' || c == ' ');
}

int AviInit(ReaderNode* reader) {
    AviReader* avi = AsAvi(reader);
    // Clears only the reader's own part, as the base already holds the input and buffer used
    // below.
    memset(reinterpret_cast<uint8_t*>(avi) + sizeof(ReaderNode), 0, sizeof(AviReader) - sizeof(ReaderNode));
    avi->Window = static_cast<uint8_t*>(host::HeapAlloc(AVI_WINDOW_BYTES));
    if (!avi->Window)
        return ERR_OUTOFMEMORY;
    avi->MoviStart = -1;
    avi->MoviEnd = -1;
    avi->Idx1First = -1;
    avi->OffsetBase = 4;
    avi->WindowInBuffer = -1;
    reader->SeekThreshold = 0;
    AviBuildCharTable(avi);
    ByteReader* br = ReaderMain(reader);
    if (br->ReadLE32(br) != FCC("RIFF"))
        return ERR_INVALIDDATA;
    const FilePos riffEnd = FilePos(br->ReadLE32(br)) + 8;
    FilePos& fileSize = reader->Buffer.FileSize;
    // Cuts off whatever follows the RIFF chunk, so the tail scan looks where its idx1 ends. A size
    // field of 1000 in a file of 5000 bytes gives 1008. Sizes up to 256 are not believed and leave
    // the file size alone.
    if (riffEnd > 256 + 8 && (fileSize < 0 || fileSize > riffEnd))
        fileSize = riffEnd;
    // Consumes the form type, which the class table's probe expression tests. The parse then
    // starts at the first chunk, offset 12.
    br->ReadLE32(br);
    AviTailScan(avi);
    return 0;
}

void AviDone(ReaderNode* reader) {
    AviReader* avi = AsAvi(reader);
    host::HeapFree(avi->Window);
    avi->Window = nullptr;
}

void AviReleaseStream(ReaderNode*, ReaderStream* base) {
    AviStream* stream = AsAviStream(base);
    ArrayFree(&stream->Super);
    ArrayFree(&stream->Windows);
    ArrayFree(&stream->Empty);
}

// Streams that are already open take up the frame rate setting when it is switched on. The message
// still goes on to the base class.
int AviSet(Node* node, int id, const void* value, size_t size) {
    if (id == NODE_SETTINGS_CHANGED)
        AviApplyFrameRate(AsAvi(AsReader(node)));
    return NodeGetSuper(node, CLASS_RAVI)->Set(node, id, value, size);
}

}  // namespace

// "01wb" gives 1 and "idx1" gives -1. The last two characters are not looked at, and the result
// may exceed the number of streams, so callers check it.
int AviChunkStream(FourCC id) {
    const uint32_t a = AviByte(id, 0);
    const uint32_t b = AviByte(id, 1);
    if (!AviIsDigit(a) || !AviIsDigit(b))
        return -1;
    return int(a - '0') * 10 + int(b - '0');
}

int64_t AviCount(const AviStream* stream, int64_t n) {
    if (stream->CountBytes)
        return n;
    // Rounds up: with a span of 1152 a chunk of 2000 bytes counts as 2 frames. An empty chunk
    // still counts as 1 here, but as 0 in a byte-counted stream.
    if (n > stream->ChunkSpan)
        return (n + stream->ChunkSpan - 1) / stream->ChunkSpan;
    return 1;
}

Tick AviCounterTime(const AviStream* stream, int64_t counter) {
    if (stream->Divisor == 0)
        return stream->Start;
    // Times outside 0 to AVI_LAST_TIME are reported as unknown instead of being clamped, so a bad
    // counter does not pile packets up at the limit.
    const int64_t time = MulDiv128(counter, stream->Multiplier, stream->Divisor) + stream->Start;
    return time >= 0 && time <= AVI_LAST_TIME ? Tick(time) : TIME_UNKNOWN;
}

int64_t AviTimeCounter(const AviStream* stream, Tick time) {
    // The inverse of AviCounterTime swaps the two factors, so here the multiplier must not be
    // zero. Times before the stream's start give counter 0.
    if (stream->Multiplier == 0)
        return 0;
    return std::max<int64_t>(0, MulDiv128(int64_t(time) - stream->Start, stream->Divisor, stream->Multiplier));
}

void AviSkipEmpty(AviStream* stream) {
    const auto* slots = ArrayBegin<const int64_t>(&stream->Empty);
    const size_t n = ArrayCount<int64_t>(&stream->Empty);
    // Starts from the beginning, so it also works after the counter moved back. An entry equal to
    // the counter is left for AviDataChunk, which has yet to count it.
    stream->EmptyCursor = 0;
    while (stream->EmptyCursor < n && slots[stream->EmptyCursor] < stream->Counter)
        ++stream->EmptyCursor;
}

size_t AviReadAt(ReaderNode* reader, FilePos position, void* buffer, size_t n) {
    Node* input = reader->Input;
    // Remembers where the main parse stands, since its next read must continue from there.
    const FilePos saved = StreamSeek(input, 0, SEEK_FROM_CURRENT);
    size_t total = 0;
    if (position >= 0 && StreamSeek(input, position, SEEK_FROM_START) == position) {
        auto* out = static_cast<uint8_t*>(buffer);
        // One read may return less than asked, so it repeats until nothing more comes. A failed
        // seek returns 0 bytes and leaves the buffer untouched.
        while (total < n) {
            size_t got = 0;
            StreamRead(input, out + total, n - total, &got);
            if (got == 0)
                break;
            total += got;
        }
    }
    if (saved >= 0)
        StreamSeek(input, saved, SEEK_FROM_START);
    return total;
}

void AviIndexCorrupt(ReaderNode* reader) {
    AviReader* avi = AsAvi(reader);
    if (avi->CorruptShown)
        return;
    avi->CorruptShown = 1;
    ErrorReport(&reader->Base, CLASS_RAVI, RAVI_INDEX_CORRUPT);
}

const NodeMeta AviReaderClassTable[] = {
    NM_CLASS(CLASS_RAVI),
    NM_SIZE(sizeof(AviReader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"avi:V;divx:V;gvi:V"),
    NM_STRING(CLASS_STRING_PROBE, u"and(eq(le32,'RIFF'),or(eq(le32(8),'AVI '),eq(le32(8),'AVIX')))"),
    NM_SLOT(NodeVtable, Set, AviSet),
    NM_DEFAULT_FN(ReaderNode, Init, AviInit),
    NM_DEFAULT_FN(ReaderNode, Done, AviDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, AviSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, AviReadPacket),
    NM_DEFAULT_FN(ReaderNode, ReleaseStream, AviReleaseStream),
    NM_END(CLASS_FMTB),
};
