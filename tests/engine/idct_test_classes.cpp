/*
 * Lets the codec base run against nodes that do no real decoding and write down much of what they
 * are asked. Parameter writes reach IdctTestSet, which stores the value and, for the format, count
 * and shift, allocates the planes anew; Lock then hands those planes out. The decoder's hooks cut
 * the byte stream into frames and copy them to its log. Both nodes point at a log the test owns
 * and fall back to defaults without one. The frame services find their recorder through one global
 * pointer, so an IdctTestFrames must exist while they are called.
 */
#include "tests/engine/idct_test_classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

// The engine's node comes first so that a pointer to it also points at this struct; the casts
// below rest on that. IdctTestCreate sets just Times, so Log, Buffers and the rest are relied on
// to start at zero.
struct TestIdctNode {
    IdctNode Idct;
    IdctTestNodeLog* Log;
    VideoFormat Format;
    int HasFormat;
    int BufWidth;
    int BufHeight;
    // Asked is the count last written, Granted the number of planes held now. Asked survives the
    // loss of the format, so the next format brings the same count back.
    int Asked;
    int Granted;
    int Shift;
    int Mode;
    int Shown;
    int Rounding;
    Tick Times[IDCT_TEST_MAX_BUFFERS];
    uint8_t* Buffers[IDCT_TEST_MAX_BUFFERS];
};

// Codec has to stay first here too, for AsTestDecoder's cast.
struct TestIdctDecoder {
    IdctCodecNode Codec;
    IdctTestDecoderLog* Log;
};

TestIdctNode* AsTestIdct(IdctNode* idct) { return reinterpret_cast<TestIdctNode*>(idct); }
TestIdctNode* AsTestIdct(Node* node) { return reinterpret_cast<TestIdctNode*>(node); }
TestIdctDecoder* AsTestDecoder(IdctCodecNode* codec) {
    return reinterpret_cast<TestIdctDecoder*>(codec);
}

void IdctTestLogCall(TestIdctNode* t, const std::string& call) {
    if (t->Log)
        t->Log->Calls.push_back(call);
}

// Capped at the array size, so a log with a larger MaxBuffers can't push indexes past Times and
// Buffers.
int IdctTestMaxBuffers(const TestIdctNode* t) {
    return t->Log ? std::min(t->Log->MaxBuffers, IDCT_TEST_MAX_BUFFERS) : IDCT_TEST_MAX_BUFFERS;
}

// Each shift step halves the size: a BufWidth of 32 at Shift 2 gives 8.
int IdctTestPlaneWidth(const TestIdctNode* t) { return t->BufWidth >> t->Shift; }
int IdctTestPlaneHeight(const TestIdctNode* t) { return t->BufHeight >> t->Shift; }

// Clearing the pointers allows repeated calls, and Granted 0 makes Lock and IdctTestBuffer turn
// down every index afterwards.
void IdctTestFreeBuffers(TestIdctNode* t) {
    for (uint8_t*& buffer : t->Buffers) {
        free(buffer);
        buffer = nullptr;
    }
    t->Granted = 0;
}

// One zeroed plane per buffer granted, for the format and count asked.
void IdctTestAllocate(TestIdctNode* t) {
    // Comes before the format check, so that planes of an earlier size don't outlive a change.
    IdctTestFreeBuffers(t);
    if (!t->HasFormat)
        return;
    // A side can shift down to nothing (16 >> 5 is 0); at least 1 keeps the request above zero
    // bytes. 32x16 at Shift 1 takes 16 * 8 = 128 bytes.
    const size_t bytes = size_t(std::max(IdctTestPlaneWidth(t), 1)) *
                         size_t(std::max(IdctTestPlaneHeight(t), 1));
    // Asked 3 with MaxBuffers 2 grants 2; a negative count grants none.
    t->Granted = std::clamp(t->Asked, 0, IdctTestMaxBuffers(t));
    for (int i = 0; i < t->Granted; ++i) {
        t->Buffers[i] = static_cast<uint8_t*>(calloc(1, bytes));
        t->Times[i] = TIME_UNKNOWN;
    }
}

int IdctTestCreate(Node* node) {
    for (Tick& time : AsTestIdct(node)->Times)
        time = TIME_UNKNOWN;
    return 0;
}

void IdctTestDelete(Node* node) { IdctTestFreeBuffers(AsTestIdct(node)); }

int IdctTestSetInt(TestIdctNode* t, int id, int value) {
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + IDCT_TEST_MAX_BUFFERS) {
        // Times can be written for granted buffers alone; Granted is 0 until both a format and a
        // count are set.
        if (id - IDCT_BUFFERTIME >= t->Granted)
            return ERR_INVALIDPARAM;
        t->Times[id - IDCT_BUFFERTIME] = value;
        return 0;
    }
    switch (id) {
    case IDCT_BUFCOUNT:
        IdctTestLogCall(t, "BufCount " + std::to_string(value));
        t->Asked = value;
        // Without a format this allocates nothing, but the stored count takes effect once the
        // format arrives.
        IdctTestAllocate(t);
        return 0;
    case IDCT_BUFWIDTH:
        IdctTestLogCall(t, "BufWidth " + std::to_string(value));
        // Width and height are just stored. The planes keep their old size until a format, count
        // or shift write allocates again, so sizes belong before those.
        t->BufWidth = value;
        return 0;
    case IDCT_BUFHEIGHT:
        IdctTestLogCall(t, "BufHeight " + std::to_string(value));
        t->BufHeight = value;
        return 0;
    case IDCT_SHIFT:
        IdctTestLogCall(t, "Shift " + std::to_string(value));
        // A shift that isn't accepted still answers 0 and leaves the old one, so a caller learns
        // the outcome by reading IDCT_SHIFT back. With AcceptedShifts 0x7, 2 is taken and 3 is
        // not. The range test comes first because shifting a 32-bit value by 32 or more is
        // undefined.
        if (value >= 0 && value < 32 && (!t->Log || (t->Log->AcceptedShifts >> value & 1))) {
            t->Shift = value;
            IdctTestAllocate(t);
        }
        return 0;
    case IDCT_MODE:
        IdctTestLogCall(t, "Mode " + std::to_string(value));
        // Logged before this test, so refused modes show up in Calls as well; the previous mode
        // stays.
        if (t->Log && (value & t->Log->RefusedModeBits))
            return ERR_NOTSUPPORTED;
        t->Mode = value;
        return 0;
    case IDCT_SHOW:
        t->Shown = value;
        return 0;
    case IDCT_ROUNDING:
        t->Rounding = value;
        return 0;
    default:
        return ERR_INVALIDPARAM;
    }
}

int IdctTestSet(Node* node, int id, const void* value, size_t size) {
    TestIdctNode* t = AsTestIdct(node);
    if (id == IDCT_FORMAT) {
        // A null value takes the format away and the planes with it, while Asked, the sizes and
        // the shift stay.
        if (!value) {
            IdctTestLogCall(t, "Format none");
            t->HasFormat = 0;
            IdctTestFreeBuffers(t);
            return 0;
        }
        if (ParamCopyIn(&t->Format, value, size) != 0)
            return ERR_INVALIDDATA;
        IdctTestLogCall(t, "Format " + std::to_string(t->Format.Width) + "x" +
                               std::to_string(t->Format.Height));
        t->HasFormat = 1;
        IdctTestAllocate(t);
        return 0;
    }
    if (id == IDCT_STATE) {
        IdctState state;
        if (ParamCopyIn(&state, value, size) != 0)
            return ERR_INVALIDDATA;
        return IdctRestoreState(node, &state);
    }
    int number = 0;
    if (ParamCopyIn(&number, value, size) != 0)
        return ERR_INVALIDDATA;
    return IdctTestSetInt(t, id, number);
}

int IdctTestGet(Node* node, int id, void* out, size_t size) {
    TestIdctNode* t = AsTestIdct(node);
    // Bounded by Granted, unlike the write: the time of a buffer not granted falls through to the
    // parent class.
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + t->Granted)
        return ParamCopyOut(out, size, t->Times[id - IDCT_BUFFERTIME]);
    switch (id) {
    case IDCT_FORMAT:
        return t->HasFormat ? ParamCopyOut(out, size, t->Format) : ERR_INVALIDDATA;
    case IDCT_STATE:
        // IdctSaveState writes straight into the caller's memory, so the size has to match exactly
        // first.
        return size == sizeof(IdctState) ? IdctSaveState(node, static_cast<IdctState*>(out))
                                         : ERR_INVALIDDATA;
    // Answers the granted count, not the one asked, which is how a caller sees that it got fewer.
    case IDCT_BUFCOUNT: return ParamCopyOut(out, size, t->Granted);
    case IDCT_BUFWIDTH: return ParamCopyOut(out, size, t->BufWidth);
    case IDCT_BUFHEIGHT: return ParamCopyOut(out, size, t->BufHeight);
    case IDCT_SHIFT: return ParamCopyOut(out, size, t->Shift);
    case IDCT_MODE: return ParamCopyOut(out, size, t->Mode);
    case IDCT_SHOW: return ParamCopyOut(out, size, t->Shown);
    case IDCT_ROUNDING: return ParamCopyOut(out, size, t->Rounding);
    case IDCT_OUTPUT:
        return t->Log ? ParamCopyOut(out, size, t->Log->Output) : ERR_INVALIDDATA;
    default: return NodeGetSuper(node, CLASS_TIDN)->Get(node, id, out, size);
    }
}

// Takes each picture at once. The number after "late" is the state's DropLevel.
int IdctTestSend(IdctNode* idct, Tick time, const FlowState* state, uint32_t) {
    IdctTestLogCall(AsTestIdct(idct), "Send " + std::to_string(time) + " late " +
                                          std::to_string(state->DropLevel));
    return 0;
}

int IdctTestNull(IdctNode* idct, const FlowState*, int) {
    IdctTestLogCall(AsTestIdct(idct), "Null");
    return 0;
}

void IdctTestDrop(IdctNode* idct) {
    TestIdctNode* t = AsTestIdct(idct);
    IdctTestLogCall(t, "Drop");
    // Clears the times of buffers not granted too; the planes keep their contents.
    for (Tick& time : t->Times)
        time = TIME_UNKNOWN;
}

// The buffer as a grey plane of the node's format at its shift.
int IdctTestLock(IdctNode* idct, int index, PlaneSet* planes, int* brightness,
                 VideoFormat* format) {
    TestIdctNode* t = AsTestIdct(idct);
    // A refused index is not logged, so each "Lock" entry stands for a lock that succeeded.
    if (index < 0 || index >= t->Granted)
        return ERR_INVALIDPARAM;
    IdctTestLogCall(t, "Lock " + std::to_string(index));
    *planes = PlaneSet{};
    planes->Plane[0] = t->Buffers[index];
    *brightness = t->Log ? t->Log->Brightness : 0;
    *format = t->Format;
    // The size comes from BufWidth and BufHeight at the shift, not from the format's own, and rows
    // are packed: 32x16 at Shift 1 is reported as 16x8 with a pitch of 8 * 2 = 16.
    format->Width = IdctTestPlaneWidth(t);
    format->Height = IdctTestPlaneHeight(t);
    format->Pitch = format->Width;
    format->Direction = t->Log ? t->Log->Direction : 0;
    return 0;
}

void IdctTestUnlock(IdctNode* idct, int index) {
    IdctTestLogCall(AsTestIdct(idct), "Unlock " + std::to_string(index));
}

// Moves no pixels. The forward vector must be set; a null backward one is logged as "forward
// only".
void IdctTestMComp16x16(IdctNode* idct, const IdctVector* forward, const IdctVector* backward) {
    IdctTestLogCall(AsTestIdct(idct), "MComp16x16 " + std::to_string(forward->X) + "," +
                                          std::to_string(forward->Y) +
                                          (backward ? " backward" : " forward only"));
}

// Logs the block's first coefficient, or -1 for a null block, so a real first value of -1 reads
// the same.
void IdctTestInter8x8(IdctNode* idct, int16_t* block, int length) {
    IdctTestLogCall(AsTestIdct(idct), "Inter8x8 " + std::to_string(block ? block[0] : -1) + " " +
                                          std::to_string(length));
}

// Decoder hooks.

int DecoderUpdateInput(IdctCodecNode* codec) {
    // Copied from the log each time the input is updated, so a test sets these before it connects.
    const IdctTestDecoderLog* log = AsTestDecoder(codec)->Log;
    if (log) {
        codec->MinBuffers = log->MinBuffers;
        codec->PreferredBuffers = log->PreferredBuffers;
        codec->FrameDuration = log->FrameDuration;
    }
    return 0;
}

int DecoderSizeChanged(IdctCodecNode* codec) {
    if (IdctTestDecoderLog* log = AsTestDecoder(codec)->Log)
        ++log->SizeChanges;
    return 0;
}

void DecoderFlush(IdctCodecNode* codec) {
    if (IdctTestDecoderLog* log = AsTestDecoder(codec)->Log)
        ++log->Flushes;
}

void DecoderDiscard(IdctCodecNode* codec) {
    if (IdctTestDecoderLog* log = AsTestDecoder(codec)->Log)
        ++log->Discards;
}

int DecoderDecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time) {
    IdctTestDecoderLog* log = AsTestDecoder(codec)->Log;
    if (!log)
        return 0;
    // The bytes are copied, so the record doesn't depend on the codec's buffer afterwards.
    log->Frames.push_back({std::vector<uint8_t>(data, data + length), time});
    if (log->ModeAsked)
        IdctCodecSetMode(codec, log->ModeAsked, 1);
    // With ShowFrames 0 neither field is touched here, and the frame is just recorded.
    if (log->ShowFrames) {
        codec->PendingSend = 0;
        codec->SendTime = log->SendTime;
    }
    return 0;
}

bool IsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// A frame runs from the read position to the next start code; FrameEnd keeps where the search
// goes on, so each byte is looked at about once.
int DecoderFindFrame(IdctCodecNode* codec) {
    const ByteBuffer& in = codec->Assembly;
    const size_t read = size_t(in.Read - in.Begin);
    const size_t written = size_t(in.Write - in.Begin);
    // Starts one past the read position, or the start code that opens this frame would be found as
    // its end. Offsets count from Begin, not from Read.
    size_t at = std::max(codec->FrameEnd, read + 1);
    for (; at + 3 <= written; ++at) {
        if (IsStartCode(in.Begin + at)) {
            codec->FrameEnd = at;
            return 1;
        }
    }
    // The last two bytes are looked at again, since a start code may be split between deliveries:
    // with 6 bytes written and none found, the search resumes at 4 and finds 00 00 there once 01
    // arrives.
    codec->FrameEnd = std::max(read + 1, written >= 2 ? written - 2 : 0);
    return 0;
}

// TIDN builds on IDCT and TCCD on CCID; functions not listed come from those parents.
const NodeMeta IdctTestClassTable[] = {
    NM_CLASS(CLASS_TIDN),
    NM_SIZE(sizeof(TestIdctNode)),
    NM_CREATE(IdctTestCreate),
    NM_DELETE(IdctTestDelete),
    NM_SLOT(NodeVtable, Get, IdctTestGet),
    NM_SLOT(NodeVtable, Set, IdctTestSet),
    NM_DEFAULT_FN(IdctNode, Send, IdctTestSend),
    NM_DEFAULT_FN(IdctNode, Null, IdctTestNull),
    NM_DEFAULT_FN(IdctNode, Drop, IdctTestDrop),
    NM_DEFAULT_FN(IdctNode, Lock, IdctTestLock),
    NM_DEFAULT_FN(IdctNode, Unlock, IdctTestUnlock),
    NM_DEFAULT_FN(IdctNode, MComp16x16, IdctTestMComp16x16),
    NM_DEFAULT_FN(IdctNode, Inter8x8, IdctTestInter8x8),
    NM_END_NEXT(CLASS_IDCT),

    NM_CLASS(CLASS_TCCD),
    NM_SIZE(sizeof(TestIdctDecoder)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/TIDV"),
    NM_DEFAULT_FN(IdctCodecNode, UpdateInput, DecoderUpdateInput),
    NM_DEFAULT_FN(IdctCodecNode, SizeChanged, DecoderSizeChanged),
    NM_DEFAULT_FN(IdctCodecNode, Flush, DecoderFlush),
    NM_DEFAULT_FN(IdctCodecNode, Discard, DecoderDiscard),
    NM_DEFAULT_FN(IdctCodecNode, DecodeFrame, DecoderDecodeFrame),
    NM_DEFAULT_FN(IdctCodecNode, FindFrame, DecoderFindFrame),
    NM_END(CLASS_CCID),
};

// Frame services: single planes copied row by row over what both formats hold.
IdctTestFrames* ActiveFrames = nullptr;

int StandInAlloc(PlaneSet* planes, const VideoFormat* format) {
    *planes = PlaneSet{};
    // The extra byte keeps the size above zero for an empty format, where calloc may answer null
    // and look like a lack of memory.
    planes->Plane[0] = static_cast<uint8_t*>(calloc(1, size_t(format->Pitch) * size_t(format->Height) + 1));
    if (!planes->Plane[0])
        return ERR_OUTOFMEMORY;
    ++ActiveFrames->LiveAllocations;
    return 0;
}

// Counts down per plane freed, which matches StandInAlloc's single plane; the nulled pointers make
// a second call do nothing.
void StandInFree(PlaneSet* planes) {
    for (uint8_t*& plane : planes->Plane) {
        if (plane) {
            free(plane);
            --ActiveFrames->LiveAllocations;
        }
        plane = nullptr;
    }
}

int StandInConvert(const VideoFormat* srcFormat, const VideoFormat* dstFormat, const PlaneSet* src,
                   const PlaneSet* dst, const BlitFx* fx) {
    ActiveFrames->Effects.push_back(fx ? *fx : BlitFx{});
    const int rows = std::min(srcFormat->Height, dstFormat->Height);
    // Crops rather than scales, at one byte per pixel: 32x16 into 16x8 copies 8 rows of 16 bytes,
    // each side stepping by its own pitch.
    const int columns = std::min(srcFormat->Width, dstFormat->Width);
    for (int y = 0; y < rows; ++y)
        memcpy(dst->Plane[0] + y * dstFormat->Pitch, src->Plane[0] + y * srcFormat->Pitch,
               size_t(columns));
    return 0;
}

const FrameServices StandInServices{StandInAlloc, StandInFree, StandInConvert};

}  // namespace

// The engine's classes go first because the test classes derive from them.
void IdctTestRegister(Node* contextNode) {
    ClassRegisterTable(contextNode, IdctClassTable);
    ClassRegisterTable(contextNode, IdctTestClassTable);
}

// A node that cannot work at full size starts at the first scale it serves.
void IdctTestAttachNodeLog(Node* idct, IdctTestNodeLog* log) {
    TestIdctNode* t = AsTestIdct(idct);
    // The log must not be null and has to outlive its use by the node. Shift is set directly,
    // without a log entry or new planes, so attach before giving a format.
    t->Log = log;
    t->Shift = 0;
    // AcceptedShifts 0x6 starts at 1; with no bit set the search stops at 31.
    while (t->Shift < 31 && !(log->AcceptedShifts >> t->Shift & 1))
        ++t->Shift;
}

void IdctTestAttachDecoderLog(Node* decoder, IdctTestDecoderLog* log) {
    AsTestDecoder(AsIdctCodec(decoder))->Log = log;
}

// The node keeps ownership; the pointer is good until the planes are next allocated or freed.
uint8_t* IdctTestBuffer(Node* idct, int i) {
    TestIdctNode* t = AsTestIdct(idct);
    return i >= 0 && i < t->Granted ? t->Buffers[i] : nullptr;
}

IdctTestFrames::IdctTestFrames(Context* ctx) : Ctx(ctx) {
    // One pointer serves the plain service functions, so two of these objects must not overlap.
    ActiveFrames = this;
    ctx->Frames = &StandInServices;
}

IdctTestFrames::~IdctTestFrames() {
    // Sets null instead of restoring an earlier table; planes must be freed before this, as
    // StandInFree still counts through ActiveFrames.
    Ctx->Frames = nullptr;
    ActiveFrames = nullptr;
}

PacketFormat IdctTestInputFormat(uint32_t pixelFlags, int width, int height) {
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = width;
    format.Video.Height = height;
    // PF_FOURCC is always added, so pixelFlags needs just the extra bits. The FourCC matches the
    // content type TCCD is registered for.
    format.Video.PixelFormat.Flags = PF_FOURCC | pixelFlags;
    format.Video.PixelFormat.FourCC = FCC("TIDV");
    return format;
}
