// MELO's control flow against a scripted kit: what it hands the kit at Init, how it maps the
// kit's answers, how seeks become kit times and packet times, and where the song ends.
#include <filesystem>

#include "tests/sources/midi_test_support.h"

namespace {

using smf_test::SmfTempoSong;

uintmax_t MidiBankBytes() {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    return std::filesystem::file_size(program.parent_path() / "melo.mbk");
}

TEST_F(MidiReaderTest, InitHandsTheKitItsOutputTheBankAndTheSong) {
    const Bytes song = SmfTempoSong();
    const DumpResult r = Run(song, Options());
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(gMidiKit.Config.SampleRate, 44100);
    EXPECT_EQ(gMidiKit.Config.Bits, 16);
    EXPECT_EQ(gMidiKit.Config.Channels, 2);
    EXPECT_EQ(gMidiKit.Config.Reserved1, 100);
    EXPECT_EQ(gMidiKit.Config.Reserved2, 56);
    EXPECT_EQ(gMidiKit.BankBytes, MidiBankBytes());
    EXPECT_EQ(gMidiKit.Song, RawText(song));
    EXPECT_LT(CallIndex("create"), CallIndex("bank"));
    EXPECT_LT(CallIndex("bank"), CallIndex("song"));
    EXPECT_EQ(gMidiKit.Live, 0);

    ASSERT_EQ(r.Formats.size(), 1u);
    const PacketFormat& f = r.Formats[0];
    EXPECT_EQ(f.Type, PACKET_AUDIO);
    EXPECT_EQ(f.Audio.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.Audio.Channels, 2);
    EXPECT_EQ(f.Audio.SampleRate, 44100);
    EXPECT_EQ(f.Audio.Bits, 16);
    EXPECT_EQ(f.Audio.BlockAlign, 4);
    EXPECT_EQ(f.ByteRate, 0);
    // 3000 ms.
    EXPECT_EQ(r.Duration, 49152);
}

TEST_F(MidiReaderTest, EachRenderedBlockIsOnePacketTimedByItsFirstFrame) {
    gMidiKit.Blocks = 3;
    const DumpResult r = Run(SmfTempoSong(), Options());
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Packets.size(), 3u);
    for (size_t i = 0; i < r.Packets.size(); ++i) {
        EXPECT_EQ(r.Packets[i].Size, MIDI_FAKE_BLOCK_FRAMES * 4);
        EXPECT_EQ(r.Packets[i].Time, Tick(int64_t(i) * MIDI_FAKE_BLOCK_FRAMES * TICKS_PER_SECOND / 44100));
    }
    ASSERT_EQ(r.Data.size(), 1u);
    ASSERT_EQ(r.Data[0].size(), 3u * MIDI_FAKE_BLOCK_FRAMES * 4);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(r.Data[0].data())[3 * MIDI_FAKE_BLOCK_FRAMES * 2 - 1], 3);
}

TEST_F(MidiReaderTest, KitResultsMapToTheProgramsCodes) {
    const int expected[] = {0,  -3, -8, -2,  -1, -4, -5, -4, -3, -18, -9,
                            -3, -16, -18, -4, -18, -8, -1, -4, -255, -255};
    for (int kit = 0; kit < int(std::size(expected)); ++kit)
        EXPECT_EQ(MidiKitResult(kit), expected[kit]) << "kit code " << kit;
    EXPECT_EQ(MidiKitResult(-1), MIDI_KIT_UNKNOWN_RESULT);
}

TEST_F(MidiReaderTest, AFailedCreateEndsInitWithItsMappedCode) {
    const struct {
        int Kit;
        int Init;
    } cases[] = {
        {host::SYNTH_ERR_CONFIG, ERR_NOTSUPPORTED},  // the kit of builds without a synthesizer
        {host::SYNTH_ERR_NOMEMORY, ERR_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        gMidiKit = MidiFakeKit{};
        gMidiKit.CreateResult = c.Kit;
        EXPECT_EQ(Run(SmfTempoSong(), Options()).Error, c.Init) << "kit code " << c.Kit;
        EXPECT_EQ(CallIndex("bank"), -1);
        EXPECT_EQ(gMidiKit.Live, 0);
    }
}

TEST_F(MidiReaderTest, ASongWithoutDurationCannotBeSoughtByPosition) {
    gMidiKit.DurationResult = host::SYNTH_ERR_SONG;
    DumpOptions options = Options();
    int seek = 0;
    options.OnSettled = [&seek](ReaderNode* reader) { seek = reader->Seek(reader, -1, 10, 1); };
    const DumpResult r = Run(SmfTempoSong(), options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Duration, -1);
    EXPECT_EQ(seek, ERR_NOTSUPPORTED);
}

TEST_F(MidiReaderTest, SeeksGoToTheKitInMillisecondsAndTimeTheNextBlock) {
    // An even size, so that its half is half the duration; the scripted kit reads none of it.
    Bytes song = SmfTempoSong();
    song.resize(128);
    const struct {
        int64_t SeekMs;
        int64_t SeekBytes;
        const char* KitSeek;
        Tick FirstTime;
    } cases[] = {
        {1000, -1, "seek 1000", 16384},   // frame 44100
        {-1, int64_t(song.size() / 2), "seek 1500", 24576},   // half the bytes: half of 3000 ms
        {-1, int64_t(song.size() * 4), "seek 3000", 49152},   // past the end: the end
    };
    for (const auto& c : cases) {
        gMidiKit = MidiFakeKit{};
        DumpOptions options = Options();
        options.SeekMs = c.SeekMs;
        options.SeekBytes = c.SeekBytes;
        const DumpResult r = Run(song, options);
        ASSERT_EQ(r.Error, 0);
        EXPECT_NE(CallIndex(c.KitSeek), -1) << c.KitSeek;
        ASSERT_FALSE(r.Packets.empty()) << c.KitSeek;
        EXPECT_EQ(r.Packets[0].Time, c.FirstTime) << c.KitSeek;
    }
}

TEST_F(MidiReaderTest, ASeekAfterTheEndRewindsBeforeSeeking) {
    DumpOptions options = Options();
    int seek = -1;
    options.OnSettled = [&seek](ReaderNode* reader) {
        gMidiKit.Rendered = gMidiKit.Blocks;
        seek = reader->Seek(reader, TICKS_PER_SECOND, -1, 1);
    };
    const DumpResult r = Run(SmfTempoSong(), options);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(seek, 0);
    ASSERT_NE(CallIndex("rewind"), -1);
    EXPECT_LT(CallIndex("rewind"), CallIndex("seek 1000"));
}

TEST_F(MidiReaderTest, ASeekWhilePlayingDoesNotRewind) {
    DumpOptions options = Options();
    options.SeekMs = 500;
    ASSERT_EQ(Run(SmfTempoSong(), options).Error, 0);
    EXPECT_NE(CallIndex("seek 500"), -1);
    EXPECT_EQ(CallIndex("rewind"), -1);
}

// Without a length the song buffer is 65536 bytes; the bytes read are what the kit gets.
TEST_F(MidiReaderTest, ASongOfUnknownSizeIsReadUpTo64KiB) {
    const Bytes small = SmfTempoSong();
    ASSERT_EQ(RunOn(CLASS_MEMU, small, Options()).Error, 0);
    EXPECT_EQ(gMidiKit.Song, RawText(small));

    Bytes large = small;
    large.resize(70000, 0x55);
    gMidiKit = MidiFakeKit{};
    ASSERT_EQ(RunOn(CLASS_MEMU, large, Options()).Error, 0);
    EXPECT_EQ(gMidiKit.Song, RawText(large).substr(0, size_t(MIDI_UNKNOWN_SONG_BYTES)));
}

// A length from the input (a server's Content-Length) must not size a huge song buffer.
TEST_F(MidiReaderTest, ASongAboveTheSizeLimitIsRefused) {
    const Bytes song = SmfTempoSong();
    gRawFakeLength = MIDI_MAX_SONG_BYTES + 1;
    EXPECT_EQ(RunOn(CLASS_MEMX, song, Options()).Error, ERR_INVALIDDATA);
    EXPECT_EQ(CallIndex("song"), -1);
    gMidiKit = MidiFakeKit{};
    gRawFakeLength = MIDI_MAX_SONG_BYTES;
    EXPECT_EQ(RunOn(CLASS_MEMX, song, Options()).Error, 0);
    EXPECT_EQ(gMidiKit.Song, RawText(song));
}

TEST_F(MidiReaderTest, AFailedRenderAnswersInvalidData) {
    DumpOptions options = Options();
    int processed = 0;
    options.OnSettled = [&processed](ReaderNode* reader) {
        gMidiKit.RenderResult = 4;
        processed = reader->StreamProcess(reader, reader->Streams[0]);
    };
    ASSERT_EQ(Run(SmfTempoSong(), options).Error, 0);
    EXPECT_EQ(processed, ERR_INVALIDDATA);
}

}  // namespace

#if !NUVO_HAVE_FLUIDSYNTH
namespace {

// The armel programs have no synthesizer: the built-in kit makes no instance, and MIDI files
// do not open.
TEST_F(MidiReaderTest, WithoutASynthesizerMidiFilesDoNotOpen) {
    host::SynthKitInstall(nullptr);
    EXPECT_EQ(Run(SmfTempoSong(), Options()).Error, ERR_NOTSUPPORTED);
}

}  // namespace
#endif
