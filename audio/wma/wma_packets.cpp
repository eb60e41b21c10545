// The packet side of the WMA decoder: packets in, superframe headers with their sequence check,
// the packet counter of streams without superframes, packet times, and the reset.
//
// WMA packet input: superframe headers with their sequence check and resync (the first frame that
// starts in a superframe restates its two block lengths), the packet counter, packet times, the
// reset.
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "runtime/muldiv.h"

namespace {

constexpr int kWmaSequenceBits = 4;
constexpr int kWmaSequenceMask = 0xF;
constexpr int kWmaFrameCountShift = 24;
constexpr int kWmaFrameCountMask = 0xF;
constexpr int kWmaHeaderFixedBits = 11;   // sequence, frame count, 3 more bits of offset
constexpr int kWmaOffsetShiftBase = 32 - 8 - 3;
constexpr int kWmaPacketCounterMask = 0x3FF;
constexpr int kWmaMaxSkip = 24;
constexpr int64_t kWmaNoTime = int64_t(uint64_t(0x80000000u) << 32);
constexpr int64_t kWmaTimeUnitsPerSecond = 10000000;

enum : int { kWmaHeaderNormal = 0, kWmaHeaderSkipping = 1 };

int WmaHeaderBits(const WmaSetup& s) { return s.ByteOffsetBits + kWmaHeaderFixedBits; }

// The packet's first 32 bits, big-endian; bytes past a short packet count as 0.
uint32_t WmaHeaderWord(const uint8_t* data, int32_t length) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word = (word << 8) | (i < length ? data[i] : 0);
    return word;
}

void WmaEmptyReader(WmaPacketInput* in) {
    WmaBitsClear(&in->Bits);
    in->Packet = nullptr;
    in->PacketSize = 0;
}

void WmaRecordTime(WmaTimeTrack* t, int64_t time) {
    if (t->Changes > 1)
        --t->Changes;
    if (time == t->Recorded)
        return;
    if (t->Pending) {
        const int before = t->Changes++;
        t->Second = time;
        if (before != 1) {
            t->Pending = 0;
            t->Changes = 0;
        }
        return;
    }
    t->Recorded = time;
    t->Changes = 1;
    t->Pending = 1;
}

// Re-bases the sample position on a packet time once a change has been confirmed.
void WmaRebaseTime(WmaDecoder* dec) {
    WmaTimeTrack& t = dec->Time;
    if (!t.Pending)
        return;
    if (t.Changes != 1 && t.Changes != 2) {
        t.Pending = 0;
        return;
    }
    dec->SamplePosition = MulDiv128(dec->Setup.SampleRate, t.Recorded, kWmaTimeUnitsPerSecond);
    if (t.Changes == 1) {
        t.Pending = 0;
        return;
    }
    t.Recorded = t.Second;
    t.Changes = 1;
}

// A sequence number that does not follow: restart right after this packet's header with
// nothing carried over, and skip to the packet's first whole frame.
void WmaTakeSuperframe(WmaDecoder* dec, int32_t* result) {
    WmaPacketInput& in = dec->In;
    const uint32_t word = WmaHeaderWord(in.Packet, in.PacketSize);
    if (in.HasQueuedHeader) {
        in.Header = in.QueuedHeader;
        in.HasHeader = 1;
    }
    in.QueuedHeader = word;
    in.HasQueuedHeader = 1;
    WmaBitsInputAt(&in.Bits, in.Packet, in.PacketSize, WmaHeaderBits(dec->Setup));
    const int sequence = int(word >> (32 - kWmaSequenceBits));
    if (in.FirstPacket) {
        in.FirstPacket = 0;
    } else if (sequence != ((in.Sequence + 1) & kWmaSequenceMask)) {
        WmaBitsDropCache(&in.Bits);
        dec->Resync = 1;
        dec->NeedHeader = 1;
        dec->FirstFrame = WMA_FRAME_LOST;
        *result = WMA_PACKET_DISCONTINUITY;
    } else {
        dec->Resync = 0;
    }
    in.Sequence = sequence;
}

int32_t WmaTakeHeaderWord(WmaDecoder* dec) {
    WmaPacketInput& in = dec->In;
    if (!in.HasHeader) {
        if (!in.HasQueuedHeader) {
            WmaEmptyReader(&in);
            return WMA_E_NOMOREINPUT;
        }
        in.Header = in.QueuedHeader;
        in.HasQueuedHeader = 0;
    }
    in.HasHeader = 0;
    const WmaSetup& s = dec->Setup;
    const int offsetBits = s.ByteOffsetBits + 3;
    dec->FramesLeft = int(in.Header >> kWmaFrameCountShift) & kWmaFrameCountMask;
    dec->BitOffset = int((in.Header >> (kWmaOffsetShiftBase - s.ByteOffsetBits)) & ((1u << offsetBits) - 1));
    if (dec->BitOffset == 0) {
        WmaBitsDropCache(&in.Bits);
        WmaBitsInputAt(&in.Bits, in.Packet, in.PacketSize, WmaHeaderBits(s));
    }
    return WMA_S_OK;
}

int32_t WmaTakeCountedPacket(WmaDecoder* dec) {
    WmaPacketInput& in = dec->In;
    dec->FramesLeft = 1;
    if (dec->LastPacket < 0) {
        dec->LastPacket = 0;
        dec->Resync = 1;
    }
    if (in.PacketCounter == dec->LastPacket) {
        WmaEmptyReader(&in);
        return WMA_E_NOMOREINPUT;
    }
    WmaBitsDropCache(&in.Bits);
    WmaBitsInputAt(&in.Bits, in.Packet, in.PacketSize, 0);
    dec->LastPacket = in.PacketCounter;
    return WMA_S_OK;
}

// Skips the tail of a frame whose start was not decoded, resumable across packets.
int32_t WmaSkipToFirstFrame(WmaDecoder* dec) {
    if (dec->HeaderParseState == kWmaHeaderNormal) {
        dec->SkipLeft = dec->BitOffset;
        dec->HeaderParseState = kWmaHeaderSkipping;
    }
    while (dec->SkipLeft > 0) {
        const int n = dec->SkipLeft < kWmaMaxSkip ? dec->SkipLeft : kWmaMaxSkip;
        if (const int32_t r = WmaBitsSkip(&dec->In.Bits, n))
            return r;
        dec->SkipLeft -= n;
    }
    dec->HeaderParseState = kWmaHeaderNormal;
    dec->Resync = 0;
    dec->FirstFrame = WMA_FIRST_FRAME;
    dec->FrameState = WMA_FRAME_RESET;
    return WMA_S_OK;
}

}  // namespace

int32_t WmaTakePacket(WmaDecoder* dec, const uint8_t* data, int32_t length, int timeValid, int64_t time) {
    WmaPacketInput& in = dec->In;
    if (!data || length <= 0) {
        in.EndOfInput = 1;
        return WMA_S_OK;
    }
    in.Packet = data;
    in.PacketSize = length;
    int32_t result = WMA_S_OK;
    if (dec->Setup.UseBitReservoir) {
        WmaTakeSuperframe(dec, &result);
    } else {
        in.PacketCounter = (in.PacketCounter + 1) & kWmaPacketCounterMask;
        WmaBitsInputAt(&in.Bits, data, length, 0);
    }
    if (timeValid)
        WmaRecordTime(&dec->Time, time);
    return result;
}

int32_t WmaParsePacketHeader(WmaDecoder* dec) {
    // A resync skip that ran out of bits resumes without parsing the header again.
    if (dec->HeaderParseState == kWmaHeaderNormal) {
        const int32_t r = dec->Setup.UseBitReservoir ? WmaTakeHeaderWord(dec) : WmaTakeCountedPacket(dec);
        if (r)
            return r;
        // The first frame that starts in a superframe carries its two block lengths again, so
        // that decoding can begin at any packet.
        if (dec->Setup.UseBitReservoir)
            dec->BlockLengthState = WMA_LENGTHS_READ;
        WmaRebaseTime(dec);
    }
    if (dec->Resync || dec->HeaderParseState == kWmaHeaderSkipping) {
        if (const int32_t r = WmaSkipToFirstFrame(dec))
            return r;
    }
    dec->NeedHeader = 0;
    return WMA_S_OK;
}

int32_t WmaDecoderInput(WmaDecoder* decoder, const uint8_t* data, int32_t length, int timeValid, int64_t time,
                        int* state) {
    if (!decoder || !decoder->HasSetup || !state || (!data && length != 0))
        return WMA_E_INVALIDARG;
    WmaTakePacket(decoder, data, length, timeValid, time);
    *state = WMA_STATE_DECODE;
    return WMA_S_OK;
}

void WmaDecoderReset(WmaDecoder* decoder) {
    if (!decoder || !decoder->HasSetup)
        return;
    WmaDecoder& d = *decoder;
    const WmaSetup& s = d.Setup;
    d.In = WmaPacketInput{};
    d.In.FirstPacket = 1;
    d.In.Sequence = kWmaSequenceMask;
    d.NeedHeader = 1;
    d.Resync = 1;
    d.FirstFrame = WMA_FIRST_FRAME;
    d.LastPacket = 0;
    d.FrameState = WMA_FRAME_RESET;
    d.HeaderParseState = kWmaHeaderNormal;
    d.SkipLeft = 0;
    d.FramesLeft = 0;
    d.BitOffset = 0;
    d.BlockLengthState = WMA_LENGTHS_READ;
    d.FrameComplete = 0;
    d.Time = WmaTimeTrack{kWmaNoTime, kWmaNoTime, 0, 0};
    d.SamplePosition = 0;
    d.Out = WmaOutput{};
    d.FrameCounter = 0;
    d.Block = WmaBlock{};
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = d.Channel[c];
        ch.PrevBlockLength = s.FrameLength / 2;
        ch.BlockLength = s.FrameLength / 2;
        ch.History[0] = uint16_t(s.FrameLength);
        ch.HistorySum = 0;
        ch.BlockIndex = 0;
        std::memset(ch.Overlap, 0, size_t(s.FrameLength * 3 / 2) * sizeof(int32_t));
    }
}
