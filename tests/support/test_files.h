// Whole files and fixture paths for the tests. A file that cannot be read reads as empty, so
// the checks a test makes on its contents fail on it.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The temporary files a save of the file at `path` may leave beside it: the names in its
// folder that begin with its own name and ".tmp".
inline std::vector<std::string> TemporaryFilesOf(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string prefix = file.filename().string() + ".tmp";
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(it->path().filename().string());
    return found;
}

// The file `name` of a fixture folder (one of the build's *_FIXTURES folders).
inline std::string FixturePath(const char* folder, const std::string& name) {
    return std::string(folder) + "/" + name;
}

// A mono 16-bit PCM WAVE file at `path` of `samples` samples at `rate`; sample i is
// sample(i). The file is written whole or, on an error, left short.
template <typename SampleFn>
void WriteMonoWave(const std::string& path, uint32_t rate, size_t samples, SampleFn sample) {
    std::string file;
    const auto put = [&file](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(char(value >> (8 * i)));
    };
    const uint32_t data = uint32_t(samples * 2);
    file += "RIFF";
    put(36 + data, 4);
    file += "WAVEfmt ";
    put(16, 4);
    put(1, 2);         // PCM
    put(1, 2);         // mono
    put(rate, 4);
    put(rate * 2, 4);  // bytes a second
    put(2, 2);
    put(16, 2);
    file += "data";
    put(data, 4);
    for (size_t i = 0; i < samples; ++i)
        put(uint16_t(sample(i)), 2);
    std::ofstream(path, std::ios::binary) << file;
}

// A quiet square wave of 8 kHz mono 16-bit samples, as the process tests play it.
inline void WriteQuietWave(const std::string& path, size_t samples) {
    WriteMonoWave(path, 8000, samples, [](size_t i) { return (i / 20) % 2 ? 0x0400 : 0xFC00; });
}

}  // namespace test_support
