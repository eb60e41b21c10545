/*
 * Turns each flat-block picture into calls on an IDCT node: FrameStart, then Copy or Process with
 * six Intra8x8 calls per macroblock, then FrameEnd. An input change sizes the output and allocates
 * one record of six block values per macroblock, which decoding compares with the new picture and
 * rewrites where they differ. Last ties pictures together: it is the buffer to copy from, and -1
 * after an input change or a flush makes the next picture coded in full. The class table at the
 * end installs these functions as the node's defaults.
 */
#include "tests/tools/idct_block_codec.h"

#include <algorithm>
#include <array>

#include "framework/node_params.h"
#include "runtime/errors.h"
#include "video/idct/idct_kernels.h"

namespace {

constexpr int BLOCK_BUFFERS = 2;
constexpr int MACROBLOCK = 16;

// Codec must stay the first member, because AsBlockCodec casts the base node's pointer straight to
// this struct.
struct IdctBlockCodec {
    IdctCodecNode Codec;
    int Last;       // buffer of the previous picture, -1 none
    std::array<int, 6>* Previous;  // block values of the previous picture, per macroblock
    int PreviousCount;
};

IdctBlockCodec* AsBlockCodec(IdctCodecNode* codec) { return reinterpret_cast<IdctBlockCodec*>(codec); }

// Clearing the pointer lets this run again with nothing to free, and makes BlockDecodeFrame return
// ERR_INVALIDDATA until a new input is accepted.
void FreePrevious(IdctBlockCodec* b) {
    delete[] b->Previous;
    b->Previous = nullptr;
    b->PreviousCount = 0;
}

int BlockUpdateInput(IdctCodecNode* codec) {
    IdctBlockCodec* b = AsBlockCodec(codec);
    FreePrevious(b);
    b->Last = -1;
    codec->MinBuffers = BLOCK_BUFFERS;
    codec->PreferredBuffers = BLOCK_BUFFERS;
    const VideoFormat& in = codec->InFormat.Video;
    // Only whole macroblocks are taken: 176x144 gives 11 * 9 = 99 records, a width of 180 is
    // refused. PACKET_NONE succeeds with no records.
    if (codec->InFormat.Type != PACKET_VIDEO || in.Width <= 0 || in.Height <= 0 ||
        in.Width % MACROBLOCK || in.Height % MACROBLOCK)
        return codec->InFormat.Type == PACKET_NONE ? 0 : ERR_NOTSUPPORTED;
    const int macroblocks = (in.Width / MACROBLOCK) * (in.Height / MACROBLOCK);
    // The records start uninitialised. They are compared only when Last >= 0, which takes one
    // completed picture, and that picture has written them all.
    b->Previous = new std::array<int, 6>[size_t(macroblocks)];
    b->PreviousCount = macroblocks;
    return IdctCodecSetSize(codec, PF_YUV420, in.Width, in.Height, in.Width, in.Height, 0x10000, 0);
}

void BlockFlush(IdctCodecNode* codec) { AsBlockCodec(codec)->Last = -1; }

// The value of each of the macroblock's six blocks: its top-left sample.
std::array<int, 6> BlockValues(const uint8_t* y, int width, int height, int mx, int my) {
    // The planes follow each other without padding: at 32x16, u starts at byte 512 and v at 512 +
    // 128 = 640.
    const uint8_t* u = y + width * height;
    const uint8_t* v = u + (width / 2) * (height / 2);
    const int cw = width / 2;
    const int x0 = mx * MACROBLOCK;
    const int y0 = my * MACROBLOCK;
    return {y[y0 * width + x0], y[y0 * width + x0 + 8], y[(y0 + 8) * width + x0],
            y[(y0 + 8) * width + x0 + 8], u[(y0 / 2) * cw + x0 / 2], v[(y0 / 2) * cw + x0 / 2]};
}

int BlockDecodeFrame(IdctCodecNode* codec, const uint8_t* data, int length, Tick time) {
    IdctBlockCodec* b = AsBlockCodec(codec);
    const int width = codec->Format.Width;
    const int height = codec->Format.Height;
    if (!codec->Idct || !b->Previous || codec->BufCount < BLOCK_BUFFERS)
        return ERR_INVALIDDATA;
    if (length < width * height * 3 / 2)
        return ERR_INVALIDDATA;
    IdctNode* idct = AsIdct(codec->Idct);
    // The two buffers take turns: Last 0 gives 1, while 1 or -1 gives 0, so a picture is not built
    // over the one it copies from.
    const int current = b->Last == 0 ? 1 : 0;
    IdctFrame frame{time, current, -1, b->Last};
    frame.Show = current;
    bool references = b->Last >= 0 && idct->FrameStart(idct, &frame) == 0;
    if (!references) {
        // A node that takes no references (quarter size) gets every macroblock coded.
        frame.Forward = -1;
        // A failure here leaves Last and the records untouched, so they still describe the last
        // completed picture.
        if (const int result = idct->FrameStart(idct, &frame))
            return result;
    }
    // A node may accept the reference yet have no Copy function; then unchanged macroblocks are
    // coded too.
    references = references && idct->Copy;
    for (int my = 0; my < height / MACROBLOCK; ++my)
        for (int mx = 0; mx < width / MACROBLOCK; ++mx) {
            const std::array<int, 6> values = BlockValues(data, width, height, mx, my);
            std::array<int, 6>& previous = b->Previous[my * (width / MACROBLOCK) + mx];
            if (references && values == previous) {
                idct->Copy(idct, mx, my, 0);
                continue;
            }
            previous = values;
            idct->Process(idct, mx, my);
            for (int value : values) {
                // A DC-only block of 8 v is the flat block v.
                alignas(16) int16_t block[IDCT_BLOCK_ROOM] = {};
                // The largest sample gives 255 * 8 = 2040, well inside 16 bits.
                block[0] = int16_t(value * 8);
                idct->Intra8x8(idct, block, 1, nullptr);
            }
        }
    idct->FrameEnd(idct);
    NodeSetInt(codec->Idct, IDCT_SHOW, current);
    // Set only once the picture is complete, since the next one will copy from this buffer.
    b->Last = current;
    codec->PendingSend = 0;
    return 0;
}

void BlockDelete(Node* node) { FreePrevious(AsBlockCodec(AsIdctCodec(node))); }

}  // namespace

const NodeMeta IdctBlockCodecClassTable[] = {
    NM_CLASS(CLASS_IDTB),
    NM_SIZE(sizeof(IdctBlockCodec)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/IDTB"),
    NM_DELETE(BlockDelete),
    NM_DEFAULT_FN(IdctCodecNode, UpdateInput, BlockUpdateInput),
    NM_DEFAULT_FN(IdctCodecNode, Flush, BlockFlush),
    NM_DEFAULT_FN(IdctCodecNode, DecodeFrame, BlockDecodeFrame),
    NM_END(CLASS_CCID),
};
