// The MIDI synthesizer kit: its operation table, result codes, the host-function table, the
// entry point, and the scripted kit tests install.
#include "host/device/synth_kit.h"

#include <atomic>
#include <cstring>

#include "host/os/heap.h"

namespace host {
namespace {

void* HostCopy(void* to, const void* from, size_t bytes) { return memcpy(to, from, bytes); }
void* HostFill(void* to, int value, size_t bytes) { return memset(to, value, bytes); }
void* HostIdentity(void* value) { return value; }

std::atomic<SynthKitEntryFn> gScriptedKit{nullptr};

}  // namespace

const SynthHostFunctions SynthHost = {HeapAlloc, HeapFree, HostCopy, HostFill, HostIdentity};

void SynthKitEntry(SynthOps* ops) {
    if (const SynthKitEntryFn scripted = gScriptedKit.load())
        scripted(ops);
    else
        SynthKitBuiltin(ops);
}

void SynthKitInstall(SynthKitEntryFn entry) { gScriptedKit.store(entry); }

}  // namespace host
