// Helpers of the text, XML, zip and language tests: a memory stream over a byte string,
// running tools of the build machine, and files read whole.
#pragma once

#include <cstdio>
#include <string>

#include "tests/platform/stream_test_support.h"

// A MEMS stream over the bytes, which must outlive it.
inline Node* MemoryStream(const std::string& bytes) {
    Node* stream = NodeCreate(CLASS_MEMS);
    if (stream)
        NodeSet(stream, STREAM_ATTACH, bytes.data(), bytes.size());
    return stream;
}

// The command's exit status through the shell.
inline int Shell(const std::string& command) { return system(command.c_str()); }

// The command's standard output.
inline std::string ShellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, got);
    pclose(pipe);
    return out;
}

inline std::string Narrow(const WChar* text) {
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}
