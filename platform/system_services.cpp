// The millisecond tick and random numbers.
#include <cstdlib>

#include "host/os/time.h"
#include "platform/platform_init.h"

// Supplies a millisecond tick and 32-bit random values. The tick calls read the host counter
// directly, and random values come from the first g_Platform generator that succeeds, with rand as
// the last resort.
uint32_t SysTickRate() { return 1000; }

uint32_t SysTickGet() { return host::GetTickCount(); }

void SysTickWaitChange(SysTickEdge* edge) {
    const uint32_t start = host::GetTickCount();
    uint32_t now = start;
    uint32_t polls = 0;
    // Tests for a change, not an increase, so a counter wrapping to 0 also ends the wait.
    while (now == start) {
        now = host::GetTickCount();
        ++polls;
    }
    edge->Tick = now;
    edge->Polls = polls;
}

uint32_t RandomGet() {
    const PlatformFunctions& f = g_Platform;
    uint32_t value = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&value);
    if (f.CryptGenRandom && f.CryptProvider &&
        f.CryptGenRandom(f.CryptProvider, sizeof(value), bytes))
        return value;
    if (f.CeGenRandom && f.CeGenRandom(sizeof(value), bytes))
        return value;
    return uint32_t(rand());
}

// Affects RandomGet only when it falls back to rand.
void RandomSeed(uint32_t seed) { srand(seed); }
