// The synthesizer kit's check of Standard MIDI Files (formats 0 and 1) and the tempo map.
#include "host/device/smf_scan.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// Checks a whole song in one pass over its chunks and turns its tempo events into a table of
// segments, each with its start in ticks and in microseconds. SmfScan reads the header and hands
// each track to ScanTrack, which gathers tempo events and event ticks from all tracks into shared
// lists. Only when every track is read can BuildTempoMap order the tempos and HasLongSilence
// measure the gaps, as a tempo in one track governs the others. The conversions then search the
// table, so they need a song that SmfScan has accepted; with an empty table they return 0.
constexpr uint8_t kHeaderId[] = {'M', 'T', 'h', 'd'};
constexpr uint8_t kTrackId[] = {'M', 'T', 'r', 'k'};
constexpr size_t kChunkHeadBytes = 8;
constexpr uint32_t kHeaderBodyBytes = 6;
constexpr int kFormatSingle = 0;
constexpr int kFormatParallel = 1;
constexpr uint32_t kSmpteDivision = 0x8000;
constexpr int kVarLenMaxBytes = 4;

constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinued = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint32_t kTempoBytes = 3;

constexpr uint64_t kUsPerMs = 1000;

uint32_t ReadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t ReadBE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// A cursor over one chunk's bytes; every read checks what is left.
struct SmfCursor {
    const uint8_t* At;
    // One past the last byte of the chunk.
    const uint8_t* End;

    bool Byte(uint8_t* out) {
        if (At >= End)
            return false;
        *out = *At++;
        return true;
    }
    // Seven bits per byte, high bits first, with the top bit set on all but the last: 0x81 0x48
    // gives 1 * 128 + 72 = 200. A fourth byte that still has the top bit set fails, so values stay
    // below 2^28. *out is written only on success.
    bool VarLen(uint32_t* out) {
        uint32_t value = 0;
        for (int i = 0; i < kVarLenMaxBytes; ++i) {
            uint8_t b = 0;
            if (!Byte(&b))
                return false;
            value = value << 7 | (b & 0x7F);
            if (!(b & kStatusBit)) {
                *out = value;
                return true;
            }
        }
        return false;
    }
    bool Skip(uint32_t n) {
        // Compares with what is left instead of forming At + n, which could point beyond the
        // buffer.
        if (size_t(End - At) < n)
            return false;
        At += n;
        return true;
    }
};

// A tempo change as found in a track, before its time is known; BuildTempoMap works that out.
struct TempoEvent {
    uint32_t Tick;
    uint32_t UsPerQuarter;
};

// The number of data bytes of a channel message.
uint32_t ChannelDataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
}

// Walks one track's events; its end tick goes to *end, its tempo events to tempos, the tick
// of every event and of its end to ticks.
bool ScanTrack(SmfCursor track, std::vector<TempoEvent>* tempos, std::vector<uint32_t>* ticks, uint32_t* end,
               int* hasEvents) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (track.At < track.End) {
        uint32_t delta = 0;
        uint8_t status = 0;
        if (!track.VarLen(&delta) || !track.Byte(&status))
            return false;
        tick += delta;
        if (tick > SMF_MAX_TICK)
            return false;
        // Recorded before the event is looked at, so the end-of-track tick counts in the silence
        // check too.
        ticks->push_back(uint32_t(tick));
        if (status == kMeta) {
            uint8_t type = 0;
            uint32_t length = 0;
            if (!track.Byte(&type) || !track.VarLen(&length))
                return false;
            // Ends the track here, ignoring whatever follows in the chunk, and leaves *hasEvents
            // as it was. A track without this event ends at its last event's tick.
            if (type == kMetaEndOfTrack)
                break;
            const uint8_t* data = track.At;
            if (!track.Skip(length))
                return false;
            // A tempo event of another length has been skipped like any other meta event. The
            // bytes 07 A1 20 give 500000 microseconds per quarter.
            if (type == kMetaTempo && length == kTempoBytes) {
                const uint32_t us = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
                // A tempo of zero would stop time: it is ignored.
                if (us)
                    tempos->push_back({uint32_t(tick), us});
            }
        } else if (status == kSysEx || status == kSysExContinued) {
            uint32_t length = 0;
            if (!track.VarLen(&length) || !track.Skip(length))
                return false;
        } else if (status >= kSysEx) {
            // 0xF1 to 0xF6 and 0xF8 to 0xFE are refused.
            return false;
        } else {
            // With running status 0x90, a byte 0x3C read as the status is already the first of two
            // data bytes, so one is left to skip.
            uint32_t data = ChannelDataBytes(status & kStatusBit ? status : running);
            if (status & kStatusBit) {
                running = status;
            } else if (!running) {
                return false;
            } else {
                // The status byte was the first data byte.
                --data;
            }
            if (!track.Skip(data))
                return false;
        }
        *hasEvents = 1;
    }
    *end = uint32_t(tick);
    return true;
}

// The map from the tempo events of every track: by tick, the last event of a tick winning.
void BuildTempoMap(std::vector<TempoEvent>* events, SmfSong* song) {
    // Stable, so events on one tick keep the order in which the tracks were read and the later one
    // wins below.
    std::stable_sort(events->begin(), events->end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.Tick < b.Tick; });
    // The entry at tick 0 guarantees that each lookup finds a segment; a tempo event at tick 0
    // replaces its default.
    song->Tempos.assign(1, SmfTempo{0, SMF_DEFAULT_US_PER_QUARTER, 0});
    for (const TempoEvent& e : *events) {
        SmfTempo& last = song->Tempos.back();
        if (e.Tick == last.Tick) {
            last.UsPerQuarter = e.UsPerQuarter;
            continue;
        }
        // At division 480 and the default tempo, a change at tick 960 starts at 960 * 500000 / 480
        // = 1000000 microseconds. The product is taken in 64 bits, as it can exceed 32.
        const uint64_t us = last.Us + uint64_t(e.Tick - last.Tick) * last.UsPerQuarter / song->Division;
        song->Tempos.push_back({e.Tick, e.UsPerQuarter, us});
    }
}

// 1 when the song falls silent for longer than SMF_MAX_SILENCE_US anywhere between its start,
// its events and the ends of its tracks.
bool HasLongSilence(std::vector<uint32_t>* ticks, const SmfSong& song) {
    // The ticks come track after track; sorted, their times never decrease and the unsigned
    // difference below cannot wrap.
    std::sort(ticks->begin(), ticks->end());
    uint64_t before = 0;
    for (const uint32_t tick : *ticks) {
        const uint64_t us = SmfTickToUs(song, tick);
        if (us - before > SMF_MAX_SILENCE_US)
            return true;
        before = us;
    }
    return false;
}

}  // namespace

int SmfScan(const uint8_t* bytes, size_t count, SmfSong* song) {
    *song = SmfSong{};
    // Having 14 bytes makes all the fixed header reads below fall inside the buffer.
    if (count < kChunkHeadBytes + kHeaderBodyBytes || memcmp(bytes, kHeaderId, sizeof(kHeaderId)) != 0)
        return -1;
    const uint32_t headerBytes = ReadBE32(bytes + 4);
    const uint8_t* body = bytes + kChunkHeadBytes;
    const uint8_t* end = bytes + count;
    if (headerBytes < kHeaderBodyBytes || size_t(end - body) < headerBytes)
        return -1;
    song->Format = int(ReadBE16(body));
    song->Tracks = int(ReadBE16(body + 2));
    song->Division = ReadBE16(body + 4);
    // A zero division must not get through, as the conversions divide by it.
    if ((song->Format != kFormatSingle && song->Format != kFormatParallel) || song->Tracks == 0 ||
        song->Division == 0 || (song->Division & kSmpteDivision))
        return -1;
    // Starts after the declared header length, so extra header bytes are passed over.
    SmfCursor file{body + headerBytes, end};
    std::vector<TempoEvent> tempos;
    std::vector<uint32_t> ticks;
    // Counts only track chunks: a file that ends before the declared number is refused, and bytes
    // after the last one are not looked at.
    for (int found = 0; found < song->Tracks;) {
        if (size_t(file.End - file.At) < kChunkHeadBytes)
            return -1;
        const uint8_t* head = file.At;
        const uint32_t length = ReadBE32(head + 4);
        file.At += kChunkHeadBytes;
        // Bounded to this chunk's body, so a damaged event cannot read on into the next chunk.
        SmfCursor chunk{file.At, file.At};
        if (!file.Skip(length))
            return -1;
        chunk.End = file.At;
        // Chunks of other kinds are skipped, as readers of the format must.
        if (memcmp(head, kTrackId, sizeof(kTrackId)) != 0)
            continue;
        uint32_t trackEnd = 0;
        if (!ScanTrack(chunk, &tempos, &ticks, &trackEnd, &song->HasEvents))
            return -1;
        song->EndTick = std::max(song->EndTick, trackEnd);
        ++found;
    }
    BuildTempoMap(&tempos, song);
    return HasLongSilence(&ticks, *song) ? -1 : 0;
}

uint64_t SmfTickToUs(const SmfSong& song, uint32_t tick) {
    if (song.Tempos.empty() || song.Division == 0)
        return 0;
    // Finds the first segment that starts after the tick; the one before it is in force, so a tick
    // exactly on a change belongs to the new tempo. If 250000 holds from tick 960 at 1000000
    // microseconds, division 480, tick 1440 is at 1250000.
    auto after = std::upper_bound(song.Tempos.begin(), song.Tempos.end(), tick,
                                  [](uint32_t t, const SmfTempo& e) { return t < e.Tick; });
    const SmfTempo& at = *(after - 1);
    return at.Us + uint64_t(tick - at.Tick) * at.UsPerQuarter / song.Division;
}

uint32_t SmfMsToTick(const SmfSong& song, uint32_t ms) {
    if (song.Tempos.empty())
        return 0;
    const uint64_t us = uint64_t(ms) * kUsPerMs;
    auto after = std::upper_bound(song.Tempos.begin(), song.Tempos.end(), us,
                                  [](uint64_t u, const SmfTempo& e) { return u < e.Us; });
    const SmfTempo& at = *(after - 1);
    // The inverse of SmfTickToUs, rounded down: in that song 1250 ms gives 960 + 250000 * 480 /
    // 250000 = 1440. The divisor is never zero because ScanTrack drops zero tempos.
    const uint64_t tick = at.Tick + (us - at.Us) * song.Division / at.UsPerQuarter;
    return uint32_t(std::min<uint64_t>(tick, song.EndTick));
}

uint32_t SmfDurationMs(const SmfSong& song) {
    return uint32_t(std::min<uint64_t>(SmfTickToUs(song, song.EndTick) / kUsPerMs, UINT32_MAX));
}

}  // namespace host
