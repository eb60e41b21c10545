// ffmpeg's ASF files read as ffprobe reads them: per stream every packet's size, CRC32 and key
// flag exactly and its time within 1 ms of ffprobe's (whose times leave the preroll out, as
// ours do); Audio Spread files descrambled to ffprobe's data; tags and chapters; a seek that
// lands on whole objects.
#include <algorithm>

#include "engine/tags.h"
#include "tests/sources/asf_test_support.h"
#include "tests/sources/ffprobe_lists.h"

namespace {

// Runs the ASF reader over fixture files and holds each DumpResult against what ffprobe listed for
// the same file. AsfFileTest registers the reader's classes and pairs a media file with its stored
// packet list by name. ExpectSameStreams then compares the two for the table of files further
// down. The other tests look at what that comparison leaves out: stream formats, tags and chapter
// times, and the place where a seek lands.
std::string AsfFixture(const std::string& name) { return std::string(ASF_FIXTURES) + "/" + name; }

struct AsfFileTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(AsfReaderClassTable);
    }
    DumpResult RunFile(const std::string& name, DumpOptions options = {}) {
        return DumpFileAt(AsfFixture(name), options);
    }
    // ffprobe's packets of the fixture (ASF times are in ms).
    static std::vector<ProbePacket> Expected(const std::string& name) {
        // The list is named after the part before the first dot, so wmv2.wmv reads wmv2.packets,
        // and two fixtures that differ just in their extension would share one list.
        return ReadPackets(AsfFixture(name.substr(0, name.find('.')) + ".packets"), 1.0);
    }
};


// Packets are delivered stream by stream as the queues drain, so each stream is compared on
// its own.
void ExpectSameStreams(const std::vector<DumpPacket>& got, const std::vector<ProbePacket>& want) {
    // The stream count comes from ffprobe's list, so a stream found only in `got` is not noticed
    // here; the caller checks the number of formats first.
    int streams = 0;
    for (const ProbePacket& p : want)
        streams = std::max(streams, p.Stream + 1);
    for (int s = 0; s < streams; ++s) {
        std::vector<DumpPacket> ours;
        std::vector<ProbePacket> theirs;
        std::copy_if(got.begin(), got.end(), std::back_inserter(ours), [s](const DumpPacket& p) { return p.Stream == s; });
        std::copy_if(want.begin(), want.end(), std::back_inserter(theirs), [s](const ProbePacket& p) { return p.Stream == s; });
        // The loop below indexes both lists by the size of ours, so unequal sizes must stop here.
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(ours.size(), theirs.size()) << "stream " << s;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].Size, theirs[i].Size) << s << "/" << i;
            EXPECT_EQ(ours[i].Crc, theirs[i].Crc) << s << "/" << i;
            EXPECT_EQ(ours[i].Key != 0, theirs[i].Key) << s << "/" << i;
            EXPECT_NEAR(TickMs(ours[i].Time), theirs[i].Ms, 1.0) << s << "/" << i;
        }
    }
}

struct AsfFileCase {
    const char* Name;
    int Streams;
    // The expected duration; the default fits every file in the table but streamed.wmv, which
    // gives 3.
    int Seconds = 8;
};

struct AsfFilesTest : AsfFileTest, ::testing::WithParamInterface<AsfFileCase> {};

TEST_P(AsfFilesTest, ReadsAsFfprobeReadsIt) {
    const AsfFileCase& c = GetParam();
    const DumpResult r = RunFile(c.Name);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RASF);
    ASSERT_EQ(r.Formats.size(), size_t(c.Streams));
    ExpectSameStreams(r.Packets, Expected(c.Name));
    // The tolerance is 200 ms, so an 8 s file may report 7800 to 8200 ms.
    EXPECT_NEAR(TickMs(r.Duration), c.Seconds * 1000, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AsfFilesTest,
    ::testing::Values(AsfFileCase{"wmv2.wmv", 2}, AsfFileCase{"msmpeg4.wmv", 2}, AsfFileCase{"audio.wma", 1},
                      AsfFileCase{"tags.wmv", 2}, AsfFileCase{"spread_2_464_116.wma", 1},
                      AsfFileCase{"spread_4_232_58.wma", 1}, AsfFileCase{"spread_2_464_232.wma", 1}, AsfFileCase{"streamed.wmv", 2, 3}),
    [](const ::testing::TestParamInfo<AsfFileCase>& info) {
        // A test name may hold just letters, digits and underscores, so wmv2.wmv becomes wmv2_wmv.
        // The cast keeps isalnum from being handed a negative char.
        std::string name = info.param.Name;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

TEST_F(AsfFileTest, StreamFormatsAreTheHeaders) {
    const DumpResult r = RunFile("wmv2.wmv");
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("WMV2"));
    EXPECT_EQ(r.Formats[0].Video.Width, 160);
    EXPECT_EQ(r.Formats[0].Video.Height, 120);
    EXPECT_EQ(r.Formats[1].Type, PACKET_AUDIO);
    EXPECT_EQ(r.Formats[1].Audio.FormatTag, 0x161);
    EXPECT_EQ(r.Formats[1].Audio.SampleRate, 44100);
    const DumpResult wma = RunFile("audio.wma");
    ASSERT_EQ(wma.Formats.size(), 1u);
    EXPECT_EQ(wma.Formats[0].Audio.Channels, 2);
    EXPECT_EQ(wma.Formats[0].Audio.BlockAlign, 928);
}

TEST_F(AsfFileTest, TagsAndChaptersAsFfmpegWroteThem) {
    const DumpResult r = RunFile("tags.wmv");
    // The first tag that matches wins. A missing tag comes back as a visible text, so a failure
    // message tells it from an empty one. Both returns need the same type, since the lambda's
    // return type is deduced from them.
    auto value = [&](FourCC tag) {
        for (const auto& [t, text] : r.Tags)
            if (t == tag)
                return text;
        return std::u16string(u"(none)");
    };
    EXPECT_EQ(value(TAG_TITLE), u"T");
    EXPECT_EQ(value(TAG_ARTIST), u"A");
    EXPECT_EQ(value(TAG_COPYRIGHT), u"C");
    EXPECT_EQ(value(TAG_ALBUM), u"B");
    EXPECT_EQ(value(TagChapterFourCC(TAG_CHAPTER_NAME, 1)), u"Opening");
    EXPECT_EQ(value(TagChapterFourCC(TAG_CHAPTER_NAME, 2)), u"Rest");
    // ffprobe's chapter starts, which leave the preroll out.
    std::ifstream starts(AsfFixture("tags.chapters"));
    for (int i = 1; i <= 2; ++i) {
        // Stays -1 when the list cannot be opened, so a missing file does not pass for a chapter
        // that starts at 0.
        double seconds = -1;
        starts >> seconds;
        WChar text[32];
        // Adding 0.5 rounds to the nearest millisecond: 3.9996 s gives 4000.1 and is cut to 4000,
        // where cutting alone would give 3999.
        TagChapterTimeText(text, 32, int64_t(seconds * 1000 + 0.5), 1);
        EXPECT_EQ(value(TagChapterFourCC(TAG_CHAPTER_TIME, i)), std::u16string(text)) << i;
    }
}

TEST_F(AsfFileTest, ASeekLandsOnWholeObjectsBeforeTheTarget) {
    DumpOptions options;
    options.SeekMs = 4000;
    const DumpResult r = RunFile("wmv2.wmv", options);
    ASSERT_EQ(r.Error, 0);
    // SeekTime is -1 when the seek never settled, so the lower bound catches that case as well.
    EXPECT_GT(TickMs(r.SeekTime), 3000);
    EXPECT_LE(TickMs(r.SeekTime), 4000);
    // From where each stream starts again, its packets are ffprobe's, whole and in order.
    const std::vector<ProbePacket> all = Expected("wmv2.wmv");
    for (int s = 0; s < 2; ++s) {
        std::vector<DumpPacket> ours;
        std::copy_if(r.Packets.begin(), r.Packets.end(), std::back_inserter(ours), [s](const DumpPacket& p) { return p.Stream == s; });
        ASSERT_FALSE(ours.empty()) << s;
        std::vector<ProbePacket> theirs;
        // Each stream may start again at its own place, so the cut is taken from our first packet
        // of that stream, with the same 1 ms leeway: a first packet at 3200 ms takes ffprobe's
        // packets from 3199 ms on.
        for (const ProbePacket& p : all)
            if (p.Stream == s && p.Ms >= TickMs(ours[0].Time) - 1)
                theirs.push_back(p);
        ASSERT_EQ(ours.size(), theirs.size()) << s;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].Crc, theirs[i].Crc) << s << "/" << i;
            EXPECT_NEAR(TickMs(ours[i].Time), theirs[i].Ms, 1.0) << s << "/" << i;
        }
    }
}

}  // namespace
