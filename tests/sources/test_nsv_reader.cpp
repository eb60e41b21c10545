// The NSV reader: frame rates, H.264 timing by counted pictures, frames that lie, unknown
// sound, waiting for a sync frame after a seek, and the generator's NSV files against
// ffmpeg's reading of them.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sources/mpeg_formats.h"
#include "tests/sources/mpeg_test_support.h"

namespace {

// NSV frames: sync frames with their stream FourCCs, plain frames, and the file header.
struct NsvWriter {
    // Frames in the order written, without a file header. Tests use it as it stands for a stream
    // of unknown duration, or pass it through WithHeader.
    MpegBytes Out;
    // Packs 20 bits of video length and 16 bits of audio length, low bits first, into five bytes;
    // the low nibble of the first byte stays zero. A video of 100 bytes, 0x64, gives 40 06 00, and
    // an audio of 300, 0x12C, gives 2C 01.
    void Lengths(size_t video, size_t audio) {
        Out.push_back(uint8_t((video & 0xF) << 4));
        Out.push_back(uint8_t(video >> 4));
        Out.push_back(uint8_t(video >> 12));
        Out.push_back(uint8_t(audio));
        Out.push_back(uint8_t(audio >> 8));
    }
    // Both FourCC pointers must have four characters to read. An audioLength of zero or more is
    // written in place of the real size, which lets a frame lie about its sound.
    void Sync(const char* video, const char* audio, int rate, const MpegBytes& v, const MpegBytes& a,
              int64_t audioLength = -1) {
        Out.insert(Out.end(), {'N', 'S', 'V', 's'});
        Out.insert(Out.end(), video, video + 4);
        Out.insert(Out.end(), audio, audio + 4);
        // Width 0x160 and height 0x120 with the low byte first, the rate byte, and two zero bytes.
        Out.insert(Out.end(), {0x60, 1, 0x20, 1, uint8_t(rate), 0, 0});
        Lengths(v.size(), audioLength >= 0 ? size_t(audioLength) : a.size());
        Out.insert(Out.end(), v.begin(), v.end());
        Out.insert(Out.end(), a.begin(), a.end());
    }
    // A plain frame has no codecs, size or rate of its own, so it depends on a sync frame written
    // earlier.
    void Plain(const MpegBytes& v, const MpegBytes& a) {
        Out.insert(Out.end(), {0xEF, 0xBE});
        Lengths(v.size(), a.size());
        Out.insert(Out.end(), v.begin(), v.end());
        Out.insert(Out.end(), a.begin(), a.end());
    }
    // Call it after the last frame, because the file size is taken from Out at that moment. The
    // tag and six 32-bit fields make up the 28 bytes that the first field states.
    MpegBytes WithHeader(uint32_t lengthMs) const {
        MpegBytes out = {'N', 'S', 'V', 'f'};
        for (const uint32_t v : {28u, uint32_t(28 + Out.size()), lengthMs, 0u, 0u, 0u})
            MpegPutLe(&out, v);
        out.insert(out.end(), Out.begin(), Out.end());
        return out;
    }
};

// H.264 slices that each start a picture.
MpegBytes NsvPictures(int n) {
    // Eight bytes per picture. The set top bit of 0x88 codes macroblock 0 as the first of the
    // slice, which is what makes each slice count as a new picture.
    MpegBytes out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21});
    return out;
}

// With the top bit set, the low two bits choose a base rate and the five above them scale it:
// below 16 they divide by the value plus one, from 16 on they multiply by the value less 15. So 14
// gives 30000/(1001 * 15) and 20 gives 25 * 5 = 125. The fraction is expected unreduced.
TEST(NsvFrameRateTest, TheRateByteGivesAFraction) {
    const struct {
        int Rate;
        int32_t Num;
        int32_t Den;
    } cases[] = {
        {25, 25, 1},
        {0x80 | (14 << 2) | 1, 30000, 15015},
        {0x80 | (20 << 2) | 2, 125, 1},
        {0x80 | (0 << 2) | 3, 24000, 1001},
        {0x80 | (16 << 2) | 0, 30, 1},
    };
    for (const auto& c : cases) {
        int32_t num = 0, den = 0;
        NsvFrameRate(c.Rate, &num, &den);
        EXPECT_EQ(num, c.Num) << c.Rate;
        EXPECT_EQ(den, c.Den) << c.Rate;
    }
}

// The first frame packs 50 pictures, so the second frame is due 50/25 = 2 s later, which is 32768
// ticks at 16384 per second. Counting frames instead of pictures would put it one 25th of a second
// later.
TEST_F(MpegReaderTest, H264IsTimedByCountingPictures) {
    NsvWriter w;
    const MpegBytes sound = MpegCounting(300);
    w.Sync("H264", "MP3 ", 25, NsvPictures(50), sound);
    w.Plain(NsvPictures(1), sound);
    const DumpResult r = Run(w.Out);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RNSV);
    // Without a file header there is no length to report.
    EXPECT_EQ(r.Duration, -1);
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("H264"));
    EXPECT_EQ(r.Formats[0].Video.Width, 0x160);
    EXPECT_EQ(r.Formats[0].Video.Height, 0x120);
    EXPECT_EQ(r.Formats[1].Audio.FormatTag, AUDIO_TAG_MP3);
    std::vector<Tick> video;
    for (const DumpPacket& p : r.Packets)
        if (p.Stream == 0)
            video.push_back(p.Time);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0], 1);
    EXPECT_EQ(video[1], 1 + 32768);
}

TEST_F(MpegReaderTest, LyingFramesAndUnknownSoundArePassedOver) {
    NsvWriter w;
    const MpegBytes picture = MpegCounting(100, 1);
    const MpegBytes sound = MpegCounting(50, 2);
    w.Sync("H264", "MP3 ", 25, MpegCounting(100, 9), sound, 40000);   // audio beyond 32768
    // Takes the sound off again, leaving a frame that claims 40000 bytes of audio with none behind
    // it. Believing the claim would swallow the two good frames that follow.
    w.Out.resize(w.Out.size() - sound.size());
    w.Sync("MP4V", "PCM ", 25, picture, sound);                       // sound no one plays
    w.Plain(picture, sound);
    const DumpResult r = Run(w.Out);
    // One format, and it is the second sync frame's: the lying frame must not set the codec to
    // H264, and the PCM sound gets no stream.
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("MP4V"));
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({picture, picture})));
}

// Sync frames are pictures 0 and 3. As a share of the file, 1500 of 5000 ms falls within picture
// 1, so pictures 1 and 2 have to be skipped and the data begins with picture 3.
TEST_F(MpegReaderTest, AfterASeekNothingComesBeforeASyncFrame) {
    NsvWriter w;
    for (int i = 0; i < 5; ++i) {
        const MpegBytes picture = MpegCounting(1000, i);
        if (i % 3 == 0)
            w.Sync("VP62", "NONE", 25, picture, {});
        else
            w.Plain(picture, {});
    }
    DumpOptions options;
    options.SeekMs = 1500;
    const DumpResult r = Run(w.WithHeader(5000), options);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Duration, 5000 * TICKS_PER_SECOND / 1000);
    ASSERT_EQ(r.Data.size(), 1u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({MpegCounting(1000, 3), MpegCounting(1000, 4)})));
}

// A seek behind the last sync frame finds none ahead: it lands on that sync frame instead,
// timed by its place in the file, and plays from there.
TEST_F(MpegReaderTest, ASeekBehindTheLastSyncFrameLandsOnIt) {
    // Only picture 0 is a sync frame, and six pictures at 4 per second fill the 1500 ms of the
    // header. Any target past the start therefore has to fall back to picture 0 and deliver all
    // six.
    NsvWriter w;
    std::vector<MpegBytes> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(MpegCounting(1000, i));
        if (i == 0)
            w.Sync("VP62", "NONE", 4, pictures[0], {});
        else
            w.Plain(pictures[size_t(i)], {});
    }
    DumpOptions options;
    options.SeekMs = 700;
    const DumpResult r = Run(w.WithHeader(1500), options);
    ASSERT_EQ(r.Formats.size(), 1u);
    ASSERT_EQ(r.Data.size(), 1u);
    MpegBytes all;
    for (const MpegBytes& picture : pictures)
        all.insert(all.end(), picture.begin(), picture.end());
    // Compared as a bool so that a failure prints the two sizes and not thousands of bytes.
    EXPECT_TRUE(r.Data[0] == MpegText(all)) << r.Data[0].size() << " bytes of " << all.size();
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 1) << "the sync frame begins the data";
}

TEST_F(MpegReaderTest, TheGeneratorsNsvSeeksBehindItsLastSyncFrame) {
    const std::string path = std::string(MPEG_FIXTURES) + "/nsv.nsv";
    std::ifstream in(std::string(MPEG_FIXTURES) + "/nsv.0.data", std::ios::binary);
    const std::string video{std::istreambuf_iterator<char>(in), {}};
    // Sync frames every 25 pictures at 25 per second: the last one carries picture 75 (3 s).
    size_t unit = std::string::npos;
    // Each H.264 picture is found by its delimiter unit, so the 76th match is picture 75. Starting
    // from npos, unit + 1 wraps to 0 and the first search covers the whole string. The explicit
    // length 5 is needed because the pattern begins with zero bytes.
    for (int n = 0; n <= 75; ++n)
        unit = video.find(std::string("\0\0\0\1\x09", 5), unit + 1);
    ASSERT_NE(unit, std::string::npos);
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    ASSERT_NE(input, nullptr);
    DumpOptions options;
    options.KeepData = true;
    // Behind the last sync frame at 3 s but still inside the 4 s file.
    options.SeekMs = 3700;
    const DumpResult r = DumpReader(input, options);
    StreamRelease(input);
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_TRUE(r.Data[0] == video.substr(unit))
        << r.Data[0].size() << " bytes of " << video.size() - unit;
    std::vector<Tick> times;
    for (const DumpPacket& p : r.Packets)
        if (p.Stream == 0)
            times.push_back(p.Time);
    // Pictures 75 to 99 remain. The time of the first is estimated from its place in the file, so
    // it is only bounded, while the spacing after it must be exact.
    ASSERT_EQ(times.size(), 25u);
    EXPECT_GT(times[0], 2 * TICKS_PER_SECOND);
    EXPECT_LT(times[0], 3700 * TICKS_PER_SECOND / 1000);
    EXPECT_EQ(times[24], times[0] + 24 * TICKS_PER_SECOND / 25);
}

TEST_F(MpegReaderTest, TheGeneratorsNsvReadsAsFfmpegReadsIt) {
    for (const char* name : {"nsv.nsv", "nsvs.nsv"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(MPEG_FIXTURES) + "/" + name;
        const std::u16string url(path.begin(), path.end());
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        ASSERT_NE(input, nullptr);
        DumpOptions options;
        options.KeepData = true;
        const DumpResult r = DumpReader(input, options);
        StreamRelease(input);
        EXPECT_EQ(r.Class, CLASS_RNSV);
        // The two files differ in whether a duration is known; their streams are compared with the
        // same extracted data.
        EXPECT_EQ(r.Duration, std::string(name) == "nsv.nsv" ? 4 * TICKS_PER_SECOND : -1);
        ASSERT_EQ(r.Formats.size(), 2u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("H264"));
        EXPECT_EQ(r.Formats[1].Audio.FormatTag, AUDIO_TAG_MP3);
        for (int n = 0; n < 2; ++n) {
            std::ifstream in(std::string(MPEG_FIXTURES) + "/nsv." + std::to_string(n) + ".data",
                             std::ios::binary);
            EXPECT_EQ(r.Data[size_t(n)], std::string(std::istreambuf_iterator<char>(in), {}));
        }
        int pictures = 0;
        for (const DumpPacket& p : r.Packets) {
            if (p.Stream == 0) {
                // Computed from the running picture number, not by adding a rounded step: picture
                // 3 is due at 1 + 1966, while three steps of 655 would give 1 + 1965.
                EXPECT_EQ(p.Time, 1 + pictures++ * TICKS_PER_SECOND / 25);
            }
        }
    }
}

}  // namespace
