// Stand-in for the input translation's key state and input queue: an input message is posted
// as any other, and the keys it presses or releases count from the moment it is queued.
#include <array>
#include <atomic>

#include "host/window/input_keys_provisional.h"

namespace host {

namespace {

std::array<std::atomic<bool>, 256> g_provisionalKeysDown{};

}  // namespace

int16_t GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    return g_provisionalKeysDown[size_t(virtualKey)].load() ? int16_t(0x8000) : 0;
}


}  // namespace host
