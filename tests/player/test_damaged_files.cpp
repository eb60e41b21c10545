// Damaged copies of short files (tests/player/damaged/, each the smallest copy of
// tests/sources/mutant_playfile.py that showed its fault; the README there says how each was
// made) play through the whole program as playfile plays them: the sound drains as fast as it
// is written (or at its pace), the list is played once. Each ends on its own and the user is
// told what the table says; its end line in the debug log tells what its outputs took and the
// media time it reached.
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr const char* kDamaged = DAMAGED_MEDIA "/";

enum class Told {
    Nothing,  // no message
    Damaged,  // "The file is damaged!" with the file's path, alone
    Other,    // exactly the text given
};

enum class Outputs {
    Nothing,    // neither sound nor pictures
    Something,  // sound or pictures
};

struct DamagedFile {
    const char* File;
    bool RealTime;          // the sound drains at its pace, else as fast as it is written
    Told Message;
    const char16_t* Text;   // for Told::Other, after "Player: " and the path
    Outputs Took;           // Told::Other: refused at its open, it never ends
    long long EndMinMs;     // the range of the end line's media time; -1: not checked
    long long EndMaxMs;
    int MaxTimerNotes;      // the most position updates ("Percent" 1); -1: not checked
};

void PrintTo(const DamagedFile& file, std::ostream* os) { *os << file.File; }

const DamagedFile kDamagedFiles[] = {
    // Times beyond 131 s reach the end of media (in ms in 64 bits, not 32): ffprobe puts the
    // sound at 301.37 s to 301.80 s.
    {"ts_from_300s.ts", false, Told::Nothing, nullptr, Outputs::Something, 301370, 302300, -1},
    // Times at the end of the tick range: the position is updated once there, not at every
    // step past it.
    {"wma1_preroll_huge.wma", false, Told::Nothing, nullptr, Outputs::Something, -1, -1, 3},
    {"wmv_preroll_huge.wmv", false, Told::Nothing, nullptr, Outputs::Something, -1, -1, -1},
    {"wmv_preroll_end.wmv", false, Told::Nothing, nullptr, Outputs::Something, -1, -1, -1},
    // Not damaged: two pictures 5 s apart, the second waiting for its time longer than the
    // player's watch waits for outputs that take nothing.
    {"slides_5s.avi", true, Told::Nothing, nullptr, Outputs::Something, 4500, 6000, -1},
    // Never synchronised: its Vorbis packets are damaged.
    {"vorbis_packets_damaged.ogg", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    // The first sound's time lies 3 hours ahead: the pictures play, the sound waits for good.
    {"ts_audio_time_leap.ts", false, Told::Damaged, nullptr, Outputs::Something, -1, -1, -1},
    // The first picture's time lies 10 hours ahead: the reader holds it for good.
    {"ts_picture_time_leap.ts", false, Told::Damaged, nullptr, Outputs::Something, -1, -1, -1},
    // A chunk of pictures 4 GB into a file of 62 KB: the pipeline never fills, the clock never
    // starts.
    {"3gp_chunk_offset.3gp", false, Told::Damaged, nullptr, Outputs::Something, -1, -1, -1},
    // A byte rate of 1: the sound plays whole at its samples' pace.
    {"ulaw_byte_rate_1.wav", true, Told::Nothing, nullptr, Outputs::Something, 900, 1500, -1},
#if NUVO_HAVE_FLUIDSYNTH
    // One tick a quarter note: 8 minutes from 77 bytes; refused.
    {"midi_division_1.mid", false, Told::Other, u"\nUnknown file format!", Outputs::Nothing, -1, -1, -1},
#endif
    // 2407 bytes of a transport stream: its packet filter gives no byte, the file is there.
    {"ts_filter_gives_nothing.ts", false, Told::Other, u"\nUnknown file format!", Outputs::Nothing, -1, -1, -1},
    // Nothing plays.
    {"ulaw_fmt_size.wav", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    {"speex_cut.spx", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    {"vorbis_no_channels.ogg", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    {"m4a_sample_table.m4a", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    {"wma1_header.wma", false, Told::Damaged, nullptr, Outputs::Nothing, -1, -1, -1},
    // Part plays, the rest is lost to damage the reader saw: a page that failed its check, a
    // sample past the end of the data.
    {"vorbis_page_check.ogg", false, Told::Damaged, nullptr, Outputs::Something, -1, -1, -1},
    {"mp4_sample_offset.mp4", false, Told::Damaged, nullptr, Outputs::Something, -1, -1, -1},
};

// Not a timing check: a hang waits this long.
constexpr auto kHang = 60s;

// The player's end lines ("player: end of media at T ms, sound N bytes, N pictures" or
// "player: stalled at ...") in the debug log.
struct EndLine {
    std::string What;
    long long Ms = -1;
    long long Sound = 0;
    long long Pictures = 0;
};

std::vector<EndLine> EndLines(const std::string& log) {
    std::vector<EndLine> lines;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        for (const char* what : {"player: end of media at ", "player: stalled at "}) {
            if (line.rfind(what, 0) != 0)
                continue;
            EndLine end;
            end.What = what;
            std::istringstream fields(line.substr(end.What.size()));
            std::string word;
            fields >> end.Ms >> word >> word >> end.Sound >> word >> end.Pictures;
            lines.push_back(end);
        }
    }
    return lines;
}

class DamagedFiles : public host::ConfigHome, public ::testing::WithParamInterface<DamagedFile> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        Log = Root + "/debug.log";
        setenv("NUVO_DEBUG_LOG", Log.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NUVO_DEBUG_LOG");
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
    std::string Log;
};

TEST_P(DamagedFiles, EndOnTheirOwnAndSayWhy) {
    const DamagedFile& file = GetParam();
    player_test::RecordNullSound("", file.RealTime ? host::WaveOutDrain::RealTime : host::WaveOutDrain::Fast);
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.PlayListOnce(), 0);
    const std::string path = std::string(kDamaged) + file.File;
    const std::u16string widePath(path.begin(), path.end());
    // A file refused at its open plays nothing and is told at once.
    const int opened = player.Open(widePath);
    if (file.Message == Told::Other) {
        EXPECT_NE(opened, 0);
    } else {
        ASSERT_EQ(opened, 0);
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kHang, true)) << "playback did not end";
    }
    const std::vector<std::u16string> errors = player.Errors();
    int timerNotes = 0;
    for (const player_test::PlayerEvent& e : player.Events())
        timerNotes += e.Id == PLAY_PERCENT && e.Value == 1;
    player.End();
    switch (file.Message) {
    case Told::Nothing:
        EXPECT_EQ(errors, std::vector<std::u16string>{});
        break;
    case Told::Damaged:
        EXPECT_EQ(errors, std::vector<std::u16string>{u"Player: " + widePath + u"\nThe file is damaged!"});
        break;
    case Told::Other:
        EXPECT_EQ(errors, std::vector<std::u16string>{u"Player: " + widePath + file.Text});
        break;
    }
    const std::vector<EndLine> ends = EndLines(Log);
    if (file.Message == Told::Other) {
        EXPECT_EQ(ends.size(), 0u) << "the file did not open";
        return;
    }
    ASSERT_EQ(ends.size(), 1u) << "one end of the entry";
    EXPECT_EQ(ends[0].Sound + ends[0].Pictures > 0, file.Took == Outputs::Something)
        << "sound " << ends[0].Sound << " bytes, " << ends[0].Pictures << " pictures";
    if (file.EndMinMs >= 0) {
        EXPECT_GE(ends[0].Ms, file.EndMinMs);
        EXPECT_LE(ends[0].Ms, file.EndMaxMs);
    }
    if (file.MaxTimerNotes >= 0) {
        EXPECT_LE(timerNotes, file.MaxTimerNotes);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFiles, ::testing::ValuesIn(kDamagedFiles), [](const auto& info) {
    std::string name = info.param.File;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

}  // namespace
