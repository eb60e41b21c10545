// The H.264 codec node: input formats and codec private data, packet processing with drop
// levels and output times, flush, re-delivery and the once-per-format message report.
#include "h264/avc_node.h"

#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_notify.h"
#include "h264/avc_picture.h"
#include "platform/advanced.h"
#include "runtime/errors.h"

namespace {

static_assert(sizeof(Tick) == 4, "a picture's user data is one Tick");
constexpr int kUserDataSize = int(sizeof(Tick));
constexpr int kAvcCMode = -1;
constexpr int kAnnexBMode = 0;
constexpr int kSquareAspect = 0x10000;

// Codec private data that begins with a start code holds Annex B parameter sets (AVI files
// carry them so); an avcC record begins with its version byte 1.
bool BeginsWithStartCode(const uint8_t* data, int length) {
    return (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

void* NodeHeapAlloc(AvcHostAllocator* self, size_t size) {
    CodeAllocator* hooks = reinterpret_cast<AvcNodeHeap*>(self)->Hooks;
    return hooks->Alloc(hooks, size);
}

void NodeHeapFree(AvcHostAllocator* self, void* block) {
    CodeAllocator* hooks = reinterpret_cast<AvcNodeHeap*>(self)->Hooks;
    hooks->Free(hooks, block);
}

void* NodeHeapRealloc(AvcHostAllocator* self, void* block, size_t size) {
    CodeAllocator* hooks = reinterpret_cast<AvcNodeHeap*>(self)->Hooks;
    return hooks->Realloc(hooks, block, size);
}

// The context's hooks; a context that was given none uses the framework's own heap.
CodeAllocator g_AvcDefaultHooks{ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};

int AvcSettingsChanged(void* user) {
    AvcNode* n = static_cast<AvcNode*>(user);
    n->DeblockOff.store(AdvancedGet(ADVP_NODEBLK) != 0, std::memory_order_relaxed);
    return 0;
}

int AvcCreate(Node* node) {
    AvcNode* n = AsAvcNode(node);
    Context* ctx = NodeGetContext(node);
    n->FrameDuration = AVC_DEFAULT_FRAME_DURATION;
    n->LastTime = TIME_UNKNOWN;
    if (ctx->Advanced)
        NodeSubscribeAndCall(ctx->Advanced, ADVP_CHANGED, AvcSettingsChanged, n);
    else
        AvcSettingsChanged(n);
    n->Heap.Table = {NodeHeapAlloc, NodeHeapFree, NodeHeapRealloc};
    n->Heap.Hooks = ctx->Allocator.Alloc ? &ctx->Allocator : &g_AvcDefaultHooks;
    const int result = AvcInit(&n->Decoder, ctx->CPUCaps, &n->Heap.Table, kUserDataSize);
    // A failed creation undoes itself: the node is freed without its delete.
    if (result && ctx->Advanced)
        NodeUnsubscribe(ctx->Advanced, ADVP_CHANGED, AvcSettingsChanged, n);
    return result;
}

void AvcDelete(Node* node) {
    AvcNode* n = AsAvcNode(node);
    AvcDone(&n->Decoder);
    if (Node* advanced = NodeGetContext(node)->Advanced)
        NodeUnsubscribe(advanced, ADVP_CHANGED, AvcSettingsChanged, n);
}

// A decoder message, once per input format: first offered to the graph owner, else shown.
void AvcReportMessage(AvcNode* n, int id) {
    if (!n->MessagePending)
        return;
    CodecNode* codec = &n->Codec;
    bool taken = false;
    if (codec->Owner.Target) {
        const ParamRef request{&codec->Base, CODEC_INPUT};
        taken = NodeSet(codec->Owner.Target, codec->Owner.Id, &request, sizeof(request)) == 0;
    }
    if (!taken)
        ErrorReport(&codec->Base, CLASS_AVC_, id, AVC_REPORT_MAX_WIDTH);
    n->MessagePending = 0;
}

int AvcUpdateInput(CodecNode* codec) {
    AvcNode* n = reinterpret_cast<AvcNode*>(codec);
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_VIDEO)
        return 0;
    const Fraction rate = in->PacketRate;
    n->RateGiven = rate.Num > 0;
    n->FrameDuration = rate.Num > 0 ? Tick(int64_t(TICKS_PER_SECOND) * rate.Den / rate.Num)
                                    : AVC_DEFAULT_FRAME_DURATION;
    n->LastTime = TIME_UNKNOWN;
    PacketFormatClear(&codec->OutFormat);
    codec->OutFormat.Type = PACKET_VIDEO;
    n->MessagePending = 1;
    n->BaseFlags = AVCDEC_IN_PLACE;
    if (!(in->Video.PixelFormat.Flags & AVC_INPUT_TIMES_WITH_PICTURES))
        n->BaseFlags |= AVCDEC_TIME_FIFO;
    n->Late = n->EndOfStream = 0;
    int result = 0;
    const int extraLength = std::abs(in->ExtraLength);
    if (in->Extra && extraLength > 0) {
        const uint8_t* extra = static_cast<const uint8_t*>(in->Extra);
        result = AvcParseCodecPrivate(&n->Decoder, extra, extraLength,
                                      BeginsWithStartCode(extra, extraLength) ? kAnnexBMode : kAvcCMode);
        if (result > 0)
            AvcReportMessage(n, result);
    }
    VideoFormat* out = &codec->OutFormat.Video;
    out->Aspect = in->Video.Aspect;
    out->Width = in->Video.Width;
    out->Height = in->Video.Height;
    AvcGetFrameInfo(&n->Decoder, out);
    // The container's non-square aspect wins over the stream's.
    if (in->Video.Aspect != 0 && in->Video.Aspect != kSquareAspect)
        out->Aspect = in->Video.Aspect;
    if (out->Width)
        in->Video.Width = out->Width;
    if (out->Height)
        in->Video.Height = out->Height;
    return result;
}

void AvcFlush(CodecNode* codec) {
    AvcNode* n = reinterpret_cast<AvcNode*>(codec);
    AvcReset(&n->Decoder);
    codec->Output.Data[0] = nullptr;
    n->LastTime = TIME_UNKNOWN;
    n->DecodedSinceSkip = 0;
    n->Late = n->EndOfStream = 0;
}

void SendDownstream(CodecNode* codec, const Packet* packet, const FlowState* state) {
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    process(codec->Out.Target, packet, state);
}

// The time of one picture: from the input's packet rate, else from the stream's timing (two
// ticks a frame), else the default.
Tick AvcFrameDuration(const AvcNode* n) {
    const AvcSps* sps = n->Decoder.ActiveSps;
    if (n->RateGiven || !sps || !sps->UnitsInTick || !sps->TickScale)
        return n->FrameDuration;
    const int64_t duration = int64_t(TICKS_PER_SECOND) * 2 * sps->UnitsInTick / sps->TickScale;
    return duration > 0 && duration <= TICKS_PER_SECOND * 10 ? Tick(duration) : n->FrameDuration;
}

int AvcDecodePacket(AvcNode* n, const uint8_t* data, int length, Tick time, Tick currTime) {
    CodecNode* codec = &n->Codec;
    uint32_t flags = n->BaseFlags;
    if (n->DeblockOff.load(std::memory_order_relaxed))
        flags |= AVCDEC_NO_DEBLOCK;
    if (n->EndOfStream)
        flags |= AVCDEC_FLUSH;
    if (n->Late)
        flags |= AVCDEC_SKIP_NONREF | AVCDEC_NO_DEBLOCK;
    AvcOutput picture;
    Tick outTime = TIME_UNKNOWN;
    const int result = AvcDecode(&n->Decoder, data, length, time >= 0 ? &time : nullptr, &picture,
                                 &outTime, nullptr, flags);
    // Planes of an earlier picture are not valid past this call.
    for (int i = 0; i < 3; i++)
        codec->Output.Data[i] = picture.Plane[i];
    codec->Output.Data[3] = nullptr;
    if (result > 0) {
        AvcReportMessage(n, result);
        return result;
    }
    if (result == ERR_DROPPING) {
        const FlowState dropped{FLOW_DROP_LATE, FLOW_TIME_NONE, 0};
        SendDownstream(codec, nullptr, &dropped);
        n->DecodedSinceSkip = 0;
        return ERR_DROPPING;
    }
    n->DecodedSinceSkip++;
    if (result)
        return result;
    // A picture without a time of its own comes a picture after the last one delivered (the
    // output packet's time is forgotten after a flush delivery, the node's only after a
    // flush), else a picture after the sender's clock.
    if (outTime >= 0) {
        codec->Output.RefTime = outTime;
    } else {
        Tick last = n->LastTime;
        if (last < 0)
            last = currTime;
        const Tick duration = AvcFrameDuration(n);
        if (last >= 0)
            last = duration > 0 ? last + duration : TIME_UNKNOWN;
        codec->Output.RefTime = last;
    }
    n->LastTime = codec->Output.RefTime;
    if (AvcGetFrameInfo(&n->Decoder, &codec->OutFormat.Video)) {
        codec->InFormat.Video.Width = codec->OutFormat.Video.Width;
        codec->InFormat.Video.Height = codec->OutFormat.Video.Height;
        PinConnect(&codec->Base, CODEC_OUTPUT, codec->Out.Target, codec->Out.Id);
    }
    return n->Late && n->DecodedSinceSkip < 2 ? CODEC_DELIVER_UNDROPPED : 0;
}

int AvcProcess(CodecNode* codec, const Packet* packet, const FlowState* state) {
    AvcNode* n = reinterpret_cast<AvcNode*>(codec);
    if (packet) {
        const int32_t drop = state ? state->DropLevel : FLOW_DROP_NONE;
        if (drop > FLOW_DROP_LATE)
            AvcSkipToKey(&n->Decoder);
        n->EndOfStream = 0;
        n->Late = drop > FLOW_DROP_NONE;
        return AvcDecodePacket(n, packet->Data[0], packet->Length, packet->RefTime,
                               state ? state->CurrTime : FLOW_TIME_NONE);
    }
    if (state)
        n->EndOfStream = 1;
    return AvcDecodePacket(n, nullptr, 0, TIME_UNKNOWN, TIME_UNKNOWN);
}

// The output packet holds a picture only until the next decode call writes the output words
// (zero when it hands nothing out), and the codec driver makes that call after every delivery
// it takes: so a picture is resent only while downstream has not taken it, and never after its
// planes may have been reused.
int AvcResend(Node* node) {
    CodecNode* codec = AsCodec(node);
    if (!codec->Out.Target || !codec->Output.Data[0])
        return ERR_NEEDMOREDATA;
    const Tick time = codec->Output.RefTime;
    codec->Output.RefTime = TIME_UNKNOWN;
    const FlowState redelivery{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    const int result = process(codec->Out.Target, &codec->Output, &redelivery);
    codec->Output.RefTime = time;
    return result;
}

} // namespace

const NodeMeta AvcClassTable[] = {
    NM_CLASS(CLASS_AVC_),
    NM_SIZE(sizeof(AvcNode)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/avc1,vcodec/h264,vcodec/x264,vcodec/vssh"),
    NM_CREATE(AvcCreate),
    NM_DELETE(AvcDelete),
    NM_DEFAULT(TYPE_INT, CodecNode, SkipsItself, 1),
    NM_DEFAULT_FN(CodecNode, UpdateInput, AvcUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, AvcFlush),
    NM_DEFAULT_FN(CodecNode, Process, AvcProcess),
    NM_ACTION(CODEC_RESEND, AvcResend),
    NM_END(CLASS_CODC),
};
