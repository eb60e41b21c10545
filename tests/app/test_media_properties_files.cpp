// The media properties over the program's own player with ffmpeg-made files: MPEG-1 video at
// 24000/1001 frames per second with mono MPEG audio at 44100 Hz in Matroska, an AVI file with
// video alone, and an MP3 file of 44100 Hz stereo at 128 kbit/s (16,000 bytes a second). Files
// without tags start with their URL; the stream blocks show the frame rate in thousandths, the
// picture size, the audio format and the bit rate as the readers report them.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/desktop.h"
#include "nuvoui/list_view.h"
#include "nuvoui/media_properties.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using player_test::HeadlessPlayer;

class MediaPropFilesTest : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::RealTime;
        host::SetWaveOutConfig(config);
        ASSERT_TRUE(player.Start(true, u"NuvoPlayer"));
    }
    void TearDown() override {
        if (list) {
            WidgetStop(list);
            NodeDelete(list);
        }
        player.End();
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
    // The file opened in the player and the list started over it.
    // The reader publishes its streams as it reads on: the test waits for them (at most a
    // bound that only ends a hang), then the list is built as at a new title.
    void Show(const std::string& path, int streams) {
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        list = WidgetCreate(nullptr, nullptr, CLASS_UIMP, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(WidgetStart(list), 0);
        const auto end = player_test::Clock::now() + std::chrono::seconds(20);
        for (;;) {
            player.Pump();
            Node* reader = nullptr;
            NodeGet(player.Play(), PLAY_FORMAT, &reader, sizeof(reader));
            if (reader && NodeGetInt(reader, READER_STREAMCOUNT, 0) >= streams)
                break;
            ASSERT_LT(player_test::Clock::now(), end) << "the reader published no streams";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        MediaPropRebuild(list);
    }
    std::vector<std::u16string> Lines() {
        std::vector<std::u16string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row) {
            WChar text[LIST_CELL_CHARS] = {};
            ListGetCell(list, row, 0, text, LIST_CELL_CHARS);
            out.push_back(text);
        }
        return out;
    }
    static bool Has(const std::vector<std::u16string>& lines, const std::u16string& line) {
        for (const std::u16string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    static std::string Text(const std::vector<std::u16string>& lines) {
        std::string out;
        for (const std::u16string& l : lines)
            out += std::string(l.begin(), l.end()) + "\n";
        return out;
    }

    HeadlessPlayer player;
    Node* list = nullptr;
};

TEST_F(MediaPropFilesTest, AMatroskaFileShowsItsFrameRateSizeAndAudioFormat) {
    Show(IDCT_PLAYER_MEDIA "/mpeg1.mkv", 2);
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_NE(lines[0].find(u"mpeg1.mkv"), std::u16string::npos);
    EXPECT_TRUE(Has(lines, u"Frame Rate : 23.976")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Video Size : 176 x 144")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Audio Format : 44100 Hz 1 Ch")) << Text(lines);
}

TEST_F(MediaPropFilesTest, AnMp3FileShowsItsAudioFormatAndBitRate) {
    Show(MP3_FIXTURES "/cbr128.mp3", 1);
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Audio Format : 44100 Hz 2 Ch")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Data Bit Rate : 128 kbit/s")) << Text(lines);
}

TEST_F(MediaPropFilesTest, AnAviFileWithVideoAloneHasOneBlock) {
    Show(IDCT_PLAYER_MEDIA "/qpel.avi", 1);
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Frame Rate : 23.976")) << Text(lines);
    EXPECT_FALSE(Has(lines, u"Audio Format : 44100 Hz 2 Ch")) << Text(lines);
}

}  // namespace
