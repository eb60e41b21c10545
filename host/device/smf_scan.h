// The synthesizer kit's own look at a Standard MIDI File before the synthesizer plays it:
// checks the chunks and events of formats 0 and 1 (running status, meta and system-exclusive
// events) and builds the tempo map that turns ticks into time and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// A tempo in force from Tick on; Us is the time of Tick in microseconds.
struct SmfTempo {
    uint32_t Tick;
    uint32_t UsPerQuarter;
    uint64_t Us;
};

struct SmfSong {
    int Format = 0;
    int Tracks = 0;
    uint32_t Division = 0;        // ticks per quarter note
    uint32_t EndTick = 0;         // end of the longest track
    int HasEvents = 0;            // an event besides the ends of the tracks
    std::vector<SmfTempo> Tempos; // by tick, the first at tick 0
};

// The quarter note's length before any tempo event.
inline constexpr uint32_t SMF_DEFAULT_US_PER_QUARTER = 500000;
// Songs end before this tick, so that every tick fits the synthesizer's int.
inline constexpr uint32_t SMF_MAX_TICK = 0x7fffffff;
// No song falls silent for longer (between its start, its events of every track and the ends
// of its tracks): a longer silence is a damaged delta time, tempo or division, which could
// make an hour of song from a few bytes.
inline constexpr uint64_t SMF_MAX_SILENCE_US = 60000000;

// 0, or -1 when the bytes are not a song the kit plays (another format, SMPTE time
// division, a chunk or event cut short, a data byte without running status, an event
// status no file may hold, a song past SMF_MAX_TICK, a silence longer than
// SMF_MAX_SILENCE_US).
int SmfScan(const uint8_t* bytes, size_t count, SmfSong* song);
// The time of a tick in microseconds.
uint64_t SmfTickToUs(const SmfSong& song, uint32_t tick);
// The tick at a time in milliseconds, at most the song's end.
uint32_t SmfMsToTick(const SmfSong& song, uint32_t ms);
// The song's end in milliseconds (truncated), at most UINT32_MAX.
uint32_t SmfDurationMs(const SmfSong& song);

}  // namespace host
