// The program on the test binary's X display: a player process whose window is found on the
// screen and read back from it. Natively only: under the sanitizers the on-screen runs skip.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/player_process_fixture.h"

#if NUVO_HAVE_XVFB_SERVER
#include "tests/support/screen_shot.h"
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NUVO_SHOWN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUVO_SHOWN_SANITIZED 1
#endif

namespace app_test {

// The parts of text between the separators, trimmed of spaces; empty parts left out.
inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

#if NUVO_HAVE_XVFB_SERVER

// The host's face: its bars, soft keys and message boxes.
constexpr xvfb_test::Rgb kHostFace = xvfb_test::RgbOf(0xC0C0C0);

class ShownPlayerProcess : public PlayerProcess {
protected:
    // The fixture for the device profile, the shots' folder made; skipped under the sanitizers
    // and without an X test display (IsSkipped() then tells the caller).
    void SetUpShown(const std::string& profile) {
#if NUVO_SHOWN_SANITIZED
        GTEST_SKIP() << "the on-screen run is checked in the native build only";
#endif
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        XVFB_SERVER_OR_SKIP(Server);
        Environment = {{"SDL_AUDIODRIVER", "dummy"}, {"NUVO_DEVICE", profile}};
        std::filesystem::create_directories(NUVO_SHOTS_DIR);
    }
    // The program's window once it shows, and its place and size: false when none showed.
    bool FindScreen() {
        Screen = Server->WaitForWindow("NuvoPlayer");
        return Screen != 0 && Server->Geometry(Screen, &Left, &Top, &Width, &Height);
    }

    xvfb_test::Shot Take() const { return xvfb_test::Grab(*Server, Screen, Width, Height); }
    // Shots until found holds.
    template <typename Found>
    xvfb_test::Shot TakeWhen(Found found) const {
        return xvfb_test::GrabWhen(*Server, Screen, Width, Height, found);
    }
    void PointAt(int x, int y) const { Server->MovePointer(Left + x, Top + y); }
    void ClickAt(int x, int y) const {
        PointAt(x, y);
        Server->Click(1);
    }

    // The runs of the colour along the lowest row (from the bottom up) that has at least
    // `parts` of them, each at least `run` skin units long, with that row; empty when none.
    std::vector<std::pair<int, int>> LowestRuns(const xvfb_test::Shot& s, xvfb_test::Rgb c, int parts, int run,
                                                int* row) const {
        for (int y = Height - 1; y >= 0; --y) {
            auto runs = s.RowRuns(y, 0, Width, c, run * Scale);
            if (int(runs.size()) >= parts) {
                *row = y;
                return runs;
            }
        }
        return {};
    }
    // The skin's bottom edge: the window's, or the top of the host's soft keys below it.
    int SkinBottom(const xvfb_test::Shot& s) const {
        int first = 0, last = 0;
        if (s.Band(Height - 1, -1, kHostFace, &first, &last, 4) && first == Height - 1)
            return last;
        return Height;
    }

    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int Scale = 1;   // skin units to pixels
};

#endif

}  // namespace app_test
