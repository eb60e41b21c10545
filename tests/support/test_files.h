// Whole files and fixture paths for the tests. A file that cannot be read reads as empty, so
// the checks a test makes on its contents fail on it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

// The bytes of the file at `path`.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same bytes as a string (text files, or bytes compared as text).
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file `name` of a fixture folder (one of the build's *_FIXTURES folders).
inline std::string FixturePath(const char* folder, const std::string& name) {
    return std::string(folder) + "/" + name;
}

}  // namespace test_support
