// The player program: its arguments become one command line, as the device passed it. Started
// by a crashed run of itself, it is that run's crash notice instead.
#include <clocale>
#include <string>

#include "app/app_main.h"
#include "app/command_line.h"
#include "host/window/crash_notice.h"

int main(int argc, char** argv) {
    if (host::CrashNoticeRequested(argc, argv))
        return host::CrashNoticeRun(argc, argv);
    std::setlocale(LC_ALL, "");
    std::u16string line = JoinArguments(argc, argv);
    // Without a display the program runs headless.
    AppSetScreenWanted(true);
    return WinMain(nullptr, nullptr, line.empty() ? nullptr : line.c_str(), 0);
}
