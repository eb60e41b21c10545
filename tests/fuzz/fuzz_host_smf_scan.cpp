// Arbitrary bytes through the MIDI kit's file scan. A file it accepts has a tempo map in tick
// order starting at tick 0, and time turns into ticks within the song such that the tick's
// time never lies after the time asked for.
#include <cstdint>
#include <cstdlib>

#include "host/device/smf_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::SmfSong song;
    if (host::SmfScan(data, size, &song) != 0)
        return 0;
    if (song.Tempos.empty() || song.Tempos[0].Tick != 0 || song.Tempos[0].Us != 0 || song.EndTick > host::SMF_MAX_TICK)
        abort();
    for (size_t i = 1; i < song.Tempos.size(); ++i)
        if (song.Tempos[i].Tick <= song.Tempos[i - 1].Tick || song.Tempos[i].Us < song.Tempos[i - 1].Us)
            abort();
    const uint32_t duration = host::SmfDurationMs(song);
    for (const uint32_t ms : {0u, 1u, duration / 2, duration, duration + 1, UINT32_MAX}) {
        const uint32_t tick = host::SmfMsToTick(song, ms);
        if (tick > song.EndTick || host::SmfTickToUs(song, tick) > uint64_t(ms) * 1000)
            abort();
    }
    return 0;
}
