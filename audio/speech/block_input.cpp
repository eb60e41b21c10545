// The input queue and time rule shared by the block-based speech decoders.
#include "audio/speech/block_input.h"

#include <algorithm>

#include "runtime/errors.h"
#include "runtime/muldiv.h"

// Queues a packet for a block decoder and stamps the output before appending, so the shift counts
// only bytes left from earlier packets: 400 queued at 1600 bytes a second give a quarter second. A
// negative packet time leaves the stamp unchanged.
int BlockInputAdd(CodecNode* codec, ByteBuffer* input, const Packet* packet, size_t growth) {
    if (!packet) {
        codec->Output.RefTime = TIME_UNKNOWN;
        return 0;
    }
    if (packet->RefTime >= 0) {
        const int32_t rate = codec->InFormat.ByteRate;
        int64_t time = packet->RefTime;
        if (rate > 0)
            time -= MulDiv64(int64_t(BlockInputQueued(input)), TICKS_PER_SECOND, rate);
        codec->Output.RefTime = Tick(std::max<int64_t>(time, 0));
    }
    ByteBufferConsume(input, 0);
    if (packet->Length > 0 && packet->Data[0] &&
        !ByteBufferWrite(input, packet->Data[0], size_t(packet->Length), growth))
        return ERR_OUTOFMEMORY;
    return 0;
}
