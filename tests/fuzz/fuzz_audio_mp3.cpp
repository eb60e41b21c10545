// Fuzzed MPEG audio streams through the decoder as MP3D runs it: bytes appended to a queue in
// packets of fuzzed sizes, frames parsed and synthesised from the queue, with an occasional
// reset as after a seek. No read may leave the queue's bytes and their slack.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audio/mp3/mp3_decoder.h"
#include "runtime/byte_buffer.h"

namespace {

constexpr size_t kGrowBlock = 4096;
constexpr int kResetEvery = 29;   // packets: a few resets per input

struct QueueHolder {
    ByteBuffer Queue{};
    ~QueueHolder() { ByteBufferFree(&Queue); }
};

void DrainFrames(Mp3Decoder* dec, ByteBuffer* queue) {
    Mp3FrameSlots slots;
    for (;;) {
        const int result = Mp3ParseFrame(dec, queue->Read, int(queue->Write - queue->Read), slots);
        ByteBufferRead(queue, size_t(dec->Consumed));
        if (result)
            return;
        Mp3Synthesize(dec, slots);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte chooses the packet sizes, the second the processor capabilities.
    const uint32_t sizeSeed = data[0];
    const uint32_t caps = data[1] & 1 ? 0x8000 : 0;
    data += 2;
    size -= 2;
    auto dec = std::make_unique<Mp3Decoder>();
    Mp3Init(dec.get(), caps);
    QueueHolder holder;
    ByteBuffer* queue = &holder.Queue;
    uint32_t state = sizeSeed * 2654435761u + 1;
    for (int packet = 1; size > 0; ++packet) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size, 1 + (state >> 16) % 1500);
        ByteBufferConsume(queue, 0);
        if (!ByteBufferWrite(queue, data, n, kGrowBlock))
            return 0;
        data += n;
        size -= n;
        DrainFrames(dec.get(), queue);
        if (packet % kResetEvery == 0) {
            ByteBufferReset(queue);
            Mp3Reset(dec.get());
        }
    }
    return 0;
}
