// The raw audio and picture readers on hand-made files in memory: tags, packet cuts and times,
// seeks, bounded tag and picture buffers.
#include <algorithm>

#include "engine/id3.h"
#include "engine/tags.h"
#include "runtime/errors.h"
#include "tests/sources/raw_test_support.h"

namespace {

// An ID3v2.3 tag of `total` bytes (announced as such) with one TIT2 frame and zero padding.
Bytes Id3v2Tag(const char* title, uint32_t total) {
    Bytes frame = {'T', 'I', 'T', '2'};
    // The frame size counts the encoding byte pushed below plus the text without a terminator:
    // "Lead" gives 5.
    const size_t length = strlen(title) + 1;
    PutBe(&frame, uint32_t(length), 4);
    PutBe(&frame, 0, 2);
    frame.push_back(0);
    frame.insert(frame.end(), title, title + length - 1);
    // The size field of an ID3v2 header leaves out the header's own 10 bytes.
    const uint32_t body = total - ID3V2_HEADER_BYTES;
    // The size is stored as four groups of 7 bits, high bit clear. A total of 4096 gives a body of
    // 4086, stored as 0, 0, 31, 118 (31 * 128 + 118). This form holds sizes below 2^28, which
    // covers the 200 MB used below.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(body >> 21 & 127), uint8_t(body >> 14 & 127),
                 uint8_t(body >> 7 & 127), uint8_t(body & 127)};
    tag.insert(tag.end(), frame.begin(), frame.end());
    if (tag.size() < total)
        tag.resize(total, 0);
    return tag;
}

// The title follows the three magic bytes directly and zeros fill the rest. The title field is 30
// bytes wide, so a longer title would run into the artist.
Bytes Id3v1Tag(const char* title) {
    Bytes tag = {'T', 'A', 'G'};
    tag.insert(tag.end(), title, title + strlen(title));
    tag.resize(ID3V1_BYTES, 0);
    return tag;
}

bool HasTag(const DumpResult& r, FourCC tag, const std::u16string& text) {
    return std::find(r.Tags.begin(), r.Tags.end(), std::make_pair(tag, text)) != r.Tags.end();
}

// The time of every packet follows from its offset after the tag at the test's byte rate.
void ExpectByteRateTimes(const DumpResult& r, FilePos firstOffset) {
    // Offsets count from the first data byte, not from the file start. Summing packet sizes
    // assumes the packets are contiguous, so a gap in the data puts the later times out of step.
    FilePos offset = firstOffset;
    for (const DumpPacket& p : r.Packets) {
        // Multiplying before dividing loses less than one tick: offset 160000 at 16000 bytes a
        // second is exactly 10 s.
        EXPECT_EQ(p.Time, Tick(offset * TICKS_PER_SECOND / RAW_TEST_BYTE_RATE)) << offset;
        EXPECT_LE(p.Size, RAWA_PACKET_BYTES);
        offset += p.Size;
    }
}

// DataStart is the file offset of the first byte expected in the packets. It is 0 without
// metadata, since the tag is then delivered as data.
struct TagCase {
    const char* Name;
    bool Meta;
    size_t DataStart;
};

TEST_F(RawReaderTest, TagsAreReportedOnlyWithACallbackAndTheDataStartsAfterThem) {
    const Bytes file = Cat({Id3v2Tag("Lead", 4096), Counting(40000), Id3v1Tag("Tail")});
    const TagCase cases[] = {{"meta", true, 4096}, {"no meta", false, 0}};
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DumpOptions options;
        options.Class = CLASS_TRAW;
        options.KeepData = true;
        options.NoMeta = !c.Meta;
        const DumpResult r = Run(file, options);
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(HasTag(r, TAG_TITLE, u"Lead"), c.Meta);
        EXPECT_EQ(HasTag(r, TAG_TITLE, u"Tail"), c.Meta);
        // The ID3v1 tag stays in the data: only the leading tag is skipped.
        EXPECT_EQ(RawData(r), RawText(file, c.DataStart));
        ASSERT_FALSE(r.Packets.empty());
        EXPECT_EQ(r.Packets[0].Time, 0);
        ExpectByteRateTimes(r, 0);
    }
}

TEST_F(RawReaderTest, ATimeSeekLandsAtTheByteRatePosition) {
    // 400000 bytes last 25 s at the test's byte rate, so the 10 s target lies well inside the
    // data.
    const Bytes file = Cat({Id3v2Tag("Lead", 4096), Counting(400000)});
    DumpOptions options;
    options.Class = CLASS_TRAW;
    options.KeepData = true;
    options.SeekMs = 10000;
    const DumpResult r = Run(file, options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.SeekTime, 10 * TICKS_PER_SECOND);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 10 * TICKS_PER_SECOND);
    EXPECT_EQ(RawData(r), RawText(file, 4096 + 160000));
    // Times count from the end of the tag, so the first packet is checked against 160000, without
    // the 4096.
    ExpectByteRateTimes(r, 160000);
}

// Tags above the tag limit, or announced past the end of the input, are skipped unread.
TEST_F(RawReaderTest, OversizedTagsAreSkippedUnparsed) {
    // Announced is the size written in the tag header, Present the tag bytes really in the file,
    // and Audio the bytes that follow them.
    struct OversizedCase {
        const char* Name;
        uint32_t Announced;
        size_t Present;
        size_t Audio;
    };
    const OversizedCase cases[] = {
        {"above the limit", uint32_t(RAWA_MAX_TAG_BYTES) + 1024, size_t(RAWA_MAX_TAG_BYTES) + 1024, 5000},
        {"past the input", 200u << 20, 4096, 1 << 20},
    };
    for (const OversizedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The tag is built at its full announced size and then cut, so its header still announces
        // the whole. In the second case 4096 bytes remain of 200 MB, and the file ends long before
        // the tag would.
        Bytes tag = Id3v2Tag("Huge", c.Announced);
        tag.resize(c.Present);
        const Bytes file = Cat({tag, Counting(c.Audio)});
        DumpOptions options;
        options.Class = CLASS_AAC_;
        options.KeepData = true;
        const DumpResult r = Run(file, options);
        ASSERT_EQ(r.Error, 0);
        EXPECT_FALSE(HasTag(r, TAG_TITLE, u"Huge"));
        EXPECT_EQ(RawData(r), RawText(file, c.Announced));
    }
}

TEST_F(RawReaderTest, AmrFramesAfterTheMagicArriveWholeAndUntimedAfterTheFirst) {
    // The magic takes 6 bytes and is not part of the delivered data, which is why the comparison
    // below starts at 6.
    Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
    // NO_DATA frames: type 15, one header byte each.
    file.resize(6 + 10000, 0x7C);
    DumpOptions options;
    options.Class = CLASS_TAMR;
    options.KeepData = true;
    const DumpResult r = Run(file, options);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, 0x57);
    EXPECT_EQ(RawData(r), RawText(file, 6));
    // With a single packet the loop below would check nothing.
    ASSERT_GT(r.Packets.size(), 1u);
    EXPECT_EQ(r.Packets[0].Time, 0);
    for (size_t i = 1; i < r.Packets.size(); ++i)
        EXPECT_EQ(r.Packets[i].Time, TIME_UNKNOWN) << i;
}

// Without a rate a seek to a position gives no time: the packets from there still go out.
TEST_F(RawReaderTest, UntimedPacketsAfterAPositionSeekAreDelivered) {
    constexpr FilePos kSeekTo = 100000;
    Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
    file.resize(200000);
    // Bits 3 to 6 run through frame types 0 to 8, so wherever the seek lands the byte has the form
    // of a frame header. At i = 6 the value is 0x34.
    for (size_t i = 6; i < file.size(); ++i)
        file[i] = uint8_t(0x04 | (i % 9) << 3);
    DumpOptions options;
    options.Class = CLASS_TAMR;
    options.KeepData = true;
    options.OnSettled = [](ReaderNode* reader) { EXPECT_EQ(reader->Seek(reader, 0, kSeekTo, 1), 0); };
    const DumpResult r = Run(file, options);
    ASSERT_EQ(r.Error, 0);
    const std::string data = RawData(r);
    const std::string tail = RawText(file, size_t(kSeekTo));
    // Packets sent before the seek may precede the tail, so only the end of the data is compared.
    // This check must come first: with less data than tail the subtraction below would wrap.
    ASSERT_GE(data.size(), tail.size());
    // Comparing to a bool keeps 100000 bytes out of a failure message.
    EXPECT_TRUE(data.compare(data.size() - tail.size(), tail.size(), tail) == 0);
}

TEST_F(RawReaderTest, AacStreamHasTheClassFormatTagAndNothingElse) {
    DumpOptions options;
    options.Class = CLASS_AAC_;
    const DumpResult r = Run(Counting(9000), options);
    ASSERT_EQ(r.Formats.size(), 1u);
    const PacketFormat& f = r.Formats[0];
    EXPECT_EQ(f.Type, PACKET_AUDIO);
    EXPECT_EQ(f.Audio.FormatTag, 0xAAC0);
    // The zeros show that the reader leaves these fields unset and does not derive them from the
    // bytes.
    EXPECT_EQ(f.Audio.SampleRate, 0);
    EXPECT_EQ(f.Audio.Channels, 0);
    EXPECT_EQ(f.ByteRate, 0);
}

// Audio packets are slices of the reader's blocks: nothing is gathered into a copy.
ReaderNode* gRawReader = nullptr;
// The counters and the reader pointer are globals because a plain function pointer carries no
// state of its own.
int gRawCopies = 0;
int gRawPackets = 0;

// Takes the reader's packets in AudioPacketsAreNotCopied. It reads gRawReader, which therefore has
// to be set before this function is installed.
int RawCountCopies(Node*, const Packet* packet, const FlowState*) {
    if (!packet)
        return 0;
    const ByteBuffer& assembly = gRawReader->Streams[0]->Assembly;
    // A non-null Begin means that bytes were gathered in the stream's own buffer, which counts as
    // one copy for this packet.
    gRawCopies += assembly.Begin != nullptr;
    ++gRawPackets;
    return 0;
}

TEST_F(RawReaderTest, AudioPacketsAreNotCopied) {
    DumpOptions options;
    options.Class = CLASS_AAC_;
    options.OnSettled = [](ReaderNode* reader) {
        gRawReader = reader;
        const PinProcessFn count = RawCountCopies;
        NodeSet(&reader->Base, READER_PROCESS, &count, sizeof(count));
    };
    // Reset before the run, so that a repeated test does not start from old counts.
    gRawCopies = 0;
    gRawPackets = 0;
    Run(Counting(300000), options);
    // Guards the next check, which would also hold if no packet had arrived. 300000 bytes in more
    // than 50 packets means under 6000 bytes each on average.
    EXPECT_GT(gRawPackets, 50);
    EXPECT_EQ(gRawCopies, 0);
}

// Only the 8-byte signature is real PNG; the rest is counting bytes without chunks. n must be at
// least 8, or the subtraction wraps.
Bytes PngLike(size_t n) {
    Bytes picture = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes rest = Counting(n - picture.size());
    picture.insert(picture.end(), rest.begin(), rest.end());
    return picture;
}

// Stream is the memory stream class that serves the bytes. Delivered differs from Size only where
// the size is unknown and the picture exceeds RAWI_UNKNOWN_SIZE_BYTES: it then arrives cut to that
// length, still as one packet.
struct PictureCase {
    const char* Name;
    FourCC Stream;
    size_t Size;
    size_t Delivered;
};

TEST_F(RawReaderTest, APictureArrivesAsOnePacketAtTimeZeroThenTheEnd) {
    const PictureCase cases[] = {
        {"known size", CLASS_MEMS, 200000, 200000},
        {"unknown size", CLASS_MEMU, 200000, 200000},
        {"unknown size beyond the guess", CLASS_MEMU, 1500000, size_t(RAWI_UNKNOWN_SIZE_BYTES)},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes picture = PngLike(c.Size);
        // Class stays unset, so the class check below also shows that the signature alone leads to
        // the PNG reader.
        DumpOptions options;
        options.KeepData = true;
        // Less than the picture is buffered at a time.
        options.BufferBlocks = 8;
        const DumpResult r = RunOn(c.Stream, picture, options);
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, CLASS_RPNG);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.Flags, 0x200001u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("PNG_"));
        ASSERT_EQ(r.Packets.size(), 1u);
        EXPECT_EQ(r.Packets[0].Time, 0);
        EXPECT_EQ(RawData(r), std::string(picture.begin(), picture.begin() + long(c.Delivered)));
    }
}

TEST_F(RawReaderTest, ASeekToZeroStartsThePictureOverAndOtherTimesAreRefused) {
    const Bytes picture = PngLike(50000);
    DumpOptions options;
    options.SeekMs = 0;
    options.OnSettled = [](ReaderNode* reader) {
        // Starts at -1, so a query that writes nothing cannot pass for the expected 0.
        int timeline = -1;
        NodeGet(&reader->Base, READER_TIMELINE, &timeline, sizeof(timeline));
        EXPECT_EQ(timeline, 0);
        // The refused seek must also do no harm: the checks after the run still expect one whole
        // picture at time 0.
        EXPECT_EQ(reader->Seek(reader, TICKS_PER_SECOND, 100, 1), ERR_NOTSUPPORTED);
    };
    const DumpResult r = Run(picture, options);
    ASSERT_EQ(r.Packets.size(), 1u);
    EXPECT_EQ(r.Packets[0].Time, 0);
    EXPECT_EQ(r.Packets[0].Crc, RawCrc(picture.data(), picture.size()));
}

// A length from the input (a server's Content-Length) must not size a huge buffer.
TEST_F(RawReaderTest, APictureAboveTheSizeLimitIsRefused) {
    const Bytes picture = PngLike(4000);
    DumpOptions options;
    options.Class = CLASS_RPNG;
    // One byte above the limit must fail and the limit itself must pass, which pins the comparison
    // to the exact boundary. The value has to be set before each run.
    gRawFakeLength = RAWI_MAX_FILE_BYTES + 1;
    EXPECT_EQ(RunOn(CLASS_MEMX, picture, options).Error, ERR_INVALIDDATA);
    gRawFakeLength = RAWI_MAX_FILE_BYTES;
    const DumpResult atLimit = RunOn(CLASS_MEMX, picture, options);
    EXPECT_EQ(atLimit.Error, 0);
    ASSERT_EQ(atLimit.Packets.size(), 1u);
    // The packet size follows the 4000 bytes really read, not the announced length.
    EXPECT_EQ(atLimit.Packets[0].Size, 4000);
}

}  // namespace
