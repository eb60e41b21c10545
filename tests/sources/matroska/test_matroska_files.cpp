// ffmpeg's Matroska files read by the Matroska parser as ffprobe reads them: per track the
// sizes, CRC32 and key flags exactly and every start time as ffprobe's pts minus the earliest
// of the first blocks' (in ns, exactly: the 32.32 products are exact at these scales, on every target);
// segment facts, tracks, tags, attachments and chapters as ffprobe reports them; plain and
// key-frame seeks through Cues and through the cluster scan of a file written to a pipe.
#include <fstream>
#include <iterator>
#include <map>

#include <zlib.h>

#include "tests/sources/matroska/matroska_probe.h"
#include "tests/sources/matroska/matroska_dump.h"

namespace {

constexpr int64_t MKV_NS_PER_MS = 1000000;

std::string MkvFixture(const std::string& name) { return std::string(MATROSKA_FIXTURES) + "/" + name; }

uint32_t MkvFileCrc(const std::string& path, uint64_t* size) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *size = bytes.size();
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

class MatroskaFileTest : public ::testing::Test {
protected:
    void Open(const std::string& name) {
        ASSERT_TRUE(MatroskaTestIoOpenFile(Io, MkvFixture(name).c_str())) << name;
        char error[128] = "";
        Parser = MatroskaOpen(&Io, error, sizeof(error));
        ASSERT_NE(Parser, nullptr) << name << ": " << error;
        Packets = MkvReadPackets(MkvFixture(name.substr(0, name.find('.')) + ".packets"));
        ASSERT_FALSE(Packets.empty());
    }

    int64_t Origin() const { return MkvTimeOrigin(Packets); }

    // ffprobe's packets of one stream, pts made relative to the origin.
    std::vector<MkvProbePacket> Expected(int stream) const {
        std::vector<MkvProbePacket> out;
        for (const MkvProbePacket& p : Packets)
            if (p.Stream == stream)
                out.push_back({p.Stream, p.Pts - Origin(), p.Size, p.Key, p.Crc});
        return out;
    }

    int StreamCount() const {
        int count = 0;
        for (const MkvProbePacket& p : Packets)
            count = std::max(count, p.Stream + 1);
        return count;
    }

    // Closing frees everything the parser took and every frame reference it still held.
    void TearDown() override {
        MatroskaClose(Parser);
        EXPECT_EQ(Io.AllocHeld, 0u);
        EXPECT_EQ(Io.RefsHeld, 0);
        MatroskaTestIoClose(Io);
    }

    MatroskaTestIo Io;
    MatroskaParser* Parser = nullptr;
    std::vector<MkvProbePacket> Packets;
};

bool MkvSameFrame(const MatroskaDumpFrame& got, const MkvProbePacket& want) {
    return got.Size == want.Size && got.Crc == want.Crc && got.Start == want.Pts * MKV_NS_PER_MS;
}

std::vector<MatroskaDumpFrame> MkvTrackFrames(const std::vector<MatroskaDumpFrame>& frames, uint32_t track) {
    std::vector<MatroskaDumpFrame> out;
    for (const MatroskaDumpFrame& f : frames)
        if (f.Track == track)
            out.push_back(f);
    return out;
}

std::string MkvParamName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

const char* const MKV_FILES[] = {"av.mkv",  "vorbis.mkv", "mpeg4.mkv",   "srt.mkv",
                                 "ass.mkv", "cover.mkv",  "chapters.mkv", "piped.mkv"};

struct MatroskaFramesTest : MatroskaFileTest, ::testing::WithParamInterface<const char*> {};

TEST_P(MatroskaFramesTest, EveryTrackReadsAsFfprobeReadsIt) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
    const std::vector<MatroskaDumpFrame> frames = MatroskaDumpFrames(Parser, Io, 0, SIZE_MAX);
    ASSERT_EQ(MatroskaGetTrackCount(Parser), uint32_t(StreamCount()));
    // The earliest frame comes first, at 0, even when it lies behind the first block (ffmpeg's
    // AAC frame at 0 behind the video block at 21 ms).
    ASSERT_FALSE(frames.empty());
    int64_t earliest = INT64_MAX;
    for (const MkvProbePacket& p : Packets)
        earliest = std::min(earliest, (p.Pts - Origin()) * MKV_NS_PER_MS);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(frames[0].Start, earliest);
    for (int track = 0; track < StreamCount(); ++track) {
        const std::vector<MatroskaDumpFrame> got = MkvTrackFrames(frames, uint32_t(track));
        const std::vector<MkvProbePacket> want = Expected(track);
        ASSERT_EQ(got.size(), want.size()) << "track " << track;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Size, want[i].Size) << "track " << track << " frame " << i;
            EXPECT_EQ(got[i].Crc, want[i].Crc) << "track " << track << " frame " << i;
            EXPECT_EQ((got[i].Flags & MATROSKA_FRAME_KEY) != 0, want[i].Key) << "track " << track << " frame " << i;
            EXPECT_EQ(got[i].Start, want[i].Pts * MKV_NS_PER_MS) << "track " << track << " frame " << i;
        }
    }
}

// mkvdump's line of av.mkv's first frame: the AAC frame behind the video block 21 ms after it,
// at 0; a start before that (a later cluster's block can have one) is printed signed.
TEST_F(MatroskaFileTest, TheDriverPrintsAStartBeforeTheFirstBlockSigned) {
    ASSERT_NO_FATAL_FAILURE(Open("av.mkv"));
    const std::vector<MatroskaDumpFrame> frames = MatroskaDumpFrames(Parser, Io, 0, 1);
    ASSERT_EQ(frames.size(), 1u);
    const MkvProbePacket audio = Expected(1)[0];
    ASSERT_EQ(audio.Pts, 0);
    ASSERT_EQ(Expected(0)[0].Pts, 21);
    char line[64];
    snprintf(line, sizeof(line), "1,0,%u,6,%08x\n", audio.Size, audio.Crc);
    EXPECT_EQ(MatroskaDumpFrameLine(frames[0]), line);
    MatroskaDumpFrame early = frames[0];
    early.Start = -21000000;
    snprintf(line, sizeof(line), "1,-21000000,%u,6,%08x\n", audio.Size, audio.Crc);
    EXPECT_EQ(MatroskaDumpFrameLine(early), line);
}

INSTANTIATE_TEST_SUITE_P(Files, MatroskaFramesTest, ::testing::ValuesIn(MKV_FILES), MkvParamName);

const std::map<std::string, std::string> MKV_CODEC_IDS = {
    {"h264", "V_MPEG4/ISO/AVC"}, {"mpeg4", "V_MPEG4/ISO/ASP"}, {"aac", "A_AAC"},    {"vorbis", "A_VORBIS"},
    {"mp3", "A_MPEG/L3"},        {"subrip", "S_TEXT/UTF8"},    {"ass", "S_TEXT/ASS"}};
const std::map<std::string, uint8_t> MKV_TRACK_TYPES = {{"video", 1}, {"audio", 2}, {"subtitle", 17}};

// A simple tag of a tag that targets the track with this UID.
const MatroskaSimpleTag* MkvFindTrackTag(MatroskaParser* parser, uint64_t uid, const std::string& name) {
    const MatroskaTag* tags = nullptr;
    uint32_t count = 0;
    MatroskaGetTags(parser, &tags, &count);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t t = 0; t < tags[i].Targets.Count; ++t)
            if (tags[i].Targets.Items[t].Kind == MATROSKA_TARGET_TRACK && tags[i].Targets.Items[t].UID == uid)
                for (uint32_t s = 0; s < tags[i].SimpleTags.Count; ++s)
                    if (name == tags[i].SimpleTags.Items[s].Name)
                        return &tags[i].SimpleTags.Items[s];
    return nullptr;
}

struct MatroskaFactsTest : MatroskaFileTest, ::testing::WithParamInterface<const char*> {
    void ExpectTrack(uint32_t index, MkvSection& s) {
        const MatroskaTrackInfo* t = MatroskaGetTrackInfo(Parser, index);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Type, MKV_TRACK_TYPES.at(s["codec_type"]));
        EXPECT_STREQ(t->CodecID, MKV_CODEC_IDS.at(s["codec_name"]).c_str());
        EXPECT_EQ(t->CodecPrivateLength, s.count("extradata_size") ? std::stoul(s["extradata_size"]) : 0u);
        if (t->Type == MATROSKA_TRACK_VIDEO) {
            EXPECT_EQ(t->Video.PixelWidth, std::stoul(s["width"]));
            EXPECT_EQ(t->Video.PixelHeight, std::stoul(s["height"]));
        }
        if (t->Type == MATROSKA_TRACK_AUDIO) {
            EXPECT_EQ(MatroskaFixedToInt(t->Audio.SamplingFrequency), std::stoi(s["sample_rate"]));
            EXPECT_EQ(t->Audio.Channels, std::stoi(s["channels"]));
        }
        // Upper-case stream tags come from the Tags element, aimed at the track's UID.
        for (const auto& [key, value] : s) {
            if (key.rfind("TAG:", 0) != 0 || !isupper(static_cast<unsigned char>(key[4])))
                continue;
            const MatroskaSimpleTag* tag = MkvFindTrackTag(Parser, t->UID, key.substr(4));
            ASSERT_NE(tag, nullptr) << key;
            EXPECT_STREQ(tag->Value, value.c_str()) << key;
        }
    }
};

TEST_P(MatroskaFactsTest, TracksTagsAttachmentsAndChaptersAreFfprobes) {
    const std::string name = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(name));
    MkvProbe probe = MkvReadProbe(MkvFixture(name.substr(0, name.find('.')) + ".probe"));
    const int64_t first = Origin() * MKV_NS_PER_MS;

    ASSERT_EQ(MatroskaGetTrackCount(Parser), probe.Streams.size());
    for (uint32_t i = 0; i < probe.Streams.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        ExpectTrack(i, probe.Streams[i]);
    }
    EXPECT_EQ(MatroskaGetTrackInfo(Parser, MatroskaGetTrackCount(Parser)), nullptr);

    // The duration is the end of the last video frame; ffprobe's, the segment's when it has
    // one, agrees within a video frame.
    const MatroskaFileInfo* info = MatroskaGetFileInfo(Parser);
    EXPECT_EQ(info->TimecodeScale, uint64_t(MKV_NS_PER_MS));
    const MatroskaTrackInfo* video = MatroskaGetTrackInfo(Parser, 0);
    ASSERT_EQ(video->Type, MATROSKA_TRACK_VIDEO);
    int64_t lastVideo = INT64_MIN;
    for (const MkvProbePacket& p : Expected(0))
        lastVideo = std::max(lastVideo, p.Pts * MKV_NS_PER_MS);
    EXPECT_EQ(int64_t(info->Duration), lastVideo + int64_t(video->DefaultDuration));
    if (probe.Format["duration"] != "N/A") {
        EXPECT_NEAR(double(info->Duration), std::stod(probe.Format["duration"]) * 1e9 - double(first),
                    double(video->DefaultDuration));
    }
    if (probe.Format.count("TAG:title")) {
        EXPECT_STREQ(info->Title, probe.Format["TAG:title"].c_str());
    } else {
        EXPECT_EQ(info->Title, nullptr);
    }

    const MatroskaAttachment* attachments = nullptr;
    uint32_t count = 0;
    MatroskaGetAttachments(Parser, &attachments, &count);
    ASSERT_EQ(count, probe.Attachments.size());
    for (uint32_t i = 0; i < count; ++i) {
        MkvSection& s = probe.Attachments[i];
        EXPECT_STREQ(attachments[i].FileName, s["TAG:filename"].c_str());
        EXPECT_STREQ(attachments[i].MimeType, s["TAG:mimetype"].c_str());
        uint64_t size = 0;
        const uint32_t crc = MkvFileCrc(MkvFixture(s["TAG:filename"]), &size);
        ASSERT_EQ(attachments[i].DataLength, size);
        std::vector<uint8_t> data(size);
        ASSERT_EQ(Io.Read(&Io, attachments[i].DataPosition, data.data(), int(size)), int(size));
        EXPECT_EQ(uint32_t(crc32(0, data.data(), uInt(size))), crc);
    }

    // Chapter times are relative to the time origin like frame times; a start of 0 stays 0.
    const MatroskaChapter* editions = nullptr;
    MatroskaGetChapters(Parser, &editions, &count);
    if (probe.Chapters.empty()) {
        EXPECT_EQ(count, 0u);
        return;
    }
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(editions[0].Children.Count, probe.Chapters.size());
    for (uint32_t i = 0; i < probe.Chapters.size(); ++i) {
        MkvSection& s = probe.Chapters[i];
        const MatroskaChapter& c = editions[0].Children.Items[i];
        const int64_t start = std::stoll(s["start"]), end = std::stoll(s["end"]);
        EXPECT_EQ(int64_t(c.Start), start == 0 ? 0 : start - first) << i;
        EXPECT_EQ(int64_t(c.End), end == 0 ? 0 : end - first) << i;
        ASSERT_EQ(c.Displays.Count, 1u) << i;
        EXPECT_STREQ(c.Displays.Items[0].String, s["TAG:title"].c_str()) << i;
        EXPECT_NE(c.ChapterFlags & MATROSKA_CHAPTER_ENABLED, 0u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MatroskaFactsTest, ::testing::ValuesIn(MKV_FILES), MkvParamName);

struct MkvSeekCase {
    const char* File;
    int64_t Ms;  // relative to the time origin
    uint32_t Flags;
    bool Cues;   // false: the first seek scans for clusters, calling progress
};

void PrintTo(const MkvSeekCase& c, std::ostream* out) {
    *out << c.File << " at " << c.Ms << " ms" << (c.Flags & MATROSKA_SEEK_KEY_FRAME ? " to a key frame" : "");
}

struct MatroskaSeekTest : MatroskaFileTest, ::testing::WithParamInterface<MkvSeekCase> {};

// After the seek each track hands out ffprobe's packets from its first frame on, leaving out
// only frames that start before the seek time; with key frames the video starts at the last
// key frame at or before the time, otherwise the first frame starts at or after the time.
TEST_P(MatroskaSeekTest, EveryTrackGoesOnFromItsTarget) {
    const MkvSeekCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.File));
    const uint64_t progressAtOpen = Io.ProgressCalls;
    const int64_t time = c.Ms * MKV_NS_PER_MS;
    MatroskaSeek(Parser, time, c.Flags);
    EXPECT_EQ(Io.ProgressCalls > progressAtOpen, !c.Cues);
    const std::vector<MatroskaDumpFrame> frames = MatroskaDumpFrames(Parser, Io, 0, SIZE_MAX);
    ASSERT_FALSE(frames.empty());
    if (!(c.Flags & MATROSKA_SEEK_KEY_FRAME)) {
        EXPECT_GE(frames[0].Start, time);
    }

    for (int track = 0; track < StreamCount(); ++track) {
        SCOPED_TRACE("track " + std::to_string(track));
        const std::vector<MatroskaDumpFrame> got = MkvTrackFrames(frames, uint32_t(track));
        const std::vector<MkvProbePacket> want = Expected(track);
        ASSERT_FALSE(got.empty());
        size_t j = 0;
        while (j < want.size() && !MkvSameFrame(got[0], want[j]))
            ++j;
        ASSERT_LT(j, want.size()) << "the first frame is not one of ffprobe's";
        EXPECT_LE(got[0].Start, time + 1000 * MKV_NS_PER_MS);
        if (MatroskaGetTrackInfo(Parser, uint32_t(track))->Type == MATROSKA_TRACK_VIDEO &&
            (c.Flags & MATROSKA_SEEK_KEY_FRAME)) {
            int64_t key = -1;
            for (const MkvProbePacket& p : want)
                if (p.Key && p.Pts * MKV_NS_PER_MS <= time)
                    key = std::max(key, p.Pts * MKV_NS_PER_MS);
            EXPECT_EQ(got[0].Start, key);
            EXPECT_NE(got[0].Flags & MATROSKA_FRAME_KEY, 0u);
        }
        for (const MatroskaDumpFrame& f : got) {
            while (j < want.size() && !MkvSameFrame(f, want[j])) {
                EXPECT_LT(want[j].Pts * MKV_NS_PER_MS, time) << "ffprobe packet " << j << " left out";
                ++j;
            }
            ASSERT_LT(j, want.size()) << "a frame ffprobe does not list at " << f.Start;
            ++j;
        }
        EXPECT_EQ(j, want.size());
    }
}

std::vector<MkvSeekCase> MkvSeekCases() {
    std::vector<MkvSeekCase> cases;
    for (const auto& [file, cues] : {std::pair{"av.mkv", true}, std::pair{"piped.mkv", false}})
        for (const int64_t ms : {3000, 7000, 11500})
            for (const uint32_t flags : {0u, MATROSKA_SEEK_KEY_FRAME})
                cases.push_back({file, ms, flags, cues});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, MatroskaSeekTest, ::testing::ValuesIn(MkvSeekCases()),
                         [](const ::testing::TestParamInfo<MkvSeekCase>& info) {
                             std::string name = info.param.File;
                             name = name.substr(0, name.find('.')) + "_" + std::to_string(info.param.Ms) +
                                    (info.param.Flags ? "_key" : "_plain");
                             return name;
                         });

// The n-th allocation fails, for every n that a clean open and a read with a seek make: the
// open fails with nothing left taken, or the parser reads, seeks and closes, giving back
// everything it took and every reference.
struct MatroskaAllocFailureTest : ::testing::TestWithParam<const char*> {
    // Opens, reads, seeks and reads again, closes; returns the alloc calls made.
    static uint64_t Run(const std::string& name, uint64_t failAt) {
        MatroskaTestIo io;
        EXPECT_TRUE(MatroskaTestIoOpenFile(io, MkvFixture(name).c_str()));
        io.FailAllocAt = failAt;
        char error[128] = "";
        MatroskaParser* parser = MatroskaOpen(&io, error, sizeof(error));
        if (parser) {
            MatroskaDumpFrames(parser, io, 0, SIZE_MAX);
            MatroskaSeek(parser, 5000 * MKV_NS_PER_MS, MATROSKA_SEEK_KEY_FRAME);
            MatroskaDumpFrames(parser, io, 0, SIZE_MAX);
            MatroskaClose(parser);
        } else {
            EXPECT_NE(error[0], '\0') << "at " << failAt;
        }
        EXPECT_EQ(io.AllocHeld, 0u) << "at " << failAt;
        EXPECT_EQ(io.RefsHeld, 0) << "at " << failAt;
        MatroskaTestIoClose(io);
        return io.AllocCalls;
    }
};

TEST_P(MatroskaAllocFailureTest, EveryFailingAllocationIsUndoneCleanly) {
    const uint64_t calls = Run(GetParam(), 0);
    ASSERT_GT(calls, 0u);
    for (uint64_t n = 1; n <= calls && !HasFailure(); ++n)
        Run(GetParam(), n);
}

INSTANTIATE_TEST_SUITE_P(Files, MatroskaAllocFailureTest,
                         ::testing::Values("vorbis.mkv", "cover.mkv", "chapters.mkv", "piped.mkv"), MkvParamName);

}  // namespace
