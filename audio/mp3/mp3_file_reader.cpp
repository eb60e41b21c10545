// MP3_: the first frame header, the Xing and VBRI headers, and seeking through their tables.
#include "audio/mp3/mp3_file_reader.h"

#include <algorithm>

#include "audio/mp3/mp3_decoder.h"
#include "engine/byte_reader.h"
#include "framework/class_registry.h"
#include "host/os/heap.h"
#include "runtime/muldiv.h"
#include "tables/mpa_tables.h"

namespace {

constexpr int32_t MP3_FORMAT_LAYER3 = 0x55;
constexpr int32_t MP3_FORMAT_LAYER12 = 0x50;
constexpr uint32_t MP3_XING = 'X' | 'i' << 8 | 'n' << 16 | uint32_t('g') << 24;
constexpr uint32_t MP3_VBRI = 'V' | 'B' << 8 | 'R' << 16 | uint32_t('I') << 24;
constexpr uint32_t MP3_INFO = 'I' | 'n' << 8 | 'f' << 16 | uint32_t('o') << 24;
constexpr uint32_t MP3_XING_FRAMES = 1;
constexpr uint32_t MP3_XING_BYTES = 2;
constexpr uint32_t MP3_XING_TOC = 4;
// The VBRI header lies this far after the 4-byte frame header.
constexpr FilePos MP3_VBRI_OFFSET = 32;
constexpr FilePos MP3_HEADER_BYTES = 4;
constexpr int MP3_VBRI_MAX_ENTRY_BYTES = 4;
// Bit-rate index 15 is forbidden: no byte rate.
constexpr int MP3_BITRATE_INDICES = 15;
constexpr int MP3_TOC_SCALE_BITS = 18;   // 256 per entry step and 10 fraction bits

enum Mp3Version { MP3_MPEG1, MP3_MPEG2, MP3_MPEG25 };

// What the first frame header says.
struct Mp3FirstHeader {
    Mp3Version Version;
    int Layer;          // 1..3
    int32_t SampleRate;
    int32_t Channels;
    int32_t ByteRate;   // 0 for free format
    int32_t SamplesPerFrame;
    int32_t FormatTag;
};

// Looks for the first "FF Ex" pair with a layer; leaves the reader after it. Each byte that
// does not start a sync, and each failed second byte, counts as one attempt.
bool Mp3FindSync(ByteReader* br, int* second) {
    for (int attempt = 0; attempt < MP3_SYNC_ATTEMPTS; attempt++) {
        int b = br->ReadByte(br);
        if (b < 0)
            return false;
        if (b != 0xFF)
            continue;
        b = br->ReadByte(br);
        if (b < 0)
            return false;
        if ((b & 0xE0) == 0xE0 && (b & 0x06) != 0) {
            *second = b;
            return true;
        }
    }
    return false;
}

Mp3FirstHeader Mp3ParseHeader(int second, int third, int fourth) {
    static const int32_t kRates[4] = {44100, 48000, 32000, 99999};
    Mp3FirstHeader h{};
    const int version = (second >> 3) & 3;
    h.Version = version == 3 ? MP3_MPEG1 : version == 2 ? MP3_MPEG2 : MP3_MPEG25;
    h.Layer = 4 - ((second >> 1) & 3);
    h.SampleRate = kRates[(third >> 2) & 3] >> (h.Version == MP3_MPEG1 ? 0 : h.Version == MP3_MPEG2 ? 1 : 2);
    const int bitrateIndex = third >> 4;
    const int row = (h.Version == MP3_MPEG1 ? 0 : 3) + h.Layer - 1;
    h.ByteRate = bitrateIndex < MP3_BITRATE_INDICES ? 125 * MpaBitrateKbps[row][bitrateIndex] : 0;
    h.SamplesPerFrame = h.Layer == 1 ? 384 : h.Layer == 3 && h.Version != MP3_MPEG1 ? 576 : 1152;
    h.FormatTag = h.Layer == 3 ? MP3_FORMAT_LAYER3 : MP3_FORMAT_LAYER12;
    h.Channels = (fourth >> 6) == 3 ? 1 : 2;
    return h;
}

void Mp3ReadXing(Mp3FileReader* mp3, ByteReader* br) {
    const uint32_t flags = br->ReadBE32(br);
    if (flags & MP3_XING_FRAMES)
        mp3->Frames = br->ReadBE32(br);
    if (flags & MP3_XING_BYTES)
        mp3->AudioBytes = br->ReadBE32(br);
    if (flags & MP3_XING_TOC) {
        mp3->HasToc = br->Read(br, mp3->Toc, sizeof(mp3->Toc)) == sizeof(mp3->Toc);
    }
}

// The VBRI table: entry sizes outside 1-4 bytes, or a table reaching past the file, leave the
// file without one, as a failed allocation does.
void Mp3ReadVbri(Mp3FileReader* mp3, ByteReader* br) {
    br->Skip(br, 6);   // version, delay, quality
    mp3->AudioBytes = br->ReadBE32(br);
    mp3->Frames = br->ReadBE32(br);
    const int count = int(br->ReadBE16(br)) + 1;
    const int64_t scale = br->ReadBE16(br);
    const int entryBytes = int(br->ReadBE16(br));
    mp3->VbriFramesPerEntry = int(br->ReadBE16(br));
    const FilePos fileSize = mp3->Raw.Base.Buffer.FileSize;
    if (entryBytes < 1 || entryBytes > MP3_VBRI_MAX_ENTRY_BYTES ||
        (fileSize >= 0 && FilePos(count) * entryBytes > fileSize - br->Position))
        return;
    auto* table = static_cast<int64_t*>(host::HeapAlloc(sizeof(int64_t) * size_t(count)));
    if (!table)
        return;
    for (int i = 0; i < count; i++) {
        int64_t value = 0;
        for (int b = 0; b < entryBytes; b++)
            value = value << 8 | std::max(br->ReadByte(br), 0);
        table[i] = value * scale;
    }
    mp3->VbriTable = table;
    mp3->VbriCount = count;
}

// The byte rate of the frame after an encoder's "Info" frame. The encoder writes that frame
// at a bit rate large enough for its tag, above a low constant rate (56 kbit/s before a
// 32 kbit/s stream), so the byte rate of the audio comes from the next header; 0 when the
// first header has no length or no valid header follows it.
int32_t Mp3ByteRateAfterInfo(ByteReader* br, FilePos frameStart, uint32_t header) {
    const Mp3FrameSize first = Mp3HeaderFrameSize(header);
    if (!Mp3HeaderValid(header) || first.Length <= 0)
        return 0;
    ByteReaderSeek(br, frameStart + first.Length, SEEK_FROM_START);
    const uint32_t next = br->ReadBE32(br);
    return Mp3HeaderValid(next) ? Mp3HeaderFrameSize(next).BitRate / 8 : 0;
}

// The frame count of an encoder's "Info" frame (a Xing header in a constant-rate file); 0
// when it gives none.
uint32_t Mp3ReadInfoFrames(ByteReader* br) {
    const uint32_t flags = br->ReadBE32(br);
    return flags & MP3_XING_FRAMES ? br->ReadBE32(br) : 0;
}

// A constant-rate file lasts its frames when the "Info" frame counts them, else its bytes after
// the ID3v2 tag at the byte rate (the tag is no audio: a large cover would add seconds).
void Mp3ConstantRate(Mp3FileReader* mp3, const Mp3FirstHeader& h, uint32_t infoFrames,
                     int32_t byteRate) {
    ReaderNode* reader = &mp3->Raw.Base;
    int64_t duration = -1;
    if (infoFrames && h.SampleRate > 0)
        duration = MulDiv128(int64_t(h.SamplesPerFrame) * TICKS_PER_SECOND, infoFrames, h.SampleRate);
    else if (byteRate > 0 && reader->Buffer.FileSize >= reader->DataStart)
        duration = MulDiv128(reader->Buffer.FileSize - reader->DataStart, TICKS_PER_SECOND, byteRate);
    if (duration >= 0 && duration <= INT32_MAX)
        reader->Duration = Tick(duration);
}

// Duration and average byte rate from a frame count.
void Mp3VariableRate(Mp3FileReader* mp3, const Mp3FirstHeader& h, int32_t* byteRate) {
    ReaderNode* reader = &mp3->Raw.Base;
    mp3->Raw.NoRateTiming = 1;
    int64_t duration = 0;
    if (h.SampleRate > 0)
        duration = std::min<int64_t>(MulDiv128(int64_t(h.SamplesPerFrame) * TICKS_PER_SECOND,
                                               mp3->Frames, h.SampleRate), INT32_MAX);
    reader->Duration = Tick(duration);
    if (mp3->AudioBytes > 0 && duration > 0)
        *byteRate = int32_t(std::min<int64_t>(MulDiv128(mp3->AudioBytes, TICKS_PER_SECOND, duration), INT32_MAX));
}

int Mp3FileInit(ReaderNode* reader) {
    Mp3FileReader* mp3 = AsMp3File(reader);
    ByteReader* br = ReaderMain(reader);
    RawAudioReadTags(reader);
    mp3->HasToc = 0;
    mp3->Frames = 0;
    mp3->AudioBytes = reader->Buffer.FileSize >= 0 ? reader->Buffer.FileSize - reader->DataStart : 0;
    mp3->Raw.NoRateTiming = 0;

    int second = 0;
    if (!Mp3FindSync(br, &second)) {
        ByteReaderSeek(br, reader->DataStart, SEEK_FROM_START);
        RawAudioAddStream(reader, MP3_FORMAT_LAYER3, 0, 0, 0);
        return 0;
    }
    const int third = std::max(br->ReadByte(br), 0);
    const int fourth = std::max(br->ReadByte(br), 0);
    const Mp3FirstHeader h = Mp3ParseHeader(second, third, fourth);
    const FilePos afterHeader = br->Position;
    int32_t byteRate = h.ByteRate;

    const bool mono = h.Channels == 1;
    br->Skip(br, h.Version == MP3_MPEG1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    const uint32_t tag = br->ReadLE32(br);
    uint32_t infoFrames = 0;
    if (tag == MP3_XING) {
        Mp3ReadXing(mp3, br);
    } else if (tag == MP3_INFO) {
        infoFrames = Mp3ReadInfoFrames(br);
        const uint32_t header = 0xFF000000 | uint32_t(second) << 16 | uint32_t(third) << 8 | uint32_t(fourth);
        if (const int32_t next = Mp3ByteRateAfterInfo(br, afterHeader - MP3_HEADER_BYTES, header))
            byteRate = next;
    } else {
        ByteReaderSeek(br, afterHeader + MP3_VBRI_OFFSET, SEEK_FROM_START);
        if (br->ReadLE32(br) == MP3_VBRI)
            Mp3ReadVbri(mp3, br);
    }
    if (mp3->Frames)
        Mp3VariableRate(mp3, h, &byteRate);
    else
        Mp3ConstantRate(mp3, h, infoFrames, byteRate);
    ByteReaderSeek(br, reader->DataStart, SEEK_FROM_START);
    RawAudioAddStream(reader, h.FormatTag, h.SampleRate, h.Channels, byteRate);
    return 0;
}

void Mp3FileDone(ReaderNode* reader) {
    Mp3FileReader* mp3 = AsMp3File(reader);
    host::HeapFree(mp3->VbriTable);
    mp3->VbriTable = nullptr;
    mp3->VbriCount = 0;
}

// Walks the segments until the time is reached, then moves back into the last one in
// proportion to the time not reached.
FilePos Mp3VbriPosition(const Mp3FileReader* mp3, Tick time, Tick duration) {
    const int64_t per = duration / mp3->VbriCount;
    FilePos position = mp3->Raw.Base.DataStart;
    int64_t remaining = time;
    int i = 0;
    while (i < mp3->VbriCount) {
        remaining -= per;
        // 65536 segments of up to 2^48 bytes can outgrow a position: it stops at the largest.
        if (__builtin_add_overflow(position, mp3->VbriTable[i], &position))
            position = INT64_MAX;
        i++;
        if (remaining <= 0)
            break;
    }
    if (per != 0 && position < INT64_MAX)
        position += MulDiv128(mp3->VbriTable[i - 1], remaining, per);
    return position;
}

// Interpolates inside the 1 % slot of the time, from its entry to the next (256 after the
// last), with 10 fraction bits.
FilePos Mp3TocPosition(const Mp3FileReader* mp3, Tick time, Tick duration) {
    const int64_t percent = int64_t(time) * 100 / duration;
    const int f = int(std::min<int64_t>(percent, MP3_TOC_ENTRIES - 1));
    const int64_t a = mp3->Toc[f];
    const int64_t b = f == MP3_TOC_ENTRIES - 1 ? 256 : mp3->Toc[f + 1];
    const int64_t slotStart = int64_t(duration) * f / 100;
    const int64_t x = a * 1024 + MulDiv128((time - slotStart) * (b - a), 1024 * 100, duration);
    return mp3->Raw.Base.DataStart + MulDiv128(mp3->AudioBytes, x, int64_t(1) << MP3_TOC_SCALE_BITS);
}

int Mp3FileSeek(ReaderNode* reader, Tick time, FilePos position, int precise) {
    if (position < 0 && time > 0)
        position = Mp3FileSeekPosition(AsMp3File(reader), time);
    return RawAudioSeek(reader, time, position, precise);
}

}  // namespace

FilePos Mp3FileSeekPosition(const Mp3FileReader* mp3, Tick time) {
    const Tick duration = mp3->Raw.Base.Duration;
    if (time <= 0 || duration <= 0)
        return -1;
    time = std::min(time, duration);
    if (mp3->VbriTable)
        return Mp3VbriPosition(mp3, time, duration);
    if (mp3->HasToc && mp3->AudioBytes > 0)
        return Mp3TocPosition(mp3, time, duration);
    return -1;
}

const NodeMeta Mp3FileClassTable[] = {
    NM_CLASS(CLASS_MP3_),
    NM_SIZE(sizeof(Mp3FileReader)),
    NM_PRIORITY(995),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"mp1:A;mp2:A;mp3:A;mpa:A"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/mpeg"),
    NM_CONST(RAWA_CODEC_CONST, MP3_FORMAT_LAYER3),
    NM_DEFAULT_FN(ReaderNode, Init, Mp3FileInit),
    NM_DEFAULT_FN(ReaderNode, Done, Mp3FileDone),
    NM_DEFAULT_FN(ReaderNode, SeekPos, Mp3FileSeek),
    NM_END(CLASS_RAWA),
};
