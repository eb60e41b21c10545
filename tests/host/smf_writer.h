// Writes small Standard MIDI Files for the tests: tracks of events with delta times, and the
// songs the MIDI tests share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace smf_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t SMF_TEST_DIVISION = 480;
inline constexpr uint8_t SMF_NOTE_ON = 0x90;
inline constexpr uint8_t SMF_NOTE_OFF = 0x80;
inline constexpr uint8_t SMF_PROGRAM = 0xC0;
inline constexpr uint8_t SMF_CHURCH_ORGAN = 19;   // a sound that holds while the key is down

inline void PutVarLen(Bytes* out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        out->push_back(uint8_t(groups[--n] | 0x80));
    out->push_back(groups[0]);
}

inline void PutBE(Bytes* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// One track's events; Raw writes any bytes after the delta time (running status included).
struct SmfTrack {
    Bytes Events;

    SmfTrack& Raw(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        PutVarLen(&Events, delta);
        Events.insert(Events.end(), bytes);
        return *this;
    }
    SmfTrack& Tempo(uint32_t delta, uint32_t usPerQuarter) {
        return Raw(delta, {0xFF, 0x51, 0x03, uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8),
                           uint8_t(usPerQuarter)});
    }
    SmfTrack& Program(uint32_t delta, uint8_t program) { return Raw(delta, {SMF_PROGRAM, program}); }
    SmfTrack& End(uint32_t delta) { return Raw(delta, {0xFF, 0x2F, 0x00}); }
};

inline Bytes SmfChunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    PutBE(&out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes SmfFile(int format, uint16_t division, const std::vector<SmfTrack>& tracks) {
    Bytes header;
    PutBE(&header, uint32_t(format), 2);
    PutBE(&header, uint32_t(tracks.size()), 2);
    PutBE(&header, division, 2);
    Bytes out = SmfChunk("MThd", header);
    for (const SmfTrack& track : tracks) {
        const Bytes chunk = SmfChunk("MTrk", track.Events);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// Format 0: four quarter notes at the default tempo (2000 ms), the notes after the first
// written in running status with note-on velocity 0 as their release.
inline Bytes SmfRunningStatusSong() {
    SmfTrack track;
    track.Raw(0, {SMF_NOTE_ON, 60, 100}).Raw(SMF_TEST_DIVISION, {60, 0});
    for (uint8_t key : {64, 67, 72})
        track.Raw(0, {key, 100}).Raw(SMF_TEST_DIVISION, {key, 0});
    track.End(0);
    return SmfFile(0, SMF_TEST_DIVISION, {track});
}

// Format 1: a tempo track (500000 us per quarter, then 250000 from the fifth quarter) and a
// track of eight quarter notes: 2000 + 1000 = 3000 ms.
inline Bytes SmfTempoSong() {
    SmfTrack tempo;
    tempo.Tempo(0, 500000).Tempo(4 * SMF_TEST_DIVISION, 250000).End(0);
    SmfTrack notes;
    for (int i = 0; i < 8; ++i) {
        const auto key = uint8_t(60 + i);
        notes.Raw(0, {SMF_NOTE_ON, key, 100}).Raw(SMF_TEST_DIVISION, {SMF_NOTE_OFF, key, 0});
    }
    notes.End(0);
    return SmfFile(1, SMF_TEST_DIVISION, {tempo, notes});
}

// An organ note pressed at the start and never released; the track ends after a quarter.
inline Bytes SmfHeldNoteSong() {
    SmfTrack track;
    track.Program(0, SMF_CHURCH_ORGAN).Raw(0, {SMF_NOTE_ON, 60, 100}).End(SMF_TEST_DIVISION);
    return SmfFile(0, SMF_TEST_DIVISION, {track});
}

}  // namespace smf_test
