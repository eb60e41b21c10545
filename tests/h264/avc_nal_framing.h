// The NAL units of an Annex B stream, and the same access units in the framing of a container:
// an avcC record the test builds from the stream's first parameter sets, and length-prefixed
// packets (one access unit each, start codes and trailing zero bytes dropped).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/h264/avc_access_units.h"

namespace avc_nal_framing {

struct NalUnit {
    size_t Begin, End;  // from the first byte of its start code
    int Type;
    bool FirstSlice;
};

inline std::vector<NalUnit> NalUnits(const std::vector<uint8_t>& s) {
    std::vector<NalUnit> units;
    for (size_t i = 0; i + 3 < s.size(); i++) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        size_t code = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        if (!units.empty())
            units.back().End = code;
        int type = s[i + 3] & 0x1F;
        bool slice = type == 1 || type == 5;
        units.push_back({code, s.size(), type, slice && i + 4 < s.size() && (s[i + 4] & 0x80) != 0});
        i += 2;
    }
    return units;
}

// The first byte past the start code of `u`.
inline size_t NalHeader(const std::vector<uint8_t>& s, const NalUnit& u) {
    return u.Begin + (s[u.Begin + 2] == 1 ? 3 : 4);
}

// The payload type of an SEI unit is its second byte; 5 is the encoder's own user data.
inline bool IsEncoderSei(const std::vector<uint8_t>& s, const NalUnit& u) {
    size_t header = NalHeader(s, u);
    return u.Type == 6 && header + 1 < u.End && s[header + 1] == 5;
}

// An avcC record with the stream's first SPS and PPS and length fields of `length_size` bytes.
inline std::vector<uint8_t> BuildAvcC(const std::vector<uint8_t>& s, int length_size) {
    std::vector<uint8_t> sps, pps;
    for (const NalUnit& u : NalUnits(s)) {
        size_t header = NalHeader(s, u);
        std::vector<uint8_t>* set = u.Type == 7 ? &sps : u.Type == 8 ? &pps : nullptr;
        if (set && set->empty())
            set->assign(s.begin() + ptrdiff_t(header), s.begin() + ptrdiff_t(u.End));
    }
    EXPECT_FALSE(sps.empty() || pps.empty());
    while (!sps.empty() && sps.back() == 0)  // trailing zero bytes before the next start code
        sps.pop_back();
    while (!pps.empty() && pps.back() == 0)
        pps.pop_back();
    std::vector<uint8_t> avcc = {1, sps.size() > 3 ? sps[1] : uint8_t(0), sps.size() > 3 ? sps[2] : uint8_t(0),
                                 sps.size() > 3 ? sps[3] : uint8_t(0), uint8_t(0xFC | (length_size - 1)), 0xE1};
    avcc.push_back(uint8_t(sps.size() >> 8));
    avcc.push_back(uint8_t(sps.size()));
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    avcc.push_back(uint8_t(pps.size() >> 8));
    avcc.push_back(uint8_t(pps.size()));
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    return avcc;
}

// One access unit's NAL units without start codes and trailing zeros, with their types.
struct UnitPayload {
    int Type;
    std::vector<uint8_t> Bytes;
};

// The NAL units of every access unit, the encoder's SEI left out when asked.
inline std::vector<std::vector<UnitPayload>> AccessUnitPayloads(const std::vector<uint8_t>& s,
                                                                bool drop_encoder_sei) {
    std::vector<NalUnit> units = NalUnits(s);
    std::vector<std::vector<UnitPayload>> access_units;
    for (auto [begin, end] : AvcAccessUnits(s.data(), s.size())) {
        std::vector<UnitPayload> payloads;
        for (const NalUnit& u : units) {
            if (u.Begin < begin || u.Begin >= end || (drop_encoder_sei && IsEncoderSei(s, u)))
                continue;
            size_t header = NalHeader(s, u);
            size_t stop = std::min(u.End, end);
            while (stop > header && s[stop - 1] == 0)
                stop--;
            payloads.push_back({u.Type, std::vector<uint8_t>(s.begin() + ptrdiff_t(header), s.begin() + ptrdiff_t(stop))});
        }
        if (!payloads.empty())
            access_units.push_back(std::move(payloads));
    }
    return access_units;
}

// `size` as a big-endian length field of `length_size` bytes.
inline void PutLength(std::vector<uint8_t>* packet, uint32_t size, int length_size) {
    for (int i = length_size - 1; i >= 0; i--)
        packet->push_back(uint8_t(size >> (8 * i)));
}

// The access units as length-prefixed packets; false when a unit does not fit the length field.
inline bool LengthPrefixed(const std::vector<uint8_t>& s, int length_size, bool drop_encoder_sei,
                           std::vector<std::vector<uint8_t>>* packets) {
    for (const std::vector<UnitPayload>& access_unit : AccessUnitPayloads(s, drop_encoder_sei)) {
        std::vector<uint8_t> packet;
        for (const UnitPayload& u : access_unit) {
            if (length_size < 4 && u.Bytes.size() >> (8 * length_size))
                return false;
            PutLength(&packet, uint32_t(u.Bytes.size()), length_size);
            packet.insert(packet.end(), u.Bytes.begin(), u.Bytes.end());
        }
        packets->push_back(std::move(packet));
    }
    return true;
}

}  // namespace avc_nal_framing
