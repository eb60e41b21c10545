// The Microsoft Video 1 decoder: block codes, skip counts carried across block rows, and the
// one-, two- and eight-colour blocks of its 8-bit and 16-bit forms.
#include "video/cram_codec.h"

#include "framework/class_registry.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "video/kept_frame.h"

namespace {

constexpr int CRAM_BLOCK = 4;
constexpr int CRAM_QUADRANT_COLOURS = 8;
// Codes whose top six bits are these skip blocks.
constexpr unsigned CRAM_SKIP_MASK = 0xFC00;
constexpr unsigned CRAM_SKIP_CODE = 0x8400;
constexpr unsigned CRAM_SKIP_BASE = 0x8401;
constexpr unsigned CRAM_HIGH_BIT = 0x8000;
// 8-bit codes from here below the high bit's range fill a block with their low byte.
constexpr unsigned CRAM_FILL8_END = 0x9000;
// Above this many bits a pixel takes the 16-bit form.
constexpr int CRAM_BITS_8 = 15;

struct CramNode {
    CodecNode Codec;
    KeptFrame Frame;
};

CramNode* AsCram(CodecNode* codec) { return reinterpret_cast<CramNode*>(codec); }

int CramRoundUp(int side) {
    return int((int64_t(side) + CRAM_BLOCK - 1) / CRAM_BLOCK * CRAM_BLOCK);
}

// Reads the packet front to back; a read past its end fails.
struct CramReader {
    const uint8_t* P;
    const uint8_t* End;

    bool Has(size_t n) const { return size_t(End - P) >= n; }
    unsigned Word() {
        const unsigned w = LoadLe16(P);
        P += 2;
        return w;
    }
};

// One 4 x 4 block of the picture; row 0 is the block's bottom row.
struct CramBlock {
    uint8_t* Bottom;   // the start of the block's bottom row
    ptrdiff_t Pitch;
    bool Wide;

    void Set(int row, int column, unsigned colour) const {
        uint8_t* p = Bottom - row * Pitch;
        if (Wide) {
            StoreLe16(p + 2 * column, uint16_t(colour));
        } else {
            p[column] = uint8_t(colour);
        }
    }
    void Fill(unsigned colour) const {
        for (int k = 0; k < CRAM_BLOCK * CRAM_BLOCK; ++k)
            Set(k / CRAM_BLOCK, k % CRAM_BLOCK, colour);
    }
    // Mask bit k set: the first colour of the pixel's pair; eight colours are a pair per
    // quadrant.
    void Draw(unsigned mask, const unsigned* colours, bool quadrants) const {
        for (int k = 0; k < CRAM_BLOCK * CRAM_BLOCK; ++k) {
            const int row = k / CRAM_BLOCK;
            const int column = k % CRAM_BLOCK;
            const int second = (mask >> k & 1) ? 0 : 1;
            const int pair = quadrants ? (row & 2) * 2 + (column & 2) : 0;
            Set(row, column, colours[pair + second]);
        }
    }
};

// Reads n colours of the form; false when they are not all in the packet.
bool CramReadColours(CramReader* in, bool wide, int n, unsigned* colours) {
    if (!in->Has(size_t(n) * (wide ? 2 : 1)))
        return false;
    for (int i = 0; i < n; ++i)
        colours[i] = wide ? in->Word() : *in->P++;
    return true;
}

// Decodes the block whose code is `code`; false when the packet ends inside it.
bool CramDecodeBlock(CramReader* in, const CramBlock& block, unsigned code) {
    unsigned colours[CRAM_QUADRANT_COLOURS];
    if (block.Wide) {
        if (code & CRAM_HIGH_BIT) {
            block.Fill(code);
            return true;
        }
        if (!CramReadColours(in, true, 2, colours))
            return false;
        const bool quadrants = colours[0] & CRAM_HIGH_BIT;
        if (quadrants && !CramReadColours(in, true, CRAM_QUADRANT_COLOURS - 2, colours + 2))
            return false;
        block.Draw(code, colours, quadrants);
        return true;
    }
    if (code >= CRAM_HIGH_BIT && code < CRAM_FILL8_END) {
        block.Fill(code & 0xFF);
        return true;
    }
    const bool quadrants = code >= CRAM_HIGH_BIT;
    if (!CramReadColours(in, false, quadrants ? CRAM_QUADRANT_COLOURS : 2, colours))
        return false;
    block.Draw(code, colours, quadrants);
    return true;
}

int CramUpdateInput(CodecNode* codec) {
    CramNode* cram = AsCram(codec);
    KeptFrameFree(codec, &cram->Frame);
    if (codec->InFormat.Type != PACKET_VIDEO)
        return 0;
    PacketFormatCopy(&codec->OutFormat, &codec->InFormat);
    VideoFormat& video = codec->OutFormat.Video;
    video.Width = CramRoundUp(video.Width);
    video.Height = CramRoundUp(video.Height);
    PixelFormat& pixels = video.PixelFormat;
    if (pixels.Palette) {
        pixels.Flags = PF_PALETTE;
        pixels.BitCount = 8;
    } else {
        PixelFormatSetRgb(&pixels, 16, 5, 5, 5, 0, 0, 0);
    }
    return KeptFrameAlloc(codec, &cram->Frame);
}

int CramDecode(CodecNode* codec, const Packet* packet, const FlowState*) {
    if (!packet)
        return ERR_NEEDMOREDATA;
    CramNode* cram = AsCram(codec);
    uint8_t* picture = cram->Frame.Planes.Plane[0];
    if (!picture)
        return ERR_NOTSUPPORTED;
    const VideoFormat& video = codec->OutFormat.Video;
    const size_t length = packet->Data[0] && packet->Length > 0 ? size_t(packet->Length) : 0;
    CramDecodePicture(picture, video.Pitch, video.Width, video.Height,
                      video.PixelFormat.BitCount > CRAM_BITS_8, packet->Data[0], length);
    KeptFrameDecoded(codec, &cram->Frame, packet->RefTime);
    return 0;
}

int CramResend(Node* node) {
    CodecNode* codec = AsCodec(node);
    return KeptFrameResend(codec, &AsCram(codec)->Frame);
}

}  // namespace

void CramDecodePicture(uint8_t* picture, ptrdiff_t pitch, int width, int height, bool wide,
                       const uint8_t* data, size_t length) {
    CramReader in{data, data + length};
    const int blocksWide = width / CRAM_BLOCK;
    const int blocksHigh = height / CRAM_BLOCK;
    const int pixelBytes = wide ? 2 : 1;
    long skip = 0;
    for (int by = 0; by < blocksHigh; ++by) {
        uint8_t* bottom = picture + (height - 1 - by * CRAM_BLOCK) * pitch;
        for (int bx = 0; bx < blocksWide; ++bx) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (!in.Has(2))
                return;
            const unsigned code = in.Word();
            if ((code & CRAM_SKIP_MASK) == CRAM_SKIP_CODE) {
                skip = long(code) - long(CRAM_SKIP_BASE);
                continue;
            }
            const CramBlock block{bottom + bx * CRAM_BLOCK * pixelBytes, pitch, wide};
            if (!CramDecodeBlock(&in, block, code))
                return;
        }
    }
}

const NodeMeta CramClassTable[] = {
    NM_CLASS(CLASS_CRAM),
    NM_SIZE(sizeof(CramNode)),
    NM_STRING(CLASS_STRING_NAME, u"Microsoft Video 1"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/cram,vcodec/wham,vcodec/msvc"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, CramUpdateInput),
    NM_DEFAULT_FN(CodecNode, Process, CramDecode),
    NM_ACTION(CODEC_RESEND, CramResend),
    NM_END(CLASS_CODC),
};
