// `H263` and `I263`, the H.263 decoder: picture and group-of-blocks headers, intra and inter
// macroblocks on the MPEG-4 base, and the I and P picture loops.
#include "video/mpeg4/h263.h"

#include <cstring>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tables/mpeg4_tables.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video/mpeg4/mpeg4_vectors.h"
#include "video/mpeg4/mpeg4_vlc.h"
#include "video/mpeg4/mpeg4_macroblock.h"

namespace {

// Decodes H.263 pictures through the hooks that the MPEG-4 base calls. H263ReadPicture finds a
// start code, reads either form of the type field and leaves quantiser, picture type, rounding and
// size in the node. H263DecodeI or H263DecodeP must follow it on the same bit reader, because they
// start at the first macroblock. Both let HWalk and HStartMacroblock pick the next macroblock,
// while H263ReadGob may move the position and reset prediction. Coefficients pass through
// H263DecodeBlock into a shared buffer and from there to the IDCT node, block by block. Damaged
// data ends a picture early without failing it.
constexpr uint32_t kPictureStartCode = 0x20;  // 22 bits: 0000 0000 0000 0000 1000 00
constexpr int kPictureStartBits = 22;
constexpr int kGobZeros = 16;
constexpr int kMaxGobZeros = 32;
constexpr int kFormatCustom = 6;
constexpr int kFormatExtended = 7;
constexpr int kAspectExtended = 15;
constexpr int kIntraDcEscape = 255;  // INTRADC 255 stands for 128
// The order is fixed by the stream: these values are compared with mcbpc >> 2, whose two low bits
// are the chroma pattern. An mcbpc of 19 is type 4 (intra with a new quantiser) with both chroma
// blocks coded.
enum : int { kH263TypeInter, kH263TypeInterQ, kH263TypeInter4v, kH263TypeIntra, kH263TypeIntraQ };

struct HSourceFormat {
    int Width, Height;
};
constexpr HSourceFormat HkFormats[6] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// The mask works because the stride is a power of two. With a stride of 64, index 130 is column 2
// of row 2.
inline int HColumn(int index) { return index & (MPEG4_MB_STRIDE - 1); }
inline int HRow(int index) { return index / MPEG4_MB_STRIDE; }

inline Mpeg4VectorEntry* HEntry(Mpeg4Node* m, int index) {
    return &m->Vectors[index & m->VectorMask];
}

// Fills all luma slots with one vector, so later prediction can read any of them. The chroma
// vector goes into the first two slots of the next entry, right behind the luma vectors that
// motion compensation receives as e->V. The next macroblock overwrites those slots with its own
// vectors, so the chroma pair is only good until then.
void HStoreOneVector(Mpeg4Node* m, int index, IdctVector v) {
    Mpeg4VectorEntry* e = HEntry(m, index);
    for (IdctVector& slot : e->V)
        slot = v;
    e[1].V[0] = e[1].V[1] = Mpeg4MakeVector(Mpeg4ChromaComponent(v.X), Mpeg4ChromaComponent(v.Y));
}

// An unsupported mode: the report (once), and no picture.
int HRefuse(Mpeg4Node* m) {
    // The result can be ignored: whether the owner takes over the input or an error is reported,
    // the caller gets no picture.
    Mpeg4VideoReportFeature(m, MPEG4_MSG_H263);
    m->ReportsArmed = 0;
    return 0;
}

// The class flag makes the base pass a coded size of 0 when the input changes, leaving the real
// size to HSetSize.
int H263Create(Node* node) {
    H263Node* h = reinterpret_cast<H263Node*>(node);
    h->Base.ClassFlags = MPEG4_CLASS_SIZE_FROM_PICTURES;
    h->GobRows = 1;
    return 0;
}

// Walks the macroblocks row by row; a GOB header moves the walk.
struct HWalk {
    int Index = 0;
    // Indexes run on a fixed stride, so the unused columns at the end of a row are jumped over.
    // With 11 columns, index 10 is followed by 64, not 11.
    void Next(const Mpeg4Node* m) {
        Index++;
        if (HColumn(Index) >= m->MbColumns)
            Index = (HRow(Index) + 1) * MPEG4_MB_STRIDE;
    }
};

// Before a macroblock: false at the end of the data or of the picture.
bool HStartMacroblock(Mpeg4Node* m, HWalk* walk) {
    BitReader* br = BitReaderRefill(&m->Bits);
    if (BitReaderAtEnd(br))
        return false;
    // Sixteen zero bits announce a group header, which is consumed here before the macroblock
    // itself is read. The header's own number decides where decoding goes on, so lost groups leave
    // a gap instead of shifting the rest of the picture.
    if (BitReaderPeek(br, kGobZeros) == 0) {
        const int index = H263ReadGob(m);
        if (index < 0 || HRow(index) >= m->MbRows)
            return false;
        walk->Index = index;
    }
    // Next does not stop at the last row, so the end of the picture is detected here.
    return HRow(walk->Index) < m->MbRows;
}

// In cbp, bit 5 belongs to block 0 and bit 0 to block 5, the four luma blocks coming first. A
// false result means a damaged block and makes the caller stop the picture.
bool HDecodeIntraMb(Mpeg4Node* m, int index, int cbp) {
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    idct->Process(idct, HColumn(index), HRow(index));
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
        int16_t* block = m->Coefficients;
        // H263DecodeBlock writes only the positions it has codes for, and the buffer is shared by
        // all blocks, so old coefficients would remain without this.
        memset(block, 0, 64 * sizeof(int16_t));
        // The DC value is present for every block, even where cbp says that no other coefficients
        // follow.
        int dc = int(BitReaderRead(BitReaderRefill(br), 8));
        if (dc == kIntraDcEscape)
            dc = 128;
        // The DC has a fixed step of 8, independent of the quantiser: the escape 255 becomes 128
        // and so 1024.
        block[0] = int16_t(dc * 8);
        int used = 1;
        if ((cbp >> (5 - b)) & 1) {
            // Starting at scan position 1 keeps the first run from landing on the DC just stored.
            used = H263DecodeBlock(br, m->Quantiser, zigzag, 1, block, nullptr, nullptr);
            if (used < 0)
                return false;
        }
        idct->Intra8x8(idct, block, used, zigzag);
    }
    return true;
}

bool HDecodeResidual(Mpeg4Node* m, int cbp, bool altInter) {
    IdctNode* idct = Mpeg4Idct(m);
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; b++) {
        int16_t* block = m->Coefficients;
        // An uncoded block is still passed to Inter8x8, but its buffer is not cleared. The count
        // of 0 is what tells that it holds no coefficients.
        int used = 0;
        if ((cbp >> (5 - b)) & 1) {
            memset(block, 0, 64 * sizeof(int16_t));
            // A copy of the reader is all that is needed to return to the first bit of the block.
            const BitReader start = m->Bits;
            bool overflow = false;
            used = H263DecodeBlock(&m->Bits, m->Quantiser, zigzag, 0, block, nullptr, &overflow);
            // With alternative inter VLC a block whose positions pass the end under the inter
            // codes was coded with the advanced intra codes: decoded again from its first bit.
            if (altInter && overflow) {
                m->Bits = start;
                // The first pass has already stored coefficients under the wrong codes; they must
                // go before the second one.
                memset(block, 0, 64 * sizeof(int16_t));
                used = H263DecodeBlock(&m->Bits, m->Quantiser, zigzag, 0, block, H263TcoefAnnexI, nullptr);
            }
            // Tested after the second attempt, since a first pass that overflowed may also have
            // run into an invalid code and returned -1.
            if (used < 0)
                return false;
        }
        idct->Inter8x8(idct, block, used);
    }
    return true;
}

// Runs for each picture whose header gives a size. The coded size is remembered for later headers
// that carry none.
void HSetSize(Mpeg4Node* m, int width, int height) {
    H263Node* h = AsH263(m);
    IdctCodecNode* c = &m->Codec;
    h->CodedWidth = width;
    h->CodedHeight = height;
    const int columns = (width + 15) / 16;
    // A group covers more rows in wider pictures: 352 pixels are 22 columns and give 1 row, 704
    // are 44 and give 2, 1408 are 88 and give 4.
    h->GobRows = columns > 50 ? 4 : columns >= 26 ? 2 : 1;
    // Set only while the base reads the extra data of the input. The size is then noted above, but
    // the buffers stay as they are.
    if (m->SizeFromContainer)
        return;
    VideoFormat& in = c->InFormat.Video;
    // Without a container size the first coded size is written into the input format, so later
    // pictures of another size are fitted to it.
    if (in.Width <= 0 || in.Height <= 0) {
        in.Width = width;
        in.Height = height;
    }
    int shownWidth, shownHeight;
    H263DisplaySize(width, height, in.Width, in.Height, &shownWidth, &shownHeight);
    // Clearing HeaderValid is how a failed size change reaches H263ReadPicture, which sets it to 1
    // just before the call.
    if (IdctCodecSetSize(c, PF_YUV420, shownWidth, shownHeight, width, height, in.Aspect, 0))
        m->HeaderValid = 0;
}

// Returning 0 makes the base drop the packet's time and answer ERR_INVALIDDATA, so the picture
// loops inherited from H263 are not reached.
int I263ReadPicture(Mpeg4Node* m) {
    return HRefuse(m);
}

}  // namespace

void H263DisplaySize(int codedWidth, int codedHeight, int containerWidth, int containerHeight,
                     int* width, int* height) {
    if (containerWidth <= 0 || containerHeight <= 0) {
        *width = codedWidth;
        *height = codedHeight;
        return;
    }
    // The coded picture covers the container's size, so the surplus is cut off: 352x288 coded in a
    // 320x240 container shows 320x240.
    if (codedWidth >= containerWidth && codedHeight >= containerHeight) {
        *width = containerWidth;
        *height = containerHeight;
        return;
    }
    // Otherwise the largest area with the container's proportions inside the coded picture is
    // shown. For 176x144 in 320x240 the fitted width is 192, more than 176, so the width stays 176
    // and the height becomes 132. The products are 64 bits wide so that large sizes cannot
    // overflow.
    const int64_t fitWidth = int64_t(codedHeight) * containerWidth / containerHeight;
    if (fitWidth <= codedWidth) {
        *width = int(fitWidth);
        *height = codedHeight;
    } else {
        *width = codedWidth;
        *height = int(int64_t(codedWidth) * containerHeight / containerWidth);
    }
}

int H263FindFrame(IdctCodecNode* codec) {
    PictureManager* p = &AsMpeg4(codec)->Pictures;
    // The code is recognised at its third byte, hence at - 2 for its first. With a frame beginning
    // at 100, a code in bytes 100 to 102 is passed over, while one in 200 to 202 ends the frame at
    // 200.
    return PictureFindFrame<false>(codec, p, [](uint32_t reg, size_t at, size_t read) {
        // 00 00 then 0x80-0x83: a picture start code, unless it begins the frame.
        return (reg & 0xFFFFFC) == 0x80 && at >= read + 3 ? at - 2 : PICTURE_NO_END;
    });
}

namespace {

// The fields of a picture header that the reading of its type parts hands on.
struct HPictureHeader {
    int Format = 0;
    // Left at 0 when the header gives no size; H263ReadPicture then keeps the last coded size.
    int Width = 0, Height = 0;
    // 0 for intra and 1 for predicted, copied unchanged into the node's PictureType.
    int Type = 0;
};

// Moves to the next picture start code: false at the end of the data.
bool HSeekPicture(BitReader* br) {
    // Start codes lie on byte boundaries, which is why the search aligns first and then moves by 8
    // bits. The code is only peeked at, so the caller can note its byte position before skipping
    // it.
    BitReaderAlign(br);
    for (;;) {
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return false;
        if (BitReaderPeek(br, kPictureStartBits) == kPictureStartCode)
            return true;
        BitReaderSkip(br, 8);
    }
}

// The type bits of a picture in one of the standard source formats: false for no picture.
bool HReadStandardType(Mpeg4Node* m, HPictureHeader* pic) {
    H263Node* h = AsH263(m);
    BitReader* br = &m->Bits;
    pic->Type = int(BitReaderRead(br, 1));
    BitReaderSkip(br, 1);  // unrestricted vectors
    const bool arithmetic = BitReaderRead(br, 1);
    const bool advancedPrediction = BitReaderRead(br, 1);
    const bool pbFrames = BitReaderRead(br, 1);
    if (arithmetic || pbFrames)
        return HRefuse(m);
    // Overlapped compensation is not done: the user is told once, the pictures are decoded
    // without it.
    if (advancedPrediction && m->ReportsArmed) {
        // A nonzero result means the owner has taken over the input, so this decoder gives up the
        // picture.
        if (Mpeg4VideoReportFeature(m, MPEG4_MSG_H263))
            return false;
        m->ReportsArmed = 0;
    }
    // These fields outlive a picture. Settings from an earlier extended header must not affect a
    // standard one.
    h->AltInterVlc = h->CustomClock = 0;
    m->Rounding = 0;
    if (pic->Format >= 1 && pic->Format <= 5) {
        pic->Width = HkFormats[pic->Format].Width;
        pic->Height = HkFormats[pic->Format].Height;
    }
    return true;
}

// The size a picture's extended type gives when it carries the optional part: false for no
// picture.
bool HReadExtendedSize(Mpeg4Node* m, HPictureHeader* pic) {
    H263Node* h = AsH263(m);
    BitReader* br = &m->Bits;
    if (pic->Format == kFormatCustom) {
        BitReaderRefill(br);
        const int aspect = int(BitReaderRead(br, 4));
        // Sizes are coded in units of 4 pixels, the width less one: 87 gives 352, and a height
        // field of 72 gives 288.
        pic->Width = (int(BitReaderRead(br, 9)) + 1) * 4;
        BitReaderSkip(br, 1);
        pic->Height = int(BitReaderRead(br, 9)) * 4;
        if (aspect == kAspectExtended)
            BitReaderSkip(BitReaderRefill(br), 16);
    } else if (pic->Format >= 1 && pic->Format <= 5) {
        pic->Width = HkFormats[pic->Format].Width;
        pic->Height = HkFormats[pic->Format].Height;
    } else {
        return false;
    }
    if (h->CustomClock)
        BitReaderSkip(BitReaderRefill(br), 8);  // clock conversion code and divisor
    return true;
}

// The extended type of a picture (source format 7): false for no picture.
bool HReadExtendedType(Mpeg4Node* m, HPictureHeader* pic) {
    H263Node* h = AsH263(m);
    BitReader* br = &m->Bits;
    const int ufep = int(BitReaderRead(br, 3));
    // With 0 the optional part is absent: AltInterVlc and CustomClock keep the values of an
    // earlier picture, and no size is read.
    if (ufep != 0) {
        if (ufep != 1)
            return HRefuse(m);
        pic->Format = int(BitReaderRead(br, 3));
        h->CustomClock = int(BitReaderRead(br, 1));
        // Unrestricted vectors, arithmetic coding, advanced prediction, advanced intra coding,
        // deblocking, slices, reference selection, independent segments.
        const uint32_t modes = BitReaderRead(br, 8);
        const int altInter = int(BitReaderRead(br, 1));
        const bool modifiedQuant = BitReaderRead(br, 1);
        BitReaderSkip(BitReaderRefill(br), 4);
        if (modes || modifiedQuant)
            return HRefuse(m);
        h->AltInterVlc = altInter;
    }
    BitReaderRefill(br);
    const int plusType = int(BitReaderRead(br, 3));
    if (plusType > 1)
        return false;  // improved PB frames and the scalability types: no picture
    pic->Type = plusType;
    const bool resampling = BitReaderRead(br, 1);
    const bool reducedResolution = BitReaderRead(br, 1);
    if (resampling || reducedResolution)
        return HRefuse(m);
    // Goes to the IDCT node before the picture is decoded; the standard header always sets it to
    // 0.
    m->Rounding = int(BitReaderRead(br, 1));
    BitReaderSkip(br, 4);  // reserved, marker, continuous presence
    // The size fields come after the mandatory part, although the format that selects them was
    // read before it.
    if (ufep == 1 && !HReadExtendedSize(m, pic))
        return false;
    // A custom picture clock extends the temporal reference by 2 bits in every picture.
    if (h->CustomClock)
        BitReaderSkip(BitReaderRefill(br), 2);
    return true;
}

}  // namespace

int H263ReadPicture(Mpeg4Node* m) {
    H263Node* h = AsH263(m);
    BitReader* br = &m->Bits;
    if (!HSeekPicture(br))
        return 0;
    m->PictureStart = BitReaderBytePos(br);
    BitReaderSkip(br, kPictureStartBits);
    BitReaderSkip(BitReaderRefill(br), 8);  // temporal reference
    // Two fixed bits, 1 then 0, open the type field; anything else is not a picture header.
    if (BitReaderRead(br, 1) != 1 || BitReaderRead(br, 1) != 0)
        return 0;
    BitReaderSkip(br, 3);  // split screen, document camera, freeze release
    HPictureHeader pic;
    pic.Format = int(BitReaderRead(br, 3));
    BitReaderRefill(br);
    if (pic.Format != kFormatExtended ? !HReadStandardType(m, &pic) : !HReadExtendedType(m, &pic))
        return 0;
    // The quantiser lies between 1 and 31; 0 is not a legal value and rejects the header before
    // the node's quantiser and picture type change.
    const int quant = int(BitReaderRead(BitReaderRefill(br), 5));
    if (quant == 0)
        return 0;
    m->Quantiser = quant;
    m->PictureType = pic.Type;
    if (pic.Format != kFormatExtended && pic.Format >= 1 && pic.Format <= 5)
        BitReaderSkip(br, 1);  // continuous presence
    // HeaderValid is raised first because HSetSize and the size change below it can only clear it.
    if (pic.Width > 0 && pic.Height > 0) {
        m->HeaderValid = 1;
        HSetSize(m, pic.Width, pic.Height);
        if (!m->HeaderValid)
            return 0;
    } else if (!h->CodedWidth) {
        return 0;
    }
    // Extra information comes as a 1 bit followed by a byte, repeated until a 0 bit. The limit of
    // 64 keeps damaged data from holding the loop.
    for (int i = 0; i < 64 && BitReaderRead(BitReaderRefill(br), 1); i++)
        BitReaderSkip(br, 8);
    m->FcodeForward = 1;
    m->HeaderValid = 1;
    return 1;
}

int H263ReadGob(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    int zeros = 0;
    // Counts the zeros and also consumes the 1 bit that ends them, so extra stuffing zeros before
    // the header do no harm. Reaching 32 zeros counts as no header.
    while (zeros < kMaxGobZeros && BitReaderRead(BitReaderRefill(br), 1) == 0)
        zeros++;
    if (zeros == kMaxGobZeros || BitReaderAtEnd(br))
        return -1;
    BitReaderRefill(br);
    const int number = int(BitReaderRead(br, 5));
    BitReaderSkip(br, 2);  // frame identity
    const int quant = int(BitReaderRead(br, 5));
    // 0 leaves the current quantiser in force.
    if (quant)
        m->Quantiser = quant;
    Mpeg4ResetPredictors(m);
    // Group 3 of a 704 pixel wide picture, with 2 rows per group, starts at row 6 and index 384.
    // Storing it in PacketStart tells the vector prediction where the current group begins.
    const int index = number * AsH263(m)->GobRows * MPEG4_MB_STRIDE;
    m->PacketStart = index;
    return index;
}

int H263DecodeBlock(BitReader* br, int quant, const uint8_t* scan, int first, int16_t* block,
                    const uint16_t* codes, bool* overflow) {
    int position = first;
    int used = first;
    if (overflow)
        *overflow = false;
    // The loop runs on a copy of the reader, which the compiler keeps in registers; the usual
    // codes are looked up by the whole 12-bit peek.
    BitReader r = *br;
    const uint16_t* full = codes ? nullptr : MPEG4_INTER_COEFS.Full;
    // Each pass reads one coefficient. Every return first writes the local reader back, so the
    // caller's position is right after success and failure alike.
    for (;;) {
        if (BitReaderAtEnd(BitReaderRefillWord(&r))) {
            *br = r;
            return -1;
        }
        const uint16_t entry = full ? full[BitReaderPeek(&r, 12)] : Mpeg4LookupCoef(codes, &r);
        // An entry of 0 marks bits that are no code.
        if (entry == 0) {
            *br = r;
            return -1;
        }
        // An entry packs the code length in bits 12 to 15, last in bit 11, the run in bits 5 to 10
        // and the level in bits 0 to 4. 0x2021 would be a 2-bit code with run 1 and level 1. The
        // sign bit is not part of the length.
        BitReaderSkip(&r, entry >> 12);
        int run, level, last;
        // Level 0 marks the escape: last, run and a signed 8-bit level follow literally, with no
        // separate sign bit.
        if ((entry & 31) == 0) {
            BitReaderRefillWord(&r);
            last = int(BitReaderRead(&r, 1));
            run = int(BitReaderRead(&r, 6));
            level = BitReaderPeekSigned(&r, 8);
            BitReaderSkip(&r, 8);
        } else {
            run = (entry >> 5) & 63;
            last = (entry >> 11) & 1;
            level = entry & 31;
            if (BitReaderRead(&r, 1))
                level = -level;
        }
        // The run counts the zeros skipped before this coefficient: from position 1, a run of 2
        // stores at 3, makes used 4 and continues at 4.
        position += run;
        if (position > 63 && overflow)
            *overflow = true;
        // A run past the block wraps instead of leaving the scan table.
        const int index = position & 63;
        // An escape can carry level 0, which must stay 0 and is therefore kept away from the
        // dequantiser.
        block[scan[index]] = int16_t(level ? Mpeg4DequantH263(level, quant) : 0);
        // A maximum, because after a wrap the index may be lower than one already used.
        if (index + 1 > used)
            used = index + 1;
        position++;
        if (last) {
            *br = r;
            return used;
        }
    }
}

int H263DecodeI(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    // An intra picture depends on no earlier one, so the change stamps are counted afresh from it.
    m->RefNumber = m->StampBase = m->FrameCounter;
    m->CurrentStamp = 0;
    memset(m->Stamps, 0, sizeof(m->Stamps));
    m->PacketStart = 0;
    for (HWalk walk; HStartMacroblock(m, &walk);) {
        const int mcbpc = Mpeg4ReadMcbpcIntra(BitReaderRefill(br));
        // Stuffing is no macroblock: the loop goes on without moving the walk.
        if (mcbpc == MPEG4_STUFFING)
            continue;
        const int type = mcbpc >> 2;
        if (mcbpc == MPEG4_NO_CODE || (type != kH263TypeIntra && type != kH263TypeIntraQ))
            break;
        const int cbpy = Mpeg4ReadCbpy(BitReaderRefill(br), true);
        if (cbpy < 0)
            break;
        if (type == kH263TypeIntraQ)
            m->Quantiser = Mpeg4ReadDquant(BitReaderRefill(br), m->Quantiser);
        m->Stamps[walk.Index] = uint8_t(m->CurrentStamp);
        if (!HDecodeIntraMb(m, walk.Index, cbpy << 2 | (mcbpc & 3)))
            break;
        walk.Next(m);
    }
    // Also reached after a break: the macroblocks decoded so far stand, and the base ends the
    // frame normally.
    return 0;
}

int H263DecodeP(Mpeg4Node* m) {
    IdctNode* idct = Mpeg4Idct(m);
    BitReader* br = &m->Bits;
    const bool altInter = AsH263(m)->AltInterVlc != 0;
    // Stamps count pictures since the base in steps of 2, leaving bit 0 to mark macroblocks
    // predicted or skipped. Five pictures after the base, an intra macroblock gets 10 and a
    // predicted one 11. The base ages the stamps so that they fit a byte.
    m->CurrentStamp = (m->FrameCounter - m->StampBase) * 2;
    m->RefNumber = m->FrameCounter;
    m->PacketStart = 0;
    for (HWalk walk; HStartMacroblock(m, &walk);) {
        const int index = walk.Index;
        const int x = HColumn(index), y = HRow(index);
        uint8_t* stamp = &m->Stamps[index];
        // A 1 bit means the macroblock is not coded. It keeps its old stamp apart from bit 0, and
        // its zero vector is stored for the prediction of its neighbours.
        if (BitReaderRead(BitReaderRefill(br), 1)) {
            *stamp |= 1;
            HStoreOneVector(m, index, IdctVector{0, 0});
            if (Mpeg4SkipNeedsCopyP(m, *stamp))
                idct->Copy(idct, x, y, 0);
            walk.Next(m);
            continue;
        }
        const int mcbpc = Mpeg4ReadMcbpcInter(BitReaderRefill(br));
        if (mcbpc == MPEG4_STUFFING)
            continue;
        if (mcbpc == MPEG4_NO_CODE)
            break;
        const int type = mcbpc >> 2;
        const int cbpc = mcbpc & 3;
        if (type == kH263TypeIntra || type == kH263TypeIntraQ) {
            const int cbpy = Mpeg4ReadCbpy(BitReaderRefill(br), true);
            if (cbpy < 0)
                break;
            if (type == kH263TypeIntraQ)
                m->Quantiser = Mpeg4ReadDquant(BitReaderRefill(br), m->Quantiser);
            *stamp = uint8_t(m->CurrentStamp);
            // Neighbours predict from an intra macroblock as if it had not moved.
            HStoreOneVector(m, index, IdctVector{0, 0});
            if (!HDecodeIntraMb(m, index, cbpy << 2 | cbpc))
                break;
            walk.Next(m);
            continue;
        }
        if (type > kH263TypeIntraQ)
            break;
        // Sets the target position and so has to come before motion compensation and the residual.
        idct->Process(idct, x, y);
        *stamp = uint8_t(m->CurrentStamp | 1);
        // With alternative inter VLC a pattern with both chroma blocks coded is sent as it is.
        const int cbpy = Mpeg4ReadCbpy(BitReaderRefill(br), altInter && cbpc == 3);
        if (cbpy < 0)
            break;
        if (type == kH263TypeInterQ)
            m->Quantiser = Mpeg4ReadDquant(BitReaderRefill(br), m->Quantiser);
        Mpeg4VectorEntry* e = HEntry(m, index);
        bool ok = true;
        if (type != kH263TypeInter4v) {
            IdctVector v{0, 0};
            // One vector serves the whole macroblock, so only the predictor of block 0 is needed.
            const IdctVector predictor = Mpeg4PredictVector(m->Vectors, m->VectorMask, 0, index, m->PacketStart);
            ok = Mpeg4DecodeVector(br, 1, predictor, &v);
            HStoreOneVector(m, index, v);
            if (ok)
                idct->MComp16x16(idct, e->V, nullptr);
        } else {
            // Each vector is written to its slot before the next is predicted, since the later
            // blocks can predict from the earlier ones.
            for (int k = 0; k < 4 && ok; k++) {
                const IdctVector predictor = Mpeg4PredictVector(m->Vectors, m->VectorMask, k, index, m->PacketStart);
                ok = Mpeg4DecodeVector(br, 1, predictor, &e->V[k]);
            }
            if (ok) {
                // The chroma vector is derived from all four luma vectors and must be in place
                // before MComp8x8 runs.
                e[1].V[0] = e[1].V[1] = Mpeg4ChromaVector4(e->V, false);
                idct->MComp8x8(idct, e->V, nullptr);
            }
        }
        // The residual is added to the prediction just made. The luma pattern takes the upper four
        // bits: cbpy 1010 and cbpc 01 give 101001, so blocks 0, 2 and 5 are coded.
        if (!ok || !HDecodeResidual(m, cbpy << 2 | cbpc, altInter))
            break;
        walk.Next(m);
    }
    return 0;
}

// I263 names H263 as its parent and replaces only ReadHeader, so a change to the H263 hooks
// applies to both classes.
const NodeMeta H263ClassTable[] = {
    NM_CLASS(CLASS_H263),
    NM_SIZE(sizeof(H263Node)),
    NM_CREATE(H263Create),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/h263,vcodec/u263,vcodec/x263,vcodec/s263"),
    NM_DEFAULT_FN(IdctCodecNode, FindFrame, H263FindFrame),
    NM_DEFAULT_FN(Mpeg4Node, ReadHeader, H263ReadPicture),
    NM_DEFAULT_FN(Mpeg4Node, DecodeI, H263DecodeI),
    NM_DEFAULT_FN(Mpeg4Node, DecodeP, H263DecodeP),
    NM_DEFAULT_FN(Mpeg4Node, InterBlock, Mpeg4InterBlockH263),
    NM_END_NEXT(CLASS_MP4B),
    NM_CLASS(CLASS_I263),
    NM_SIZE(sizeof(H263Node)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/i263"),
    NM_DEFAULT_FN(Mpeg4Node, ReadHeader, I263ReadPicture),
    NM_END(CLASS_H263),
};
