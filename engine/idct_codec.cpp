// The IDCT-driven codec object: its parameters, the configuration of its IDCT node (size,
// buffers, mode) and the move of the pictures to another node; the class table of IDCT and
// CCID.
#include "engine/idct_codec.h"

#include <algorithm>
#include <cstring>

#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "runtime/errors.h"

namespace {

// Keeps a decoder's picture size, mode and buffer count in step with the node that holds its frame
// buffers. A new input format empties the stored size; the decoder later reports one through
// IdctCodecSetSize, which stores it, configures the node and checks the buffers granted. When the
// node is replaced, its pictures are copied to the successor before its own buffers are freed.
// Format, the buffer size, Mode and BufCount are the state these steps share, and a zero BufCount
// with a non-empty buffer size makes IdctCodecProcess refuse packets.
bool FormatEmpty(const VideoFormat& format) { return format.Width <= 0 || format.Height <= 0; }

// A size learnt from the pictures themselves (a lone JPEG, a raw H.263 stream) arrives after
// the graph was built: the IDCT node had no output format then, so nothing was connected to its
// output. The owner is asked to connect it now.
void AskOutputConnection(IdctCodecNode* codec) {
    Node* idct = codec->Idct;
    if (!idct || !codec->Owner.Target || FormatEmpty(codec->Format))
        return;
    // An output that already has a target is left alone, as is a node whose output cannot be read.
    Pin output{};
    if (NodeGet(idct, IDCT_OUTPUT, &output, sizeof(output)) != 0 || output.Target)
        return;
    const ParamRef request{idct, IDCT_OUTPUT};
    NodeSet(codec->Owner.Target, codec->Owner.Id, &request, sizeof(request));
}

bool BufferSizeEmpty(const IdctCodecNode* codec) {
    return codec->BufWidth <= 0 || codec->BufHeight <= 0;
}

// Runs once at creation and again on each ADVP_CHANGED notification, so TakeFrame can compare
// against DropTol without asking the node. Without an ADVP node the default stands.
int IdctCodecTolerance(void* user) {
    auto* codec = static_cast<IdctCodecNode*>(user);
    int value = ADVP_DROPTOL_DEFAULT;
    if (Node* advanced = NodeGetContext(&codec->Base)->Advanced)
        NodeGet(advanced, ADVP_DROPTOL, &value, sizeof(value));
    codec->DropTol = value;
    return 0;
}

int IdctCodecCreate(Node* node) {
    if (Node* advanced = NodeGetContext(node)->Advanced)
        return NodeSubscribeAndCall(advanced, ADVP_CHANGED, IdctCodecTolerance, node);
    return IdctCodecTolerance(node);
}

void IdctCodecDelete(Node* node) {
    IdctCodecNode* codec = AsIdctCodec(node);
    // The format is cleared before the hook runs, because the hook takes an input of type none as
    // the order to free everything the decoder holds.
    PacketFormatClear(&codec->InFormat);
    if (codec->UpdateInput)
        codec->UpdateInput(codec);
    ByteBufferFree(&codec->Assembly);
    if (Node* advanced = NodeGetContext(node)->Advanced)
        NodeUnsubscribe(advanced, ADVP_CHANGED, IdctCodecTolerance, node);
}

int IdctCodecInputChanged(Node* node) { return IdctCodecUpdateInput(AsIdctCodec(node)); }

int IdctCodecFlushAction(Node* node) { return IdctCodecFlush(AsIdctCodec(node)); }

int IdctCodecSetIdctParam(Node* node, int, const void* value, size_t size) {
    // A write without a value leaves idct null, which detaches the current node.
    Node* idct = nullptr;
    if (value && ParamCopyIn(&idct, value, size) != 0)
        return ERR_INVALIDDATA;
    return IdctCodecSwitchIdct(AsIdctCodec(node), idct);
}

int IdctCodecGetProcess(Node*, int, void* out, size_t size) {
    return ParamCopyOut(out, size, PinProcessFn(IdctCodecProcess));
}

// The codec's mode, buffer size and format onto a node. The first error.
int WriteConfiguration(IdctCodecNode* codec, Node* idct) {
    // The format goes last because writing it allocates the buffers, which depend on the mode and
    // buffer size written before it.
    int result = NodeSetInt(idct, IDCT_MODE, codec->Mode);
    if (!result)
        result = NodeSetInt(idct, IDCT_BUFWIDTH, codec->BufWidth);
    if (!result)
        result = NodeSetInt(idct, IDCT_BUFHEIGHT, codec->BufHeight);
    if (!result)
        result = IdctSetFormat(idct, &codec->Format);
    return result;
}

// Converts buffer i of the old node into buffer i of the new one.
void CopyPicture(IdctNode* from, IdctNode* to, int i, const BlitFx& scale,
                 const FrameServices* frames) {
    PlaneSet src{};
    PlaneSet dst{};
    VideoFormat srcFormat{};
    VideoFormat dstFormat{};
    int srcBrightness = 0;
    int dstBrightness = 0;
    // A buffer that cannot be locked on either side is skipped without an error, and the source is
    // unlocked even when the target's lock failed.
    if (from->Lock(from, i, &src, &srcBrightness, &srcFormat) != 0)
        return;
    if (to->Lock(to, i, &dst, &dstBrightness, &dstFormat) == 0) {
        BlitFx fx = scale;
        // The two nodes may store the same picture with different brightness offsets. With 16 at
        // the target and 10 at the source, the conversion adds 6.
        fx.Brightness = dstBrightness - srcBrightness;
        fx.Direction = DirectionCombine(srcFormat.Direction, 0, dstFormat.Direction);
        frames->ConvertFrame(&srcFormat, &dstFormat, &src, &dst, &fx);
        to->Unlock(to, i);
    }
    from->Unlock(from, i);
}

// Times and pictures of every buffer, scaled by the difference of the shifts, and the shown
// buffer; without frame services only the times move.
void MovePictures(Node* from, Node* to, int fromShift, int toShift) {
    BlitFx scale{};
    // A shift of 1 means half size, so going from shift 1 to 0 gives d = 1 and doubles the scale,
    // while going from 0 to 2 gives d = -2 and quarters it. The sign is tested because shifting by
    // a negative count is undefined.
    const int d = std::clamp(fromShift - toShift, -16, 14);
    scale.ScaleX = d > 0 ? BLITFX_SCALE_ONE << d : BLITFX_SCALE_ONE >> -d;
    scale.ScaleY = scale.ScaleX;
    const FrameServices* frames = FrameServicesGet(NodeGetContext(from));
    const int count = NodeGetInt(from, IDCT_BUFCOUNT, 0);
    for (int i = 0; i < count; ++i) {
        NodeSetInt(to, IDCT_BUFFERTIME + i, NodeGetInt(from, IDCT_BUFFERTIME + i, TIME_UNKNOWN));
        if (frames)
            CopyPicture(AsIdct(from), AsIdct(to), i, scale, frames);
    }
    NodeSetInt(to, IDCT_SHOW, NodeGetInt(from, IDCT_SHOW, 0));
}

// The new node takes the old one's shift (what it accepts is read back), the codec's
// configuration and at least as many buffers as the old one had; then the pictures move.
int TakeOver(IdctCodecNode* codec, Node* old, Node* idct) {
    // The shift is written before the configuration, since the format write in there allocates
    // buffers at that scale.
    const int oldShift = NodeGetInt(old, IDCT_SHIFT, 0);
    NodeSetInt(idct, IDCT_SHIFT, oldShift);
    const int newShift = NodeGetInt(idct, IDCT_SHIFT, 0);
    int result = WriteConfiguration(codec, idct);
    if (!result)
        result = NodeSetInt(idct, IDCT_BUFCOUNT, codec->MinBuffers);
    if (result)
        return result;
    // Only MinBuffers is a condition. With a minimum of 3 and 5 buffers in the old node, 3 must be
    // accepted, then 5 is requested and a refusal is ignored.
    const int oldCount = NodeGetInt(old, IDCT_BUFCOUNT, 0);
    if (oldCount > codec->MinBuffers)
        NodeSetInt(idct, IDCT_BUFCOUNT, oldCount);
    MovePictures(old, idct, oldShift, newShift);
    return 0;
}

}  // namespace

int IdctCodecUpdateInput(IdctCodecNode* codec) {
    // The flush comes first, so that the decoder drops its pictures and assembled bytes before its
    // setup for the old format is replaced.
    IdctCodecFlush(codec);
    int refused = 0;
    if (codec->InFormat.Type != PACKET_NONE && !PacketFormatMatchClass(&codec->Base, &codec->InFormat)) {
        PacketFormatClear(&codec->InFormat);
        refused = ERR_NOTSUPPORTED;
    }
    // Emptied before the hook, which may already call IdctCodecSetSize: that call must see a
    // change even for the same size as before. After a refusal the hook still runs, with the
    // cleared format, so the decoder releases what it held.
    memset(&codec->Format, 0, sizeof(codec->Format));
    const int result = codec->UpdateInput ? codec->UpdateInput(codec) : 0;
    if (result)
        PacketFormatClear(&codec->InFormat);
    if (codec->InFormat.Type != PACKET_VIDEO && codec->Idct)
        IdctSetFormat(codec->Idct, nullptr);
    return result ? result : refused;
}

int IdctCodecSetSize(IdctCodecNode* codec, uint32_t pixelFlags, int width, int height,
                     int bufWidth, int bufHeight, int aspect, int updateInputSize) {
    // Merged in before the comparison, because the stored flags include the carried bits and would
    // otherwise differ on every call that has them.
    pixelFlags |= codec->InFormat.Video.PixelFormat.Flags & IDCT_CODEC_CARRIED_FLAGS;
    VideoFormat& format = codec->Format;
    if (format.PixelFormat.Flags == pixelFlags && format.Width == width &&
        format.Height == height && format.Aspect == aspect && codec->BufWidth == bufWidth &&
        codec->BufHeight == bufHeight)
        return 0;
    // Taken before the new size overwrites the old one; only the step from no size to a size asks
    // for an output connection.
    const bool wasEmpty = FormatEmpty(format);
    format.PixelFormat.Flags = pixelFlags;
    format.Width = width;
    format.Height = height;
    format.Aspect = aspect;
    codec->BufWidth = bufWidth;
    codec->BufHeight = bufHeight;
    if (updateInputSize) {
        codec->InFormat.Video.Width = width;
        codec->InFormat.Video.Height = height;
    }
    // The hook runs before the node is set up, so changes it makes to MinBuffers, PreferredBuffers
    // or Mode take effect in this same setup.
    if (codec->SizeChanged)
        if (const int result = codec->SizeChanged(codec))
            return result;
    if (const int result = IdctCodecSetupIdct(codec))
        return result;
    if (wasEmpty)
        AskOutputConnection(codec);
    return 0;
}

int IdctCodecSetupIdct(IdctCodecNode* codec) {
    // Zero until the grant is read back, so a setup that fails on the way leaves no stale count
    // behind.
    codec->BufCount = 0;
    Node* idct = codec->Idct;
    if (!idct || FormatEmpty(codec->Format))
        return 0;
    if (const int result = WriteConfiguration(codec, idct))
        return result;
    // What is granted is read back by the check.
    NodeSetInt(idct, IDCT_BUFCOUNT, codec->MinBuffers);
    // The larger number is only a wish. With 3 needed and 5 preferred, a grant of 4 still passes
    // the check below.
    if (codec->PreferredBuffers > codec->MinBuffers)
        NodeSetInt(idct, IDCT_BUFCOUNT, codec->PreferredBuffers);
    AsIdct(idct)->Drop(AsIdct(idct));
    return IdctCodecCheckBuffers(codec);
}

int IdctCodecCheckBuffers(IdctCodecNode* codec) {
    Node* idct = codec->Idct;
    if (!idct)
        return 0;
    // The hook sees the granted number even when it is too small. With MinBuffers 3 and a grant of
    // 2, the node's format is then cleared, BufCount becomes 0 and the caller gets
    // ERR_OUTOFMEMORY.
    codec->BufCount = NodeGetInt(idct, IDCT_BUFCOUNT, 0);
    if (codec->BuffersGranted)
        codec->BuffersGranted(codec);
    if (BufferSizeEmpty(codec) || codec->BufCount >= codec->MinBuffers)
        return 0;
    // The node keeps no buffers at all rather than too few.
    IdctSetFormat(idct, nullptr);
    codec->BufCount = 0;
    return ERR_OUTOFMEMORY;
}

int IdctCodecSetBufCount(IdctCodecNode* codec, int count) {
    // The result of the write is ignored, as the count read back decides. Ending up with fewer
    // than MinBuffers costs the node all its buffers.
    if (codec->Idct)
        NodeSetInt(codec->Idct, IDCT_BUFCOUNT, count);
    return IdctCodecCheckBuffers(codec);
}

int IdctCodecSetMode(IdctCodecNode* codec, int bits, int on) {
    // The new mode is kept even when the node refuses it, because WriteConfiguration hands it to
    // the replacement node.
    codec->Mode = on ? codec->Mode | bits : codec->Mode & ~bits;
    if (!codec->Idct || NodeSetInt(codec->Idct, IDCT_MODE, codec->Mode) == 0)
        return 0;
    if (!codec->Owner.Target)
        return ERR_NOTSUPPORTED;
    // The request names this codec and its IDCT parameter, which tells the owner which connection
    // to remake.
    const ParamRef request{&codec->Base, IDCT_CODEC_IDCT};
    if (NodeSet(codec->Owner.Target, codec->Owner.Id, &request, sizeof(request)) != 0)
        return ERR_NOTSUPPORTED;
    codec->IdctAwaited = 1;
    return ERR_INCOMPATIBLEPLUGIN;
}

int IdctCodecSwitchIdct(IdctCodecNode* codec, Node* idct) {
    Node* old = codec->Idct;
    // Going on with the same node would end in freeing the buffers of the node still in use.
    if (idct == old)
        return 0;
    codec->IdctAwaited = 0;
    if (!old) {
        // Stored before the setup, which works on codec->Idct, and taken back if the node cannot
        // be configured.
        codec->Idct = idct;
        const int result = IdctCodecSetupIdct(codec);
        if (result)
            codec->Idct = nullptr;
        return result;
    }
    // Before the decoder knows its size there is nothing to configure or move.
    if (idct && !FormatEmpty(codec->Format))
        if (const int result = TakeOver(codec, old, idct))
            return result;
    // Reached only once the pictures have been moved or there was nothing to move. If TakeOver
    // fails, the codec has already returned, still driving the old node with its buffers intact.
    IdctSetFormat(old, nullptr);
    codec->Idct = idct;
    IdctCodecCheckBuffers(codec);
    return 0;
}

// Declares a parameter together with its public name; IDCT_SHOW and IDCT_STATE use plain NM_PARAM
// and so get no name.
#define IDCT_PARAM(id, type, name) NM_PARAM(id, type), NM_NAME(id, name)

// Holds two classes in one array: NM_END_NEXT closes IDCT and lets CCID follow, and both derive
// from CLASS_FLOW. The CCID defaults matter because SendPending takes any PendingSend of 0 or more
// as a waiting picture, so a new node must start at -1, with its times at TIME_UNKNOWN.
const NodeMeta IdctClassTable[] = {
    NM_CLASS(CLASS_IDCT),
    NM_SIZE(sizeof(IdctNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    IDCT_PARAM(IDCT_ROUNDING, TYPE_BOOL, u"Rounding"),
    IDCT_PARAM(IDCT_FORMAT, TYPE_BINARY, u"Format"),
    NM_MAXSIZE(IDCT_FORMAT, sizeof(VideoFormat)),
    IDCT_PARAM(IDCT_OUTPUT, TYPE_PIN | PFLAG_OUTPUT, u"Output"),
    IDCT_PARAM(IDCT_BUFCOUNT, TYPE_INT, u"BufCount"),
    NM_PARAM(IDCT_SHOW, TYPE_INT),
    IDCT_PARAM(IDCT_BUFWIDTH, TYPE_INT, u"BufWidth"),
    IDCT_PARAM(IDCT_BUFHEIGHT, TYPE_INT, u"BufHeight"),
    // Reading it takes the node's pictures away: never part of a dump or a copy.
    NM_PARAM(IDCT_STATE, TYPE_BINARY | PFLAG_PRIVATE | PFLAG_VOLATILE),
    NM_MAXSIZE(IDCT_STATE, sizeof(IdctState)),
    IDCT_PARAM(IDCT_SHIFT, TYPE_INT, u"Shift"),
    IDCT_PARAM(IDCT_MODE, TYPE_INT, u"Mode"),
    NM_DEFAULT_FN(IdctNode, SetGmc, IdctSetGmcNone),
    NM_DEFAULT_FN(IdctNode, MCompGmc, IdctMCompGmcZero),
    NM_DEFAULT_FN(IdctNode, InterGmc, IdctInterGmcPlain),
    NM_END_NEXT(CLASS_FLOW),

    NM_CLASS(CLASS_CCID),
    NM_SIZE(sizeof(IdctCodecNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_CREATE(IdctCodecCreate),
    NM_DELETE(IdctCodecDelete),
    NM_PARAM(IDCT_CODEC_INPUT, TYPE_PIN | PFLAG_INPUT),
    NM_NAME(IDCT_CODEC_INPUT, u"Input"),
    NM_STORE(IDCT_CODEC_INPUT, TYPE_PIN, IdctCodecNode, In),
    NM_STORE(IDCT_CODEC_INPUT | PIN_FORMAT, TYPE_PACKETFORMAT, IdctCodecNode, InFormat),
    NM_AFTERSET(IDCT_CODEC_INPUT | PIN_FORMAT, IdctCodecInputChanged),
    NM_GET(IDCT_CODEC_INPUT | PIN_PROCESS, IdctCodecGetProcess),
    NM_PARAM(IDCT_CODEC_IDCT, TYPE_NODE | PFLAG_OUTPUT),
    NM_NAME(IDCT_CODEC_IDCT, u"IDCT"),
    NM_CLASSFILTER(IDCT_CODEC_IDCT, CLASS_IDCT),
    NM_SET(IDCT_CODEC_IDCT, IdctCodecSetIdctParam),
    NM_STORE(IDCT_CODEC_IDCT, TYPE_NODE, IdctCodecNode, Idct),
    NM_ACTION(IDCT_CODEC_FLUSH, IdctCodecFlushAction),
    NM_STORE(IDCT_CODEC_OWNER, TYPE_PIN, IdctCodecNode, Owner),
    NM_DEFAULT(TYPE_INT, IdctCodecNode, PendingSend, -1),
    NM_DEFAULT(TYPE_TICK, IdctCodecNode, FrameTime, TIME_UNKNOWN),
    NM_DEFAULT(TYPE_TICK, IdctCodecNode, SendTime, TIME_UNKNOWN),
    NM_DEFAULT(TYPE_TICK, IdctCodecNode, SecondTime, TIME_UNKNOWN),
    NM_END(CLASS_FLOW),
};
