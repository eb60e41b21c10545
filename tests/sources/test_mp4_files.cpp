// ffmpeg's MP4, MOV, 3GP and M4A files read as ffprobe reads them: per stream the packets'
// sizes, CRC32 and key flags exactly and their decode times (composition times for H.264,
// whose pictures keep them; each side's first subtracted) within 1 ms; whole-chunk audio as the bytes ffmpeg copies out; stream formats, tags,
// chapters and the cover; seeks on the H.264 movie.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/tags.h"
#include "tests/sources/mp4_test_support.h"
#include "tests/support/test_files.h"

namespace {

std::string Mp4Fixture(const std::string& name) { return std::string(MP4_FIXTURES) + "/" + name; }

// One line of a ".packets" file. The columns there run stream, decode time, size, key flag, CRC,
// file position, composition time, so the member order here is not the column order. The attached
// cover picture is the packet without a decode time.
struct Mp4ProbePacket {
    int Stream;
    double Ms;  // NaN without a time
    double PtsMs;  // NaN without one
    int32_t Size;
    bool Key;
    uint32_t Crc;
    int64_t Pos;
};

// Returns the packets of all streams mixed, in the order of the file's lines; callers filter by
// Stream. A file that cannot be opened gives an empty list.
std::vector<Mp4ProbePacket> ReadMp4Packets(const std::string& base) {
    std::vector<Mp4ProbePacket> packets;
    std::ifstream in(Mp4Fixture(base + ".packets"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string f[7];
        // A line with fewer than seven columns leaves the last strings empty. An empty time
        // becomes NaN below, but an empty number makes std::stoi or its siblings throw.
        for (std::string& field : f)
            std::getline(fields, field, ',');
        // Seconds to milliseconds: "0.040000" gives 40. NaN rather than 0 marks a missing time,
        // since 0 is a valid one.
        const auto ms = [](const std::string& seconds) {
            return seconds == "N/A" || seconds.empty() ? std::nan("") : std::stod(seconds) * 1000;
        };
        packets.push_back({std::stoi(f[0]), ms(f[1]), ms(f[6]), std::stoi(f[2]), f[3] == "K",
                           uint32_t(std::stoul(f[4], nullptr, 16)), std::stoll(f[5])});
    }
    return packets;
}

// "key=value" lines grouped per "index=" stream.
std::vector<std::map<std::string, std::string>> ReadStreams(const std::string& base) {
    std::vector<std::map<std::string, std::string>> streams;
    std::ifstream in(Mp4Fixture(base + ".streams"));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=' so that a value may itself contain one; lines without any are
        // skipped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The "index=" line opens the map and is then stored in it as well. A stream's place in
        // the vector is its order of appearance, not the index value. Lines before the first
        // "index=" have no map to go to and are dropped.
        if (line.substr(0, eq) == "index")
            streams.emplace_back();
        if (!streams.empty())
            streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

DumpResult DumpFile(const std::string& name, DumpOptions options = {}) {
    return DumpFileAt(Mp4Fixture(name), options);
}

// The fixture's name up to its first dot, shared by its side files: "x264.mp4" has "x264.packets"
// and "x264.streams". A name without a dot comes back whole.
std::string Base(const std::string& name) { return name.substr(0, name.find('.')); }

// The container's sample description FourCC as ffprobe names it, as ours reads.
std::string VideoTag(FourCC f) {
    // A FourCC holds its first character in the lowest byte.
    std::string s{char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
    return s;
}

// Brings ffprobe's tag to the reader's spelling, upper case with underscores for spaces: "avc1"
// becomes "AVC1" and "png " becomes "PNG_".
std::string ProbeVideoTag(std::string tag) {
    for (char& c : tag)
        c = c == ' ' ? '_' : char(toupper(c));
    return tag;
}

struct Mp4FileCase {
    const char* Name;
    bool WholeChunk;  // stream 0 is compared as the bytes ffmpeg copies
};

struct Mp4FileTest : Mp4ReaderTest, ::testing::WithParamInterface<Mp4FileCase> {};

// Compares the stream formats first, then the content in one of two ways: stream 0's joined bytes
// for the whole-chunk files, or packet by packet for the others.
TEST_P(Mp4FileTest, ReadsAsFfprobeReadsIt) {
    const Mp4FileCase& c = GetParam();
    DumpOptions options;
    options.KeepData = c.WholeChunk;
    const DumpResult r = DumpFile(c.Name, options);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Class, CLASS_MP4F);
    const auto streams = ReadStreams(Base(c.Name));
    // Streams are paired by position, so the reader must number them in ffprobe's order. The loop
    // ends with the shorter list.
    for (size_t s = 0; s < r.Formats.size() && s < streams.size(); ++s) {
        const PacketFormat& f = r.Formats[s];
        // A copy, because operator[] on a map inserts a missing key and so does not work on the
        // const list. A fact that ffprobe did not print reads as an empty string.
        auto facts = streams[s];
        if (facts["codec_type"] == "video") {
            ASSERT_EQ(f.Type, PACKET_VIDEO) << s;
            EXPECT_EQ(VideoTag(f.Video.PixelFormat.FourCC), ProbeVideoTag(facts["codec_tag_string"]));
            if (f.Video.PixelFormat.FourCC != FCC("MP4V")) {
                EXPECT_EQ(f.Video.Width, std::stoi(facts["width"]));
                EXPECT_EQ(f.Video.Height, std::stoi(facts["height"]));
            }
        } else if (facts["codec_type"] == "audio") {
            ASSERT_EQ(f.Type, PACKET_AUDIO) << s;
            EXPECT_EQ(f.Audio.SampleRate, std::stoi(facts["sample_rate"]));
            // ffmpeg's MP4 muxer writes two channels for AAC whatever the stream holds.
            if (facts["codec_tag_string"] != "mp4a") {
                EXPECT_EQ(f.Audio.Channels, std::stoi(facts["channels"]));
            }
        } else if (facts["codec_type"] == "subtitle") {
            EXPECT_EQ(f.Type, PACKET_SUBTITLE) << s;
        }
    }
    // Data is filled because KeepData was set above. The comparison ends here, as the reader's
    // packets are whole chunks and need not match ffprobe's packet borders. EXPECT_TRUE keeps a
    // mismatch from printing both byte strings.
    if (c.WholeChunk) {
        ASSERT_FALSE(r.Data.empty());
        EXPECT_TRUE(r.Data[0] == test_support::FileText(Mp4Fixture(Base(c.Name) + ".data0")));
        return;
    }
    const std::vector<Mp4ProbePacket> expected = ReadMp4Packets(Base(c.Name));
    for (int s = 0; s < int(r.Formats.size()); ++s) {
        const PacketFormat& f = r.Formats[size_t(s)];
        // The flag tells that the packet times are composition times. The next check demands it
        // for AVC1 and for no other format.
        const bool composition = f.Type == PACKET_VIDEO && (f.Video.PixelFormat.Flags & PF_SECONDTIME);
        EXPECT_EQ(composition, f.Type == PACKET_VIDEO && f.Video.PixelFormat.FourCC == FCC("AVC1")) << s;
        std::vector<Mp4ProbePacket> want;
        // Taken by value, so that the composition time can replace the decode time in this copy
        // only. The NaN test follows the replacement and so judges the time that is really
        // compared; the cover picture drops out here.
        for (Mp4ProbePacket p : expected) {
            if (composition)
                p.Ms = p.PtsMs;
            if (p.Stream == s && !std::isnan(p.Ms))
                want.push_back(p);
        }
        std::vector<DumpPacket> got = StreamPackets(r, s);
        if (want.empty())
            continue;
        // ffprobe leaves out a subtitle track's closing empty sample.
        if (got.size() == want.size() + 1 && r.Formats[size_t(s)].Type == PACKET_SUBTITLE && got.back().Size == 2)
            got.pop_back();
        // Fatal on purpose: the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), want.size()) << "stream " << s;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Size, want[i].Size) << s << ":" << i;
            EXPECT_EQ(got[i].Crc, want[i].Crc) << s << ":" << i;
            EXPECT_EQ(got[i].Key != 0, want[i].Key) << s << ":" << i;
            // Times are compared relative to each side's first packet, so a constant offset
            // between the two clocks does not count. With 16384 ticks a second, 40 ms is stored as
            // 655 ticks, which reads back as 39.98 ms, well within the tolerance.
            const double ms = double(got[i].Time - got[0].Time) * 1000 / TICKS_PER_SECOND;
            EXPECT_NEAR(ms, want[i].Ms - want[0].Ms, 1.0) << s << ":" << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4FileTest,
    ::testing::Values(Mp4FileCase{"x264.mp4", false}, Mp4FileCase{"x264_faststart.mp4", false},
                      Mp4FileCase{"mpeg4.mp4", false}, Mp4FileCase{"h263.3gp", false},
                      Mp4FileCase{"mjpeg.mov", false}, Mp4FileCase{"png.mov", false},
                      Mp4FileCase{"tx3g.mp4", false}, Mp4FileCase{"tags.m4a", false},
                      Mp4FileCase{"adpcm_ima_qt.mov", true}, Mp4FileCase{"pcm_s16be.mov", true},
                      Mp4FileCase{"pcm_s16le.mov", true}, Mp4FileCase{"pcm_alaw.mov", true},
                      Mp4FileCase{"pcm_mulaw.mov", true}, Mp4FileCase{"pcm_u8.mov", true}),
    [](const ::testing::TestParamInfo<Mp4FileCase>& info) {
        // Googletest accepts only letters, digits and underscores in a parameter name, and the
        // names must differ within the suite. Two fixtures that differ only in their extension
        // would collide here.
        std::string name = Base(info.param.Name);
        for (char& ch : name)
            ch = isalnum(uint8_t(ch)) ? ch : '_';
        return name;
    });

// Keeps every value of a tag in the order delivered, so a tag sent twice shows up as two entries
// instead of overwriting itself.
std::map<FourCC, std::vector<std::string>> TagMap(const DumpResult& r) {
    std::map<FourCC, std::vector<std::string>> tags;
    for (const auto& [tag, text] : r.Tags)
        tags[tag].emplace_back(text.begin(), text.end());
    return tags;
}

TEST_F(Mp4ReaderTest, TagsChaptersAndCoverOfAnM4a) {
    const DumpResult r = DumpFile("tags.m4a");
    ASSERT_EQ(r.Error, 0);
    auto tags = TagMap(r);
    EXPECT_EQ(tags[TAG_ARTIST], std::vector<std::string>{"A"});
    EXPECT_EQ(tags[TAG_GENRE], std::vector<std::string>{"Rock"});
    EXPECT_EQ(tags[FCC("TRDA")], std::vector<std::string>{"2004"});
    EXPECT_EQ(tags[TAG_TRACK], std::vector<std::string>{"3"});
    EXPECT_EQ(tags[TAG_TRACK_TOTAL], std::vector<std::string>{"12"});
    // ffprobe's chapters ("start_time=", "TAG:title=" in turn), from chpl and again from the
    // chapter text track.
    std::ifstream in(Mp4Fixture("tags.format"));
    std::string line;
    std::vector<std::string> starts, titles;
    while (std::getline(in, line)) {
        if (line.rfind("start_time=", 0) == 0)
            starts.push_back(line.substr(11));
        else if (line.rfind("TAG:title=", 0) == 0)
            titles.push_back(line.substr(10));
    }
    // Titles are looked up by the same index as the starts, so each chapter in the fixture needs a
    // title.
    ASSERT_EQ(starts.size(), 2u);
    for (size_t i = 0; i < starts.size(); ++i) {
        // Chapter tags are numbered from 1.
        const FourCC name = TagChapterFourCC(TAG_CHAPTER_NAME, int(i + 1));
        const FourCC time = TagChapterFourCC(TAG_CHAPTER_TIME, int(i + 1));
        EXPECT_EQ(tags[name], std::vector<std::string>(2, titles[i]));
        ASSERT_EQ(tags[time].size(), 2u);
        const std::string& t = tags[time][0];
        // The time text is read by position: hours at 0, minutes at 3, seconds with their fraction
        // from 6. "00:01:02.500" gives 62.5.
        const double seconds = std::stod(t.substr(0, 2)) * 3600 + std::stod(t.substr(3, 2)) * 60 + std::stod(t.substr(6));
        EXPECT_NEAR(seconds, std::stod(starts[i]), 0.001) << t;
        EXPECT_EQ(tags[time][1], t);
    }
    // The cover: ":offset:length:" names the bytes ffprobe gives as the attached picture.
    ASSERT_EQ(tags[TAG_COVER].size(), 1u);
    const std::string cover = tags[TAG_COVER][0];
    // std::stoll stops at the next colon, so ":1234:567:" gives 1234 here and 567 below, where the
    // search starts at 1 to pass over the leading colon.
    const int64_t offset = std::stoll(cover.substr(1));
    const int64_t length = std::stoll(cover.substr(cover.find(':', 1) + 1));
    const std::string file = test_support::FileText(Mp4Fixture("tags.m4a"));
    // Guards the CRC, which reads straight from the file's bytes.
    ASSERT_LE(offset + length, int64_t(file.size()));
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(file.data() + offset), uInt(length)));
    bool found = false;
    for (const Mp4ProbePacket& p : ReadMp4Packets("tags"))
        found |= std::isnan(p.Ms) && p.Size == length && p.Crc == crc;
    EXPECT_TRUE(found) << cover;
}

TEST_F(Mp4ReaderTest, SeeksOnTheH264Movie) {
    struct Case {
        int64_t Ms;
        bool Precise;
        double Lands;  // ms after the first picture
    };
    // With key pictures at 5000 and 6000 ms, a seek to 5500 goes on to the later one when not
    // precise and back to the earlier one when precise, from where 5500 can be decoded.
    const Case cases[] = {{5500, false, 6000}, {5500, true, 5000}, {6100, true, 6000}, {0, false, 0}};
    const std::vector<Mp4ProbePacket> probe = ReadMp4Packets("x264");
    // Relies on the list beginning with a packet of the video stream.
    const double firstVideo = probe[0].Ms;
    const DumpResult whole = DumpFile("x264.mp4");
    // The reference has to come from an unseeked run, since a seeked one does not deliver the
    // first picture.
    const Tick firstTime = StreamPackets(whole, 0)[0].Time;
    for (const Case& c : cases) {
        DumpOptions options;
        options.SeekMs = c.Ms;
        options.SeekPrecise = c.Precise;
        const DumpResult r = DumpFile("x264.mp4", options);
        ASSERT_EQ(r.Error, 0);
        const std::vector<DumpPacket> video = StreamPackets(r, 0);
        const std::vector<DumpPacket> audio = StreamPackets(r, 1);
        ASSERT_FALSE(video.empty());
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(video[0].Key, 1);
        EXPECT_NEAR(double(video[0].Time - firstTime) * 1000 / TICKS_PER_SECOND, c.Lands, 1.0) << c.Ms;
        // The audio resumes with its first chunk at or after that picture in the file.
        const Mp4ProbePacket* picture = nullptr;
        for (const Mp4ProbePacket& p : probe)
            if (p.Stream == 0 && p.Key && std::abs(p.Ms - firstVideo - c.Lands) < 1)
                picture = &p;
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(video[0].Crc, picture->Crc);
        // Only the first match is kept. The audio is found by file position, not by time, and
        // recognised by its CRC.
        const Mp4ProbePacket* resume = nullptr;
        for (const Mp4ProbePacket& p : probe)
            if (!resume && p.Stream == 1 && p.Pos >= picture->Pos)
                resume = &p;
        ASSERT_NE(resume, nullptr);
        EXPECT_EQ(audio[0].Crc, resume->Crc) << c.Ms;
    }
}

}  // namespace
