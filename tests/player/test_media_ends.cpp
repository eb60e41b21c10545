// Media whose playback must end on its own play through the whole program (reader, codecs,
// player threads, the null sound device and the screen) to their end: Ogg files shorter than
// one buffer of the sound output, a raw MPEG-4 stream whose group time code leaps 31 hours
// ahead, a Vorbis track whose header rate contradicts its Matroska track, and an Ogg page
// whose granule position lies beyond any time. Each damaged file is told once, with the
// text of invalid data, and the sound that can be played is played whole.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

struct MediaEnd {
    const char* File;
    bool Fast;           // the null device drains as fast as it is written
    double Seconds;      // the sound recorded; negative: none to check
    const char16_t* Error;  // the one error told, or none
};

const MediaEnd kMediaEnds[] = {
    {"short.ogg", false, 0.3, nullptr},
    {"short.spx", false, 0.5, nullptr},
    {"gov_jump.m4v", false, -1, u"NuvoASP: Invalid data!"},
    {"rate68.mka", false, -1, u"Vorbis Audio (Packed): Invalid data!"},
    {"granule40.ogg", true, 3.0, u"Ogg Vorbis files (OGG,OGM): Invalid data!"},
};

void PrintTo(const MediaEnd& media, std::ostream* os) { *os << media.File; }

// Not a timing check: unmended, these never end at all.
constexpr auto kMediaEndLimit = 60s;

// The seconds of sound in a recorded WAVE file; -1 when it has no header.
double MediaEndRecordedSeconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < 44)
        return -1;
    uint32_t rate = 0;
    uint16_t align = 0;
    std::memcpy(&rate, file.data() + 24, 4);
    std::memcpy(&align, file.data() + 32, 2);
    if (!rate || !align)
        return -1;
    return double((file.size() - 44) / align) / rate;
}

class MediaEnds : public host::ConfigHome, public ::testing::WithParamInterface<MediaEnd> {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_P(MediaEnds, PlaybackEndsAndTellsWhatWasWrong) {
    const MediaEnd& media = GetParam();
    const std::string record = Root + "/record.wav";
    player_test::RecordNullSound(record, media.Fast ? host::WaveOutDrain::Fast : host::WaveOutDrain::RealTime);
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.PlayListOnce(), 0);
    const std::string path = std::string(END_MEDIA "/") + media.File;
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
    ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kMediaEndLimit, true)) << "playback did not end";
    const std::vector<std::u16string> errors = player.Errors();
    if (media.Error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], media.Error);
    } else {
        EXPECT_EQ(errors, std::vector<std::u16string>{});
    }
    player.End();
    if (media.Seconds >= 0) {
        EXPECT_NEAR(MediaEndRecordedSeconds(record), media.Seconds, 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MediaEnds, ::testing::ValuesIn(kMediaEnds), [](const auto& info) {
    std::string name = info.param.File;
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
});

}  // namespace
