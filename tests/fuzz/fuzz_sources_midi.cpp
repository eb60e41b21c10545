// Arbitrary song bytes through MELO and the FluidSynth kit (with the sound bank beside the
// target), as readerdump runs them: the first byte picks a seek. The run renders a few blocks
// at most, each of the kit's size, and ends.
#include <cstdint>
#include <cstdlib>

#include "sources/midi_reader.h"
#include "tests/fuzz/reader_fuzz.h"

namespace {

constexpr size_t kMidiFuzzPackets = 16;
constexpr int32_t kMidiFuzzBlockBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_MELO);
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 20 : -1;
    options.MaxPackets = kMidiFuzzPackets;
    for (const DumpPacket& packet : FuzzRunReader(data, size, options).Packets)
        if (packet.Size != kMidiFuzzBlockBytes)
            abort();
    return 0;
}
