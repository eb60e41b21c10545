// The body both software IDCT node targets run: a node of the class driven by fuzzed call
// sequences on small pictures (formats, buffer counts, frame starts, macroblocks with arbitrary
// coefficients and vectors, copies, rounding, shown buffers). Each target gives its geometry
// and what its op codes do, so the bytes of its seeds keep their meaning.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tests/fuzz/idct_fuzz_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/sida.h"
#include "video/idct/sidc.h"

namespace idct_fuzz {

enum class NodeOp { FrameStart, Macroblock, Copy, Gmc, Shift, Rounding, Mode, Show, Turn, BufCount };

struct NodeFuzz {
    FourCC Class;
    // Quarter-pel and global motion: 16-pixel steps on 4:2:0-leaning layouts, the Mode bits, and
    // macroblocks with vectors per block or per macroblock or global motion. Otherwise 8-pixel
    // steps with a Shift, and vectors per block.
    bool Gmc;
    NodeOp Ops[8];   // what each op code does
};

inline void RunNodeFuzz(const NodeFuzz& fuzz, const uint8_t* data, size_t size) {
    static const uint32_t layouts[] = {PF_YUV420, PF_YUV422, PF_YUV444};
    constexpr int modeBits = SIDC_MODE_QPEL | SIDA_MODE_GMC;
    Input in{data, data + size};
    Node* node = CreateIdct(fuzz.Class);
    IdctNode* idct = AsIdct(node);

    // MPEG-4 pictures are 4:2:0; the other layouts show that nothing reads outside them.
    const uint32_t layout = layouts[fuzz.Gmc ? in.Byte() % 4 % 3 : in.Byte() % 3];
    const int width = fuzz.Gmc ? 16 * (1 + in.Byte() % 4) : 8 * (1 + in.Byte() % 8);
    const int height = fuzz.Gmc ? 16 * (1 + in.Byte() % 3) : 8 * (1 + in.Byte() % 6);
    if (!fuzz.Gmc)
        NodeSetInt(node, IDCT_SHIFT, in.Byte() % 3);
    NodeSetInt(node, IDCT_BUFWIDTH, width);
    NodeSetInt(node, IDCT_BUFHEIGHT, height);
    VideoFormat format{};
    format.Width = width;
    format.Height = height;
    format.PixelFormat.Flags = layout;
    IdctSetFormat(node, &format);
    NodeSetInt(node, IDCT_BUFCOUNT, 1 + in.Byte() % 4);
    if (fuzz.Gmc)
        NodeSetInt(node, IDCT_MODE, int(in.Byte() & modeBits));
    const int mbWidth = layout == PF_YUV444 ? 8 : 16;
    const int mbHeight = layout == PF_YUV420 ? 16 : 8;
    const int blocks = layout == PF_YUV420 ? 6 : layout == PF_YUV422 ? 4 : 3;
    // Macroblocks are numbered in the picture's own orientation, turned buffers or not.
    const int columns = std::max(1, width / mbWidth);
    const int rows = std::max(1, height / mbHeight);

    bool started = false;
    IdctVector forward[IDCT_MACROBLOCK_BLOCKS];
    IdctVector backward[IDCT_MACROBLOCK_BLOCKS];
    alignas(16) int16_t block[IDCT_BLOCK_ROOM];
    while (!in.Empty()) {
        switch (fuzz.Ops[in.Byte() % 8]) {
        case NodeOp::FrameStart: {
            const int current = in.Byte() % 6 - 1;
            const int fwd = in.Byte() % 6 - 1;
            const int bwd = in.Byte() % 6 - 1;
            const IdctFrame frame{Tick(in.Byte()), current, bwd, fwd};
            started = idct->FrameStart(idct, &frame) == 0;
            break;
        }
        case NodeOp::Macroblock: {
            const int x = in.Byte() % columns;
            const int y = in.Byte() % rows;
            if (!started)
                break;
            idct->Process(idct, x, y);
            // 0 intra; with global motion 1 and 2 vectors per block or per macroblock, 3 global
            // motion; without, 1 and 2 vectors per block forward or both ways.
            const int kind = in.Byte() % (fuzz.Gmc ? 4 : 3);
            for (int k = 0; k < IDCT_MACROBLOCK_BLOCKS; ++k) {
                forward[k] = {in.Word(), in.Word()};
                backward[k] = {in.Word(), in.Word()};
            }
            if (!fuzz.Gmc) {
                if (kind)
                    idct->MComp8x8(idct, forward, kind == 2 ? backward : nullptr);
            } else {
                const IdctVector* back = in.Byte() & 1 ? backward : nullptr;
                if (kind == 1)
                    idct->MComp8x8(idct, forward, back);
                else if (kind == 2)
                    idct->MComp16x16(idct, forward, back);
                else if (kind == 3)
                    idct->MCompGmc(idct);
            }
            for (int k = 0; k < blocks; ++k) {
                for (int16_t& c : block)
                    c = in.Byte() & 1 ? in.Word() : 0;
                const int count = in.Byte() % 65;
                if (fuzz.Gmc && kind == 3)
                    idct->InterGmc(idct, count ? block : nullptr, count);
                else if (kind)
                    idct->Inter8x8(idct, fuzz.Gmc && !count ? nullptr : block, count);
                else
                    idct->Intra8x8(idct, block, count, nullptr);
            }
            break;
        }
        case NodeOp::Copy: {
            const int x = in.Byte() % columns;
            const int y = in.Byte() % rows;
            if (started && idct->Copy)
                idct->Copy(idct, x, y, in.Byte() & 1);
            break;
        }
        case NodeOp::Gmc: {
            IdctGmc gmc{};
            gmc.Points = in.Byte() % 5;
            gmc.Accuracy = in.Byte() % 6;
            for (int32_t* word : {&gmc.LumaX, &gmc.LumaY, &gmc.ChromaX, &gmc.ChromaY, &gmc.A, &gmc.B, &gmc.C, &gmc.D})
                *word = in.Long();
            idct->SetGmc(idct, &gmc);
            break;
        }
        case NodeOp::Shift:
            started = false;
            NodeSetInt(node, IDCT_SHIFT, in.Byte() % 4);
            break;
        case NodeOp::Rounding:
            NodeSetInt(node, IDCT_ROUNDING, in.Byte() & 1);
            break;
        case NodeOp::Mode:
            started = false;
            NodeSetInt(node, IDCT_MODE, int(in.Byte() & modeBits));
            break;
        case NodeOp::Show: {
            NodeSetInt(node, IDCT_SHOW, in.Byte() % 6);
            const FlowState state{in.Byte() & 1, 0, 0};
            idct->Send(idct, 0, &state, 0);
            break;
        }
        case NodeOp::Turn: {
            started = false;
            PacketFormat offered{};
            NodeGet(node, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered));
            offered.Video.Direction ^= DIR_SWAPXY;
            std::swap(offered.Video.Width, offered.Video.Height);
            NodeSet(node, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered));
            break;
        }
        case NodeOp::BufCount:
            NodeSetInt(node, IDCT_BUFCOUNT, in.Byte() % 7);
            break;
        }
    }
    NodeDelete(node);
}

}  // namespace idct_fuzz
