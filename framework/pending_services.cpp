// Services whose owners come later: each answers "nothing found" or "not supported" so that
// the framework links and behaves as if the feature were absent. Each definition is
// replaced by the component that owns it.
#include "framework/packet_format.h"
#include "framework/platform_services.h"
#include "framework/node_broadcast.h"
#include "runtime/errors.h"

int PacketFormatCopy(PacketFormat*, const PacketFormat*) { return ERR_NOTSUPPORTED; }

int PacketFormatEqual(const PacketFormat*, const PacketFormat*) { return 0; }

void PacketFormatDebugText(char16_t* dst, size_t capacity, const PacketFormat*) {
    if (capacity)
        dst[0] = 0;
}

// The platform layer defines the real help action beside PlatformInit; this fallback only
// serves programs that link the framework without the platform layer.
__attribute__((weak)) int PlatformShowHelp(Node*) { return 0; }
