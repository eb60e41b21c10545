// The codec rig and audiocmp, proven on PCM before decoders rely on them: packet files,
// the comparison measures on made signals, and a WAV's packets through the PCM codec the
// program has (the equalizer, flat) against ffmpeg's decode, whole, in random byte chunks,
// with refusals and with a flush; the two tools end to end.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/equalizer.h"
#include "runtime/errors.h"
#include "tests/tools/audiocmp.h"
#include "tests/tools/codec_rig.h"

namespace {

std::string RigFixture(const char* name) { return std::string(RIG_FIXTURES) + "/" + name; }

// Bytes are joined low first whatever the host's byte order, and an odd last byte is dropped. A
// file that cannot be opened gives an empty vector.
std::vector<int16_t> RigReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return samples;
}

PacketFile RigWavPackets() {
    PacketFile file;
    std::string error;
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and so cannot be
    // used in a function that returns one. The test runs on with whatever was parsed.
    EXPECT_EQ(PacketFileRead(RigFixture("tone_noise.pkt"), &file, &error), 0) << error;
    return file;
}

TEST(PacketFile, ParsesTheFormatAndPackets) {
    // The text mixes the cases the parser must tell apart: a comment, hexadecimal and decimal
    // numbers, hex digits of both cases, a known and an unknown time, and a packet without data.
    const std::string text =
        "# comment\n"
        "format tag=0x0055 rate=44100 channels=2 byterate=16000 blockalign=1 bits=16 flags=0x20 extra=0a0B\n"
        "packet time=0.500000 key=1 data=fffb90\n"
        "packet time=-1 key=0 data=\n";
    PacketFile file;
    std::string error;
    ASSERT_EQ(PacketFileParse(text, &file, &error), 0) << error;
    EXPECT_EQ(file.Tag, 0x55);
    EXPECT_EQ(file.Rate, 44100);
    EXPECT_EQ(file.ByteRate, 16000);
    EXPECT_EQ(file.BlockAlign, 1);
    EXPECT_EQ(file.Flags, 0x20u);
    EXPECT_EQ(file.Extra, (std::vector<uint8_t>{0x0A, 0x0B}));
    ASSERT_EQ(file.Packets.size(), 2u);
    EXPECT_EQ(file.Packets[0].Time, TICKS_PER_SECOND / 2);
    EXPECT_EQ(file.Packets[0].Data, (std::vector<uint8_t>{0xFF, 0xFB, 0x90}));
    EXPECT_EQ(file.Packets[1].Time, TIME_UNKNOWN);
    EXPECT_EQ(file.Packets[1].Key, 0);
    PacketFormat format = PacketFileFormat(file);
    EXPECT_EQ(format.Audio.FormatTag, 0x55);
    // Two extra bytes, stored as a negated length.
    EXPECT_EQ(format.ExtraLength, -2);
}

TEST(PacketFile, RefusesBrokenLines) {
    const std::string format = "format tag=1 rate=8000 channels=1 byterate=16000 blockalign=2 bits=16 flags=0\n";
    // One fault per text, so that each refusal has a single cause; the lines that follow a valid
    // format line fail on their own content.
    for (const std::string& text : {
             std::string("packet time=0 key=1 data=00\n"),                  // before the format
             std::string("format tag=1 rate=8000\n"),                       // fields missing
             format + "packet time=0 key=1 data=0\n",                      // odd hex
             format + "packet time=0 key=1 data=zz\n",
             format + "packet time=0 data=00\n",                           // no key
             format + "frame time=0 key=1 data=00\n",
             std::string("# nothing\n")}) {
        PacketFile file;
        std::string error;
        EXPECT_EQ(PacketFileParse(text, &file, &error), ERR_INVALIDDATA) << text;
    }
}

TEST(AudioCompare, FindsTheLagAndMeasuresTheDifference) {
    std::mt19937 rng(30);
    std::vector<int16_t> ref(2 * 4000);
    // The left channel's sine advances 0.05 radians per sample frame and the right one's 0.1. The
    // random part, -1000 to 999, makes neighbouring lags differ clearly, and the fixed seed keeps
    // the signal the same in each run. The peak stays near 9000, so the noise added later cannot
    // overflow.
    for (size_t i = 0; i < ref.size(); i++)
        ref[i] = int16_t(8000 * std::sin(double(i / 2) * 0.05 * (1 + i % 2)) + int(rng() % 2000) - 1000);
    struct Case {
        int Delay;       // sample frames the test starts late (negative: early)
        int Noise;       // +-Noise added to every test sample
        int ExpectLag;
    };
    for (Case c : {Case{0, 0, 0}, Case{3, 0, 3}, Case{-5, 1, -5}, Case{7, 2, 7}}) {
        std::vector<int16_t> test;
        // A delay of 3 starts at f = -3 and puts three silent frames in front; a delay of -5
        // starts at frame 5 and so loses the first five.
        for (int f = -c.Delay; f < 4000; f++) {
            for (int ch = 0; ch < 2; ch++) {
                int v = f >= 0 ? ref[size_t(2 * f + ch)] : 0;
                // Noise 2 draws rng() % 5 - 2, which is -2 to 2.
                test.push_back(int16_t(v + (c.Noise ? int(rng() % (2 * c.Noise + 1)) - c.Noise : 0)));
            }
        }
        AudioCompareResult r = AudioCompare(ref, test, 2, 10);
        EXPECT_EQ(r.Lag, c.ExpectLag) << c.Delay;
        EXPECT_LE(r.MaxDiff, c.Noise) << c.Delay;
        // A late test still covers all 4000 reference frames, while one that starts 5 early leaves
        // 3995.
        EXPECT_EQ(r.Compared, size_t(4000 - std::max(0, -c.Delay))) << c.Delay;
        // Without noise the overlap is identical and the ratio infinite. Noise of +-2 has a mean
        // square of (4 + 1 + 0 + 1 + 4) / 5 = 2 against a signal of about 32 million, near 72 dB,
        // so 60 leaves a margin.
        if (c.Noise == 0)
            EXPECT_TRUE(std::isinf(r.SnrDb)) << c.Delay;
        else
            EXPECT_GT(r.SnrDb, 60) << c.Delay;
    }
    // A lag outside the window is not found: the difference stays large.
    std::vector<int16_t> late(40, 0);
    // The 40 zeros are 20 stereo frames, twice the largest lag searched below.
    late.insert(late.end(), ref.begin(), ref.end());
    AudioCompareResult r = AudioCompare(ref, late, 2, 10);
    EXPECT_GT(r.MaxDiff, 1000);
    EXPECT_LT(r.SnrDb, 10);
}

TEST(AudioCompare, ThirdOctaveBandsPeakAtTheTone) {
    const int rate = 48000;
    // Half a second, 24000 samples, holds 500 whole cycles of the 1000 Hz tone.
    std::vector<int16_t> mono(rate / 2);
    for (size_t i = 0; i < mono.size(); i++)
        mono[i] = int16_t(16000 * std::sin(2 * M_PI * 1000 * double(i) / rate));
    std::vector<AudioBand> bands = AudioThirdOctaveBands(mono, 1, rate);
    ASSERT_FALSE(bands.empty());
    // A third-octave band reaches a sixth of an octave above its centre, and even the last band's
    // upper edge must lie below the Nyquist frequency, 24000 Hz here.
    EXPECT_LT(bands.back().Centre * std::pow(2.0, 1 / 6.0), rate / 2.0);
    size_t peak = 0;
    for (size_t i = 0; i < bands.size(); i++)
        if (bands[i].Db > bands[peak].Db)
            peak = i;
    // The tone must land in the band centred on it, with the right level: 16000 / 32768 is about
    // 0.488, half its square about 0.119, which is roughly -9.2 dB.
    EXPECT_NEAR(bands[peak].Centre, 1000, 1);
    // A sine of amplitude a has the energy a^2 / 2 of a full-scale square wave's 1.
    EXPECT_NEAR(bands[peak].Db, 10 * std::log10(0.5 * std::pow(16000 / 32768.0, 2)), 0.5);
    // Bands within two octaves of the tone, 250 to 4000 Hz, are exempt, which leaves room for the
    // band filter's slopes.
    for (const AudioBand& band : bands)
        if (band.Centre < 250 || band.Centre > 4000) {
            EXPECT_LT(band.Db, bands[peak].Db - 40) << band.Centre;
        }
}

// The flat equalizer gives its input back one sample later, in 27 fraction bits.
void RigExpectFlatEqualizer(const RigResult& r, const char* what) {
    // A failed ASSERT leaves only this helper, so the calling test goes on after it.
    ASSERT_EQ(r.Error, 0) << what;
    EXPECT_EQ(r.Class, CLASS_EQUA) << what;
    std::vector<int16_t> ref = RigReadRaw(RigFixture("tone_noise.raw"));
    AudioCompareResult cmp = AudioCompare(ref, r.Samples, 2, 8);
    EXPECT_EQ(cmp.Lag, 1) << what;
    // The one-sample delay shortens the overlap; up to 8 missing frames are tolerated, but a lost
    // packet's worth of audio is not.
    EXPECT_GE(cmp.Compared + 8, ref.size() / 2) << what;
    // The rig rounds 27 fraction bits down to 15 by shifting off 12, so a difference of one step
    // is allowed.
    EXPECT_LE(cmp.MaxDiff, 1) << what;
    EXPECT_GT(cmp.SnrDb, 80) << what;
}

// The equalizer takes PCM only while "Use" is on.
RigOptions RigEqualizerOn() {
    RigOptions options;
    // RigRun writes the settings before it connects the input format, which is what lets the
    // equalizer accept the PCM.
    options.Settings = {{EQ_USE, 1}};
    return options;
}

TEST(CodecRig, PcmThroughTheEqualizerMatchesFfmpeg) {
    PacketFile file = RigWavPackets();
    RigResult r = RigRun(file, RigEqualizerOn());
    RigExpectFlatEqualizer(r, "packets");
    ASSERT_FALSE(r.Frames.empty());
    EXPECT_TRUE(r.Frames[0].FormatChanged);
    int32_t frames = 0;
    for (size_t i = 0; i < r.Frames.size(); i++) {
        EXPECT_EQ(r.Frames[i].Rate, 22050);
        EXPECT_EQ(r.Frames[i].Channels, 2);
        // RigRun starts from an empty format, so the first packet counts as a change; a later flag
        // would mean the output format moved in mid-stream.
        EXPECT_EQ(r.Frames[i].FormatChanged, i == 0) << i;
        frames += r.Frames[i].Samples;
    }
    // Frames are counted per channel pair, samples singly, hence the factor of two.
    EXPECT_EQ(size_t(frames) * 2, r.Samples.size());
    std::string csv = RigCsv(r);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The line count below is the heading plus one row per packet.
    EXPECT_EQ(csv.rfind("time,samples,rate,channels,format_change\n", 0), 0u);
    EXPECT_EQ(size_t(std::count(csv.begin(), csv.end(), '\n')), r.Frames.size() + 1);
}

TEST(CodecRig, ChunksAndRefusalsKeepTheSamples) {
    PacketFile file = RigWavPackets();
    const RigResult whole = RigRun(file, RigEqualizerOn());
    RigOptions chunks = RigEqualizerOn();
    chunks.ByteStream = true;
    chunks.Seed = 7;
    // With a block align of 4, the chunk sizes are 4 times a random 1 to 250, so 4 to 1000 bytes,
    // or less at a packet's end.
    chunks.ChunkMax = 1000;
    chunks.ChunkAlign = file.BlockAlign;   // PCM takes whole sample frames
    RigOptions refusals = RigEqualizerOn();
    // The sink's answers 3, 6, 9 and so on are ERR_BUFFERFULL, which makes the codec offer the
    // same output again.
    refusals.RefuseEvery = 3;
    for (const auto& [what, options] : {std::pair{"chunks", chunks}, std::pair{"refusals", refusals}}) {
        RigResult r = RigRun(file, options);
        RigExpectFlatEqualizer(r, what);
        // Stricter than the comparison with the reference: how the input is cut or how often the
        // sink refuses must not change a single sample, and a repeated or lost offer would show
        // here.
        EXPECT_EQ(r.Samples, whole.Samples) << what;
    }
}

TEST(CodecRig, AFlushForgetsOnlyTheCodecState) {
    PacketFile file = RigWavPackets();
    const RigResult whole = RigRun(file, RigEqualizerOn());
    RigOptions flush = RigEqualizerOn();
    // The flush comes before the packet of index 2, so packets 0 and 1 have already been sent.
    flush.FlushAt = 2;
    RigResult r = RigRun(file, flush);
    ASSERT_EQ(r.Error, 0);
    // The flush may alter sample values but not their number.
    ASSERT_EQ(r.Samples.size(), whole.Samples.size());
    // The packets before the flush come out alike; after it the filter starts afresh.
    const size_t before = 2 * file.Packets[0].Data.size() / sizeof(int16_t);
    EXPECT_TRUE(std::equal(r.Samples.begin(), r.Samples.begin() + before, whole.Samples.begin()));
    // The runs must differ somewhere, or the flush did not reach the filter's state. The next
    // check bounds that difference, at lag 0 because both runs carry the same delay.
    EXPECT_NE(r.Samples, whole.Samples);
    EXPECT_GT(AudioCompare(whole.Samples, r.Samples, 2, 0).SnrDb, 40);
}

TEST(CodecRig, ADropLevelSkipsThatPacket) {
    PacketFile file = RigWavPackets();
    // The packet of index 3 is the one dropped, and at least one more must follow it.
    ASSERT_GT(file.Packets.size(), 4u);
    const RigResult whole = RigRun(file, RigEqualizerOn());
    struct Case {
        int32_t Level;
        bool Skipped;
    };
    // A late packet is still filtered; from "to key" on the codec skips it.
    for (Case c : {Case{FLOW_DROP_LATE, false}, Case{FLOW_DROP_TOKEY, true}}) {
        RigOptions drop = RigEqualizerOn();
        drop.DropAt = 3;
        drop.DropLevel = c.Level;
        RigResult r = RigRun(file, drop);
        ASSERT_EQ(r.Error, 0) << c.Level;
        // Input and output have the same number of samples, so the loss expected is the dropped
        // packet's bytes over two, counted across both channels as Samples is.
        const size_t dropped = c.Skipped ? file.Packets[3].Data.size() / sizeof(int16_t) : 0;
        EXPECT_EQ(r.Samples.size() + dropped, whole.Samples.size()) << c.Level;
    }
}

#ifdef CODECDUMP
TEST(CodecRig, ToolsRunEndToEnd) {
    // The process id keeps the files of test runs going on at the same time apart.
    const std::string out = testing::TempDir() + "rig_tools_" + std::to_string(getpid());
    // Chunks are multiples of 4 bytes, one stereo 16-bit frame, as the PCM codec needs. The 3 is
    // the seed of the split points.
    const std::string dump = std::string(CODECDUMP) + " --bytes 3 --chunk-align 4 --set " + std::to_string(EQ_USE) + "=1 --csv " + out + ".csv " +
                             RigFixture("tone_noise.pkt") + " " + out + ".raw";
    ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
    // The lag window must include the equalizer's one-sample delay, or the bounds would be checked
    // on misaligned audio.
    const std::string cmp = std::string(AUDIOCMP) + " --lag 4 --min-snr 80 --max-diff 1 " +
                            RigFixture("tone_noise.raw") + " " + out + ".raw > " + out + ".txt";
    EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
    std::ifstream text(out + ".txt");
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line.rfind("lag=", 0), 0u) << line;
    // Without --lag the files are compared unaligned, and 200 dB is out of reach, so the tool has
    // to report failure through its exit status.
    const std::string bad = std::string(AUDIOCMP) + " --min-snr 200 " + RigFixture("tone_noise.raw") +
                            " " + out + ".raw > /dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    for (const char* ext : {".csv", ".raw", ".txt"})
        std::remove((out + ext).c_str());
}
#endif

#ifdef PACKET_SCRIPT
// ffprobe prints no block align: the script takes it from the ASF header, and agrees with
// readerdump's stream line.
TEST(PacketFileScript, AsfBlockAlignFromTheHeaderMatchesReaderdump) {
    const std::string out = testing::TempDir() + "rig_asf_" + std::to_string(getpid());
    const std::string media = RigFixture("tone.wma");
    // The same media file is converted twice, once with the block align read from its header and
    // once with readerdump's help, so the two packet files can be compared.
    const std::string header = std::string("python3 ") + PACKET_SCRIPT + " " + media + " " + out + "_h.pkt";
    const std::string dumped = std::string("python3 ") + PACKET_SCRIPT + " --readerdump " + READERDUMP +
                               " " + media + " " + out + "_r.pkt";
    ASSERT_EQ(std::system(header.c_str()), 0) << header;
    ASSERT_EQ(std::system(dumped.c_str()), 0) << dumped;
    PacketFile fromHeader, fromDump;
    std::string error;
    ASSERT_EQ(PacketFileRead(out + "_h.pkt", &fromHeader, &error), 0) << error;
    ASSERT_EQ(PacketFileRead(out + "_r.pkt", &fromDump, &error), 0) << error;
    EXPECT_GT(fromHeader.BlockAlign, 1);
    EXPECT_GT(fromHeader.ByteRate, 0);
    EXPECT_FALSE(fromHeader.Extra.empty());
    // Agreement of the two routes is the point of the test; the checks above rule out that they
    // agree on empty or default values.
    EXPECT_EQ(fromHeader.BlockAlign, fromDump.BlockAlign);
    EXPECT_EQ(fromHeader.ByteRate, fromDump.ByteRate);
    EXPECT_EQ(fromHeader.Tag, 0x161);
    EXPECT_FALSE(fromHeader.Packets.empty());
    std::remove((out + "_h.pkt").c_str());
    std::remove((out + "_r.pkt").c_str());
}
#endif

}  // namespace
