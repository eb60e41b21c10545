// Arbitrary bytes through the FLAC, WavPack or Musepack reader (chosen by the first byte) over
// a memory stream, as readerdump runs them: every packet is whole sample frames and the run
// ends.
#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "tests/sources/reader_dump.h"

namespace {

constexpr FourCC kDecodedClasses[] = {FCC("FLAC"), FCC("WVPF"), FCC("MPCF")};
constexpr int kDecodedClassCount = int(sizeof(kDecodedClasses) / sizeof(kDecodedClasses[0]));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpContext();
    DumpOptions options;
    options.Class = kDecodedClasses[data[0] % kDecodedClassCount];
    options.BufferBlocks = 8;
    options.SeekMs = data[0] & 0x80 ? int64_t(data[0] & 0x7f) * 20 : -1;
    Node* input = NodeCreate(CLASS_MEMS);
    if (!input)
        return 0;
    NodeSet(input, STREAM_ATTACH, data + 1, size - 1);
    const DumpResult result = DumpReader(input, options);
    NodeDelete(input);
    // A class left out of this build is not there to run.
    if (result.Error != 0 || result.Formats.empty())
        return 0;
    const AudioFormat& audio = result.Formats[0].Audio;
    if (audio.BlockAlign <= 0)
        abort();
    for (const DumpPacket& packet : result.Packets)
        if (packet.Size <= 0 || packet.Size % audio.BlockAlign)
            abort();
    return 0;
}
