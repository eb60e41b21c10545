// ffprobe's view of the Matroska test media: packet lines and "-of default" sections, as
// tests/media/make_matroska_fixtures.sh writes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/ffprobe_lists.h"

struct MkvProbePacket {
    int Stream;
    int64_t Pts;  // ms
    uint32_t Size;
    bool Key;
    uint32_t Crc;
};

// ffprobe -show_packets lines. An attached picture (pts N/A) is an attachment to the parser,
// not a track: it is left out.
inline std::vector<MkvProbePacket> MkvReadPackets(const std::string& path) {
    std::vector<MkvProbePacket> packets;
    for (const ProbePacketLine& line : ReadPacketLines(path))
        if (line.Time != "N/A")
            packets.push_back({line.Stream, std::stoll(line.Time), uint32_t(std::stoul(line.Size)),
                               line.Key, line.Crc});
    return packets;
}

// Where the parser's times start, as ffprobe's pts in ms: the earliest of the first blocks
// (the test media's first clusters hold more blocks than the parser looks at).
inline int64_t MkvTimeOrigin(const std::vector<MkvProbePacket>& packets) {
    int64_t origin = INT64_MAX;
    for (size_t i = 0; i < packets.size() && i < size_t(MKV_FIRST_TIMECODE_BLOCKS); ++i)
        origin = std::min(origin, packets[i].Pts);
    return packets.empty() ? 0 : origin;
}

using MkvSection = std::map<std::string, std::string>;

struct MkvProbe {
    std::vector<MkvSection> Streams;  // the tracks; attachments are in Attachments
    std::vector<MkvSection> Attachments;
    std::vector<MkvSection> Chapters;
    MkvSection Format;
};

// ffprobe's "-of default" sections: [STREAM] ... [/STREAM] with key=value lines.
inline MkvProbe MkvReadProbe(const std::string& path) {
    MkvProbe probe;
    std::ifstream in(path);
    std::string line;
    MkvSection section;
    while (std::getline(in, line)) {
        if (line == "[/STREAM]")
            (section.count("TAG:filename") ? probe.Attachments : probe.Streams).push_back(section);
        else if (line == "[/CHAPTER]")
            probe.Chapters.push_back(section);
        else if (line == "[/FORMAT]")
            probe.Format = section;
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            section[line.substr(0, eq)] = line.substr(eq + 1);
        else
            section.clear();
    }
    return probe;
}
