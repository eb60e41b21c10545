// The software IDCT node driven by fuzzed call sequences on small pictures: formats, shifts,
// turns, buffer counts, frame starts, macroblocks with arbitrary coefficients and vectors.
// Every block stays within the node's buffers whatever the vectors and coefficients are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "tests/fuzz/idct_fuzz_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/sidc.h"

namespace {

Context* SidcFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext({FlowClassTable, IdctClassTable, SidcClassTable, ADVPClassTable},
                                                 &idct_fuzz::CopyingFrames, true);
    return ctx;
}

const uint32_t FuzzLayouts[] = {PF_YUV420, PF_YUV422, PF_YUV444};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SidcFuzzContext();
    idct_fuzz::Input in{data, data + size};
    Node* node = idct_fuzz::CreateIdct(CLASS_SIDC);
    IdctNode* idct = AsIdct(node);

    // Geometry: layout, width and height in 8-pixel steps, macroblocks follow from them.
    const uint32_t layout = FuzzLayouts[in.Byte() % 3];
    const int width = 8 * (1 + in.Byte() % 8);
    const int height = 8 * (1 + in.Byte() % 6);
    NodeSetInt(node, IDCT_SHIFT, in.Byte() % 3);
    NodeSetInt(node, IDCT_BUFWIDTH, width);
    NodeSetInt(node, IDCT_BUFHEIGHT, height);
    VideoFormat format{};
    format.Width = width;
    format.Height = height;
    format.PixelFormat.Flags = layout;
    IdctSetFormat(node, &format);
    NodeSetInt(node, IDCT_BUFCOUNT, 1 + in.Byte() % 4);
    const int mbWidth = layout == PF_YUV444 ? 8 : 16;
    const int mbHeight = layout == PF_YUV420 ? 16 : 8;
    const int blocks = layout == PF_YUV420 ? 6 : layout == PF_YUV422 ? 4 : 3;

    bool started = false;
    IdctVector forward[IDCT_MACROBLOCK_BLOCKS];
    IdctVector backward[IDCT_MACROBLOCK_BLOCKS];
    alignas(16) int16_t block[IDCT_BLOCK_ROOM];
    while (!in.Empty()) {
        const int op = in.Byte() % 8;
        // Macroblocks are numbered in the picture's own orientation, turned buffers or not.
        const int columns = std::max(1, width / mbWidth);
        const int rows = std::max(1, height / mbHeight);
        switch (op) {
        case 0: {
            const int current = in.Byte() % 6 - 1;
            const int fwd = in.Byte() % 6 - 1;
            const int bwd = in.Byte() % 6 - 1;
            const IdctFrame frame{Tick(in.Byte()), current, bwd, fwd};
            started = idct->FrameStart(idct, &frame) == 0;
            break;
        }
        case 1:
        case 2: {
            const int x = in.Byte() % columns;
            const int y = in.Byte() % rows;
            if (!started)
                break;
            if (op == 2) {
                if (idct->Copy)
                    idct->Copy(idct, x, y, in.Byte() & 1);
                break;
            }
            idct->Process(idct, x, y);
            const int kind = in.Byte() % 3;
            for (int k = 0; k < IDCT_MACROBLOCK_BLOCKS; ++k) {
                forward[k] = {in.Word(), in.Word()};
                backward[k] = {in.Word(), in.Word()};
            }
            if (kind)
                idct->MComp8x8(idct, forward, kind == 2 ? backward : nullptr);
            for (int k = 0; k < blocks; ++k) {
                for (int16_t& c : block)
                    c = in.Byte() & 1 ? in.Word() : 0;
                const int count = in.Byte() % 65;
                if (kind)
                    idct->Inter8x8(idct, block, count);
                else
                    idct->Intra8x8(idct, block, count, nullptr);
            }
            break;
        }
        case 3:
            started = false;
            NodeSetInt(node, IDCT_SHIFT, in.Byte() % 4);
            break;
        case 4:
            NodeSetInt(node, IDCT_ROUNDING, in.Byte() & 1);
            break;
        case 5: {
            NodeSetInt(node, IDCT_SHOW, in.Byte() % 6);
            const FlowState state{in.Byte() & 1, 0, 0};
            idct->Send(idct, 0, &state, 0);
            break;
        }
        case 6: {
            started = false;
            PacketFormat offered{};
            NodeGet(node, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered));
            offered.Video.Direction ^= DIR_SWAPXY;
            std::swap(offered.Video.Width, offered.Video.Height);
            NodeSet(node, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered));
            break;
        }
        default:
            NodeSetInt(node, IDCT_BUFCOUNT, in.Byte() % 7);
            break;
        }
    }
    NodeDelete(node);
    return 0;
}
