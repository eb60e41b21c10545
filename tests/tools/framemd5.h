// The last column of ffmpeg's framemd5 output: each picture's md5, in the file's order.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> Framemd5Column(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> md5s;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return md5s;
}
