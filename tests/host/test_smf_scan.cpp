// The MIDI kit's scan of Standard MIDI Files: what it accepts, the song's end and the tempo
// map between ticks and time.
#include <gtest/gtest.h>

#include "host/device/smf_scan.h"
#include "tests/host/smf_writer.h"

namespace {

using namespace smf_test;
using host::SmfSong;

// A failed scan is reported but does not stop the test; the caller then goes on with whatever the
// scan left in song.
SmfSong SmfScanned(const Bytes& bytes) {
    SmfSong song;
    EXPECT_EQ(host::SmfScan(bytes.data(), bytes.size(), &song), 0);
    return song;
}

// For files that may be refused: 0 means accepted, -1 refused.
int SmfScanResult(const Bytes& bytes) {
    SmfSong song;
    return host::SmfScan(bytes.data(), bytes.size(), &song);
}

TEST(SmfScanTest, WrittenSongsGiveTheirEndAndLength) {
    const struct {
        const char* Name;
        Bytes File;
        int Format;
        uint32_t EndTick;
        uint32_t Ms;
    } cases[] = {
        {"running status", SmfRunningStatusSong(), 0, 4 * SMF_TEST_DIVISION, 2000},
        {"tempo track", SmfTempoSong(), 1, 8 * SMF_TEST_DIVISION, 3000},
        {"held note", SmfHeldNoteSong(), 0, SMF_TEST_DIVISION, 500},
    };
    for (const auto& c : cases) {
        const SmfSong song = SmfScanned(c.File);
        EXPECT_EQ(song.Format, c.Format) << c.Name;
        EXPECT_EQ(song.Division, SMF_TEST_DIVISION) << c.Name;
        EXPECT_EQ(song.EndTick, c.EndTick) << c.Name;
        EXPECT_TRUE(song.HasEvents) << c.Name;
        // At half a second a quarter, 4 quarters last 2000 ms. The tempo song is faster in its
        // second half: 4 x 500 + 4 x 250 = 3000.
        EXPECT_EQ(host::SmfDurationMs(song), c.Ms) << c.Name;
    }
}

TEST(SmfScanTest, TheTempoMapTurnsTicksAndMillisecondsIntoEachOther) {
    const SmfSong song = SmfScanned(SmfTempoSong());
    const struct {
        uint32_t Tick;
        uint64_t Us;
    } ticks[] = {{0, 0}, {480, 500000}, {1920, 2000000}, {2400, 2250000}, {3840, 3000000}};
    // Up to tick 1920 a quarter of 480 ticks takes 500000 us, after that 250000. Tick 2400 is one
    // quarter past the change: 2000000 + 250000.
    for (const auto& t : ticks)
        EXPECT_EQ(host::SmfTickToUs(song, t.Tick), t.Us) << "tick " << t.Tick;
    const struct {
        uint32_t Ms;
        uint32_t Tick;
    } times[] = {{0, 0}, {1000, 960}, {2000, 1920}, {2500, 2880}, {3000, 3840}, {5000, 3840}, {UINT32_MAX, 3840}};
    // 2500 ms is 500 ms past the change, two fast quarters, so 1920 + 960 = 2880. Times past the
    // end stay at the last tick, even UINT32_MAX, whose microseconds do not fit in 32 bits.
    for (const auto& t : times)
        EXPECT_EQ(host::SmfMsToTick(song, t.Ms), t.Tick) << t.Ms << " ms";
}

TEST(SmfScanTest, TheLastTempoOfATickWinsAndAZeroTempoIsIgnored) {
    SmfTrack track;
    // Both tempos fall on tick 0. If the first one won, the song would last 2000 ms.
    track.Tempo(0, 1000000).Tempo(0, 250000).Raw(0, {SMF_NOTE_ON, 60, 100});
    // The zero tempo comes at tick 480 and the note ends at 960: two quarters of 250 ms make the
    // 500 expected.
    track.Tempo(SMF_TEST_DIVISION, 0).Raw(SMF_TEST_DIVISION, {SMF_NOTE_OFF, 60, 0}).End(0);
    const SmfSong song = SmfScanned(SmfFile(0, SMF_TEST_DIVISION, {track}));
    EXPECT_EQ(host::SmfDurationMs(song), 500u);
}

TEST(SmfScanTest, TracksWithoutEventsGiveASongWithoutEvents) {
    SmfTrack empty;
    // The track has a length but nothing to play, so HasEvents cannot be derived from the end
    // tick.
    empty.End(SMF_TEST_DIVISION);
    const SmfSong song = SmfScanned(SmfFile(1, SMF_TEST_DIVISION, {empty, empty}));
    EXPECT_FALSE(song.HasEvents);
}

TEST(SmfScanTest, ChunksOfOtherKindsAreSkipped) {
    SmfTrack track;
    track.Raw(0, {SMF_NOTE_ON, 60, 100}).Raw(SMF_TEST_DIVISION, {SMF_NOTE_OFF, 60, 0}).End(0);
    Bytes file = SmfFile(0, SMF_TEST_DIVISION, {});
    file[11] = 1;  // one track, which comes after the alien chunk
    // The body consists of note-on status bytes, which would spoil the scan if it were read as a
    // track.
    const Bytes alien = SmfChunk("XFIH", Bytes(5, 0x90));
    const Bytes chunk = SmfChunk("MTrk", track.Events);
    file.insert(file.end(), alien.begin(), alien.end());
    file.insert(file.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(SmfScanned(file).EndTick, SMF_TEST_DIVISION);
}

// Each case changes a valid song into one the kit must refuse.
TEST(SmfScanTest, DamagedOrUnplayableFilesAreRefused) {
    const Bytes good = SmfRunningStatusSong();
    // Changes one byte in a copy. Bytes 4 to 7 hold the header's length, 8 and 9 the format, 10
    // and 11 the number of tracks, 12 and 13 the division, and 18 to 21 the length of the first
    // track, high byte first.
    const auto edited = [&good](size_t at, uint8_t value) {
        Bytes file = good;
        file[at] = value;
        return file;
    };
    const auto oneTrack = [](std::initializer_list<uint8_t> event) {
        SmfTrack track;
        track.Raw(0, event).End(0);
        return SmfFile(0, SMF_TEST_DIVISION, {track});
    };
    SmfTrack late;
    // Nine deltas of 2^28 - 1, the largest four bytes can hold, add up to 2415919095. That is
    // above 2^31 - 1, which eight of them would still stay below.
    late.Raw(0x0FFFFFFF, {SMF_NOTE_ON, 60, 1});
    for (int i = 0; i < 8; ++i)
        late.Raw(0x0FFFFFFF, {60, 0});
    SmfTrack longDelta;
    // Four bytes with the top bit set push the delta into a fifth. Its value is 0, so only its
    // length is wrong.
    longDelta.Events = {0x80, 0x80, 0x80, 0x80, 0x00, SMF_NOTE_ON, 60, 1};
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"empty", {}},
        {"not a header", edited(0, 'X')},
        {"format 2", edited(9, 2)},
        {"no tracks", edited(11, 0)},
        {"SMPTE division", edited(12, 0xE7)},
        {"division 0", [&] { Bytes f = edited(12, 0); f[13] = 0; return f; }()},
        {"header longer than the file", edited(7, 0xF0)},
        {"a track missing", edited(11, 2)},
        {"cut in the last event", Bytes(good.begin(), good.end() - 5)},
        {"track longer than the file", edited(18, 0x7F)},
        {"data byte without running status", oneTrack({60, 100})},
        {"system common event", oneTrack({0xF2, 0, 0})},
        {"meta event cut short", oneTrack({0xFF, 0x01, 0x40})},
        {"delta time of five bytes", SmfFile(0, SMF_TEST_DIVISION, {longDelta})},
        {"song past the largest tick", SmfFile(0, SMF_TEST_DIVISION, {late})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmfScanResult(c.File), -1) << c.Name;
    // The unchanged song passes, so the refusals of its edited copies come from the edits.
    EXPECT_EQ(SmfScanResult(good), 0);
}

// No song falls silent for more than a minute, between its start, its events (of every track
// together) and the ends of its tracks: a longer silence is a damaged delta time, tempo or
// division, which could make an hour of song from a few bytes, and the song is refused.
TEST(SmfScanTest, ASilenceOfMoreThanAMinuteIsDamage) {
    // 480 ticks a quarter at 0.5 s: a minute is 57600 ticks.
    constexpr uint32_t kMinute = 120 * SMF_TEST_DIVISION;
    const auto song = [](uint32_t lead, uint32_t gap, uint32_t tail, uint32_t usPerQuarter) {
        SmfTrack track;
        // The second event reuses the running status, a note-on with velocity 0 that ends the
        // note. So lead, gap and tail are the silences before, between and after the two events.
        track.Tempo(0, usPerQuarter).Raw(lead, {SMF_NOTE_ON, 60, 100}).Raw(gap, {60, 0}).End(tail);
        return SmfFile(0, SMF_TEST_DIVISION, {track});
    };
    // One track rests for two minutes while the other plays on.
    SmfTrack resting;
    resting.Raw(0, {SMF_NOTE_ON, 60, 100}).Raw(2 * kMinute, {60, 0}).End(0);
    SmfTrack playing;
    // Notes at 0, 28800, 57600 and 86400 ticks and an end at 115200 leave no more than 30 s
    // between events of the two tracks together.
    for (uint32_t t = 0; t < 2 * kMinute; t += kMinute / 2)
        playing.Raw(t ? kMinute / 2 : 0, {SMF_NOTE_ON, 64, 100}).Raw(0, {64, 0});
    playing.End(kMinute / 2);
    Bytes divisionOne = SmfRunningStatusSong();
    // With one tick a quarter the song's 1920 ticks would last 960 s instead of 2.
    divisionOne[12] = 0;
    divisionOne[13] = 1;
    const struct {
        const char* Name;
        Bytes File;
        int Result;
    } cases[] = {
        {"a minute between two events", song(0, kMinute, 0, 500000), 0},
        {"a minute and a tick between two events", song(0, kMinute + 1, 0, 500000), -1},
        {"a delta of 2^28 - 1 ticks", song(0, 0x0FFFFFFF, 0, 500000), -1},
        {"a minute and a tick before the first event", song(kMinute + 1, 1, 0, 500000), -1},
        {"a minute and a tick before the end of the track", song(0, 1, kMinute + 1, 500000), -1},
        // A quarter of 16.8 s: 1/8 of it is 2.1 s.
        {"the slowest tempo, short deltas", song(0, SMF_TEST_DIVISION / 8, 0, 0xFFFFFF), 0},
        {"the slowest tempo, a delta of 4 quarters", song(0, 4 * SMF_TEST_DIVISION, 0, 0xFFFFFF), -1},
        {"one tick a quarter", divisionOne, -1},
        {"one track rests, the other plays", SmfFile(1, SMF_TEST_DIVISION, {resting, playing}), 0},
    };
    // The limit is time, not ticks: at 0xFFFFFF us a quarter, 4 quarters are only 1920 ticks but
    // last 67 s.
    for (const auto& c : cases)
        EXPECT_EQ(SmfScanResult(c.File), c.Result) << c.Name;
}

}  // namespace
