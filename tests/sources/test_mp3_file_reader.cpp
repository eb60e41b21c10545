// MP3_, the MPEG audio file reader: ffmpeg's MP3 and MP2 files (format, duration within a
// frame of ffprobe's, every byte after the ID3v2 tag delivered, the 50 % seek at the Xing
// table's position) and hand-made files for the header fields, the sync search limit, the
// Xing and VBRI headers and their seek tables.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "audio/mp3/mp3_file_reader.h"
#include "tests/sources/raw_test_support.h"

namespace {

std::string Mp3Fixture(const std::string& name) { return std::string(MP3_FIXTURES) + "/" + name; }

Bytes Mp3ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of an ID3v2 tag before the audio: 0 without one.
size_t Mp3TagBytes(const Bytes& file) {
    if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3')
        return 0;
    return 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 | size_t(file[8]) << 7 | file[9]);
}

// An ID3v2.4 tag of only padding.
Bytes Mp3Id3Tag(size_t bodyBytes) {
    Bytes tag = {'I', 'D', '3', 4, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(uint8_t((bodyBytes >> shift) & 0x7F));
    tag.resize(10 + bodyBytes, 0);
    return tag;
}

// A first frame: the 4 header bytes (0xFF first), zeroed side information of `sideBytes`,
// then `body`; the file runs on with counting bytes up to `total`.
Bytes Mp3File(const uint8_t header[3], size_t sideBytes, const Bytes& body, size_t total) {
    Bytes file = {0xFF, header[0], header[1], header[2]};
    file.resize(4 + sideBytes, 0);
    file.insert(file.end(), body.begin(), body.end());
    Bytes rest = Counting(total > file.size() ? total - file.size() : 0);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo: 32 bytes of side information.
constexpr uint8_t MP3_TEST_HEADER[3] = {0xFB, 0x90, 0x64};
constexpr size_t MP3_TEST_SIDE = 32;
constexpr uint32_t MP3_TEST_FRAMES = 1000;
// 1152 x 16384 x 1000 / 44100.
constexpr Tick MP3_TEST_DURATION = 427990;

Bytes Mp3Xing(uint32_t flags, uint32_t frames, uint32_t bytes, const uint8_t* toc) {
    Bytes body = {'X', 'i', 'n', 'g'};
    PutBe(&body, flags, 4);
    if (flags & 1)
        PutBe(&body, frames, 4);
    if (flags & 2)
        PutBe(&body, bytes, 4);
    if (flags & 4)
        body.insert(body.end(), toc, toc + MP3_TOC_ENTRIES);
    return body;
}

// The VBRI header (after 32 zero bytes, 36 from the frame start) with entries + 1 values.
Bytes Mp3Vbri(uint32_t bytes, uint32_t frames, uint32_t scale, uint32_t entryBytes,
              const std::vector<uint32_t>& values) {
    Bytes body = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50};
    PutBe(&body, bytes, 4);
    PutBe(&body, frames, 4);
    PutBe(&body, uint32_t(values.size() - 1), 2);
    PutBe(&body, scale, 2);
    PutBe(&body, entryBytes, 2);
    PutBe(&body, 100, 2);
    for (uint32_t v : values)
        PutBe(&body, v, int(std::min<uint32_t>(entryBytes, 8)));
    return body;
}

struct Mp3FileTest : RawReaderTest {
    void SetUp() override {
        RawReaderTest::SetUp();
        node.Register(Mp3FileClassTable);
    }
    DumpOptions Options() {
        DumpOptions options;
        options.Class = CLASS_MP3_;
        options.KeepData = true;
        return options;
    }
    // The seek positions of the times, asked of the reader once it has opened.
    std::vector<FilePos> SeekPositions(const Bytes& file, const std::vector<Tick>& times,
                                       DumpResult* result = nullptr) {
        std::vector<FilePos> positions;
        DumpOptions options = Options();
        options.OnSettled = [&](ReaderNode* reader) {
            for (Tick time : times)
                positions.push_back(Mp3FileSeekPosition(AsMp3File(reader), time));
        };
        DumpResult r = RunOn(CLASS_MEMS, file, options);
        if (result)
            *result = r;
        return positions;
    }
};

TEST_F(Mp3FileTest, FfmpegFilesGiveTheirFormatAndEveryByteAfterTheTag) {
    struct Case {
        const char* File;
        int32_t Tag;
        int32_t ByteRate;   // 0: the average of a Xing file
        bool Xing;
    };
    std::ifstream probe(Mp3Fixture("probe.txt"));
    std::map<std::string, std::vector<double>> probed;   // rate, channels, duration
    std::string line;
    while (std::getline(probe, line)) {
        std::istringstream fields(line);
        std::string name;
        double rate, channels, duration;
        fields >> name >> rate >> channels >> duration;
        probed[name] = {rate, channels, duration};
    }
    // The CBR files begin with LAME's "Info" frame; the byte rate is the audio's, not that
    // frame's (56 kbit/s before the 32 kbit/s file).
    for (const Case& c : {Case{"vbr_q4.mp3", 0x55, 0, true}, Case{"cbr128.mp3", 0x55, 16000, false},
                          Case{"cbr32_22k_mono.mp3", 0x55, 4000, false},
                          Case{"layer2_48k.mp2", 0x50, 24000, false}}) {
        SCOPED_TRACE(c.File);
        const Bytes file = Mp3ReadFile(Mp3Fixture(c.File));
        ASSERT_GT(file.size(), 1000u);
        ASSERT_EQ(probed[c.File].size(), 3u);
        DumpResult r = DumpFileAt(Mp3Fixture(c.File), Options());
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(r.Formats.size(), 1u);
        const AudioFormat& audio = r.Formats[0].Audio;
        EXPECT_EQ(audio.FormatTag, c.Tag);
        EXPECT_EQ(audio.SampleRate, int32_t(probed[c.File][0]));
        EXPECT_EQ(audio.Channels, int32_t(probed[c.File][1]));
        const size_t tag = Mp3TagBytes(file);
        EXPECT_EQ(RawData(r), RawText(file, tag));
        // The CBR files' durations come from their "Info" frame's count, the MP2 file's from
        // its bytes at the byte rate.
        const double frameTicks = 1152.0 * TICKS_PER_SECOND / audio.SampleRate;
        EXPECT_NEAR(double(r.Duration), probed[c.File][2] * TICKS_PER_SECOND, frameTicks);
        if (!c.Xing) {
            EXPECT_EQ(r.Formats[0].ByteRate, c.ByteRate);
            continue;
        }
        const double average = double(file.size() - tag) * TICKS_PER_SECOND / double(r.Duration);
        EXPECT_NEAR(r.Formats[0].ByteRate, average, average / 100);
    }
}

// A cover picture in the ID3v2 tag is no audio: a constant-rate file lasts as long with a
// 5.6 KB tag as without one, whether its "Info" frame counts the frames or only the bytes after
// the tag tell.
TEST_F(Mp3FileTest, AConstantRateFileLastsItsAudioWhateverItsTag) {
    constexpr size_t kTagBytes = 5600;
    for (const char* name : {"cbr128.mp3", "cbr32_22k_mono.mp3"}) {
        SCOPED_TRACE(name);
        const Bytes ffmpeg = Mp3ReadFile(Mp3Fixture(name));
        ASSERT_GT(ffmpeg.size(), 1000u);
        const Bytes audio(ffmpeg.begin() + std::ptrdiff_t(Mp3TagBytes(ffmpeg)), ffmpeg.end());
        const DumpResult plain = RunOn(CLASS_MEMS, audio, Options());
        const DumpResult tagged = RunOn(CLASS_MEMS, Cat({Mp3Id3Tag(kTagBytes - 10), audio}), Options());
        ASSERT_EQ(tagged.Formats.size(), 1u);
        const double frameTicks = 1152.0 * TICKS_PER_SECOND / tagged.Formats[0].Audio.SampleRate;
        EXPECT_GT(plain.Duration, 0);
        EXPECT_EQ(tagged.Duration, plain.Duration);
        EXPECT_EQ(RawData(tagged), RawText(audio));
        std::ifstream probe(Mp3Fixture("probe.txt"));
        std::string line;
        bool probed = false;
        while (std::getline(probe, line)) {
            std::istringstream fields(line);
            std::string file;
            double rate, channels, seconds;
            if (fields >> file >> rate >> channels >> seconds && file == name) {
                probed = true;
                EXPECT_NEAR(double(tagged.Duration), seconds * TICKS_PER_SECOND, frameTicks);
            }
        }
        EXPECT_TRUE(probed);
    }
    // Without an "Info" frame: 2 s of 128 kbit/s after the tag.
    const Bytes file = Cat({Mp3Id3Tag(kTagBytes - 10), Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE, {}, 32000)});
    const DumpResult r = RunOn(CLASS_MEMS, file, Options());
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].ByteRate, 16000);
    EXPECT_EQ(r.Duration, 2 * TICKS_PER_SECOND);
}

TEST_F(Mp3FileTest, HalfwaySeekInAVbrFileStartsAtItsTableOfContents) {
    const Bytes file = Mp3ReadFile(Mp3Fixture("vbr_q4.mp3"));
    const size_t tag = Mp3TagBytes(file);
    // The Xing header as the encoder wrote it: frames, bytes and the table.
    const std::string text(file.begin(), file.end());
    const size_t xing = text.find("Xing", tag);
    ASSERT_NE(xing, std::string::npos);
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    ASSERT_EQ(be32(xing + 4) & 7, 7u);
    const int64_t bytes = be32(xing + 12);
    const uint8_t* toc = &file[xing + 16];

    DumpResult whole = DumpFileAt(Mp3Fixture("vbr_q4.mp3"), Options());
    const Tick half = whole.Duration / 2;
    DumpOptions options = Options();
    options.SeekMs = int64_t(half) * 1000 / TICKS_PER_SECOND;
    DumpResult r = DumpFileAt(Mp3Fixture("vbr_q4.mp3"), options);
    ASSERT_FALSE(r.Packets.empty());
    // Interpolated in the 1 % slot of the time (49 or 50, by the millisecond of the seek)
    // between its entry and the next.
    const Tick time = Tick(options.SeekMs * TICKS_PER_SECOND / 1000);
    const int f = int(int64_t(time) * 100 / whole.Duration);
    ASSERT_TRUE(f == 49 || f == 50) << f;
    const int64_t slot = int64_t(whole.Duration) * f / 100;
    const int64_t x = int64_t(toc[f]) * 1024 +
                      (time - slot) * (int64_t(toc[f + 1]) - toc[f]) * 1024 * 100 / whole.Duration;
    const size_t position = tag + size_t(bytes * x / (1 << 18));
    ASSERT_LT(position + size_t(r.Packets[0].Size), file.size() + 1);
    EXPECT_EQ(r.Packets[0].Crc, RawCrc(file.data() + position, size_t(r.Packets[0].Size)))
        << "expected the packet at " << position;
}

TEST_F(Mp3FileTest, FirstHeaderGivesTagRateChannelsAndByteRate) {
    struct Case {
        uint8_t Header[3];
        int32_t Tag, Rate, Channels, ByteRate;
    };
    const Case cases[] = {
        {{0xFB, 0x90, 0x64}, 0x55, 44100, 2, 16000},   // MPEG-1 layer III 128k
        {{0xF3, 0x88, 0xC4}, 0x55, 16000, 1, 8000},    // MPEG-2 layer III 64k, mono
        {{0xE3, 0x44, 0xC0}, 0x55, 12000, 1, 4000},    // MPEG-2.5 layer III 32k
        {{0xFD, 0xA4, 0x00}, 0x50, 48000, 2, 24000},   // MPEG-1 layer II 192k
        {{0xFF, 0x10, 0x80}, 0x50, 44100, 2, 4000},    // MPEG-1 layer I 32k, dual channel
        {{0xF5, 0xE0, 0x00}, 0x50, 22050, 2, 20000},   // MPEG-2 layer II 160k
        {{0xFB, 0xF0, 0x00}, 0x55, 44100, 2, 0},       // forbidden bit-rate index 15
        {{0xFB, 0x00, 0x00}, 0x55, 44100, 2, 0},       // free format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.Header[0]) << " " << int(c.Header[1]));
        DumpResult r = RunOn(CLASS_MEMS, Mp3File(c.Header, 32, {}, 3000), Options());
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, c.Tag);
        EXPECT_EQ(r.Formats[0].Audio.SampleRate, c.Rate);
        EXPECT_EQ(r.Formats[0].Audio.Channels, c.Channels);
        EXPECT_EQ(r.Formats[0].ByteRate, c.ByteRate);
    }
}

TEST_F(Mp3FileTest, SyncSearchGivesUpAfter2048Attempts) {
    struct Case {
        size_t Junk;
        uint8_t JunkByte;
        int32_t Rate;   // 0: no sync, the stream has no format but its tag
    };
    // Each junk byte is one attempt; a 0xFF followed by a byte without sync bits is one more.
    for (Case c : {Case{0, 0, 44100}, Case{2047, 0x00, 44100}, Case{2048, 0x00, 0},
                   Case{4096, 0xFF, 0}, Case{5000, 0x12, 0}}) {
        SCOPED_TRACE(c.Junk);
        Bytes file(c.Junk, c.JunkByte);
        if (c.JunkByte == 0xFF)
            for (size_t i = 1; i < file.size(); i += 2)
                file[i] = 0x00;
        Bytes frames = Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE, {}, 3000);
        file.insert(file.end(), frames.begin(), frames.end());
        DumpResult r = RunOn(CLASS_MEMS, file, Options());
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, 0x55);
        EXPECT_EQ(r.Formats[0].Audio.SampleRate, c.Rate);
        EXPECT_EQ(r.Formats[0].Audio.Channels, c.Rate ? 2 : 0);
        // Every byte is delivered from the start whatever the search read.
        EXPECT_EQ(RawData(r), RawText(file));
    }
}

TEST_F(Mp3FileTest, XingHeaderOf1000FramesGivesDurationAndAverageRate) {
    DumpResult r = RunOn(CLASS_MEMS, Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE,
                                             Mp3Xing(3, MP3_TEST_FRAMES, 400000, nullptr), 5000),
                         Options());
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Duration, MP3_TEST_DURATION);
    EXPECT_EQ(r.Formats[0].ByteRate, int32_t(int64_t(400000) * TICKS_PER_SECOND / MP3_TEST_DURATION));
    // Without the byte count the bytes after the tag count; in a mono MPEG-2 file the header
    // sits after 9 bytes of side information, and a frame has 576 samples.
    const uint8_t mono[3] = {0xF3, 0x88, 0xC4};
    r = RunOn(CLASS_MEMS, Cat({Mp3Id3Tag(90), Mp3File(mono, 9, Mp3Xing(1, 500, 0, nullptr), 6000)}),
              Options());
    ASSERT_EQ(r.Formats.size(), 1u);
    const Tick duration = Tick(int64_t(576) * TICKS_PER_SECOND * 500 / 16000);
    EXPECT_EQ(r.Duration, duration);
    EXPECT_EQ(r.Formats[0].ByteRate, int32_t(int64_t(6000) * TICKS_PER_SECOND / duration));
}

TEST_F(Mp3FileTest, XingTableOfContentsPositionsCountFromTheTagEnd) {
    uint8_t toc[MP3_TOC_ENTRIES];
    for (int k = 0; k < MP3_TOC_ENTRIES; k++)
        toc[k] = uint8_t(2 * k);
    const size_t tag = 1000;
    const Bytes file = Cat({Mp3Id3Tag(tag - 10),
                            Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE,
                                    Mp3Xing(7, MP3_TEST_FRAMES, 400000, toc), 5000)});
    const Tick slot50 = MP3_TEST_DURATION * 50 / 100;
    const Tick slot99 = Tick(int64_t(MP3_TEST_DURATION) * 99 / 100);
    std::vector<FilePos> positions = SeekPositions(
        file, {slot50, MP3_TEST_DURATION, 2 * MP3_TEST_DURATION, slot99, 0, -5});
    ASSERT_EQ(positions.size(), 6u);
    EXPECT_EQ(positions[0], FilePos(tag + 400000 * 100 / 256));   // entry 50 = 100/256
    // The last slot runs up to 256; its start is truncated to whole ticks, so the end may
    // come out one byte further.
    EXPECT_NEAR(double(positions[1]), double(tag + 400000), 1);
    EXPECT_EQ(positions[2], positions[1]);
    EXPECT_EQ(positions[3], FilePos(tag + 400000 * 198 / 256));
    EXPECT_EQ(positions[4], -1);                                  // the start is not looked up
    EXPECT_EQ(positions[5], -1);
}

TEST_F(Mp3FileTest, VbriTableSeeksToSegmentBoundaries) {
    // Four segments of 2000, 4000, 6000 and 8000 bytes (stored halved, scale 2).
    const Bytes file = Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE,
                               Mp3Vbri(20000, MP3_TEST_FRAMES, 2, 2, {1000, 2000, 3000, 4000}), 5000);
    const Tick per = MP3_TEST_DURATION / 4;
    DumpResult r;
    std::vector<FilePos> positions = SeekPositions(file, {per, 2 * per, 3 * per, 4 * per}, &r);
    EXPECT_EQ(r.Duration, MP3_TEST_DURATION);
    EXPECT_EQ(r.Formats[0].ByteRate, int32_t(int64_t(20000) * TICKS_PER_SECOND / MP3_TEST_DURATION));
    EXPECT_EQ(positions, (std::vector<FilePos>{2000, 6000, 12000, 20000}));
}

TEST_F(Mp3FileTest, VbriEntriesAreReadIn64BitsAndOddSizesIgnoreTheTable) {
    struct Case {
        uint32_t EntryBytes;
        uint32_t Scale;
        uint32_t Value;
        FilePos FirstBoundary;   // -1: no table
    };
    for (Case c : {Case{4, 0xFFFF, 0xFFFFFFFFu, FilePos(0xFFFFFFFFu) * 0xFFFF},
                   Case{3, 3, 0x800000, FilePos(0x800000) * 3}, Case{1, 7, 9, 63},
                   Case{0, 1, 0, -1}, Case{5, 1, 1, -1}, Case{8, 1, 1, -1}}) {
        SCOPED_TRACE(c.EntryBytes);
        const Bytes file = Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE,
                                   Mp3Vbri(20000, MP3_TEST_FRAMES, c.Scale, c.EntryBytes,
                                           {c.Value, c.Value}), 5000);
        std::vector<FilePos> positions = SeekPositions(file, {MP3_TEST_DURATION / 2});
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0], c.FirstBoundary);
    }
}

TEST_F(Mp3FileTest, AVbriTableLongerThanTheFileIsIgnored) {
    Bytes body = Mp3Vbri(20000, MP3_TEST_FRAMES, 1, 4, {1, 2});
    // The header claims 65536 entries of 4 bytes; the file holds a few hundred bytes.
    body[18] = 0xFF;
    body[19] = 0xFF;
    std::vector<FilePos> positions =
        SeekPositions(Mp3File(MP3_TEST_HEADER, MP3_TEST_SIDE, body, 400), {MP3_TEST_DURATION / 2});
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], -1);
}

}  // namespace
