// The media properties over the program's own player with ffmpeg-made files: MPEG-1 video at
// 24000/1001 frames per second with mono MPEG audio at 44100 Hz in Matroska, an AVI file with
// video alone, and an MP3 file of 44100 Hz stereo at 128 kbit/s (16,000 bytes a second). Files
// without tags start with their URL; the stream blocks show the frame rate in thousandths, the
// picture size, the audio format and the bit rate as the readers report them.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/desktop.h"
#include "nuvoui/library/media_properties.h"
#include "nuvoui/list_view.h"
#include "tests/player/media_prop_fixture.h"

namespace {

class MediaPropFilesTest : public player_test::MediaPropFixture {
protected:
    void SetUp() override {
        MediaPropFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
    }
    // The list started, then the file opened in the player: the list builds itself again at
    // the new title and whenever the reader publishes more of its streams (an AVI reader finds
    // its streams as it reads on). The notifications are handled until the list shows the
    // awaited lines (at most a bound that only ends a hang).
    void Show(const std::string& path, const std::vector<std::u16string>& awaited) {
        ASSERT_NO_FATAL_FAILURE(StartList());
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        const auto end = player_test::Clock::now() + std::chrono::seconds(20);
        const auto shown = [&] {
            const std::vector<std::u16string> lines = Lines();
            return std::all_of(awaited.begin(), awaited.end(), [&](const auto& l) { return Has(lines, l); });
        };
        while (!shown()) {
            ASSERT_LT(player_test::Clock::now(), end) << "awaited:\n" << Text(awaited) << "shown:\n" << Text(Lines());
            player.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
};

TEST_F(MediaPropFilesTest, AMatroskaFileShowsItsFrameRateSizeAndAudioFormat) {
    ASSERT_NO_FATAL_FAILURE(Show(IDCT_PLAYER_MEDIA "/mpeg1.mkv",
                                 {u"Frame Rate : 23.976", u"Video Size : 176 x 144", u"Audio Format : 44100 Hz 1 Ch"}));
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_NE(lines[0].find(u"mpeg1.mkv"), std::u16string::npos);
    EXPECT_TRUE(Has(lines, u"Frame Rate : 23.976")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Video Size : 176 x 144")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Audio Format : 44100 Hz 1 Ch")) << Text(lines);
}

TEST_F(MediaPropFilesTest, AnMp3FileShowsItsAudioFormatAndBitRate) {
    ASSERT_NO_FATAL_FAILURE(
        Show(MP3_FIXTURES "/cbr128.mp3", {u"Audio Format : 44100 Hz 2 Ch", u"Data Bit Rate : 128 kbit/s"}));
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Audio Format : 44100 Hz 2 Ch")) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Data Bit Rate : 128 kbit/s")) << Text(lines);
}

TEST_F(MediaPropFilesTest, AnAviFileWithVideoAloneHasOneBlock) {
    ASSERT_NO_FATAL_FAILURE(Show(IDCT_PLAYER_MEDIA "/qpel.avi", {u"Frame Rate : 23.976"}));
    const std::vector<std::u16string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(u"URL : ", 0), 0u) << Text(lines);
    EXPECT_TRUE(Has(lines, u"Frame Rate : 23.976")) << Text(lines);
    EXPECT_FALSE(Has(lines, u"Audio Format : 44100 Hz 2 Ch")) << Text(lines);
}

}  // namespace
