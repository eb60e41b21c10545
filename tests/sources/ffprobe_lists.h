// ffprobe's lists as the fixture scripts write them: "key=value" facts and packet lines
// "stream,pts,size,flags,CRC32:hash".
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ProbePacket {
    int Stream;
    double Ms;
    int32_t Size;
    bool Key;
    uint32_t Crc;
};

inline std::map<std::string, std::string> ReadFacts(const std::string& path) {
    std::map<std::string, std::string> facts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (const size_t eq = line.find('='); eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    return facts;
}

// One packet line with its number fields left as text: the time may be "N/A", and each list
// reads it at its own precision.
struct ProbePacketLine {
    int Stream;
    std::string Time;
    std::string Size;
    bool Key;
    uint32_t Crc;
};

inline std::vector<ProbePacketLine> ReadPacketLines(const std::string& path) {
    std::vector<ProbePacketLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string stream, time, size, flags, hash;
        std::getline(fields, stream, ',');
        std::getline(fields, time, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        lines.push_back({std::stoi(stream), time, size, flags.find('K') != std::string::npos,
                         uint32_t(std::stoul(hash.substr(hash.find(':') + 1), nullptr, 16))});
    }
    return lines;
}

// The packet lines, pts turned into ms by the time base.
inline std::vector<ProbePacket> ReadPackets(const std::string& path, double msPerTick) {
    std::vector<ProbePacket> packets;
    for (const ProbePacketLine& line : ReadPacketLines(path))
        packets.push_back({line.Stream, std::stod(line.Time) * msPerTick, std::stoi(line.Size),
                           line.Key, line.Crc});
    return packets;
}
