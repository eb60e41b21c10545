// A stand-in "player" for the shell-menu and setup harnesses: it appends its arguments as one
// line (separated by tabs) to the file NUVO_STANDIN_LOG names, and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* log = getenv("NUVO_STANDIN_LOG");
    if (!log || !*log)
        return 1;
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "\t" : "") + std::string(argv[i]);
    line += "\n";
    FILE* file = fopen(log, "a");
    if (!file)
        return 1;
    fputs(line.c_str(), file);
    fclose(file);
    return 0;
}
