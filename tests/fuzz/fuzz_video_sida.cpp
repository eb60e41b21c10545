// The SIDA node driven by fuzzed call sequences on small pictures: quarter-pel macroblocks
// with arbitrary vectors, global motion with arbitrary records, the Mode bits, formats, frame
// starts and skipped macroblocks. Every prediction reads within the node's buffers whatever
// the vectors, offsets and matrices are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/idct_fuzz_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/sida.h"

namespace {

Context* SidaFuzzContext() {
    static Context* ctx = idct_fuzz::MakeContext(
        {FlowClassTable, IdctClassTable, SidcClassTable, SidaClassTable, ADVPClassTable}, &idct_fuzz::CopyingFrames,
        true);
    return ctx;
}

const uint32_t FuzzLayouts[] = {PF_YUV420, PF_YUV422, PF_YUV444};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SidaFuzzContext();
    idct_fuzz::Input in{data, data + size};
    Node* node = idct_fuzz::CreateIdct(CLASS_SIDA);
    IdctNode* idct = AsIdct(node);

    // MPEG-4 pictures are 4:2:0; the other layouts show that nothing reads outside them.
    const uint32_t layout = FuzzLayouts[in.Byte() % 4 % 3];
    const int width = 16 * (1 + in.Byte() % 4);
    const int height = 16 * (1 + in.Byte() % 3);
    NodeSetInt(node, IDCT_BUFWIDTH, width);
    NodeSetInt(node, IDCT_BUFHEIGHT, height);
    VideoFormat format{};
    format.Width = width;
    format.Height = height;
    format.PixelFormat.Flags = layout;
    IdctSetFormat(node, &format);
    NodeSetInt(node, IDCT_BUFCOUNT, 1 + in.Byte() % 4);
    NodeSetInt(node, IDCT_MODE, int(in.Byte() & (SIDC_MODE_QPEL | SIDA_MODE_GMC)));
    const int mbWidth = layout == PF_YUV444 ? 8 : 16;
    const int mbHeight = layout == PF_YUV420 ? 16 : 8;
    const int blocks = layout == PF_YUV420 ? 6 : layout == PF_YUV422 ? 4 : 3;
    const int columns = std::max(1, width / mbWidth);
    const int rows = std::max(1, height / mbHeight);

    bool started = false;
    IdctVector forward[IDCT_MACROBLOCK_BLOCKS];
    IdctVector backward[IDCT_MACROBLOCK_BLOCKS];
    alignas(16) int16_t block[IDCT_BLOCK_ROOM];
    while (!in.Empty()) {
        const int op = in.Byte() % 8;
        switch (op) {
        case 0: {
            const int current = in.Byte() % 6 - 1;
            const int fwd = in.Byte() % 6 - 1;
            const int bwd = in.Byte() % 6 - 1;
            const IdctFrame frame{Tick(in.Byte()), current, bwd, fwd};
            started = idct->FrameStart(idct, &frame) == 0;
            break;
        }
        case 1: {
            const int x = in.Byte() % columns;
            const int y = in.Byte() % rows;
            if (!started)
                break;
            idct->Process(idct, x, y);
            // 0 intra, 1 and 2 vectors per block or per macroblock, 3 global motion.
            const int kind = in.Byte() % 4;
            for (int k = 0; k < IDCT_MACROBLOCK_BLOCKS; ++k) {
                forward[k] = {in.Word(), in.Word()};
                backward[k] = {in.Word(), in.Word()};
            }
            const IdctVector* back = in.Byte() & 1 ? backward : nullptr;
            if (kind == 1)
                idct->MComp8x8(idct, forward, back);
            else if (kind == 2)
                idct->MComp16x16(idct, forward, back);
            else if (kind == 3)
                idct->MCompGmc(idct);
            for (int k = 0; k < blocks; ++k) {
                for (int16_t& c : block)
                    c = in.Byte() & 1 ? in.Word() : 0;
                const int count = in.Byte() % 65;
                if (kind == 3)
                    idct->InterGmc(idct, count ? block : nullptr, count);
                else if (kind)
                    idct->Inter8x8(idct, count ? block : nullptr, count);
                else
                    idct->Intra8x8(idct, block, count, nullptr);
            }
            break;
        }
        case 2: {
            const int x = in.Byte() % columns;
            const int y = in.Byte() % rows;
            if (started && idct->Copy)
                idct->Copy(idct, x, y, in.Byte() & 1);
            break;
        }
        case 3: {
            IdctGmc gmc{};
            gmc.Points = in.Byte() % 5;
            gmc.Accuracy = in.Byte() % 6;
            for (int32_t* word : {&gmc.LumaX, &gmc.LumaY, &gmc.ChromaX, &gmc.ChromaY, &gmc.A, &gmc.B, &gmc.C, &gmc.D})
                *word = in.Long();
            idct->SetGmc(idct, &gmc);
            break;
        }
        case 4:
            NodeSetInt(node, IDCT_ROUNDING, in.Byte() & 1);
            break;
        case 5:
            started = false;
            NodeSetInt(node, IDCT_MODE, int(in.Byte() & (SIDC_MODE_QPEL | SIDA_MODE_GMC)));
            break;
        case 6: {
            NodeSetInt(node, IDCT_SHOW, in.Byte() % 6);
            const FlowState state{in.Byte() & 1, 0, 0};
            idct->Send(idct, 0, &state, 0);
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
