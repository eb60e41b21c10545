// The program on the test binary's X display: a player process whose window is found on the
// screen and read back from it. Natively only: under the sanitizers the on-screen runs skip.
#pragma once

#include <filesystem>
#include <string>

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

#if NUVO_HAVE_XVFB_SERVER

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

    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

#endif

}  // namespace app_test
