// The H.264 CAVLC residual block decoder over fuzzed bits in an exact-size buffer: the first
// two bytes choose the QP and the neighbour counts; blocks of every kind (4x4 with 16 and 15
// coefficients, chroma DC, 8x8, the Intra 16x16 DC) follow one another until the data ends.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "h264/avc_cavlc.h"
#include "tables/h264_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int qp = data[0] % 52;
    const uint8_t counts[4] = {NNZ_MISSING, 0, uint8_t(data[1] & 15), uint8_t(NNZ_8X8_MARK | (data[1] >> 4))};
    std::vector<uint8_t> bits(data + 2, data + size);
    BitReader br;
    BitReaderOpen(&br, bits.data(), bits.size());
    BitReaderRefill(&br);
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    alignas(16) int16_t coeffs[80];
    int32_t dc[16];
    for (int n = 0; n < 1000 && !BitReaderAtEnd(&br); n++) {
        for (int i = 0; i < 48; i++)
            mb->NnzCache[i] = counts[(i + n) & 3];
        const int block = n % 24;
        switch (n % 6) {
        case 0:
            AvcCavlcBlock(&br, mb.get(), coeffs, block, AvcFlatDequant4x4[qp], AvcZigzag4x4, 16);
            break;
        case 1:
            AvcCavlcBlock(&br, mb.get(), coeffs, block, AvcFlatDequant4x4[qp], AvcZigzag4x4, 15);
            break;
        case 2:
            AvcCavlcChromaDc(&br, mb.get(), coeffs, AvcZigzag4x4, AvcFlatDequant4x4[qp][0], dc);
            break;
        case 3:
            AvcCavlc8x8(&br, mb.get(), coeffs, (n / 6 % 4) * 4, AvcFlatDequant8x8[qp]);
            break;
        case 4:
            AvcCavlcLumaDc(&br, mb.get(), coeffs, AvcZigzag4x4, AvcFlatDequant4x4[qp][0], dc);
            break;
        default:
            AvcCavlcBlock(&br, mb.get(), coeffs, block, nullptr, AvcZigzag4x4, 16);
            break;
        }
        BitReaderRefill(&br);
    }
    return 0;
}
