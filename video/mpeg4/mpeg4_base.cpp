// The MPEG-4 family decoder base: the CCID hooks, its rules for buffer rotation and display
// order over the picture manager, the held-back second picture of packed streams, the vector
// store, change stamps and reports.
#include "video/mpeg4/mpeg4_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/error_report.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "video/mpeg4/mpeg4_macroblock.h"

namespace {

inline constexpr uintptr_t VECTOR_ALIGN = 32;
inline constexpr int VECTOR_MASK_ALL = -1;

void FreeVectorStore(Mpeg4Node* m) {
    free(m->VectorAllocation);
    m->VectorAllocation = nullptr;
    m->Vectors = m->OwnRow + 1;
}

void UseOwnRow(Mpeg4Node* m) {
    m->Vectors = m->OwnRow + 1;
    m->VectorMask = MPEG4_OWN_ROW_MASK;
}

// (limit + 3) entries from entry -1 on, the store 32-byte aligned, zeroed.
bool AllocateVectorStore(Mpeg4Node* m) {
    const size_t bytes = size_t(m->MbLimit + 3) * sizeof(Mpeg4VectorEntry) + VECTOR_ALIGN;
    void* block = calloc(1, bytes);
    if (!block)
        return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(Mpeg4VectorEntry);
    const uintptr_t aligned = (first + VECTOR_ALIGN - 1) & ~(VECTOR_ALIGN - 1);
    m->VectorAllocation = block;
    m->Vectors = reinterpret_cast<Mpeg4VectorEntry*>(aligned);
    return true;
}

void ZeroVectorStore(Mpeg4Node* m) {
    if (m->VectorAllocation)
        memset(m->Vectors - 1, 0, size_t(m->MbLimit + 3) * sizeof(Mpeg4VectorEntry));
    else
        memset(m->OwnRow, 0, sizeof(m->OwnRow));
}

void DropHeld(Mpeg4Node* m) { m->HeldLength = 0; }

void FreeHeld(Mpeg4Node* m) {
    free(m->Held);
    m->Held = nullptr;
    m->HeldCapacity = 0;
    m->HeldLength = 0;
}

void ForgetBufferStamps(Mpeg4Node* m) {
    for (int& stamp : m->BufferStamp)
        stamp = MPEG4_STAMP_NONE;
    m->Pictures.RefShown[0] = m->Pictures.RefShown[1] = 0;
    m->RefTimeGone[0] = m->RefTimeGone[1] = 0;
}

void ResetTiming(Mpeg4Node* m) {
    m->Trd = m->TrdMinusTrb = 0;
    m->LastRefTime = 0;
    m->TimeBase = m->PrevTimeBase = 0;
    m->DirectForward = m->DirectBackward = 0;
}

// Bidirectional pictures need a third buffer, also after later size changes.
void AskForThirdBuffer(Mpeg4Node* m) {
    IdctCodecNode* c = &m->Codec;
    c->PreferredBuffers = std::max(c->PreferredBuffers, MPEG4_B_BUFFERS);
    IdctCodecSetBufCount(c, MPEG4_B_BUFFERS);
}

void SendNothing(Mpeg4Node* m) {
    if (IdctNode* idct = Mpeg4Idct(m))
        idct->Null(idct, nullptr, 0);
}

// Byte streams may carry a time only at their start and where a seek lands; the frames between
// are timed a frame duration apart. Such a picture takes its time from its own header instead,
// counted from the first picture since the start or a flush, or the last whose packet gave
// a time, so a stream of any picture rate keeps its pace.
//
// A picture whose own time leaps further than MPEG4_MAX_TIME_STEP from the latest time of
// the pictures before it (a damaged time code would have it wait for hours) is told once and
// counted from there instead: it comes a frame duration after that time, and the pictures
// after it keep their pace from it.
void TimeBytestreamPicture(Mpeg4Node* m, Tick time) {
    IdctCodecNode* c = &m->Codec;
    if (!(c->InFormat.Video.PixelFormat.Flags & PF_BYTESTREAM) || !m->PictureTimed || m->TimeResolution <= 0 ||
        time < 0)
        return;
    if (m->AnchorTime < 0 || c->TimeFromPacket) {
        m->AnchorTime = time;
        m->AnchorPicture = m->PictureTime;
        m->LastOwnTime = time;
        return;
    }
    // Leaps stay within 64 bits: whole seconds are counted by bits read, and at most 31 hours
    // and 64 minutes come with a time code.
    int64_t own = m->AnchorTime + (m->PictureTime - m->AnchorPicture) * TICKS_PER_SECOND / m->TimeResolution;
    if (m->LastOwnTime >= 0 && (own > int64_t(m->LastOwnTime) + MPEG4_MAX_TIME_STEP ||
                                own < int64_t(m->LastOwnTime) - MPEG4_MAX_TIME_STEP)) {
        Mpeg4ReportTimeJump(m);
        m->AnchorTime = Tick(std::min<int64_t>(int64_t(m->LastOwnTime) + c->FrameDuration, INT32_MAX));
        m->AnchorPicture = m->PictureTime;
        own = m->AnchorTime;
    }
    if (own < 0 || own > INT32_MAX)
        return;
    m->LastOwnTime = std::max(m->LastOwnTime, Tick(own));
    PictureForgetTime(&m->Pictures, time);
    PictureWaitTime(&m->Pictures, Tick(own));
    m->PacketTime = Tick(own);
}

// Stamps stay within a byte: a macroblock unchanged for 120 pictures counts as unchanged since
// the new base.
void AgeStamps(Mpeg4Node* m) {
    for (int row = 0; row < m->MbRows; ++row) {
        uint8_t* stamp = m->Stamps + row * MPEG4_MB_STRIDE;
        for (int column = 0; column < m->MbColumns; ++column)
            stamp[column] = stamp[column] >= 0xF0 ? uint8_t(stamp[column] - 0xF0)
                                                  : uint8_t(stamp[column] & 1);
    }
    m->StampBase += MPEG4_STAMP_AGE_STEP;
}

int StartFrame(Mpeg4Node* m, int current, int forward, int backward, int stamp) {
    IdctNode* idct = Mpeg4Idct(m);
    m->DestStamp = m->BufferStamp[current];
    m->BufferStamp[current] = stamp;
    IdctFrame frame{m->PacketTime, current, backward, forward};
    frame.Show = m->Pictures.ShowBuffer;
    frame.Late = m->Codec.SendState.DropLevel != FLOW_DROP_NONE;
    const int result = idct->FrameStart(idct, &frame);
    if (result) {
        m->BufferStamp[current] = MPEG4_STAMP_NONE;
        PictureChooseShown(&m->Pictures, &m->Codec, -1, TIME_UNKNOWN);
    }
    return result;
}

// 32.32 ratios for direct mode: TRB / TRD and (TRB - TRD) / TRD.
void SetDirectFactors(Mpeg4Node* m) {
    if (!m->Trd)
        return;
    const int64_t trd = m->Trd;
    const int64_t trb = trd - m->TrdMinusTrb;
    m->DirectForward = trb * (int64_t(1) << 32) / trd;
    m->DirectBackward = (trb - trd) * (int64_t(1) << 32) / trd;
}

// Whole packets carry decoding times (AVI, MP4) unless their format says they carry the
// pictures' own times (Matroska); a byte stream's pictures take times from their own headers.
// With bidirectional pictures display runs a picture behind, and each shown picture takes the
// decoding time one later.
void ChooseReorder(Mpeg4Node* m) {
    const IdctCodecNode* c = &m->Codec;
    const bool decodingTimes = !(c->InFormat.Video.PixelFormat.Flags & (PF_SECONDTIME | PF_BYTESTREAM));
    m->Pictures.Reorder = decodingTimes && c->BufCount >= MPEG4_B_BUFFERS && !m->LowDelay ? 1 : 0;
}

// Intra, predicted and global-motion pictures: the other reference buffer is decoded into.
int StartReference(Mpeg4Node* m, int type, bool* started) {
    IdctCodecNode* c = &m->Codec;
    PictureManager* p = &m->Pictures;
    ChooseReorder(m);
    const int current = PictureFlip(p);
    const int other = current ^ 1;
    PictureNewReference(p, m->PacketTime);
    m->RefTimeGone[current] = 0;
    m->ShowRepeated = 0;
    if (c->BufCount >= MPEG4_B_BUFFERS && ++p->RefsSinceB < 3)
        c->SendState.DropLevel = FLOW_DROP_NONE;
    // A reference already shown (the first one after a flush) is not shown twice.
    const int shown = PictureShownReference(p, c, m->FrameCounter);
    if (m->HiddenCountdown && type != MPEG4_PICTURE_I) {
        --m->HiddenCountdown;
        // The hidden picture gives up its time, once.
        if (!m->RefTimeGone[shown]) {
            m->RefTimeGone[shown] = 1;
            PictureDropTime(p);
        }
    } else {
        m->ShowRepeated = !PictureShowReference(p, c, shown, m->PacketTime);
    }
    if (type == MPEG4_PICTURE_I) {
        m->IntraSeen = 1;
        m->HiddenCountdown = 0;
        c->SendState.DropLevel = FLOW_DROP_NONE;
        if (const int result = StartFrame(m, current, -1, -1, m->FrameCounter))
            return result;
        *started = true;
        // Direct mode of the bidirectional pictures before this one reads zero co-located
        // vectors, as for an intra macroblock; they are not refused.
        ZeroVectorStore(m);
        m->RefuseB = 0;
        return m->DecodeI(m);
    }
    if (const int result = StartFrame(m, current, other, -1, m->FrameCounter))
        return result;
    *started = true;
    if (type == MPEG4_PICTURE_S) {
        IdctNode* idct = Mpeg4Idct(m);
        idct->SetGmc(idct, &m->Gmc);
    }
    const int result = m->DecodeP(m);
    m->RefuseB = 0;
    return result;
}

// Sets started when a frame was started (and so must be ended).
int StartBidirectional(Mpeg4Node* m, bool* started) {
    IdctCodecNode* c = &m->Codec;
    if (m->FrameCounter < 2 || m->RefuseB || !m->DecodeB) {
        PictureDropTime(&m->Pictures);
        if (c->AfterFlush)
            SendNothing(m);
        return ERR_INVALIDDATA;
    }
    m->Pictures.RefsSinceB = 0;
    if (c->SendState.DropLevel != FLOW_DROP_NONE) {
        PictureDropTime(&m->Pictures);
        SendNothing(m);
        return 0;
    }
    if (c->BufCount < MPEG4_B_BUFFERS) {
        AskForThirdBuffer(m);
        // A store made whole just now holds no vectors of the later reference yet.
        if (c->BufCount < MPEG4_B_BUFFERS || m->RefuseB) {
            PictureDropTime(&m->Pictures);
            SendNothing(m);
            return ERR_INVALIDDATA;
        }
    }
    if (c->PendingSend >= 0) {
        // Held back whole and decoded at the next call, after the waiting picture is shown.
        Mpeg4OpenBits(m, m->PictureStart, size_t(m->DataEnd - m->PictureStart));
        return 0;
    }
    m->LowDelay = 0;
    ChooseReorder(m);
    if (!m->HiddenCountdown)
        PictureChooseShown(&m->Pictures, c, MPEG4_B_BUFFER, m->PacketTime);
    else
        PictureDropTime(&m->Pictures);
    const int current = m->Pictures.CurrentRef;
    if (const int result = StartFrame(m, MPEG4_B_BUFFER, current, current ^ 1, -m->FrameCounter))
        return result;
    *started = true;
    SetDirectFactors(m);
    return m->DecodeB(m);
}

// What follows the decoded picture in a packet: a second picture, kept for the next call.
void HoldRest(Mpeg4Node* m, const uint8_t* data, int length) {
    IdctCodecNode* c = &m->Codec;
    const uint8_t* rest = std::min(BitReaderBytePos(&m->Bits), data + length);
    const size_t restLength = size_t(data + length - rest);
    if (restLength <= 4)
        return;
    if (c->BufCount < MPEG4_B_BUFFERS) {
        AskForThirdBuffer(m);
        if (c->BufCount < MPEG4_B_BUFFERS) {
            if (m->FrameCounter >= 2 || c->AfterFlush) {
                Mpeg4OpenBits(m, rest, restLength);
                if (m->ReadHeader(m)) {
                    PictureDropTime(&m->Pictures);
                    SendNothing(m);
                }
            }
            return;
        }
    }
    if (restLength > m->HeldCapacity) {
        const size_t capacity = (restLength + MPEG4_HELD_GRANULE + 7) & ~(MPEG4_HELD_GRANULE - 1);
        auto* grown = static_cast<uint8_t*>(realloc(m->Held, capacity));
        if (!grown)
            return;
        m->Held = grown;
        m->HeldCapacity = capacity;
    }
    memcpy(m->Held, rest, restLength);
    m->HeldLength = restLength;
}

int Mpeg4Create(Node* node) {
    Mpeg4Node* m = AsMpeg4(node);
    IdctCodecNode* c = &m->Codec;
    c->MinBuffers = c->PreferredBuffers = MPEG4_MIN_BUFFERS;
    const uintptr_t area = reinterpret_cast<uintptr_t>(m->CoefficientArea);
    m->Coefficients = reinterpret_cast<int16_t*>((area + 15) & ~uintptr_t(15));
    UseOwnRow(m);
    PictureCreate(&m->Pictures, 0);
    ForgetBufferStamps(m);
    m->AnchorTime = TIME_UNKNOWN;
    Mpeg4ResetPredictors(m);
    return 0;
}

}  // namespace

void Mpeg4OpenBits(Mpeg4Node* m, const uint8_t* data, size_t length) {
    BitReaderOpen(&m->Bits, data, length);
    m->DataEnd = data + length;
    m->PictureStart = data;
}

int Mpeg4VideoUpdateInput(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    FreeHeld(m);
    FreeVectorStore(m);
    UseOwnRow(m);
    memset(m->Stamps, 0, sizeof(m->Stamps));
    m->StampBase = m->CurrentStamp = m->RefNumber = 0;
    ForgetBufferStamps(m);
    ResetTiming(m);
    PictureReset(&m->Pictures);
    m->AnchorTime = TIME_UNKNOWN;
    m->MbColumns = m->MbRows = m->MbLimit = 0;
    m->SpriteMode = m->WarpingPoints = m->WarpingAccuracy = 0;
    m->EncoderKind = MPEG4_ENCODER_NONE;
    m->EncoderBuild = 0;
    m->HeaderValid = m->ReportsArmed = m->HeaderExpected = m->SizeFromContainer = 0;
    m->TimeJumpTold = 0;
    m->QuarterPel = m->Interlaced = 0;
    m->ChromaRound = nullptr;
    m->IntraSeen = m->HiddenCountdown = m->Pictures.RefsSinceB = 0;
    m->LowDelay = 1;
    m->TimeResolution = MPEG4_DEFAULT_TIME_RESOLUTION;
    m->TimeBits = MPEG4_DEFAULT_TIME_BITS;
    m->QuantPrecision = MPEG4_DEFAULT_QUANT_PRECISION;
    codec->PreferredBuffers = codec->MinBuffers;
    if (codec->InFormat.Type != PACKET_VIDEO)
        return 0;
    m->ReportsArmed = 1;
    Fraction rate = codec->InFormat.PacketRate;
    if (rate.Num <= 0 || rate.Den <= 0)
        rate = Fraction{25, 1};
    codec->FrameDuration = Tick(int64_t(rate.Den) * TICKS_PER_SECOND / rate.Num);
    const VideoFormat& in = codec->InFormat.Video;
    const bool fromPictures = m->ClassFlags & MPEG4_CLASS_SIZE_FROM_PICTURES;
    if (const int result = IdctCodecSetSize(codec, PF_YUV420, in.Width, in.Height,
                                            fromPictures ? 0 : in.Width,
                                            fromPictures ? 0 : in.Height, in.Aspect, 0))
        return result;
    if (m->ClassFlags & MPEG4_CLASS_NO_EXTRA_HEADER)
        return 0;
    // Extra data that holds no valid header: pictures wait for one in the stream.
    const auto* extra = static_cast<const uint8_t*>(codec->InFormat.Extra);
    const int extraLength = codec->InFormat.ExtraLength < 0 ? -codec->InFormat.ExtraLength
                                                            : codec->InFormat.ExtraLength;
    if (extra && extraLength > 0) {
        m->HeaderExpected = 1;
        Mpeg4OpenBits(m, extra, size_t(extraLength));
        m->SizeFromContainer = int64_t(in.Width) * in.Height > 0;
        m->ReadHeader(m);
        m->SizeFromContainer = 0;
        if (m->HeaderValid)
            m->HeaderExpected = 0;
    }
    return 0;
}

void Mpeg4VideoBuffersGranted(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    if (codec->BufCount < MPEG4_B_BUFFERS || m->MbLimit <= 0) {
        UseOwnRow(m);
        m->RefuseB = 1;
        return;
    }
    if (m->VectorMask != VECTOR_MASK_ALL)
        m->RefuseB = 1;
    if (!m->VectorAllocation && !AllocateVectorStore(m)) {
        // Without the whole store bidirectional pictures cannot be decoded.
        UseOwnRow(m);
        m->RefuseB = 1;
        return;
    }
    m->VectorMask = VECTOR_MASK_ALL;
}

int Mpeg4VideoCheckSize(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    if (const int error = PictureCheckCap(codec, &m->ReportsArmed)) {
        m->MbColumns = m->MbRows = m->MbLimit = 0;
        return error;
    }
    FreeVectorStore(m);
    UseOwnRow(m);
    m->MbColumns = (std::max(codec->BufWidth, 0) + 15) / 16;
    m->MbRows = (std::max(codec->BufHeight, 0) + 15) / 16;
    m->MbLimit = m->MbRows * MPEG4_MB_STRIDE;
    memset(m->OwnRow, 0, sizeof(m->OwnRow));
    return 0;
}

void Mpeg4VideoFlush(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    m->FrameCounter = 0;
    PictureForgetTimes(&m->Pictures);
    m->Pictures.ShowBuffer = -1;
    m->AnchorTime = TIME_UNKNOWN;
    DropHeld(m);
    ForgetBufferStamps(m);
}

void Mpeg4VideoDiscard(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    // The waiting packet times stay: the end of a byte stream discards the assembly before the
    // last reference is shown. A flush forgets them.
    PictureDiscard(&m->Pictures);
    m->HiddenCountdown = 0;
}

void Mpeg4ReportTimeJump(Mpeg4Node* m) {
    if (m->TimeJumpTold)
        return;
    m->TimeJumpTold = 1;
    ErrorReport(&m->Codec.Base, CLASS_ERR, ERR_INVALIDDATA);
}

int Mpeg4VideoDecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time) {
    Mpeg4Node* m = AsMpeg4(codec);
    m->PacketTime = time;
    const bool timed = length > 0 && data;
    if (timed)
        PictureWaitTime(&m->Pictures, time);
    int second = 0;
    if (m->HeldLength) {
        Mpeg4OpenBits(m, m->Held, m->HeldLength);
        if (m->ReadHeader(m)) {
            Mpeg4VideoDecodePicture(m, 0);
            second = 1;
        }
        m->HeldLength = 0;
    }
    if (length <= 0 || !data)
        return ERR_INVALIDDATA;
    Mpeg4OpenBits(m, data, size_t(length));
    m->PictureTimed = 0;
    if (!m->ReadHeader(m) || (m->HeaderExpected && !m->HeaderValid) ||
        codec->BufCount < MPEG4_MIN_BUFFERS) {
        // No picture of this packet will be shown.
        PictureForgetTime(&m->Pictures, time);
        return ERR_INVALIDDATA;
    }
    TimeBytestreamPicture(m, time);
    if (const int result = Mpeg4VideoDecodePicture(m, second))
        return result;
    // A second picture in the packet waits for the next call, after this one is shown.
    if ((codec->PendingSend >= 0 || m->ShowRepeated) && m->DecodeB)
        HoldRest(m, data, length);
    return 0;
}

int Mpeg4VideoEndOfData(IdctCodecNode* codec) {
    Mpeg4Node* m = AsMpeg4(codec);
    if (m->HeldLength) {
        // The second picture of the last packet: no packet follows to bring it, so it takes
        // the time the next one would have had.
        if (m->PacketTime >= 0)
            m->PacketTime += codec->FrameDuration;
        PictureWaitTime(&m->Pictures, m->PacketTime);
        Mpeg4OpenBits(m, m->Held, m->HeldLength);
        m->HeldLength = 0;
        if (m->ReadHeader(m))
            Mpeg4VideoDecodePicture(m, 0);
        return 1;
    }
    // Display runs one reference behind decoding: the last reference is still unshown.
    if (codec->BufCount < MPEG4_B_BUFFERS || !m->FrameCounter || m->HiddenCountdown ||
        m->BufferStamp[m->Pictures.CurrentRef] == MPEG4_STAMP_NONE ||
        !PictureShowLast(&m->Pictures, codec))
        return 0;
    codec->SendState.DropLevel = FLOW_DROP_NONE;
    return 1;
}

int Mpeg4VideoDecodePicture(Mpeg4Node* m, int second) {
    IdctCodecNode* c = &m->Codec;
    if (!c->Idct || c->BufCount < MPEG4_MIN_BUFFERS)
        return ERR_INVALIDDATA;
    NodeSetInt(c->Idct, IDCT_ROUNDING, m->Rounding);
    m->ShowRepeated = 0;
    const int type = m->PictureType;
    if (type != MPEG4_PICTURE_I && type != MPEG4_PICTURE_B && m->FrameCounter == 0) {
        if (c->AfterFlush || m->IntraSeen) {
            PictureDropTime(&m->Pictures);
            if (c->AfterFlush)
                SendNothing(m);
            return ERR_INVALIDDATA;
        }
        m->HiddenCountdown = MPEG4_HIDDEN_PICTURES;
    }
    if (type == MPEG4_PICTURE_NOT_CODED) {
        if (!second) {
            PictureDropTime(&m->Pictures);
            IdctNode* idct = Mpeg4Idct(m);
            idct->Null(idct, &c->SendState, 1);
        }
        return 0;
    }
    bool started = false;
    const int result = type == MPEG4_PICTURE_B ? StartBidirectional(m, &started)
                                               : StartReference(m, type, &started);
    if (!started)
        return result;
    IdctNode* idct = Mpeg4Idct(m);
    idct->FrameEnd(idct);
    ++m->FrameCounter;
    if (m->FrameCounter - m->StampBase >= MPEG4_STAMP_AGE)
        AgeStamps(m);
    return result;
}

int Mpeg4VideoReportFeature(Mpeg4Node* m, int id) {
    IdctCodecNode* c = &m->Codec;
    if (!m->ReportsArmed)
        return 0;
    if (c->Owner.Target) {
        const ParamRef request{&c->Base, IDCT_CODEC_INPUT};
        if (NodeSet(c->Owner.Target, c->Owner.Id, &request, sizeof(request)) == 0) {
            m->HeaderValid = 0;
            return 1;
        }
    }
    ErrorReport(&c->Base, CLASS_DIVX, id);
    return 0;
}

const NodeMeta Mpeg4BaseClassTable[] = {
    NM_CLASS(CLASS_MP4B),
    NM_SIZE(sizeof(Mpeg4Node)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_CREATE(Mpeg4Create),
    NM_DEFAULT_FN(IdctCodecNode, UpdateInput, Mpeg4VideoUpdateInput),
    NM_DEFAULT_FN(IdctCodecNode, BuffersGranted, Mpeg4VideoBuffersGranted),
    NM_DEFAULT_FN(IdctCodecNode, SizeChanged, Mpeg4VideoCheckSize),
    NM_DEFAULT_FN(IdctCodecNode, Flush, Mpeg4VideoFlush),
    NM_DEFAULT_FN(IdctCodecNode, Discard, Mpeg4VideoDiscard),
    NM_DEFAULT_FN(IdctCodecNode, DecodeFrame, Mpeg4VideoDecodeFrame),
    NM_DEFAULT_FN(IdctCodecNode, EndOfData, Mpeg4VideoEndOfData),
    NM_END(CLASS_CCID),
};
