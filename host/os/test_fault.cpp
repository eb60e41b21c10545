// Faults made on purpose for the tests of the whole program: NUVO_TEST_FAULT names a place
// where a real access fault happens or the thread stops.
#include "host/os/test_fault.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

struct FaultWanted {
    char Place[16] = {};
    bool Hang = false;
};

FaultWanted ReadWanted()
{
    FaultWanted wanted;
    const char* text = getenv("NUVO_TEST_FAULT");
    if (!text)
        return wanted;
    const char* colon = strchr(text, ':');
    const size_t length = colon ? size_t(colon - text) : strlen(text);
    if (length >= sizeof wanted.Place)
        return wanted;
    memcpy(wanted.Place, text, length);
    wanted.Hang = colon && strcmp(colon + 1, "hang") == 0;
    return wanted;
}

// A field just above address 0, as of a structure through a null pointer: never mapped. Read
// through a volatile object, so that the compiler cannot know the write goes nowhere (and a
// sanitizer takes it for the access it is, not for a null pointer it reports itself).
int* volatile g_nowhere = reinterpret_cast<int*>(uintptr_t(16));

}  // namespace

void TestFaultPoint(const char* place)
{
    static const FaultWanted wanted = ReadWanted();
    if (!wanted.Place[0] || strcmp(wanted.Place, place) != 0)
        return;
    if (wanted.Hang) {
        // Told, so that a test knows the thread is stopped here before it goes on.
        static const char told[] = "NuvoPlayer: test fault: a thread hangs at ";
        (void)!write(2, told, sizeof told - 1);
        (void)!write(2, place, strlen(place));
        (void)!write(2, "\n", 1);
        for (;;)
            pause();
    }
    *g_nowhere = 1;
}

}  // namespace host
