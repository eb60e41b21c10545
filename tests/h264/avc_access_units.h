// Cuts an Annex B stream into access units the way the test tools feed the decoder: a unit
// ends where an SPS, PPS, SEI, access-unit delimiter or a slice with first_mb_in_slice 0
// follows a slice. The zero byte of a four-byte start code goes with the unit it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// [begin, end) byte ranges of the access units.
inline std::vector<std::pair<size_t, size_t>> AvcAccessUnits(const uint8_t* data, size_t size) {
    std::vector<std::pair<size_t, size_t>> units;
    size_t start = 0;
    bool after_slice = false;
    for (size_t i = 0; i + 3 < size; i++) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        size_t code = i > 0 && data[i - 1] == 0 ? i - 1 : i;
        int type = data[i + 3] & 0x1F;
        bool slice = type == 1 || type == 5;
        bool first_slice = slice && i + 4 < size && (data[i + 4] & 0x80);
        bool begins = first_slice || type == 6 || type == 7 || type == 8 || type == 9;
        if (after_slice && begins && code > start) {
            units.emplace_back(start, code);
            start = code;
        }
        if (slice)
            after_slice = true;
        else if (begins)
            after_slice = false;
        i += 2;
    }
    if (size > start)
        units.emplace_back(start, size);
    return units;
}
