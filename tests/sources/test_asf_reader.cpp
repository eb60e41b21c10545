// The ASF reader on files from the test writer: objects put together from fragments, the
// payload kinds, damaged packets, stream declarations, tags and chapters, Audio Spread and
// lying sizes and counts.
#include <algorithm>

#include "engine/tags.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "sources/asf_internal.h"
#include "tests/sources/asf_test_support.h"

namespace {

using namespace asftest;

// Adds the ASF reader's class table to the base fixture's node setup. SetUp has to run the base
// version first, since Register is called on the node it prepares.
struct AsfReaderTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(AsfReaderClassTable);
    }
    DumpResult RunAsf(const Bytes& file) {
        DumpOptions options;
        // Without the payload bytes in the result, the tests could compare sizes and times but not
        // r.Data.
        options.KeepData = true;
        return Run(file, options);
    }
    // The stream formats with their codec data, read by opening the reader directly.
    std::vector<std::pair<PacketFormat, Bytes>> Formats(const Bytes& file) {
        // The pointer given to STREAM_ATTACH comes from the copy kept in files, because the
        // argument is often a temporary of the caller.
        files.push_back(file);
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        Node* reader = NodeCreate(CLASS_RASF);
        const int32_t blocks = 8;
        NodeSet(reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        std::vector<std::pair<PacketFormat, Bytes>> out;
        // A refused input leaves the result empty, so the callers' checks on its size catch a
        // failed open before they index into it.
        if (NodeSet(reader, READER_INPUT, &input, sizeof(input)) == 0) {
            for (int i = 0; i < AsReader(reader)->PublishedCount; ++i) {
                PacketFormat format{};
                NodeGet(reader, READER_FORMAT + i, &format, sizeof(format));
                const auto* extra = static_cast<const uint8_t*>(format.Extra);
                // The codec data is copied while the reader is still open. A negative ExtraLength
                // counts as 0 and gives an empty copy.
                out.push_back({format, Bytes(extra, extra + std::max(0, format.ExtraLength))});
                // The pointer must not be used once the reader is deleted below, so it is cleared;
                // callers compare the copy in the pair's second half.
                out.back().first.Extra = nullptr;
            }
        }
        // Setting a null input makes the reader let go of the stream before either node is
        // deleted.
        Node* none = nullptr;
        NodeSet(reader, READER_INPUT, &none, sizeof(none));
        NodeDelete(reader);
        NodeDelete(input);
        return out;
    }
};

Bytes Video(int number) { return StreamProperties(number, kVideoMedia, VideoType(64, 48, "WMV2", {})); }

Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

// The caller must keep at + n within b.size(); nothing here checks it.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + long(at), b.begin() + long(at + n)); }


TEST_F(AsfReaderTest, FragmentsMakeWholeObjectsAndALostFragmentDropsItsObject) {
    // Object a arrives as bytes 0-149 and 150-299 in two packets. Of c's 60 bytes just the last
    // 40, from offset 20, are sent, so it can't be completed. The whole object d then shows that
    // the loss doesn't spill over into the next one.
    const Bytes a = Counting(300), c = Filled(60, 0xC), d = Filled(40, 0xD);
    FileProps props;
    const std::vector<DataPacket> packets = {
        {{{2, true, 0, 300, 140, Slice(a, 0, 150)}}},
        {{{2, true, 150, 300, 140, Slice(a, 150, 150)}, {2, false, 20, 60, 180, Slice(c, 20, 40)}}},
        {{{2, false, 0, 40, 220, d}}},
    };
    const DumpResult r = RunAsf(File(props, Video(2), packets));
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Class, CLASS_RASF);
    ASSERT_EQ(r.Packets.size(), 2u);
    EXPECT_EQ(r.Packets[0].Size, 300);
    EXPECT_EQ(r.Packets[0].Key, 1);
    // Payload times include the default 100 ms preroll: 140 becomes 40 here, and d's 220 becomes
    // 120 below.
    EXPECT_NEAR(TickMs(r.Packets[0].Time), 40, 1);
    EXPECT_EQ(r.Packets[1].Size, 40);
    EXPECT_EQ(r.Packets[1].Key, 0);
    EXPECT_NEAR(TickMs(r.Packets[1].Time), 120, 1);
    // Data holds one string per stream, its objects joined in order, so a leftover byte of c would
    // show up between a and d.
    EXPECT_EQ(r.Data[0], std::string(a.begin(), a.end()) + std::string(d.begin(), d.end()));
}

TEST_F(AsfReaderTest, ACompressedPayloadIsOneObjectPerSubPayloadTimedByTheDelta) {
    // The replicated length of 1 marks a compressed payload. Its offset field then carries the
    // time, 500 ms, and the last value is the delta of 20 ms. The data is a run of length-prefixed
    // pieces: 3 bytes "abc", then 2 bytes "de". Less the preroll they are due at 400 and 420 ms.
    Payload compressed{2, true, 500, 0, 0, {3, 'a', 'b', 'c', 2, 'd', 'e'}, 1, 20};
    const DumpResult r = RunAsf(File({}, Video(2), {{{compressed}}}));
    ASSERT_EQ(r.Packets.size(), 2u);
    EXPECT_EQ(r.Data[0], "abcde");
    EXPECT_NEAR(TickMs(r.Packets[0].Time), 400, 1);
    EXPECT_NEAR(TickMs(r.Packets[1].Time), 420, 1);
}

TEST_F(AsfReaderTest, TimesBeyondTheTickRangeStayAtItsEnd) {
    // Both times are near the top of 32 bits in milliseconds, far more than a Tick can hold. They
    // must clamp to INT32_MAX instead of wrapping to a negative or early time, and both objects
    // still come out although their times are then equal.
    const std::vector<DataPacket> packets = {
        {{{2, true, 0, 1, 0xFFFFFFF0u, {'a'}}}},
        {{{2, true, 0, 1, 0xFFFFFFFFu, {'b'}}}},
    };
    const DumpResult r = RunAsf(File({}, Video(2), packets));
    ASSERT_EQ(r.Packets.size(), 2u);
    for (const DumpPacket& p : r.Packets)
        EXPECT_EQ(p.Time, INT32_MAX);
}

TEST_F(AsfReaderTest, TheDurationIsThePlayDurationLessThePreroll) {
    // Play durations the header cannot give (negative, or outside 64 bits less the preroll)
    // leave the duration to the times at the end of the file.
    const std::pair<uint64_t, double> cases[] = {
        {50000000, 4900}, {500000, 300}, {0x8000000000000002u, 300}};
    for (const auto& [play, ms] : cases) {
        FileProps props;
        props.PlayDuration = play;
        const DumpResult r = RunAsf(File(props, Video(2), {{{{2, true, 0, 1, 400, {'a'}}}}}));
        EXPECT_NEAR(TickMs(r.Duration), ms, 1) << play;
    }
}

struct RestartCase {
    uint32_t Flags;
    Tick Time;            // the first object's time after a restart at 5 s
    Tick TimeOffset;      // the base's offset then
    int TimesAbsolute;
};

// What the network variants rely on: after a restart a stored stream's times continue from
// the restart time, a live one's from 0.
TEST_F(AsfReaderTest, ARestartRebasesTheTimes) {
    const Tick restart = 5 * TICKS_PER_SECOND;
    // With flag 0x2 the object keeps its own time of 1100 - 100 = 1000 ms and the offset becomes 5
    // s - 1 s = 4 s, so the two add up to the restart time. With flag 0x1 the object's time is
    // itself moved to 0, the offset stays 0 and the times are marked absolute.
    const RestartCase cases[] = {
        {0x2, Tick(int64_t(1000) * TICKS_PER_SECOND / 1000), restart - TICKS_PER_SECOND, 0},
        {0x1, 0, 0, 1},
    };
    for (const RestartCase& c : cases) {
        FileProps props;
        props.Flags = c.Flags;
        DataPacket packet{{{2, true, 0, 1, 1100, {'a'}}}};
        packet.SendMs = 1000;
        files.push_back(File(props, Video(2), {packet}));
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        // This local hides the node that SetUp registers the class table on.
        Node* node = NodeCreate(CLASS_RASF);
        const int32_t blocks = 8;
        NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
        ReaderNode* reader = AsReader(node);
        // The restart goes between opening and the first read: the file's flags must already be
        // known from the header, and the next packet read is the one whose time sets the new base.
        AsfRestart(reader, restart);
        ReaderPacket* p = ReaderPacketAlloc(reader);
        ASSERT_EQ(reader->ReadPacket(reader, ReaderMain(reader), p), 0) << c.Flags;
        EXPECT_EQ(p->RefTime, c.Time) << c.Flags;
        EXPECT_EQ(reader->TimeOffset, c.TimeOffset) << c.Flags;
        EXPECT_EQ(reader->TimesAbsolute, c.TimesAbsolute) << c.Flags;
        // The packet goes back to the reader that allocated it while that reader is still open.
        ReaderPacketFree(reader, p);
        Node* none = nullptr;
        NodeSet(node, READER_INPUT, &none, sizeof(none));
        NodeDelete(node);
        NodeDelete(input);
    }
}

// Each case is followed by an undamaged packet, so Data shows both what the damage costs and that
// reading picks up again at the next packet.
struct DamageCase {
    const char* Name;
    std::vector<DataPacket> Packets;
    std::string Data;
};

TEST_F(AsfReaderTest, DamagedPacketsAreSkipped) {
    // The trailing 5 is the replicated length, too short for the 8 bytes of object size and time
    // and not the 1 of a compressed payload. Where the next payload starts can't be relied on
    // then, so 'y' is lost along with 'x'.
    DataPacket shortReplicated{{{2, false, 0, 0, 150, {'x'}, 5}, {2, false, 0, 1, 160, {'y'}}}};
    // The low four bits of the error-correction byte give the number of bytes after it: 0 for
    // 0x90, whose payload is still read, and 5 for 0x85, whose packet is given up.
    DataPacket noCorrectionBytes{{{2, false, 0, 1, 150, {'a'}}}, 0x90};
    DataPacket badCorrection{{{2, false, 0, 1, 150, {'b'}}}, 0x85};
    DataPacket plain{{{2, false, 0, 1, 200, {'z'}}}};
    const DamageCase cases[] = {
        {"replicated length 2-7 drops the rest of its packet", {shortReplicated, plain}, "z"},
        {"error correction 0x90 carries no bytes", {noCorrectionBytes, plain}, "az"},
        {"other error-correction bytes end the packet", {badCorrection, plain}, "z"},
    };
    for (const DamageCase& c : cases) {
        const DumpResult r = RunAsf(File({}, Video(2), c.Packets));
        ASSERT_EQ(r.Data.size(), 1u) << c.Name;
        EXPECT_EQ(r.Data[0], c.Data) << c.Name;
    }
}

TEST_F(AsfReaderTest, FixedPacketsWithAShortLengthArePaddedToTheFixedSize) {
    DataPacket first{{{2, false, 0, 3, 150, {'a', 'b', 'c'}}}};
    // The packet claims 100 bytes but still fills its fixed size in the file. A reader that
    // stepped on by 100 would look for the second packet inside the padding and miss "de".
    first.LengthField = 100;
    const DumpResult r = RunAsf(File({}, Video(2), {first, {{{2, false, 0, 2, 200, {'d', 'e'}}}}}));
    ASSERT_EQ(r.Data.size(), 1u);
    EXPECT_EQ(r.Data[0], "abcde");
}

TEST_F(AsfReaderTest, ABroadcastFileHasNoHeaderDurationOrDataSizeAndTakesLongPackets) {
    FileProps props;
    props.Flags = 0x1;
    // With both packet sizes 0 there is no fixed size to step by, so each packet's own length
    // field has to say where the next one starts.
    props.MinPacket = 0;
    props.MaxPacket = 0;
    props.PlayDuration = 50000000;
    std::vector<DataPacket> packets;
    for (uint32_t i = 0; i < 4; ++i) {
        DataPacket p{{{2, true, 0, 600, 100 + 1000 * i, Filled(600, uint8_t(i))}}};
        // The packet is written once with the field at 0 to measure it, and the byte count found
        // then becomes the field.
        p.LengthField = 0;
        p.LengthField = int32_t(PacketBytes(p, 0).size());
        packets.push_back(p);
    }
    Bytes file = File(props, Video(2), packets);
    // A streamed Data Object whose size counts no packets.
    const Bytes data = asftest::Guid(kData);
    // The object's 64-bit little-endian size follows its 16-byte GUID. Four packets of little more
    // than 600 bytes keep it below 65536, so changing the two low bytes is enough to make it 50,
    // the size of a Data Object's header alone.
    const auto at = size_t(std::search(file.begin(), file.end(), data.begin(), data.end()) - file.begin());
    file[at + 16] = 50;
    file[at + 17] = 0;
    const DumpResult r = RunAsf(file);
    ASSERT_EQ(r.Packets.size(), 4u);
    // The fourth object is stamped 100 + 3 * 1000 = 3100 ms, less 100 ms of preroll.
    EXPECT_NEAR(TickMs(r.Packets[3].Time), 3000, 1);
    // Not the header's 5 s less preroll: the times found at the end of the file.
    EXPECT_NEAR(TickMs(r.Duration), 3000, 1);
}

TEST_F(AsfReaderTest, StreamDeclarations) {
    const Bytes extra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Format Data Size 40 beside 63 bytes of type data: the codec data still counts.
    const Bytes shortFormat = StreamProperties(3, kVideoMedia, VideoType(32, 16, "MP43", extra, 40));
    // Four declarations give three streams, as the second one for number 1 is dropped. The order
    // by declaration and by number is the same here.
    const Bytes file = File({}, Cat({Audio(1), Video(1), HeaderExtension(ExtendedStream(2, Video(2))), shortFormat}), {});
    const auto formats = Formats(file);
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0].first.Type, PACKET_AUDIO) << "the first declaration of a number wins";
    EXPECT_EQ(formats[1].first.Type, PACKET_VIDEO) << "a stream declared in the header extension";
    EXPECT_EQ(formats[1].first.Video.Width, 64);
    EXPECT_EQ(formats[2].first.Video.PixelFormat.FourCC, FCC("MP43"));
    EXPECT_EQ(formats[2].second, extra);
}

TEST_F(AsfReaderTest, ByteRatesComeFromTheBitrateRecordsWhateverTheirPlace) {
    // 80000 bits per second are 10000 bytes. When the record comes first, its stream isn't
    // declared yet, so the rate has to be kept until it is.
    for (bool before : {true, false}) {
        const Bytes rates = Bitrates({{2, 80000}});
        const auto formats = Formats(File({}, before ? Cat({rates, Video(2)}) : Cat({Video(2), rates}), {}));
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].first.ByteRate, 10000) << before;
    }
}

TEST_F(AsfReaderTest, TextsAndChapters) {
    const std::u16string longTitle(300, u'T');
    // Type 0 is text and 3 a 32-bit number. The numeric genre and the unknown name yield no tag.
    // The year has no terminator and an odd ninth byte, which must neither be read as half a
    // character nor spoil "1999".
    const std::vector<Descriptor> descriptors = {
        {u"WM/AlbumTitle", 0, Utf16(u"Alb")},
        {u"WM/Genre", 3, {1, 0, 0, 0}},
        {u"WM/Unknown", 0, Utf16(u"no")},
        {u"WM/Year", 0, Cat({Utf16(u"1999", false), {'9'}})},
    };
    const Bytes objects = Cat({ContentDescription(longTitle, u"Au"), ExtendedContent(descriptors),
                               Markers({{1000000, u"One"}, {31000000, u"Two"}}, 2)});
    const DumpResult r = RunAsf(File({}, objects, {}));
    // Tags come in the order of the objects, the title cut from 300 to 255 characters. Marker
    // times are in 100 ns units and include the preroll: 1000000 is 100 ms and becomes 0, 31000000
    // is 3100 ms and becomes 3 s.
    const std::vector<std::pair<FourCC, std::u16string>> expected = {
        {TAG_TITLE, std::u16string(255, u'T')}, {TAG_ARTIST, u"Au"},
        {TAG_ALBUM, u"Alb"}, {TAG_YEAR, u"1999"},
        {FCC("CN01"), u"One"}, {FCC("CT01"), u"00:00:00.000"},
        {FCC("CN02"), u"Two"}, {FCC("CT02"), u"00:00:03.000"},
    };
    EXPECT_EQ(r.Tags, expected);
}

// Without a tag callback the reader reads no texts or markers, and the media is the same.
TEST_F(AsfReaderTest, NoTagsWithoutATagCallback) {
    const Bytes objects = Cat({ContentDescription(u"T", u"Au"), Markers({{1000000, u"One"}}, 1)});
    const Bytes file = File({}, objects, {});
    DumpOptions options;
    options.KeepData = true;
    const DumpResult with = Run(file, options);
    options.NoMeta = true;
    const DumpResult without = Run(file, options);
    // Shows that the file does have tags to report; otherwise the empty list without the callback
    // would prove nothing.
    EXPECT_FALSE(with.Tags.empty());
    EXPECT_TRUE(without.Tags.empty());
    EXPECT_EQ(without.Error, with.Error);
    EXPECT_EQ(without.Data, with.Data);
}

// Counts from the file stop at the end of their object.
TEST_F(AsfReaderTest, LyingCountsStopAtTheObjectsEnd) {
    for (uint32_t count : {3u, 0xFFFFFFFFu}) {
        // The descriptor count has 16 bits, so 0xFFFFFFFF is cut to 65535 here, while the marker
        // count takes all 32. The three tags are the title and the one marker's CN01 and CT01.
        const Bytes objects = Cat({ExtendedContent({{u"Title", 0, Utf16(u"X")}}, int(count & 0xFFFF)),
                                   Markers({{1000000, u"One"}}, count)});
        const DumpResult r = RunAsf(File({}, objects, {}));
        EXPECT_EQ(r.Tags.size(), 3u) << count;
    }
}

// A counted object whose count and size reach past the data: its walk stops where the data
// ends, as at the object's end, rather than reading on at the end once per promised entry (a
// Stream Bitrates object keeps a record of each). The header is parsed through a ByteReader of
// an open reader.
TEST_F(AsfReaderTest, ACountPastTheEndOfTheDataStopsThere) {
    Bytes bitrates = Bitrates({{1, 128000}});
    // The size starts at byte 16, so byte 21 is its sixth and a 1 there adds 2^40. The record
    // count follows at bytes 24 and 25.
    bitrates[21] = 1;      // an object size of a terabyte
    bitrates[24] = 0xFF;   // 65535 records
    bitrates[25] = 0xFF;
    files.push_back(File({}, Audio(1), {}));
    // The damaged object comes last, so the data ends right after its one real record. Both files
    // are stored before any pointer into them is taken.
    files.push_back(Header(Cat({FileProperties({}), Audio(1), bitrates})));
    Node* input = NodeCreate(CLASS_MEMS);
    NodeSet(input, STREAM_ATTACH, files[files.size() - 2].data(), files[files.size() - 2].size());
    Node* header = NodeCreate(CLASS_MEMS);
    NodeSet(header, STREAM_ATTACH, files.back().data(), files.back().size());
    Node* reader = NodeCreate(CLASS_RASF);
    const int32_t blocks = 8;
    NodeSet(reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(reader, READER_INPUT, &input, sizeof(input)), 0);
    ByteReader br;
    ByteReaderInit(&br, &AsReader(reader)->Buffer);
    // The byte reader borrows the open reader's buffer but is pointed at the second stream, so the
    // damaged header is parsed without being opened as a file.
    br.Input = header;
    EXPECT_EQ(AsfReadHeader(AsReader(reader), &br), ERR_INVALIDDATA);
    const Array* kept = &AsAsf(AsReader(reader))->Bitrates;
    EXPECT_EQ(ArrayCount<AsfBitrate>(kept), 1u);
    // Emptied while the reader whose Buffer it was set up with still exists.
    ByteReaderEmpty(&br);
    Node* none = nullptr;
    NodeSet(reader, READER_INPUT, &none, sizeof(none));
    NodeDelete(reader);
    NodeDelete(header);
    NodeDelete(input);
}

TEST_F(AsfReaderTest, MarkersOfAnObjectReachingPastTheFileStopAtItsEnd) {
    Bytes markers = Markers({{1000000, u"One"}}, 0xFFFFFFFFu);
    // An object size of 1 TB: the walk ends where the data does.
    markers[21] = 1;
    const DumpResult r = RunAsf(Header(Cat({FileProperties({}), markers})));
    EXPECT_EQ(r.Error, ERR_INVALIDDATA);
    // The one real marker gives CN01 and CT01, reported before the run fails for want of a Data
    // Object.
    EXPECT_GE(r.Tags.size(), 2u);
}

TEST_F(AsfReaderTest, ObjectsAnnouncingMoreThanTheLimitAreDropped) {
    // The largest 32-bit size, which would be -1 as a signed number, and the first size over the
    // limit. The second fragment, at offset 100, must be dropped too, as its object was never
    // started; "ok!" shows that the stream goes on.
    for (uint32_t size : {0xFFFFFFFFu, uint32_t(ASF_MAX_OBJECT_BYTES) + 1}) {
        const std::vector<DataPacket> packets = {
            {{{2, true, 0, size, 150, Filled(100, 1)}}},
            {{{2, true, 100, size, 150, Filled(100, 1)}}},
            {{{2, true, 0, 3, 200, {'o', 'k', '!'}}}},
        };
        const DumpResult r = RunAsf(File({}, Video(2), packets));
        ASSERT_EQ(r.Data.size(), 1u) << size;
        EXPECT_EQ(r.Data[0], "ok!") << size;
    }
}

struct SpreadCase {
    int Span, Packet, Chunk;
    int32_t ObjectBytes;
    std::vector<int> Order;   // source chunk of each output chunk
};

TEST_F(AsfReaderTest, AudioSpreadPutsTheChunksBackInOrder) {
    // A spread block is Span * Packet bytes: 4 * 64 = 256 in the first case. With n = Packet /
    // Chunk chunks in a row, output chunk j * Span + i comes from source chunk i * n + j. For
    // example, output chunk 6 there has j = 1 and i = 2, so it is source chunk 2 * 4 + 1 = 9. The
    // last case has 112 bytes, not 128, and keeps its order.
    const SpreadCase cases[] = {
        {4, 64, 16, 256, {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}},
        {2, 64, 16, 128, {0, 4, 1, 5, 2, 6, 3, 7}},
        {2, 64, 32, 128, {0, 2, 1, 3}},
        // Another size than one spread block goes out as it came.
        {2, 64, 16, 112, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const SpreadCase& c : cases) {
        // Chunk k is filled with the value k, so each output byte tells which source chunk it came
        // from.
        Bytes object;
        for (int k = 0; k < c.ObjectBytes / c.Chunk; ++k)
            object = Cat({object, Filled(size_t(c.Chunk), uint8_t(k))});
        const Bytes stream = StreamProperties(1, kAudioMedia, AudioType(0x161, 2, 44100, c.Packet, 4000),
                                              kAudioSpread, Spread(c.Span, c.Packet, c.Chunk));
        FileProps props;
        // Large enough for the biggest object, 256 bytes, to travel whole in one packet.
        props.MinPacket = props.MaxPacket = 512;
        const DumpResult r = RunAsf(File(props, stream, {{{{1, true, 0, uint32_t(c.ObjectBytes), 150, object}}}}));
        ASSERT_EQ(r.Data.size(), 1u);
        Bytes expected;
        for (int source : c.Order)
            expected = Cat({expected, Filled(size_t(c.Chunk), uint8_t(source))});
        EXPECT_EQ(r.Data[0], std::string(expected.begin(), expected.end())) << c.Span << "/" << c.Chunk;
    }
}

TEST_F(AsfReaderTest, NotAnAsfHeaderOrNoDataObjectIsRefused) {
    DumpOptions options;
    // Naming the class makes the ASF reader itself face these files, even the one that no longer
    // starts with its GUID.
    options.Class = CLASS_RASF;
    const Bytes good = File({}, Video(2), {});
    const Bytes headerOnly = Header(Cat({FileProperties({}), Video(2)}));
    // An object size of 10 is less than the 24 bytes that its own GUID and size field take up, so
    // a walk by that size would land inside the object's header.
    Bytes tinyObject = Header(Object(kPadding, {}, 10));
    for (const Bytes& file : {Slice(good, 1, good.size() - 1), headerOnly, tinyObject})
        EXPECT_EQ(Run(file, options).Error, ERR_INVALIDDATA);
}

}  // namespace
