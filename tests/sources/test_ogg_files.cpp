// ffmpeg's and speexenc's Ogg files read as ffprobe reads them: per stream the sizes and
// CRC32 exactly, packets that carry a granule timed at its end (pts + duration) within 1 ms;
// chained streams continue in time; streams the reader does not take fail alone. OGM files
// with both header styles (MPEG-4 video and MP3 written with libogg) as ffprobe reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec.h"
#include "engine/format_reader.h"
#include "framework/context_charsets.h"
#include "platform/stream.h"
#include "sources/ogg_reader.h"
#include "tests/engine/engine_test_context.h"
#include "tests/sources/reader_dump.h"

namespace {

std::string OggFixture(const std::string& name) { return std::string(OGG_FIXTURES) + "/" + name; }

struct OggProbePacket {
    int Stream;
    int64_t Pts;
    int64_t Duration;
    int32_t Size;
    uint32_t Crc;
    bool Key;
};

// "stream,pts,duration,size,CRC32,flags" lines, times in the stream's time base.
std::vector<OggProbePacket> OggProbePackets(const std::string& name) {
    std::vector<OggProbePacket> packets;
    std::ifstream in(OggFixture(name + ".packets"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string stream, pts, duration, size, crc, flags;
        std::getline(fields, stream, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, crc, ',');
        std::getline(fields, flags, ',');
        packets.push_back({std::stoi(stream), std::stoll(pts), std::stoll(duration), std::stoi(size),
                           uint32_t(std::stoul(crc, nullptr, 16)), !flags.empty() && flags[0] == 'K'});
    }
    return packets;
}

struct OggFileTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ContextInitCharsets(node.Ctx);
        node.Register(ReaderClassTable);
        node.Register(OggReaderClassTable);
        node.Register(SpeexFileClassTable);
    }
    DumpResult Run(const std::string& name, DumpOptions options = {}) {
        const std::string path = OggFixture(name);
        const std::u16string url(path.begin(), path.end());
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        EXPECT_NE(input, nullptr) << path;
        if (!input)
            return DumpResult{};
        DumpResult r = DumpReader(input, options);
        StreamRelease(input);
        return r;
    }
};

std::vector<DumpPacket> OfStream(const DumpResult& r, int stream) {
    std::vector<DumpPacket> out;
    for (const DumpPacket& p : r.Packets)
        if (p.Stream == stream)
            out.push_back(p);
    return out;
}

// Sizes and CRCs one for one; a timed packet at the end of ffprobe's packet.
void ExpectProbeMatch(const std::vector<DumpPacket>& ours, const std::vector<OggProbePacket>& probe,
                      int64_t rate) {
    ASSERT_EQ(ours.size(), probe.size());
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours[0].Time, 0);
    int timed = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].Size, probe[i].Size) << "packet " << i;
        EXPECT_EQ(ours[i].Crc, probe[i].Crc) << "packet " << i;
        if (ours[i].Time < 0 || i == 0)
            continue;
        ++timed;
        const double end = double(probe[i].Pts + probe[i].Duration) * 1000 / double(rate);
        EXPECT_NEAR(TickMs(ours[i].Time), end, 1.0) << "packet " << i;
    }
    EXPECT_GE(timed, 2);
}

TEST_F(OggFileTest, VorbisPacketsAndGranuleTimesMatchFfprobe) {
    const DumpResult r = Run("v.ogg");
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_OGGV);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, OGG_VORBIS_RECORD_TAG);
    EXPECT_EQ(r.Formats[0].Audio.SampleRate, 44100);
    EXPECT_EQ(r.Formats[0].Audio.Channels, 2);
    ExpectProbeMatch(OfStream(r, 0), OggProbePackets("v"), 44100);
    EXPECT_NEAR(TickMs(r.Duration), 5000, 30);
    bool titled = false;
    for (const auto& tag : r.Tags)
        titled |= tag.second == u"Pink";
    EXPECT_TRUE(titled);
}

TEST_F(OggFileTest, SpeexPacketsGoWholeFromBothEncoders) {
    for (const char* name : {"sp", "se"}) {
        SCOPED_TRACE(name);
        const DumpResult r = Run(std::string(name) + ".spx");
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, OGG_SPEEX_TAG);
        EXPECT_EQ(r.Formats[0].Audio.SampleRate, 16000);
        const std::vector<OggProbePacket> probe = OggProbePackets(name);
        const std::vector<DumpPacket> ours = OfStream(r, 0);
        ASSERT_EQ(ours.size(), probe.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].Size, probe[i].Size) << "packet " << i;
            EXPECT_EQ(ours[i].Crc, probe[i].Crc) << "packet " << i;
        }
        bool titled = false;
        for (const auto& tag : r.Tags)
            titled |= tag.second == u"Tone";
        EXPECT_TRUE(titled);
    }
}

TEST_F(OggFileTest, AChainedFileReusesItsStreamAndTimesGoOn) {
    const DumpResult r = Run("chain.ogg");
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    const std::vector<DumpPacket> ours = OfStream(r, 0);
    // ffprobe lists the second stream's headers as packets; they reach the decoder as its
    // format here.
    std::vector<OggProbePacket> probe;
    for (const OggProbePacket& p : OggProbePackets("chain"))
        if (p.Duration > 0)
            probe.push_back(p);
    ASSERT_EQ(ours.size(), probe.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i].Crc, probe[i].Crc) << "packet " << i;
    Tick last = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].Time < 0)
            continue;
        EXPECT_GE(ours[i].Time, last) << "packet " << i;
        last = ours[i].Time;
    }
    // Five seconds of noise, then three of tone.
    EXPECT_NEAR(TickMs(last), 8000, 50);
}

// Streams of codecs the reader does not carry deliver nothing, but their formats name the
// codec, so that the player can say what it cannot play.
TEST_F(OggFileTest, StreamsOfOtherCodecsFailAndTheRestPlays) {
    const DumpResult theora = Run("tv.ogg");
    ASSERT_EQ(theora.Error, 0);
    ASSERT_EQ(theora.Formats.size(), 2u);
    EXPECT_EQ(theora.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(theora.Formats[0].Video.PixelFormat.FourCC, FCC("THEO"));
    EXPECT_TRUE(OfStream(theora, 0).empty());
    std::vector<OggProbePacket> audio;
    for (const OggProbePacket& p : OggProbePackets("tv"))
        if (p.Stream == 1)
            audio.push_back(p);
    ExpectProbeMatch(OfStream(theora, 1), audio, 44100);
    for (const auto& [name, tag] : {std::pair{"opus.ogg", 0x704F}, std::pair{"flac.ogg", 0xF1AC}}) {
        const DumpResult r = Run(name);
        EXPECT_EQ(r.Error, 0) << name;
        EXPECT_TRUE(r.Packets.empty()) << name;
        ASSERT_EQ(r.Formats.size(), 1u) << name;
        EXPECT_EQ(r.Formats[0].Type, PACKET_AUDIO) << name;
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, tag) << name;
    }
}

// "codec_name,codec_type" per stream.
std::vector<std::string> OggProbeStreams(const std::string& name) {
    std::vector<std::string> streams;
    std::ifstream in(OggFixture(name + ".streams"));
    std::string line;
    while (std::getline(in, line))
        streams.push_back(line);
    return streams;
}

// An OGM granule is the start of its packet in frames or samples, and ffprobe reads it so:
// every packet, also those after the first on a page, is timed at ffprobe's pts.
TEST_F(OggFileTest, OgmFilesOfBothHeaderStylesReadAsFfprobeReadsThem) {
    const struct {
        const char* Name;
        FourCC Video;
    } files[] = {{"new", FCC("XVID")}, {"old", FCC("DIVX")}};
    constexpr int32_t kFps = 25, kRate = 44100, kMp3Tag = 0x55;
    for (const auto& file : files) {
        SCOPED_TRACE(file.Name);
        const DumpResult r = Run(std::string(file.Name) + ".ogm");
        ASSERT_EQ(r.Error, 0);
        ASSERT_EQ(OggProbeStreams(file.Name), (std::vector<std::string>{"mpeg4,video", "mp3,audio"}));
        ASSERT_EQ(r.Formats.size(), 2u);
        EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, file.Video);
        EXPECT_EQ(r.Formats[0].Video.Width, 64);
        EXPECT_EQ(r.Formats[0].Video.Height, 48);
        EXPECT_EQ(r.Formats[0].PacketRate.Num, kFps);
        EXPECT_EQ(r.Formats[0].PacketRate.Den, 1);
        EXPECT_EQ(r.Formats[1].Type, PACKET_AUDIO);
        EXPECT_EQ(r.Formats[1].Audio.FormatTag, kMp3Tag);
        EXPECT_EQ(r.Formats[1].Audio.SampleRate, kRate);
        EXPECT_EQ(r.Formats[1].Audio.Channels, 2);
        const std::vector<OggProbePacket> probe = OggProbePackets(file.Name);
        for (int stream = 0; stream < 2; ++stream) {
            const int64_t unitsPerSecond = stream == 0 ? kFps : kRate;
            std::vector<OggProbePacket> want;
            for (const OggProbePacket& p : probe)
                if (p.Stream == stream)
                    want.push_back(p);
            const std::vector<DumpPacket> ours = OfStream(r, stream);
            ASSERT_EQ(ours.size(), want.size()) << "stream " << stream;
            ASSERT_GT(ours.size(), 40u);
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(ours[i].Size, want[i].Size) << stream << ":" << i;
                EXPECT_EQ(ours[i].Crc, want[i].Crc) << stream << ":" << i;
                EXPECT_EQ(ours[i].Key != 0, want[i].Key) << stream << ":" << i;
                EXPECT_NEAR(TickMs(ours[i].Time), double(want[i].Pts) * 1000 / double(unitsPerSecond), 1.0)
                    << stream << ":" << i;
            }
        }
        int titles = 0;
        for (const auto& tag : r.Tags)
            titles += tag.second == u"Picture" || tag.second == u"Sound";
        EXPECT_EQ(titles, 2);
    }
}

// The player connects its streams some time after the reader opened, disconnecting each pin
// before it tries a consumer: the data pages read meanwhile stay for the stream, and a seek
// to the start lands on the first of them (each stream as before; their interleaving may
// differ).
TEST_F(OggFileTest, StreamsConnectedLateGetEveryPacketAndSeekToTheirStart) {
    for (const char* name : {"v.ogg", "new.ogm"}) {
        const DumpResult early = Run(name);
        ASSERT_EQ(early.Error, 0) << name;
        ASSERT_GT(early.Packets.size(), 50u) << name;
        for (const int64_t seekMs : {int64_t(-1), int64_t(0)}) {
            SCOPED_TRACE(std::string(name) + (seekMs < 0 ? "" : ", seek to 0"));
            DumpOptions options;
            options.ConnectLate = true;
            options.SeekMs = seekMs;
            const DumpResult late = Run(name, options);
            ASSERT_EQ(late.Error, 0);
            ASSERT_EQ(late.Formats.size(), early.Formats.size());
            for (int stream = 0; stream < int(early.Formats.size()); ++stream) {
                const std::vector<DumpPacket> want = OfStream(early, stream), got = OfStream(late, stream);
                ASSERT_EQ(got.size(), want.size()) << "stream " << stream;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].Crc, want[i].Crc) << stream << ":" << i;
                    EXPECT_EQ(got[i].Time, want[i].Time) << stream << ":" << i;
                }
            }
        }
    }
}

TEST_F(OggFileTest, ASeekLandsNearItsTarget) {
    DumpOptions options;
    options.SeekMs = 2000;
    const DumpResult r = Run("v.ogg", options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_NEAR(TickMs(r.SeekTime), 2000, 300);
    ASSERT_FALSE(r.Packets.empty());
    Tick first = -1;
    for (const DumpPacket& p : r.Packets)
        if (first < 0 && p.Time >= 0)
            first = p.Time;
    EXPECT_NEAR(TickMs(first), 2000, 300);
}

// A cut file ends through the end of its stream: the packets are the whole file's first ones.
TEST_F(OggFileTest, ATruncatedFileEndsWithThePacketsItHolds) {
    std::ifstream in(OggFixture("v.ogg"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() / 2);
    Node* memory = NodeCreate(CLASS_MEMS);
    ASSERT_NE(memory, nullptr);
    NodeSet(memory, STREAM_ATTACH, bytes.data(), bytes.size());
    DumpOptions options;
    options.Class = CLASS_OGGV;
    const DumpResult cut = DumpReader(memory, options);
    NodeDelete(memory);
    const DumpResult whole = Run("v.ogg");
    ASSERT_EQ(cut.Error, 0);
    ASSERT_GT(cut.Packets.size(), 10u);
    ASSERT_LT(cut.Packets.size(), whole.Packets.size());
    for (size_t i = 0; i < cut.Packets.size(); ++i)
        EXPECT_EQ(cut.Packets[i].Crc, whole.Packets[i].Crc) << "packet " << i;
}

}  // namespace
