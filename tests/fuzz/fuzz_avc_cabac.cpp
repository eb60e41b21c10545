// The H.264 CABAC residual and macroblock-layer element decoders over fuzzed bytes in an
// exact-size buffer: the first three bytes choose the slice QP, the initialisation table and
// the neighbour state; then the engine decodes a round of every element and block kind (I_PCM
// samples included) until it has read well past the data, where it loads zeros.
#include <cstdint>
#include <memory>
#include <vector>

#include "h264/avc_cabac_mb.h"
#include "h264/avc_cabac_residual.h"
#include "tables/h264_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int qp = data[0] % 52;
    const int table = data[1] & 3;
    const uint8_t nb = data[2];
    std::vector<uint8_t> bytes(data + 3, data + size);
    uint8_t states[AVC_CABAC_CONTEXTS];
    AvcCabacInitStates(states, table == 3, table, qp);
    AvcCabac c{};
    AvcCabacStart(&c, bytes.data(), 0, uint32_t(bytes.size()));
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    for (int i = 0; i < 48; ++i)
        mb->NnzCache[i] = uint8_t((nb >> (i & 7)) & 1);
    mb->CbpWord = uint32_t(nb) * 0x10101u << 6;
    mb->DirectMask = nb;
    // A macroblock with a left neighbour in the picture, as the loops have it.
    mb->MbAddr = 1 + nb % 60;
    mb->NbFlagsA = uint8_t(nb & 0x3F);
    mb->NbFlagsB = nb & 1 ? uint8_t(MBF_UNAVAILABLE) : uint8_t(nb >> 2);
    for (int i = 0; i < AVC_MAX_MB_COLUMNS; ++i)
        mb->RowCbp[i] = uint8_t(nb * (i + 1));
    alignas(16) int16_t coeffs[64];
    uint8_t qpNonZero = 0;
    const int64_t stop = int64_t(bytes.size()) * 8 + 256;
    for (int n = 0; n < 2000 && AvcCabacBitPosition(&c) < stop; ++n) {
        const uint8_t flags = uint8_t(nb ^ n);
        switch (n % 20) {
        case 0: AvcCabacSkipFlag(&c, states, AVC_CABAC_SKIP_P + (n & 1) * 13, flags, nb); break;
        case 1: AvcCabacMbTypeI(&c, states, flags, nb); break;
        case 2: AvcCabacMbTypeP(&c, states); break;
        case 3: AvcCabacMbTypeB(&c, states, flags, nb); break;
        case 4: AvcCabacSubMbTypeP(&c, states); break;
        case 5: AvcCabacSubMbTypeB(&c, states); break;
        case 6: AvcCabacTransform8x8(&c, states, flags, nb); break;
        case 7: AvcCabacIntraMode(&c, states, n % 9); break;
        case 8: AvcCabacChromaMode(&c, states, uint8_t(n % 5), nb % 5); break;
        case 9: AvcCabacCbp(&c, states, AvcCabacNeighbourWord(mb.get(), flags)); break;
        case 10: AvcCabacRefIdx(&c, states, AvcCabacRefIdxInc(mb.get(), n & 1, n % 4, nb % 32, 1), 1 + n % 32); break;
        case 11: AvcCabacMvd(&c, states, AvcCabacMvdSum(mb.get(), n & 1, kAvcBlockPos[n % 16], n & 1), AVC_CABAC_MVD_X + (n & 1) * 7); break;
        case 12: AvcCabacQpDelta(&c, states, &qpNonZero); break;
        case 13: AvcCabacBlock(&c, states, mb.get(), coeffs, n % 16, AVC_CABAC_CAT_LUMA_4X4, AvcFlatDequant4x4[qp], AvcZigzag4x4); break;
        case 14: AvcCabacBlock(&c, states, mb.get(), coeffs, n % 16, AVC_CABAC_CAT_LUMA_AC, AvcFlatDequant4x4[qp], AvcZigzag4x4); break;
        case 15: AvcCabacBlock(&c, states, mb.get(), coeffs, 16 + n % 8, AVC_CABAC_CAT_CHROMA_AC, AvcFlatDequant4x4[qp], AvcZigzag4x4); break;
        case 16: AvcCabacBlockRaw(&c, states, mb.get(), coeffs, AVC_CABAC_CAT_LUMA_DC, 0, AvcZigzag4x4); break;
        case 17: AvcCabacBlockRaw(&c, states, mb.get(), coeffs, AVC_CABAC_CAT_CHROMA_DC, 1 + (n & 1), AvcZigzag4x4); break;
        case 18: AvcCabacBlock8x8(&c, states, mb.get(), coeffs, 4 * (n % 4), AvcFlatDequant8x8[qp]); break;
        default:
            if (AvcCabacTerminate(&c)) {
                const uint8_t* samples;
                if (!AvcCabacPcmSamples(&c, &samples))
                    return 0;
                volatile uint8_t sink = samples[383];
                (void)sink;
            }
        }
        if (AvcCabacHeldBits(&c) < 1)
            __builtin_trap();
    }
    return 0;
}
