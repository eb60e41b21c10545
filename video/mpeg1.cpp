// MPG1: the node, the start-code layer of MPEG-1 video (sequence and picture headers, the
// slices of a frame), its frame boundaries in byte streams and its rules for buffers and
// display, over the picture manager.
#include "video/mpeg1.h"

#include <cstring>

#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "runtime/errors.h"
#include "runtime/tick.h"
#include "tables/mpeg1v_tables.h"
#include "video/mpeg1_internal.h"

const int Mpeg1FrameRates[16] = {0,     24000, 24024, 25025, 30000, 30030, 50050, 60000,
                                 60060, 15015, 5005,  10010, 12012, 15015, 25025, 25025};
const int Mpeg1PelAspects[16] = {0,    10000, 6735,  7031,  7615,  8055,  8437,  8935,
                                 9157, 9815,  10255, 10695, 10950, 11575, 12015, 0};

namespace {


IdctNode* Idct(Mpeg1Node* m) { return AsIdct(m->Codec.Idct); }

// Used where a picture is skipped or refused; without an IDCT node it does nothing.
void SendNull(Mpeg1Node* m) {
    if (m->Codec.Idct)
        Idct(m)->Null(Idct(m), &m->Codec.SendState, 0);
}

struct VlcSource {
    const uint32_t* Codes;
    const uint16_t* Symbols;
    int Count;
};

// Both arrays share one N, so a code table and a symbol table of different lengths do not compile.
template <size_t N>
VlcSource Source(const uint32_t (&codes)[N], const uint16_t (&symbols)[N]) {
    return {codes, symbols, int(N)};
}

int Mpeg1Create(Node* node) {
    Mpeg1Node* m = AsMpeg1(node);
    // The order must follow the MPEG1_VLC_ enumeration: the index picks both the table in m->Vlc
    // and its first-lookup width.
    const VlcSource sources[MPEG1_VLC_COUNT] = {
        Source(Mpeg1AddressIncrementCodes, Mpeg1AddressIncrementSymbols),
        Source(Mpeg1TypeICodes, Mpeg1TypeISymbols),
        Source(Mpeg1TypePCodes, Mpeg1TypePSymbols),
        Source(Mpeg1TypeBCodes, Mpeg1TypeBSymbols),
        Source(Mpeg1BlockPatternCodes, Mpeg1BlockPatternSymbols),
        Source(Mpeg1MotionCodeCodes, Mpeg1MotionCodeSymbols),
        Source(Mpeg1DcSizeLumaCodes, Mpeg1DcSizeLumaSymbols),
        Source(Mpeg1DcSizeChromaCodes, Mpeg1DcSizeChromaSymbols),
        Source(Mpeg1CoefficientCodes, Mpeg1CoefficientSymbols),
    };
    for (int i = 0; i < MPEG1_VLC_COUNT; ++i) {
        const VlcCodes codes{nullptr, sources[i].Codes, sources[i].Symbols, sources[i].Count};
        // The slice layer decodes with the width from the same Mpeg1VlcFirstBits, so building with
        // another one would make its lookups wrong.
        if (const int error = VlcBuild(&m->Vlc[i], codes, MPEG1_VLC_NONE, Mpeg1VlcFirstBits(i)))
            return error;
    }
    std::memcpy(m->Scan, Mpeg1Zigzag, sizeof(m->Scan));
    PictureCreate(&m->Pictures, PICTURE_OWN_SENDING | PICTURE_DECODING_TIMES);
    return 0;
}

void Mpeg1Delete(Node* node) {
    for (VlcTable& table : AsMpeg1(node)->Vlc)
        VlcFree(&table);
}

// Both matrices are indexed by scan position. The default intra table is in raster order and so is
// mapped through the zigzag; the flat inter matrix needs no mapping. With 16 the inter formula
// loses its divisor: level 1 at quantiser 4 gives (3 * 4 * 16) >> 4 = 12, which Finish makes 11.
void DefaultMatrices(Mpeg1Node* m) {
    for (int i = 0; i < 64; ++i) {
        m->IntraMatrix[i] = Mpeg1DefaultIntraMatrix[Mpeg1Zigzag[i]];
        m->InterMatrix[i] = 16;
    }
}

int Mpeg1UpdateInput(IdctCodecNode* codec) {
    Mpeg1Node* m = AsMpeg1(codec);
    // With MbHeight 0 every slice is refused, until Mpeg1CheckSize accepts a size.
    m->MbWidth = m->MbHeight = m->MbLimit = 0;
    m->FrameCount = 0;
    PictureReset(&m->Pictures);
    m->SequenceSeen = 0;
    m->SizeReportArmed = 1;
    m->Mpeg2MessageShown = 0;
    // Until a P or B picture has been started, late reference pictures may be skipped (see
    // StartPicture).
    m->ResyncGuard = 1;
    m->Pictures.RefTime[0] = m->Pictures.RefTime[1] = TIME_UNKNOWN;
    std::memcpy(m->Scan, Mpeg1Zigzag, sizeof(m->Scan));
    DefaultMatrices(m);
    const PacketFormat& in = codec->InFormat;
    if (in.Type != PACKET_VIDEO)
        return 0;
    // The size given by the container comes first; ReadPicture sets the size again from the
    // sequence header.
    return IdctCodecSetSize(codec, PF_YUV420, in.Video.Width, in.Video.Height, in.Video.Width,
                            in.Video.Height, in.Video.Aspect, 0);
}

int Mpeg1CheckSize(IdctCodecNode* codec) {
    Mpeg1Node* m = AsMpeg1(codec);
    // A refused size leaves all three limits at 0, so Mpeg1DecodeFrame rejects the slices instead
    // of decoding into buffers of another size.
    if (const int error = PictureCheckCap(codec, &m->SizeReportArmed)) {
        m->MbWidth = m->MbHeight = m->MbLimit = 0;
        return error;
    }
    // Rounds up to whole macroblocks: 1920 x 1080 gives 120 x 68 and a limit of 8160. The slice
    // layer checks its addresses against MbLimit.
    m->MbWidth = (codec->BufWidth + 15) >> 4;
    m->MbHeight = (codec->BufHeight + 15) >> 4;
    m->MbLimit = m->MbWidth * m->MbHeight;
    return 0;
}

void Mpeg1Flush(IdctCodecNode* codec) {
    Mpeg1Node* m = AsMpeg1(codec);
    m->FrameCount = 0;
    PictureForgetTimes(&m->Pictures);
    m->Pictures.ShowBuffer = -1;
}

void Mpeg1Discard(IdctCodecNode* codec) { PictureDiscard(&AsMpeg1(codec)->Pictures); }

// The stream sends the values in scan order, the order in which the matrices are indexed, so they
// are stored as they come.
void ReadMatrix(Mpeg1Node* m, uint8_t* matrix) {
    for (int i = 0; i < 64; ++i)
        matrix[i] = uint8_t(Mpeg1Bits(m, 8));
}

// Each read moves the bit reader on, so the fields must be read in exactly this order, unused ones
// included. Width, height and aspect are only stored here; ReadPicture applies them.
void ReadSequence(Mpeg1Node* m) {
    IdctCodecNode* codec = &m->Codec;
    m->Width = int(Mpeg1Bits(m, 12));
    m->Height = int(Mpeg1Bits(m, 12));
    m->AspectCode = int(Mpeg1Bits(m, 4));
    const int rate = Mpeg1FrameRates[Mpeg1Bits(m, 4)];
    const int bitRate = int(Mpeg1Bits(m, 18));
    Mpeg1Bits(m, 1);    // marker
    Mpeg1Bits(m, 10);   // vbv_buffer_size
    Mpeg1Bits(m, 1);    // constrained_parameters_flag
    // Must come before the two flags: a header that carries no matrix means the default one, not
    // the one loaded by an earlier header.
    DefaultMatrices(m);
    if (Mpeg1Bits(m, 1))
        ReadMatrix(m, m->IntraMatrix);
    if (Mpeg1Bits(m, 1))
        ReadMatrix(m, m->InterMatrix);
    // Rate 30000 stands for 30000 / 1001, about 29.97 frames a second. The product is formed in 64
    // bits before the division, which keeps both range and precision.
    if (rate) {
        codec->InFormat.PacketRate = Fraction{rate, 1001};
        codec->FrameDuration = Tick(int64_t(TICKS_PER_SECOND) * 1001 / rate);
    } else {
        codec->FrameDuration = 0;
    }
    // The header counts in units of 400 bits a second, which is 50 bytes: 3000 becomes 150000
    // bytes a second. The largest 18-bit value gives 13107150, which still fits an int.
    codec->InFormat.ByteRate = bitRate * 50;
    m->SequenceSeen = 1;
}

// 0, or the error of the size set-up.
int ReadPicture(Mpeg1Node* m) {
    IdctCodecNode* codec = &m->Codec;
    // Clears implausibly high rates, among them the all-ones code 0x3FFFF that marks a variable
    // bit rate.
    if (codec->InFormat.ByteRate > 0x800000)
        codec->InFormat.ByteRate = 0;
    // An aspect from the container wins. Otherwise the table's height / width is inverted into
    // 16.16 width / height: 10000 gives 65536 (square pels), 10950 gives 59850. Codes 0 and 15
    // leave it at 0.
    int aspect = codec->InFormat.Video.Aspect;
    if (!aspect && Mpeg1PelAspects[m->AspectCode])
        aspect = 655360000 / Mpeg1PelAspects[m->AspectCode];
    if (const int error = IdctCodecSetSize(codec, PF_YUV420, m->Width, m->Height, m->Width,
                                           m->Height, aspect, 1))
        return error;
    m->TemporalRef = int(Mpeg1Bits(m, 10));
    m->PictureType = int(Mpeg1Bits(m, 3));
    Mpeg1Bits(m, 16);   // vbv_delay
    if (m->PictureType == MPEG1_P || m->PictureType == MPEG1_B) {
        m->FullPelForward = int(Mpeg1Bits(m, 1));
        const int f = int(Mpeg1Bits(m, 3));
        // The code is one more than the number of extra vector bits: 3 gives 2 bits, and vectors
        // then wrap within -64..63. The forbidden 0 is treated as 1, so the shift by this size
        // never gets a negative count.
        m->ForwardRSize = f ? f - 1 : 0;
    }
    if (m->PictureType == MPEG1_B) {
        m->FullPelBackward = int(Mpeg1Bits(m, 1));
        const int f = int(Mpeg1Bits(m, 3));
        m->BackwardRSize = f ? f - 1 : 0;
    }
    // The frame starts only at the first slice, so a header without slices starts nothing.
    // Whatever is left of the header is passed over by the start-code scan.
    m->PicturePending = 1;
    return 0;
}

// show: the buffer shown once this picture is decoded; late: it may never be shown.
int StartFrame(Mpeg1Node* m, int current, int forward, int backward, Tick time, int show,
               bool late) {
    IdctFrame frame{time, current, backward, forward};
    frame.Show = show;
    frame.Late = late;
    return Idct(m)->FrameStart(Idct(m), &frame);
}

// The picture of this time is not decoded: it gives up its display slot, the earliest one.
int Mpeg1GiveUp(Mpeg1Node* m, Tick time, int result) {
    // Callers have passed the time to PictureWaitTime first; a negative time has nothing to take
    // back. The result is handed through so that callers can return in one statement.
    if (time >= 0)
        PictureDropTime(&m->Pictures);
    return result;
}

// Whether the pictures after the first one since a flush reorder, told by the next picture
// header where a byte stream has gathered it already: a B picture follows, or the next
// reference leaves display places for B pictures between. Without it, as MPEG-1 has no
// low-delay mark, B pictures are taken to come.
bool Mpeg1PicturesReorder(const Mpeg1Node* m) {
    const ByteBuffer& in = m->Codec.Assembly;
    const uint8_t* at = m->FrameBytesEnd;
    // Looking ahead works only if the frame ends inside the assembly buffer, where the bytes after
    // it belong to the next frame.
    if (!(m->Codec.InFormat.Video.PixelFormat.Flags & PF_BYTESTREAM) || !at || at < in.Begin || at > in.Write)
        return true;
    // Six bytes are needed: the four of the picture start code and two holding the temporal
    // reference and type.
    for (; at + 6 <= in.Write; ++at) {
        if (at[0] || at[1] || at[2] != 1 || at[3] != 0)
            continue;
        // Ten bits of reference, then three of type. Bytes 00 D0 give reference 3 and type 2, a P
        // picture; after a picture with reference 0 that leaves places 1 and 2 for B pictures.
        // Reference 1 would leave none.
        const int reference = at[4] << 2 | at[5] >> 6;
        const int type = at[5] >> 3 & 7;
        return type == MPEG1_B || reference > m->TemporalRef + 1;
    }
    return true;
}

// Packets carry decoding times unless their format says they carry the pictures' own times;
// with display one reference behind, each shown picture then takes the time one later.
void Mpeg1ChooseReorder(Mpeg1Node* m) {
    // Without the B buffer StartPicture refuses B pictures, so nothing needs reordering. Otherwise
    // the first picture decides, a B picture turns reordering on, and other pictures leave the
    // choice as it is.
    const IdctCodecNode* codec = &m->Codec;
    PictureManager* p = &m->Pictures;
    if ((codec->InFormat.Video.PixelFormat.Flags & PF_SECONDTIME) || codec->BufCount < PICTURE_B_BUFFERS)
        p->Reorder = 0;
    else if (m->PictureType == MPEG1_B)
        p->Reorder = 1;
    else if (m->FrameCount == 0)
        p->Reorder = Mpeg1PicturesReorder(m) ? 1 : 0;
}

// 1 when a picture was started, 0 when it is skipped, or an error.
int StartPicture(Mpeg1Node* m, Tick time) {
    IdctCodecNode* codec = &m->Codec;
    PictureManager* p = &m->Pictures;
    // Taken before DropLevel may be cleared below, so StartFrame still learns that the picture was
    // late.
    const bool late = codec->SendState.DropLevel != 0;
    p->ShowPending = 0;
    Mpeg1ChooseReorder(m);
    if (m->PictureType == MPEG1_I || m->PictureType == MPEG1_P) {
        // The time is queued before any check, because each refusal below goes through
        // Mpeg1GiveUp, which takes it back.
        PictureWaitTime(p, time);
        // A P picture has nothing to predict from until a first picture has been decoded.
        if (m->PictureType == MPEG1_P && m->FrameCount == 0) {
            if (codec->AfterFlush)
                SendNull(m);
            return Mpeg1GiveUp(m, time, ERR_INVALIDDATA);
        }
        const int current = PictureFlip(p);
        // A late reference is skipped only while the guard is set. Afterwards it is decoded even
        // when late, since the following pictures predict from it.
        if (m->ResyncGuard && late) {
            SendNull(m);
            return Mpeg1GiveUp(m, time, 0);
        }
        if (m->PictureType == MPEG1_P)
            m->ResyncGuard = 0;
        const int previous = current ^ 1;
        // The first picture after a flush is shown at once, and not again when the next one
        // comes; while display runs behind, the first two references after a B picture are
        // decoded also when late.
        const int show = PictureShownReference(p, codec, m->FrameCount);
        if (show != current && p->RefsSinceB < 2)
            codec->SendState.DropLevel = 0;
        ++p->RefsSinceB;
        // The reference chosen below is shown unless it was shown already.
        const int shown = p->RefShown[show] ? p->ShowBuffer : show;
        const int error = StartFrame(m, current, m->PictureType == MPEG1_P ? previous : -1, -1, time,
                                     shown, late);
        if (error)
            return Mpeg1GiveUp(m, time, error);
        // The new reference is recorded only once the frame has started; after an error this is
        // not reached.
        PictureNewReference(p, time);
        PictureShowReference(p, codec, show, time);
        return 1;
    }
    if (m->PictureType == MPEG1_B) {
        PictureWaitTime(p, time);
        // A B picture needs two decoded references, one on each side of it.
        if (m->FrameCount <= 1) {
            if (codec->AfterFlush)
                SendNull(m);
            return Mpeg1GiveUp(m, time, ERR_INVALIDDATA);
        }
        // Reset even if this B picture is then skipped, so the references after it are counted
        // from here in either case.
        p->RefsSinceB = 0;
        // No other picture predicts from a B picture, so a late one can be dropped whatever the
        // guard says.
        if (late) {
            SendNull(m);
            return Mpeg1GiveUp(m, time, 0);
        }
        if (codec->BufCount < PICTURE_B_BUFFERS) {
            SendNull(m);
            return Mpeg1GiveUp(m, time, ERR_INVALIDDATA);
        }
        // The newest reference comes later in display order, so it is the backward one: with
        // CurrentRef 1, forward is buffer 0 and backward is buffer 1.
        const int newer = p->CurrentRef;
        if (const int error =
                StartFrame(m, PICTURE_B_BUFFER, newer ^ 1, newer, time, PICTURE_B_BUFFER, late))
            return Mpeg1GiveUp(m, time, error);
        PictureChooseShown(p, codec, PICTURE_B_BUFFER, time);
        m->ResyncGuard = 0;
        return 1;
    }
    // D pictures and reserved types end up here, before any time is queued.
    return ERR_INVALIDDATA;
}

// End of data: the newest reference picture, held back for the B pictures before it, is shown
// once, with the time still waiting, else a frame after the last picture shown.
int Mpeg1EndOfData(IdctCodecNode* codec) {
    Mpeg1Node* m = AsMpeg1(codec);
    // A picture already waiting to be sent goes first, and nothing is shown if no frame was
    // decoded since the last flush. The result is 1 while a picture is waiting.
    if (m->FrameCount && codec->PendingSend < 0 && PictureShowLast(&m->Pictures, codec))
        PictureSendShown(&m->Pictures, codec);
    return codec->PendingSend >= 0 ? 1 : 0;
}

}  // namespace

int Mpeg1Report(Mpeg1Node* m, int id) {
    if (m->Mpeg2MessageShown)
        return 0;
    // Set before the hand-over, so later extension codes neither repeat the attempt nor the
    // message.
    m->Mpeg2MessageShown = 1;
    IdctCodecNode* codec = &m->Codec;
    if (codec->Owner.Target) {
        const ParamRef request{&codec->Base, IDCT_CODEC_INPUT};
        if (NodeSet(codec->Owner.Target, codec->Owner.Id, &request, sizeof(request)) == 0)
            return 1;
    }
    ErrorReport(&codec->Base, CLASS_MPG1, id);
    return 0;
}

// A slice code (01 to AF) sets the state, and the first other code ends the frame at the first
// byte of its prefix, three bytes before the code byte. Sequence headers between two pictures
// therefore travel with the later one. An end that would fall before read is not reported.
int Mpeg1FindFrame(IdctCodecNode* codec) {
    PictureManager* p = &AsMpeg1(codec)->Pictures;
    return PictureFindFrame<true>(codec, p, [p](uint32_t reg, size_t at, size_t read) {
        const uint32_t code = reg & 0xFF;
        if (code >= 0x01 && code <= 0xAF) {
            p->FindState = 1;
        } else if (p->FindState && at >= read + 3) {
            p->FindState = 0;
            return at - 3;
        }
        return PICTURE_NO_END;
    });
}

int Mpeg1DecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time) {
    Mpeg1Node* m = AsMpeg1(codec);
    if (length <= 0 || !codec->Idct)
        return ERR_INVALIDDATA;
    BitReader* br = &m->Br;
    BitReaderOpen(br, data, size_t(length));
    // Mpeg1PicturesReorder starts its look ahead here, so it must be set before a picture starts.
    m->FrameBytesEnd = data + length;
    m->PicturePending = -1;
    int result = 0;
    bool started = false;
    for (;;) {
        // Start codes lie on byte boundaries, while a header or slice may stop within a byte. The
        // scan then moves on byte by byte until it meets 00 00 01.
        BitReaderAlign(br);
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            break;
        const uint32_t word = BitReaderPeek(br, 32);
        if ((word >> 8) != 1) {
            BitReaderSkip(br, 8);
            continue;
        }
        BitReaderSkip(br, 32);
        const uint32_t code = word & 0xFF;
        if (code == 0x00) {
            // Without a sequence header there is no size or matrix to decode with.
            if (!m->SequenceSeen) {
                result = ERR_INVALIDDATA;
                break;
            }
            if ((result = ReadPicture(m)) != 0)
                break;
        } else if (code <= 0xAF) {
            // Slice codes count rows from 1, so code 01 is row 0.
            const int row = int(code) - 1;
            if (row >= m->MbHeight) {
                result = ERR_INVALIDDATA;
                break;
            }
            // Only the first slice after a picture header starts the picture; the others find 0
            // here. Slices with no header in this packet are an error.
            if (m->PicturePending != 0) {
                if (m->PicturePending < 0 || codec->BufCount < 2) {
                    result = ERR_INVALIDDATA;
                    break;
                }
                const int start = StartPicture(m, time);
                // A skipped picture leaves with result 0, and the rest of the packet is not
                // parsed.
                if (start <= 0) {
                    result = start;
                    break;
                }
                m->PicturePending = 0;
                started = true;
            }
            m->Quantiser = int(Mpeg1Bits(m, 5));
            while (Mpeg1Bits(m, 1))
                Mpeg1Bits(m, 8);   // extra_information_slice
            // A damaged slice ends here; decoding resumes at the next start code.
            Mpeg1DecodeSlice(m, row);
        } else if (code == 0xB3) {
            ReadSequence(m);
        } else if (code == 0xB5) {
            // Extension start codes do not occur in plain MPEG-1, so one marks MPEG-2. If another
            // decoder takes the input, decoding stops here; if not, it goes on as MPEG-1. Codes
            // without a branch, such as B8 for a group of pictures, are simply scanned past.
            if (Mpeg1Report(m, MPG1_TEXT_MPEG2)) {
                result = ERR_INVALIDDATA;
                break;
            }
        }
    }
    // Runs after an error too: a frame that was started must be ended, and what was decoded is
    // still counted and sent while the error is returned.
    if (started) {
        Idct(m)->FrameEnd(Idct(m));
        ++m->FrameCount;
        PictureSendShown(&m->Pictures, codec);
    }
    return result;
}

const NodeMeta Mpeg1ClassTable[] = {
    NM_CLASS(CLASS_MPG1),
    NM_SIZE(sizeof(Mpeg1Node)),
    NM_CREATE(Mpeg1Create),
    NM_DELETE(Mpeg1Delete),
    NM_STRING(CLASS_STRING_NAME, u"NuvoMPEG1"),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"vcodec/mpeg,vcodec/mpg1,vcodec/hdv2,vcodec/hdv3,vcodec/mpg2,vcodec/vcr2,"
              u"vcodec/pim1,vcodec/mx5p"),
    NM_DEFAULT(TYPE_INT, IdctCodecNode, MinBuffers, 2),
    NM_DEFAULT(TYPE_INT, IdctCodecNode, PreferredBuffers, 3),
    NM_DEFAULT(TYPE_INT, Mpeg1Node, SizeReportArmed, 1),
    NM_DEFAULT_FN(IdctCodecNode, UpdateInput, Mpeg1UpdateInput),
    NM_DEFAULT_FN(IdctCodecNode, SizeChanged, Mpeg1CheckSize),
    NM_DEFAULT_FN(IdctCodecNode, Flush, Mpeg1Flush),
    NM_DEFAULT_FN(IdctCodecNode, Discard, Mpeg1Discard),
    NM_DEFAULT_FN(IdctCodecNode, DecodeFrame, Mpeg1DecodeFrame),
    NM_DEFAULT_FN(IdctCodecNode, FindFrame, Mpeg1FindFrame),
    NM_DEFAULT_FN(IdctCodecNode, EndOfData, Mpeg1EndOfData),
    NM_END(CLASS_CCID),
};
