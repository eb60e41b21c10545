// MELO over the FluidSynth kit, against FluidSynth driven directly by the test in the same
// process with the kit's settings, 1024-frame blocks, the same song and the bank beside the
// program: the PCM must be the same bit for bit (rendering is deterministic in one process
// with reverb and chorus off), also after a seek; and where each song ends.
#if NUVO_HAVE_FLUIDSYNTH

#include <fluidsynth.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/device/smf_scan.h"
#include "tests/sources/midi_test_support.h"
#include "tests/support/test_files.h"

namespace {

using namespace smf_test;

constexpr int kSynthBlock = host::SYNTH_KIT_BLOCK_FRAMES;
constexpr size_t kSynthBlockBytes = size_t(kSynthBlock) * 4;
// No song here plays longer than this.
constexpr int kSynthMaxBlocks = 5 * 44100 / kSynthBlock;
// Two renders of one song in one synthesizer differ by at most this much.
constexpr int kSynthRepeatLsb = 8;

std::filesystem::path SynthProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::string SynthBankPath() { return (SynthProgramFolder() / "melo.mbk").string(); }

// Frames at the end of `blocks` blocks from `startMs` lie past `endMs`.
bool SynthPast(int blocks, uint32_t startMs, uint32_t endMs) {
    return int64_t(blocks) * kSynthBlock * 1000 > (int64_t(endMs) - startMs) * 44100;
}

// FluidSynth as the kit sets it up, driven by the test.
struct DirectSynth {
    explicit DirectSynth(const Bytes& song) {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 44100);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setstr(settings, "player.timing-source", "sample");
        synth = new_fluid_synth(settings);
        player = new_fluid_player(synth);
        EXPECT_NE(fluid_synth_sfload(synth, SynthBankPath().c_str(), 1), FLUID_FAILED);
        EXPECT_EQ(fluid_player_add_mem(player, song.data(), song.size()), FLUID_OK);
        EXPECT_EQ(fluid_player_play(player), FLUID_OK);
    }
    ~DirectSynth() {
        delete_fluid_player(player);
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    std::string Block() {
        std::string out(kSynthBlockBytes, '\0');
        auto* samples = reinterpret_cast<int16_t*>(out.data());
        EXPECT_EQ(fluid_synth_write_s16(synth, kSynthBlock, samples, 0, 2, samples, 1, 2), FLUID_OK);
        return out;
    }
    void Seek(int tick) {
        fluid_player_stop(player);
        EXPECT_EQ(fluid_player_seek(player, tick), FLUID_OK);
        EXPECT_EQ(fluid_player_play(player), FLUID_OK);
        fluid_synth_all_sounds_off(synth, -1);
    }
    int Voices() { return fluid_synth_get_active_voice_count(synth); }
    // Blocks until the first one past endMs (counted from startMs) after which no voice sounds.
    std::string RenderToSilence(uint32_t startMs, uint32_t endMs) {
        std::string pcm;
        for (int k = 1; k <= kSynthMaxBlocks; ++k) {
            pcm += Block();
            if (SynthPast(k, startMs, endMs) && Voices() == 0)
                break;
        }
        return pcm;
    }

    fluid_settings_t* settings;
    fluid_synth_t* synth;
    fluid_player_t* player;
};

// The built-in kit with its render calls counted, so that a direct render can match what
// came before a seek.
int gSynthRenders = 0;
host::SynthOps gSynthBuiltin{};

int SynthCountingRender(host::SynthHandle synth, int16_t* out) {
    ++gSynthRenders;
    return gSynthBuiltin.Render(synth, out);
}

void SynthCountingEntry(host::SynthOps* ops) {
    host::SynthKitBuiltin(&gSynthBuiltin);
    *ops = gSynthBuiltin;
    ops->Render = SynthCountingRender;
}

struct MidiSynthTest : MidiReaderTest {
    void SetUp() override {
        MidiReaderTest::SetUp();
        gSynthRenders = 0;
        host::SynthKitInstall(SynthCountingEntry);
    }
    std::string Pcm(const DumpResult& r) { return r.Data.empty() ? std::string() : r.Data[0]; }
};

TEST_F(MidiSynthTest, SongsPlayAsFluidSynthRendersThemAndEndWhenSilentAfterTheLastEvent) {
    const struct {
        const char* Name;
        Bytes Song;
        uint32_t Ms;
    } cases[] = {
        {"format 0, running status", SmfRunningStatusSong(), 2000},
        {"format 1, tempo change", SmfTempoSong(), 3000},
    };
    for (const auto& c : cases) {
        const DumpResult r = Run(c.Song, Options());
        ASSERT_EQ(r.Error, 0) << c.Name;
        EXPECT_EQ(r.Duration, Tick(int64_t(c.Ms) * TICKS_PER_SECOND / 1000)) << c.Name;
        DirectSynth direct(c.Song);
        const std::string expected = direct.RenderToSilence(0, c.Ms);
        ASSERT_LT(expected.size(), size_t(kSynthMaxBlocks) * kSynthBlockBytes) << c.Name;
        EXPECT_TRUE(Pcm(r) == expected) << c.Name << ": " << Pcm(r).size() << " bytes, expected "
                                        << expected.size();
        EXPECT_TRUE(SynthPast(int(r.Packets.size()), 0, c.Ms)) << c.Name;
    }
}

TEST_F(MidiSynthTest, ASeekToOneSecondPlaysAsADirectSeek) {
    const Bytes song = SmfTempoSong();
    DumpOptions options = Options();
    options.SeekMs = 1000;
    int before = -1;
    options.OnSettled = [&before](ReaderNode*) { before = gSynthRenders; };
    const DumpResult r = Run(song, options);
    ASSERT_EQ(r.Error, 0);
    ASSERT_GE(before, 0);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, TICKS_PER_SECOND);

    DirectSynth direct(song);
    for (int i = 0; i < before; ++i)
        direct.Block();
    host::SmfSong scanned;
    ASSERT_EQ(host::SmfScan(song.data(), song.size(), &scanned), 0);
    direct.Seek(int(host::SmfMsToTick(scanned, 1000)));
    const std::string expected = direct.RenderToSilence(1000, 3000);
    EXPECT_TRUE(Pcm(r) == expected) << Pcm(r).size() << " bytes, expected " << expected.size();
}

// The organ note is never released: the song is cut 2 s after its last event, while the note
// still sounds.
TEST_F(MidiSynthTest, ANoteHeldPastTheLastEventEndsAfterTheTail) {
    const Bytes song = SmfHeldNoteSong();
    const DumpResult r = Run(song, Options());
    ASSERT_EQ(r.Error, 0);
    int blocks = 1;
    while (!SynthPast(blocks, 0, 500 + 2000))
        ++blocks;
    EXPECT_EQ(r.Packets.size(), size_t(blocks));
    DirectSynth direct(song);
    std::string expected;
    for (int i = 0; i < blocks; ++i)
        expected += direct.Block();
    EXPECT_GT(direct.Voices(), 0);
    EXPECT_TRUE(Pcm(r) == expected);
}

TEST_F(MidiSynthTest, FilesThatAreNoSongFailAsInvalidData) {
    const Bytes song = SmfTempoSong();
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"truncated", Bytes(song.begin(), song.begin() + long(song.size()) - 7)},
        {"not MIDI", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.File, Options()).Error, ERR_INVALIDDATA) << c.Name;
}

TEST_F(MidiSynthTest, ASongWithoutEventsHasNoDuration) {
    SmfTrack empty;
    empty.End(SMF_TEST_DIVISION);
    const DumpResult r = Run(SmfFile(0, SMF_TEST_DIVISION, {empty}), Options());
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Duration, -1);
}

// The kit driven through its table, as MELO drives it.
struct SynthKit {
    SynthKit() {
        host::SynthKitBuiltin(&ops);
        bank = test_support::FileText(SynthBankPath());
    }
    ~SynthKit() {
        if (synth)
            ops.Destroy(synth);
    }
    int Open(const Bytes& song) {
        const host::SynthConfig config{44100, 16, 2, 100, 56};
        int result = ops.Create(&synth, &config);
        if (result == host::SYNTH_OK)
            result = ops.LoadBank(synth, bank.data(), bank.size());
        if (result == host::SYNTH_OK)
            result = ops.LoadSong(synth, song.data(), song.size());
        return result;
    }
    std::string PlayToEnd() {
        std::string pcm(kSynthBlockBytes, '\0');
        std::string out;
        for (int k = 0; k < kSynthMaxBlocks && ops.IsPlaying(synth); ++k) {
            EXPECT_EQ(ops.Render(synth, reinterpret_cast<int16_t*>(pcm.data())), host::SYNTH_OK);
            out += pcm;
        }
        return out;
    }

    host::SynthOps ops{};
    host::SynthHandle synth = nullptr;
    std::string bank;
};

TEST(SynthKitTest, OnlyTheKitsOutputIsMade) {
    host::SynthOps ops{};
    host::SynthKitBuiltin(&ops);
    const host::SynthConfig refused[] = {{48000, 16, 2, 100, 56}, {44100, 8, 2, 100, 56}, {44100, 16, 1, 100, 56}};
    for (const host::SynthConfig& config : refused) {
        host::SynthHandle synth = &ops;
        EXPECT_EQ(ops.Create(&synth, &config), host::SYNTH_ERR_CONFIG) << config.SampleRate;
        EXPECT_EQ(synth, nullptr);
    }
    int32_t frames = 0;
    host::SynthHandle synth = nullptr;
    const host::SynthConfig config{44100, 16, 2, 0, 0};
    ASSERT_EQ(ops.Create(&synth, &config), host::SYNTH_OK);
    EXPECT_EQ(ops.GetBlockSize(synth, &frames), host::SYNTH_OK);
    EXPECT_EQ(frames, 1024);
    EXPECT_EQ(ops.Destroy(synth), host::SYNTH_OK);
}

// FluidSynth's complaint about the bank goes to the debug log, none of it to stdout.
TEST(SynthKitTest, ABankFluidSynthRefusesFailsAndIsLoggedForTheDeveloper) {
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("nuvo-synth-log-" + std::to_string(getpid()))).string();
    setenv("NUVO_DEBUG_LOG", log.c_str(), 1);
    SynthKit kit;
    kit.bank = std::string(4096, 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(kit.Open(SmfTempoSong()), host::SYNTH_ERR_BANK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    unsetenv("NUVO_DEBUG_LOG");
    EXPECT_FALSE(test_support::FileText(log).empty());
    std::filesystem::remove(log);
}

TEST(SynthKitTest, RewindAfterTheEndPlaysTheSongAgainFromTheStart) {
    SynthKit kit;
    ASSERT_EQ(kit.Open(SmfTempoSong()), host::SYNTH_OK);
    const std::string first = kit.PlayToEnd();
    EXPECT_FALSE(kit.ops.IsPlaying(kit.synth));
    ASSERT_EQ(kit.ops.Rewind(kit.synth), host::SYNTH_OK);
    const std::string again = kit.PlayToEnd();
    ASSERT_EQ(again.size(), first.size());
    // The dither of the synthesizer's 16-bit output runs on, so the passes differ by a few
    // units; a note out of place would differ by hundreds.
    const auto* a = reinterpret_cast<const int16_t*>(first.data());
    const auto* b = reinterpret_cast<const int16_t*>(again.data());
    int peak = 0;
    for (size_t i = 0; i < first.size() / 2; ++i) {
        ASSERT_LE(std::abs(a[i] - b[i]), kSynthRepeatLsb) << "sample " << i;
        peak = std::max(peak, std::abs(int(a[i])));
    }
    EXPECT_GT(peak, 50 * kSynthRepeatLsb);
    // A seek after the end, as MELO makes it: rewind, then seek.
    ASSERT_EQ(kit.ops.Rewind(kit.synth), host::SYNTH_OK);
    EXPECT_EQ(kit.ops.Seek(kit.synth, 1000), host::SYNTH_OK);
    EXPECT_TRUE(kit.ops.IsPlaying(kit.synth));
}

}  // namespace

#endif  // NUVO_HAVE_FLUIDSYNTH
