// The player program: its arguments become one command line, as the device passed it.
#include <strings.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app_main.h"
#include "host/os/text.h"

namespace {

// A relative path names a file below the folder the program was started in, which the player
// does not know (a playlist's entries resolve against the playlist's folder, and a second start
// hands its line to an instance started elsewhere): it becomes absolute here. URLs, options and
// the batch name after "--batch" stay as they are.
std::string AbsoluteArgument(const std::string& arg) {
    if (arg.empty() || arg[0] == '/' || arg[0] == '\\' || arg[0] == '-' ||
        arg.find("://") != std::string::npos)
        return arg;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(arg, error);
    return error ? arg : path.string();
}

// Arguments with blanks or quotes are quoted so that the command-line reader splits them
// back the same way.
std::u16string JoinArguments(int argc, char** argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (!line.empty())
            line += u' ';
        const bool batchName = i > 1 && strcasecmp(argv[i - 1], "--batch") == 0;
        std::u16string arg =
            host::Utf8ToUtf16(batchName ? std::string(argv[i]) : AbsoluteArgument(argv[i]));
        bool quote = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string::npos;
        if (quote)
            line += u'"';
        for (char16_t c : arg) {
            if (c == u'"')
                line += u'\\';
            line += c;
        }
        if (quote)
            line += u'"';
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::u16string line = JoinArguments(argc, argv);
    // Without a display the program runs headless.
    AppSetScreenWanted(true);
    return WinMain(nullptr, nullptr, line.empty() ? nullptr : line.c_str(), 0);
}
