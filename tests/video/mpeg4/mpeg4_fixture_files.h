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

// Packets of AVI and MP4 files carry decoding times, and a stream with B pictures is shown a
// picture behind its decoding: ffprobe gives such a file's pictures the times of its bare
// stream one frame later (and none to the last). That frame in milliseconds for a file of
// these containers whose ffprobe list (frames) has B pictures, else 0.
inline int64_t Mpeg4DecodingTimesDelayMs(const std::string& file, const std::string& frames) {
    const std::string suffix = file.size() >= 4 ? file.substr(file.size() - 4) : std::string();
    if (suffix != ".avi" && suffix != ".mp4")
        return 0;
    std::ifstream in(Mpeg4FixturePath(frames));
    std::string line;
    bool bidirectional = false;
    while (std::getline(in, line))
        bidirectional = bidirectional || line.find(",B") != std::string::npos;
    const std::vector<int64_t> times = Mpeg4FixtureTimesMs(frames);
    return bidirectional && times.size() >= 2 ? times[1] - times[0] : 0;
}
