#include "host/os/test_fault.h"

#include <unistd.h>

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

// Read through a volatile object, so that the compiler cannot know the write goes nowhere.
int* volatile g_nowhere = nullptr;

}  // namespace

// The fault is the real one: the undefined-behaviour checks do not stop it first.
#if defined(__clang__)
__attribute__((no_sanitize("null")))
#endif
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
