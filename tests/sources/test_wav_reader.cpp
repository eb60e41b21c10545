// The WAV and AIFF reader on hand-made files: chunk walking, slices and their times, seeking,
// AIFF sample rates and sample formats, the other RIFF identifiers, and lying files.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tests/sources/wav_test_support.h"

namespace {

uint32_t Crc(const uint8_t* data, size_t n) { return uint32_t(crc32(0, data, uInt(n))); }

// 16-bit stereo at 44100 Hz: 176400 bytes a second.
Bytes StereoWav(size_t dataBytes, const Bytes& before = {}) {
    return Riff(Cat({Chunk("fmt ", WaveFormat(1, 2, 44100, 16)), before,
                     Chunk("data", Counting(dataBytes))}));
}

// The file offset where the data chunk's bytes start.
size_t DataOffset(const Bytes& file) {
    for (size_t i = 12; i + 8 <= file.size(); ++i)
        if (memcmp(file.data() + i, "data", 4) == 0 || memcmp(file.data() + i, "SSND", 4) == 0)
            return i + 8 + (file[i] == 'S' ? 8 : 0);
    return 0;
}

TEST_F(WavReaderTest, AnOddChunkIsSkippedWithItsPadByte) {
    const Bytes file = StereoWav(8, Chunk("junk", {1, 2, 3}));
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RWAV);
    ASSERT_EQ(r.Packets.size(), 1u);
    EXPECT_EQ(r.Packets[0].Size, 8);
    EXPECT_EQ(r.Packets[0].Crc, Crc(Counting(8).data(), 8));
}

TEST_F(WavReaderTest, KeptDataIsTheDataChunkInOrder) {
    const Bytes samples = Counting(10001);
    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = Run(Riff(Cat({Chunk("fmt ", WaveFormat(1, 1, 8000, 8)), Chunk("data", samples)})), options);
    ASSERT_EQ(r.Data.size(), 1u);
    EXPECT_EQ(r.Data[0], std::string(samples.begin(), samples.end()));
}

TEST_F(WavReaderTest, SlicesAreWholeBlocksTimedByTheByteRate) {
    // 6 channels of 16 bits: 12-byte blocks, so slices of 4092 bytes.
    const Bytes file = Riff(Cat({Chunk("fmt ", WaveFormat(1, 6, 44100, 16)), Chunk("data", Counting(10000))}));
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Packets.size(), 3u);
    EXPECT_EQ(r.Packets[0].Size, 4092);
    EXPECT_EQ(r.Packets[1].Size, 4092);
    EXPECT_EQ(r.Packets[2].Size, 10000 - 2 * 4092);
    EXPECT_EQ(r.Packets[1].Time, Tick(int64_t(4092) * TICKS_PER_SECOND / (44100 * 12)));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.BlockAlign, 12);
}

TEST_F(WavReaderTest, OneSecondOfStereoIsAt176400Bytes) {
    const Bytes file = StereoWav(3 * 176400);
    DumpOptions options;
    options.SeekMs = 1000;
    const DumpResult r = Run(file, options);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.SeekTime, TICKS_PER_SECOND);
    EXPECT_EQ(r.Packets[0].Time, TICKS_PER_SECOND);
    EXPECT_EQ(r.Packets[0].Crc, Crc(file.data() + DataOffset(file) + 176400, 4096));
    EXPECT_EQ(r.Duration, 3 * TICKS_PER_SECOND);
}

TEST_F(WavReaderTest, ASeekLandsOnABlock) {
    // 3-byte blocks: 1.001 s is 132432.2 bytes in, rounded down to 132429.
    const Bytes file = Riff(Cat({Chunk("fmt ", WaveFormat(1, 1, 44100, 24)), Chunk("data", Counting(3 * 132300))}));
    for (const int64_t ms : {int64_t(1500), int64_t(1001)}) {
        DumpOptions options;
        options.SeekMs = ms;
        const DumpResult r = Run(file, options);
        ASSERT_FALSE(r.Packets.empty());
        const int64_t position = ms * TICKS_PER_SECOND / 1000 * 132300 / TICKS_PER_SECOND / 3 * 3;
        EXPECT_EQ(r.Packets[0].Crc, Crc(file.data() + DataOffset(file) + position, 4095)) << ms;
        EXPECT_EQ(r.Packets[0].Time, Tick(position * TICKS_PER_SECOND / 132300)) << ms;
    }
}

TEST_F(WavReaderTest, OtherRiffIdentifiersReadTheSame) {
    const Bytes riff = StereoWav(5000);
    const DumpResult plain = Run(riff);
    for (const char* id : {"RMP3", "SDSS"}) {
        Bytes patched = riff;
        memcpy(patched.data(), id, 4);
        const DumpResult r = Run(patched);
        EXPECT_EQ(r.Class, CLASS_RWAV) << id;
        ASSERT_EQ(r.Packets.size(), plain.Packets.size()) << id;
        EXPECT_EQ(r.Packets.back().Crc, plain.Packets.back().Crc) << id;
    }
}

struct AiffCase {
    const char* Form;
    Bytes Comm;
    int32_t Rate;
    int32_t Tag;
    int32_t Bits;
    uint32_t Flags;  // big-endian and unsigned bits
};

TEST_F(WavReaderTest, AiffFormats) {
    constexpr uint64_t k44100 = 0xAC44000000000000;
    const AiffCase cases[] = {
        {"AIFF", Common(2, 100, 16, 0x400E, k44100), 44100, 1, 16, 0x40},
        {"AIFF", Common(1, 100, 8, 0x400E, k44100), 44100, 1, 8, 0x40},
        {"AIFC", Common(1, 100, 16, 0x400B, 0xFA00000000000000, "ulaw"), 8000, 7, 16, 0x40},
        {"AIFC", Common(2, 100, 16, 0x400E, k44100, "sowt"), 44100, 1, 16, 0},
        {"AIFC", Common(1, 100, 32, 0x400E, k44100, "fl32"), 44100, 3, 32, 0x40},
        {"AIFC", Common(1, 100, 16, 0x400E, k44100, "NONE"), 44100, 1, 16, 0x40},
        // Exponents whose shift is out of range give no rate.
        {"AIFF", Common(1, 100, 16, 0x7FFF, k44100), 0, 1, 16, 0x40},
        {"AIFF", Common(1, 100, 16, 0x0000, k44100), 0, 1, 16, 0x40},
        {"AIFF", Common(1, 100, 16, 0x403F + 1, k44100), 0, 1, 16, 0x40},
    };
    for (const AiffCase& c : cases) {
        const Bytes file = Form(c.Form, Cat({Chunk("COMM", c.Comm, true), SoundData(Counting(400))}));
        const DumpResult r = Run(file);
        EXPECT_EQ(r.Class, CLASS_RAIF) << c.Form;
        ASSERT_EQ(r.Formats.size(), 1u);
        const AudioFormat& a = r.Formats[0].Audio;
        EXPECT_EQ(a.SampleRate, c.Rate);
        EXPECT_EQ(a.FormatTag, c.Tag);
        EXPECT_EQ(a.Bits, c.Bits);
        EXPECT_EQ(a.Flags & 0x44, c.Flags);
        ASSERT_FALSE(r.Packets.empty());
        EXPECT_EQ(r.Packets[0].Crc, Crc(Counting(400).data(), size_t(r.Packets[0].Size)));
    }
}

TEST_F(WavReaderTest, AiffTextChunksAreTags) {
    const Bytes file = Form("AIFF", Cat({Chunk("NAME", {'T', 'u', 'n', 'e'}, true),
                                         Chunk("AUTH", {'M', 'e', '!'}, true),
                                         Chunk("COMM", Common(1, 10, 16, 0x400E, 0xAC44000000000000), true),
                                         SoundData(Counting(20))}));
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Tags.size(), 2u);
    EXPECT_EQ(r.Tags[0], (std::pair<FourCC, std::u16string>{FCC("TIT2"), u"Tune"}));
    EXPECT_EQ(r.Tags[1], (std::pair<FourCC, std::u16string>{FCC("TPE1"), u"Me!"}));
    EXPECT_EQ(r.Packets.size(), 1u);
}

TEST_F(WavReaderTest, LyingFilesGiveFewerPacketsOrNone) {
    const Bytes good = StereoWav(10000);
    // A data chunk claiming far more than there is.
    Bytes longData = good;
    const size_t at = DataOffset(good) - 4;
    longData[at + 3] = 0x7F;
    DumpResult r = Run(longData);
    int32_t total = 0;
    for (const DumpPacket& p : r.Packets)
        total += p.Size;
    EXPECT_EQ(total, 10000);
    // Cut in the middle of the format chunk, of the data, and before anything.
    for (const size_t cut : {size_t(30), DataOffset(good) + 5000, size_t(6)}) {
        r = Run(Bytes(good.begin(), good.begin() + long(cut)));
        total = 0;
        for (const DumpPacket& p : r.Packets)
            total += p.Size;
        EXPECT_LE(total, 5000) << cut;
    }
    // A format chunk of 4 GB and an SSND offset past its chunk.
    Bytes hugeFormat = good;
    hugeFormat[16] = hugeFormat[17] = hugeFormat[18] = hugeFormat[19] = 0xFF;
    Run(hugeFormat);
    Bytes ssnd = SoundData(Counting(20));
    ssnd[8] = 0xFF;
    r = Run(Form("AIFF", Cat({Chunk("COMM", Common(1, 10, 16, 0x400E, 0xAC44000000000000), true), ssnd})));
    EXPECT_TRUE(r.Packets.empty());
}

TEST_F(WavReaderTest, TheProbeKnowsAiffAndAifc) {
    for (const char* type : {"AIFF", "AIFC"}) {
        const Bytes file = Form(type, Cat({Chunk("COMM", Common(1, 10, 16, 0x400E, 0xAC44000000000000), true),
                                           SoundData(Counting(20))}));
        EXPECT_EQ(Run(file).Class, CLASS_RAIF) << type;
    }
    Bytes notWave = StereoWav(10);
    memcpy(notWave.data() + 8, "AVI ", 4);
    EXPECT_EQ(Run(notWave).Error, ERR_NOTSUPPORTED);
}

// A WAVEFORMATEX as written, with every field given (a damaged header's among them).
Bytes WaveFormatFields(int tag, int channels, uint32_t rate, uint32_t byteRate, int align, int bits,
                       int samplesPerBlock = 0) {
    Bytes f;
    PutLe(&f, uint32_t(tag), 2);
    PutLe(&f, uint32_t(channels), 2);
    PutLe(&f, rate, 4);
    PutLe(&f, byteRate, 4);
    PutLe(&f, uint32_t(align), 2);
    PutLe(&f, uint32_t(bits), 2);
    if (samplesPerBlock > 0) {
        PutLe(&f, 2, 2);
        PutLe(&f, uint32_t(samplesPerBlock), 2);
    }
    return f;
}

// A block format's WAVEFORMATEX: 4-bit mono at 8000 Hz in 256-byte blocks with the byte rate
// given, and cbSize 2 with the samples per block when they are given.
Bytes AdpcmBlockFormat(int tag, uint32_t byteRate, int samplesPerBlock) {
    return WaveFormatFields(tag, 1, 8000, byteRate, 256, 4, samplesPerBlock);
}

struct BlockTimingCase {
    const char* What;
    int Tag;
    uint32_t ByteRate;
    int SamplesPerBlock;  // 0: no cbSize
    Tick SecondPacket;    // the time of the packet at data offset 4096
    Tick Duration;        // of the 8192 data bytes (no "fact" chunk)
    int64_t SeekOffset;   // where a seek to 1 s lands in the data; -1: at its end, no packets
    Tick SeekTime;        // the time of the packet there
};

// IMA ADPCM in 256-byte mono blocks holds 505 samples (4055.4 bytes a second at 8000 Hz), MS
// ADPCM 500 (4096 bytes a second). A byte rate within a byte a second of the blocks' rate times
// the data as ever; one further off is a nominal rate, and the blocks time the data instead.
TEST_F(WavReaderTest, AdpcmBlocksTimeTheDataWhenTheByteRateDisagrees) {
    const BlockTimingCase cases[] = {
        // 4096 x 16384 / 4055 = 16549.9; 8192 x 16384 / 4055 = 33099.3; 1 s is 4055 bytes, in
        // block 15, whose 3840 bytes take 15515.5 ticks.
        {"IMA, the blocks' rate rounded down", 0x11, 4055, 505, 16549, 33099, 15 * 256, 15515},
        {"IMA, the blocks' rate rounded up", 0x11, 4056, 505, 16545, 33091, 15 * 256, 15511},
        // 16 blocks of 505 samples: 8080 / 8000 s = 16547.8 ticks; 32 blocks 33095.7; 1 s is
        // sample 8000, in block 15 (samples 7575 to 8079; 7575 / 8000 s = 15513.6 ticks).
        {"IMA, a nominal rate", 0x11, 16000, 505, 16547, 33095, 15 * 256, 15513},
        // The MS blocks' rate is exactly 4096: 1 s is block 16.
        {"MS, a nominal rate", 0x2, 16000, 500, 16384, 32768, 16 * 256, 16384},
        // Without the samples per block, or for another format, the byte rate times: 4096 x
        // 16384 / 16000 = 4194.3, 8192 bytes 8388.6 ticks; 1 s is 16000 bytes, past the data.
        {"IMA without samples per block", 0x11, 16000, 0, 4194, 8388, -1, -1},
        {"G.726 with two extra bytes", 0x45, 16000, 505, 4194, 8388, -1, -1},
    };
    for (const BlockTimingCase& c : cases) {
        SCOPED_TRACE(c.What);
        const Bytes file = Riff(Cat({Chunk("fmt ", AdpcmBlockFormat(c.Tag, c.ByteRate, c.SamplesPerBlock)),
                                     Chunk("data", Counting(8192))}));
        const DumpResult sought = ExpectTimes(file, 2, c.SecondPacket, c.Duration, c.SeekOffset >= 0 ? c.SeekTime : -1);
        if (c.SeekOffset < 0 || sought.Packets.empty())
            continue;
        const size_t at = DataOffset(file) + size_t(c.SeekOffset);
        EXPECT_EQ(sought.Packets[0].Crc, Crc(file.data() + at, size_t(sought.Packets[0].Size)));
        EXPECT_EQ(sought.Packets[0].Size, std::min(4096, int(8192 - c.SeekOffset)));
    }
}

struct ContradictionCase {
    const char* What;
    Bytes Format;
    Tick SecondPacket;  // the time of the second packet
    Tick Duration;      // of the 16000 data bytes (no "fact" chunk)
    Tick SeekTime;      // the time of the first packet after a seek to 1 s; -1: none
};

// A damaged header's byte rate that contradicts its sample rate and block size would put
// the sound of a second hours apart (a byte rate of 1 plays a 2-second file in 9 hours): the
// samples time the data, when the block is a whole sample frame (PCM, A-law, µ-law) or the
// header gives its samples (GSM 06.10 as ADPCM). A block size that contradicts the channels
// and bits leaves the byte rate to time the data, as does a byte rate the samples agree with.
TEST_F(WavReaderTest, SamplesTimeTheDataWhenTheByteRateContradictsThem) {
    const ContradictionCase cases[] = {
        // 4096 bytes are 4096 samples: 8388.6 ticks; 16000 bytes 2 s; 1 s is byte 8000.
        {"mu-law, byte rate 1", WaveFormatFields(7, 1, 8000, 1, 1, 8), 8388, 32768, 16384},
        {"A-law, byte rate 0", WaveFormatFields(6, 1, 8000, 0, 1, 8), 8388, 32768, 16384},
        // 16-bit stereo: 4096 bytes are 1024 frames, 2097.2 ticks; 16000 bytes 0.5 s.
        {"PCM, byte rate huge", WaveFormatFields(1, 2, 8000, 0x7FFFFFFF, 4, 16), 2097, 8192, -1},
        // 65-byte blocks of 320 samples: the second slice starts at block 63 (4095 bytes),
        // 20160 samples, 2.52 s; the data 16000 x 320 / 65 / 8000 s; 1 s is block 25.
        {"GSM 06.10, byte rate 1", WaveFormatFields(0x31, 1, 8000, 1, 65, 0, 320), 41287, 161319, 16384},
        // As written by encoders: the byte rate agrees and times the data.
        {"mu-law as written", WaveFormatFields(7, 1, 8000, 8000, 1, 8), 8388, 32768, 16384},
        // µ-law in 1000-byte blocks: the block is no sample frame, the byte rate times (the
        // second slice starts at 4000 bytes).
        {"block size damaged", WaveFormatFields(7, 1, 8000, 8000, 1000, 8), 8192, 32768, 16384},
    };
    for (const ContradictionCase& c : cases) {
        SCOPED_TRACE(c.What);
        ExpectTimes(Riff(Cat({Chunk("fmt ", c.Format), Chunk("data", Counting(16000))})), 0,
                    c.SecondPacket, c.Duration, c.SeekTime);
    }
}

}  // namespace

namespace {

constexpr FourCC CLASS_TJPG = FCC("TJPG");

// Stands in for the raw picture readers: JPEG files by their extension.
const NodeMeta FakePictureTable[] = {
    NM_CLASS(CLASS_RAWI),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_FMTB),
    NM_CLASS(CLASS_TJPG),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"jpg:I"),
    NM_CONST(RAWI_CODEC_CONST, FCC("jpeg")),
    NM_END(CLASS_RAWI),
};

TEST_F(WavReaderTest, AWavTakesTheFolderPictureBesideItAndDeliversIt) {
    node.Register(FakePictureTable);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nuvo_wav_cover_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Bytes wav = Riff(Cat({Chunk("fmt ", WaveFormat(1, 1, 8000, 8)), Chunk("data", Counting(3000))}));
    const Bytes picture = Counting(7000);
    std::ofstream((dir / "song.wav").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
    std::ofstream((dir / "folder.jpg").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), long(picture.size()));
    const std::string path = (dir / "song.wav").string();
    const std::u16string url(path.begin(), path.end());
    char line[64];
    snprintf(line, sizeof(line), "\n1,0,7000,K,%08x\n", Crc(picture.data(), picture.size()));
    // The picture is shown once when the first seek settles and once more after a seek.
    for (const int64_t seekMs : {int64_t(-1), int64_t(100)}) {
        SCOPED_TRACE(seekMs);
        Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
        ASSERT_NE(input, nullptr);
        DumpOptions options;
        options.SeekMs = seekMs;
        const DumpResult r = DumpReader(input, options);
        StreamRelease(input);
        ASSERT_EQ(r.Formats.size(), 2u);
        EXPECT_EQ(r.Formats[0].Type, PACKET_AUDIO);
        EXPECT_EQ(r.Formats[1].Type, PACKET_VIDEO);
        EXPECT_EQ(r.Formats[1].Video.PixelFormat.Flags, 0x204001u);
        EXPECT_EQ(r.Formats[1].Video.PixelFormat.FourCC, FCC("JPEG"));
        std::vector<DumpPacket> pictures;
        for (const DumpPacket& p : r.Packets)
            if (p.Stream == 1)
                pictures.push_back(p);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].Size, 7000);
        EXPECT_EQ(pictures[0].Crc, Crc(picture.data(), picture.size()));
        EXPECT_EQ(pictures[0].Key, 1);
        EXPECT_NE(DumpText(r).find(line), std::string::npos) << DumpText(r);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
