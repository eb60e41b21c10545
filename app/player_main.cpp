// The player program: its arguments become one command line, as the device passed it.
#include <clocale>
#include <string>

#include "app/app_main.h"
#include "host/os/text.h"

namespace {

// Arguments with blanks or quotes are quoted so that the command-line reader splits them
// back the same way.
std::u16string JoinArguments(int argc, char** argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (!line.empty())
            line += u' ';
        std::u16string arg = host::Utf8ToUtf16(argv[i]);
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
