// readerdump [--class FOURCC] [--seek MS] [--bufsize BLOCKS] [--data N] FILE
// Runs a format reader over a file without the player and prints its streams, tags and
// packets (or, with --data, stream N's packet bytes in order). Its readers are every reader
// the program registers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/builtin_tables.h"
#include "engine/format_reader.h"
#include "platform/stream.h"
#include "tests/sources/reader_dump.h"

namespace {

// Turns the command line into a DumpOptions, opens the path as a stream, lets DumpReader run the
// reader over it and prints either the text from DumpText or the bytes of one stream. Messages go
// to stderr, so stdout holds nothing but the dump. The exit status is 2 for a bad command line, 1
// when the input cannot be opened or read or the stream asked for does not exist, and 0 otherwise.
int Usage() {
    fprintf(stderr, "usage: readerdump [--class FOURCC] [--seek MS] [--bufsize BLOCKS] [--data N] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    DumpOptions options;
    int dataStream = -1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // A value that is not four characters long fails this test, and the dash then keeps the
        // option from being taken as the path, so it ends in Usage.
        if (arg == "--class" && hasValue && strlen(argv[i + 1]) == 4) {
            const char* c = argv[++i];
            options.Class = MakeFourCC(c[0], c[1], c[2], c[3]);
        } else if (arg == "--seek" && hasValue) {
            options.SeekMs = strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--bufsize" && hasValue) {
            options.BufferBlocks = int32_t(strtol(argv[++i], nullptr, 10));
        } else if (arg == "--data" && hasValue) {
            dataStream = int(strtol(argv[++i], nullptr, 10));
            options.KeepData = true;
        } else if (!path && arg[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path || options.BufferBlocks <= 0)
        return Usage();
    // The first DumpContext call builds the global context with its stream classes, so this has to
    // stand before StreamOpenUrl.
    BuiltinRegisterDerived(DumpContext(), {CLASS_FMTB});
    const std::string text(path);
    const std::u16string url(text.begin(), text.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ | STREAM_SILENT);
    if (!input) {
        fprintf(stderr, "readerdump: cannot open %s\n", path);
        return 1;
    }
    const DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    if (result.Error) {
        fprintf(stderr, "readerdump: error %d\n", result.Error);
        return 1;
    }
    if (dataStream >= 0) {
        // With KeepData there is an entry for each published stream, so a stream without packets
        // prints nothing and is no error.
        if (size_t(dataStream) >= result.Data.size()) {
            fprintf(stderr, "readerdump: no stream %d\n", dataStream);
            return 1;
        }
        fwrite(result.Data[size_t(dataStream)].data(), 1, result.Data[size_t(dataStream)].size(), stdout);
        return 0;
    }
    fputs(DumpText(result).c_str(), stdout);
    return 0;
}
