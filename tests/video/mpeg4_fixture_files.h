// The MPEG-4 media of media/make_mpeg4_fixtures.sh: a file's path and bytes, and ffprobe's
// "time_in_seconds,..." lists as milliseconds in display order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string Mpeg4FixturePath(const std::string& name) {
    return std::string(MPEG4_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> Mpeg4FixtureBytes(const std::string& name) {
    std::ifstream in(Mpeg4FixturePath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<int64_t> Mpeg4FixtureTimesMs(const std::string& name) {
    std::ifstream in(Mpeg4FixturePath(name));
    std::vector<int64_t> times;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1000.0));
    return times;
}
