// Files whose one stream no decoder takes, played through the whole program into the fast null
// sound device, each followed in the playlist by a file that plays: FLAC, Opus and Theora in
// Ogg, Opus, FLAC and VP8 in Matroska, and WMA whose header is damaged. Each says once which
// codec the player cannot play, and the playlist moves on to the next file, which plays whole.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

struct UnplayableFile {
    const char* Name;
    const char16_t* Message;
};

const UnplayableFile kUnplayableFiles[] = {
    {"flac.ogg", u"Audio codec (FLAC) not supported by the player!"},
    {"opus.ogg", u"Audio codec (Opus) not supported by the player!"},
    {"theora.ogg", u"Video codec (Theora) not supported by the player!"},
    {"opus.mka", u"Audio codec (Opus) not supported by the player!"},
    {"flac.mka", u"Audio codec (FLAC) not supported by the player!"},
    {"vp8.mkv", u"Video codec (VP8) not supported by the player!"},
    {"wma_channels0.wma", u"Audio codec (WMA v2) not supported by the player!"},
    {"wma_align0.wma", u"Audio codec (WMA v2) not supported by the player!"},
    {"wma_cbsize.wma", u"Audio codec (WMA v2) not supported by the player!"},
};

// played.wav: half a second of 48 kHz mono 16-bit sound.
constexpr uintmax_t kUnplayablePlayedBytes = 48000;

std::u16string UnplayableU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class UnplayableStreams : public host::ConfigHome,
                          public ::testing::WithParamInterface<UnplayableFile> {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_P(UnplayableStreams, TheCodecIsNamedAndTheNextFilePlays) {
    const UnplayableFile& file = GetParam();
    const std::string capture = Root + "/capture.raw";
    player_test::RecordNullSound(capture, host::WaveOutDrain::Fast);
    std::vector<std::u16string> errors;
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        ASSERT_EQ(player.PlayListOnce(), 0);
        const std::u16string next = UnplayableU16(UNPLAYABLE_MEDIA "/played.wav");
        PlayerNode* p = player.Player;
        PlayerLockAll(p, 1);
        const int opened = player.Open(UnplayableU16(std::string(UNPLAYABLE_MEDIA "/") + file.Name));
        const int added = NodeSet(player.Play(), PLAY_ENTRY_PATH + 1, next.c_str(),
                                  (next.size() + 1) * sizeof(char16_t));
        PlayerUnlockAll(p, 1);
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(added, 0);
        EXPECT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, 30s, true)) << "the playlist did not end";
        errors = player.Errors();
    }
    ASSERT_EQ(errors.size(), 1u);
    const std::u16string message = file.Message;
    ASSERT_GE(errors[0].size(), message.size());
    EXPECT_EQ(errors[0].substr(errors[0].size() - message.size()), message);
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(capture, error), kUnplayablePlayedBytes)
        << "the next file plays whole";
}

INSTANTIATE_TEST_SUITE_P(Files, UnplayableStreams, ::testing::ValuesIn(kUnplayableFiles),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
