// The input function of the IDCT-driven codecs: frame and send times, the late flag, the
// picture waiting for IdctSend, whole packets, and the assembly of whole frames out of a byte
// stream; and the flush that forgets all of it.
#include <algorithm>

#include "engine/idct_codec.h"
#include "runtime/errors.h"

namespace {

void DropFrames(IdctCodecNode* codec) {
    codec->FrameTime = TIME_UNKNOWN;
    codec->AfterFlush = 1;
    codec->PendingSend = -1;
    codec->SendTime = TIME_UNKNOWN;
    if (codec->Idct)
        AsIdct(codec->Idct)->Drop(AsIdct(codec->Idct));
    if (codec->Flush)
        codec->Flush(codec);
}

void DiscardAssembly(IdctCodecNode* codec) {
    ByteBufferFree(&codec->Assembly);
    codec->FrameEnd = 0;
    if (codec->Discard)
        codec->Discard(codec);
}

uint32_t InputFlags(const IdctCodecNode* codec) {
    return codec->InFormat.Video.PixelFormat.Flags;
}

int SendNull(IdctCodecNode* codec, const FlowState* state) {
    return codec->Idct ? AsIdct(codec->Idct)->Null(AsIdct(codec->Idct), state, 0) : 0;
}

// Offers the waiting picture: ERR_BUFFERFULL while the IDCT node cannot take it yet. The
// time a reordering decoder chose for it goes first. A picture decoded through a node that
// is being replaced is let go: the stream comes again once the new node is there.
int SendPending(IdctCodecNode* codec) {
    if (codec->PendingSend < 0)
        return 0;
    if (codec->Idct && !codec->IdctAwaited) {
        IdctNode* idct = AsIdct(codec->Idct);
        const Tick time = codec->SendTime != TIME_UNKNOWN      ? codec->SendTime
                          : InputFlags(codec) & PF_SECONDTIME ? codec->SecondTime
                                                              : codec->FrameTime;
        if (idct->Send(idct, time, &codec->SendState, InputFlags(codec)) == ERR_BUFFERFULL)
            return ERR_BUFFERFULL;
    }
    codec->PendingSend = -1;
    codec->SendTime = TIME_UNKNOWN;
    return 0;
}

size_t ReadOffset(const IdctCodecNode* codec) {
    return size_t(codec->Assembly.Read - codec->Assembly.Begin);
}

// A frame the decoder found, checked to lie within the unread bytes.
bool FindFrame(IdctCodecNode* codec) {
    if (!codec->FindFrame(codec))
        return false;
    const size_t written = size_t(codec->Assembly.Write - codec->Assembly.Begin);
    return codec->FrameEnd > ReadOffset(codec) && codec->FrameEnd <= written;
}

// The frame at the read position goes to the decoder (or is skipped at drop level 2); its
// time comes from the clock unless a packet or the frame duration gives one.
void TakeFrame(IdctCodecNode* codec, const FlowState* state) {
    const Tick now = state->CurrTime;
    if (now >= 0 && (codec->FrameTime < 0 || (!codec->FrameDuration && !codec->TimeFromPacket)))
        codec->FrameTime = now;
    codec->SendState.DropLevel =
        codec->FrameTime >= 0 && now >= 0 && codec->FrameTime < now - codec->DropTol;
    const uint8_t* start = codec->Assembly.Read;
    const int length = int(codec->FrameEnd - ReadOffset(codec));
    // A damaged frame is skipped like any other: the stream goes on with the next one.
    if (state->DropLevel < FLOW_DROP_TOKEY)
        codec->DecodeFrame(codec, start, length, codec->FrameTime);
    else
        SendNull(codec, state);
    codec->Assembly.Read = codec->Assembly.Begin + codec->FrameEnd;
    if (codec->FrameTime >= 0)
        codec->FrameTime += codec->FrameDuration;
    codec->TimeFromPacket = 0;
}

// The packet joins the unread bytes; the first packet time since the last frame starts the
// frame time. Bytes that never make a frame are given up at the assembly limit.
void AppendPacket(IdctCodecNode* codec, const Packet* packet) {
    const size_t consumed = ReadOffset(codec);
    ByteBufferConsume(&codec->Assembly, 0);
    codec->FrameEnd -= std::min(codec->FrameEnd, consumed);
    const size_t length = packet->Data[0] ? size_t(std::max(packet->Length, 0)) : 0;
    const size_t unread = size_t(codec->Assembly.Write - codec->Assembly.Read);
    if (length > IDCT_CODEC_ASSEMBLY_LIMIT - unread) {
        DiscardAssembly(codec);
        return;
    }
    if (!ByteBufferWrite(&codec->Assembly, packet->Data[0], length, IDCT_CODEC_ASSEMBLY_GROWTH))
        return;
    if (packet->RefTime < 0) {
        codec->TimeFromPacket = 0;
    } else if (!codec->TimeFromPacket) {
        codec->FrameTime = packet->RefTime;
        codec->TimeFromPacket = 1;
    }
}

// Decodes every whole frame of the assembly. A picture waiting before the packet was taken
// in answers ERR_BUFFERFULL, so that it is sent before the packet comes again.
int ProcessByteStream(IdctCodecNode* codec, const Packet* packet, const FlowState* state) {
    bool appended = false;
    bool decoded = false;
    for (;;) {
        if (FindFrame(codec)) {
            TakeFrame(codec, state);
            decoded = true;
            if (codec->IdctAwaited)
                return 0;
            if (codec->PendingSend >= 0)
                return appended ? 0 : ERR_BUFFERFULL;
            continue;
        }
        // A packet that completed a frame was used like a whole one (a seek ends on it);
        // one that only gathered bytes asks for more.
        if (appended)
            return decoded ? 0 : ERR_NEEDMOREDATA;
        AppendPacket(codec, packet);
        appended = true;
    }
}

int ProcessWholePacket(IdctCodecNode* codec, const Packet* packet, const FlowState* state) {
    if (state->DropLevel >= FLOW_DROP_TOKEY) {
        SendNull(codec, state);
        return 0;
    }
    codec->SendState.DropLevel = state->DropLevel;
    codec->FrameTime = packet->RefTime;
    return codec->DecodeFrame(codec, packet->Data[0], packet->Length, packet->RefTime);
}

// End of data: the whole frames still gathered, then the bytes after the last frame boundary
// as the stream's last frame (a stream need not end with a start code), then every picture the
// decoder still holds back. ERR_BUFFERFULL while the IDCT node cannot take one yet: the end of
// data comes again and goes on where it stopped.
int FinishData(IdctCodecNode* codec, const FlowState* state) {
    if ((InputFlags(codec) & PF_BYTESTREAM) && codec->FindFrame) {
        while (FindFrame(codec)) {
            TakeFrame(codec, state);
            if (SendPending(codec) == ERR_BUFFERFULL)
                return ERR_BUFFERFULL;
        }
        const size_t written = size_t(codec->Assembly.Write - codec->Assembly.Begin);
        if (written > ReadOffset(codec)) {
            codec->FrameEnd = written;
            TakeFrame(codec, state);
            DiscardAssembly(codec);
            if (SendPending(codec) == ERR_BUFFERFULL)
                return ERR_BUFFERFULL;
        }
    }
    while (codec->EndOfData && codec->EndOfData(codec))
        if (SendPending(codec) == ERR_BUFFERFULL)
            return ERR_BUFFERFULL;
    return 0;
}

}  // namespace

int IdctCodecFlush(IdctCodecNode* codec) {
    DropFrames(codec);
    codec->TimeFromPacket = 0;
    codec->AfterFlush = 0;
    codec->IdctAwaited = 0;
    DiscardAssembly(codec);
    return 0;
}

int IdctCodecProcess(Node* node, const Packet* packet, const FlowState* state) {
    IdctCodecNode* codec = AsIdctCodec(node);
    const FlowState none{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
    if (!state)
        state = &none;
    if (!codec->BufCount && codec->BufWidth > 0 && codec->BufHeight > 0)
        return ERR_INVALIDDATA;
    codec->SendState.CurrTime = state->CurrTime;
    if (state->DropLevel > FLOW_DROP_LATE)
        DropFrames(codec);
    if (SendPending(codec) == ERR_BUFFERFULL)
        return ERR_BUFFERFULL;
    if (!packet) {
        // Sent with a drop level, or while an early packet waits, it only tells that nothing
        // comes this time.
        const bool end = state->DropLevel == FLOW_DROP_NONE && !(state->SkipHint & FLOW_HINT_WAIT);
        if (end && FinishData(codec, state) == ERR_BUFFERFULL)
            return ERR_BUFFERFULL;
        return SendNull(codec, state);
    }
    // The owner feeds the stream again once the node it is replacing is gone.
    if (codec->IdctAwaited)
        return 0;
    const int result = (InputFlags(codec) & PF_BYTESTREAM) && codec->FindFrame
                           ? ProcessByteStream(codec, packet, state)
                           : ProcessWholePacket(codec, packet, state);
    SendPending(codec);
    return result;
}
