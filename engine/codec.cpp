// The codec base: pins, format changes and the pull loop that hands output downstream.
#include "engine/codec.h"

#include <cstring>

#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

const FlowState kNoFlowState{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};

// A downstream node that took no function gets nothing but pacing.
int Deliver(CodecNode* codec, const Packet* packet, const FlowState* state) {
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    return process(codec->Out.Target, packet, state);
}

void ForgetOutput(CodecNode* codec) {
    codec->Pending = 0;
    codec->Output.RefTime = TIME_UNKNOWN;
    if (codec->Flush)
        codec->Flush(codec);
}

// Both pins back to carrying nothing.
void Disconnect(CodecNode* codec) {
    PacketFormatClear(&codec->InFormat);
    PacketFormatClear(&codec->OutFormat);
    codec->InProcess = PinDiscardPacket;
    codec->OutProcess = PinDiscardPacket;
}

// Offers the pending packet, then whatever the codec still has buffered. 0, or
// ERR_BUFFERFULL while downstream refuses.
int DeliverPending(CodecNode* codec, const FlowState* state) {
    if (!codec->Pending)
        return 0;
    do {
        if (Deliver(codec, &codec->Output, state) == ERR_BUFFERFULL)
            return ERR_BUFFERFULL;
    } while (codec->Process(codec, nullptr, nullptr) == 0);
    codec->Pending = 0;
    return 0;
}

// Hands the output packet downstream, and every further one the codec has, until downstream
// refuses or the codec has nothing more; at the end of data the end follows the last one.
int DeliverOutput(CodecNode* codec, bool endOfData, const FlowState* state) {
    int last = 0;
    for (;;) {
        const int answer = Deliver(codec, &codec->Output, state);
        if (answer == ERR_BUFFERFULL) {
            codec->Pending = 1;
            return endOfData ? ERR_BUFFERFULL : last;
        }
        if (answer == 0 && state->CurrTime == FLOW_TIME_FLUSH) {
            codec->Output.RefTime = TIME_UNKNOWN;
            return 0;
        }
        last = answer;
        if (codec->Process(codec, nullptr, nullptr) != 0)
            return endOfData ? Deliver(codec, nullptr, state) : last;
    }
}

int CodecCreate(Node* node) {
    Disconnect(AsCodec(node));
    return 0;
}

void CodecDelete(Node* node) {
    CodecNode* codec = AsCodec(node);
    Disconnect(codec);
    if (codec->UpdateInput)
        codec->UpdateInput(codec);
}

int CodecGetBuffered(Node* node, int, void* out, size_t size) {
    const int buffered = NodeGetMeta(node, CODEC_RESEND, META_ACTION) != 0;
    return ParamCopyOut(out, size, buffered);
}

int CodecFlushCommand(Node* node) {
    ForgetOutput(AsCodec(node));
    return 0;
}

int CodecInputChanged(Node* node) {
    CodecNode* codec = AsCodec(node);
    ForgetOutput(codec);
    int result = 0;
    if (codec->InFormat.Type != PACKET_NONE) {
        if (PacketFormatMatchClass(node, &codec->InFormat)) {
            codec->InProcess = CodecProcessInput;
        } else {
            Disconnect(codec);
            result = ERR_NOTSUPPORTED;
        }
    }
    if (codec->UpdateInput) {
        const int updated = codec->UpdateInput(codec);
        if (!result)
            result = updated;
    }
    if (result)
        Disconnect(codec);
    // The output format, new or cleared, goes downstream.
    const int connected = PinConnect(node, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
    return result ? result : connected;
}

}  // namespace

int CodecProcessInput(Node* node, const Packet* packet, const FlowState* state) {
    CodecNode* codec = AsCodec(node);
    if (!state)
        state = &kNoFlowState;
    if (DeliverPending(codec, state) == ERR_BUFFERFULL)
        return ERR_BUFFERFULL;
    // The next packet waits: what was pending went out, and the data has not ended.
    if (!packet && (state->SkipHint & FLOW_HINT_WAIT))
        return 0;
    if (state->DropLevel > FLOW_DROP_LATE && !codec->SkipsItself) {
        ForgetOutput(codec);
        Deliver(codec, nullptr, state);
        return 0;
    }
    const int result = codec->Process(codec, packet, state);
    if (result == CODEC_DELIVER_UNDROPPED) {
        const FlowState undropped{FLOW_DROP_NONE, state->CurrTime, 0};
        return DeliverOutput(codec, !packet, &undropped);
    }
    if (result)
        return packet ? result : Deliver(codec, nullptr, state);
    return DeliverOutput(codec, !packet, state);
}

int CodecOfferPending(Node* node) { return DeliverPending(AsCodec(node), &kNoFlowState); }

const NodeMeta CodecClassTable[] = {
    NM_CLASS(CLASS_CODC),
    NM_SIZE(sizeof(CodecNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_CREATE(CodecCreate),
    NM_DELETE(CodecDelete),
    NM_PARAM(CODEC_INPUT, TYPE_PIN | PFLAG_INPUT),
    NM_NAME(CODEC_INPUT, u"Input"),
    NM_STORE(CODEC_INPUT, TYPE_PIN, CodecNode, In),
    NM_STORE(CODEC_INPUT | PIN_FORMAT, TYPE_PACKETFORMAT, CodecNode, InFormat),
    NM_AFTERSET(CODEC_INPUT | PIN_FORMAT, CodecInputChanged),
    NM_STORE(CODEC_INPUT | PIN_PROCESS, TYPE_FUNCTION, CodecNode, InProcess),
    NM_READONLY(CODEC_INPUT | PIN_PROCESS),
    NM_PARAM(CODEC_OUTPUT, TYPE_PIN | PFLAG_OUTPUT),
    NM_NAME(CODEC_OUTPUT, u"Output"),
    NM_STORE(CODEC_OUTPUT, TYPE_PIN, CodecNode, Out),
    NM_STORE(CODEC_OUTPUT | PIN_FORMAT, TYPE_PACKETFORMAT, CodecNode, OutFormat),
    NM_READONLY(CODEC_OUTPUT | PIN_FORMAT),
    NM_STORE(CODEC_OUTPUT | PIN_PROCESS, TYPE_FUNCTION, CodecNode, OutProcess),
    NM_PARAM(CODEC_META, TYPE_METADATA),
    NM_NAME(CODEC_META, u"Meta"),
    NM_STORE(CODEC_META, TYPE_METADATA, CodecNode, Meta),
    NM_GET(FLOW_BUFFERED, CodecGetBuffered),
    NM_ACTION(CODEC_FLUSH, CodecFlushCommand),
    NM_STORE(CODEC_OWNER, TYPE_PIN, CodecNode, Owner),
    NM_END(CLASS_FLOW),
};
