// MJPG: the node, the input set-up with the default Huffman tables, picture finding in byte
// streams, the marker walk of one picture and its segments (frame and scan headers,
// quantisation and Huffman tables).
#include "video/mjpeg.h"

#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/error_report.h"
#include "framework/node_params.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "runtime/tick.h"
#include "sources/raw_reader.h"
#include "tables/jpeg_tables.h"

namespace {

// The stream's code words: length | code << VLC_LONG_LENGTH_BITS.
constexpr int MAX_CODES = 256;
constexpr int MIN_HUFFMAN_SEGMENT = 19;

enum : uint8_t {
    MARKER_SOF0 = 0xC0,
    MARKER_SOF2 = 0xC2,
    MARKER_DHT = 0xC4,
    MARKER_JPG = 0xC8,
    MARKER_DAC = 0xCC,
    MARKER_SOF15 = 0xCF,
    MARKER_SOI = 0xD8,
    MARKER_EOI = 0xD9,
    MARKER_SOS = 0xDA,
    MARKER_DQT = 0xDB,
    MARKER_DRI = 0xDD,
    MARKER_APP0 = 0xE0,
    MARKER_APP1 = 0xE1,
    MARKER_APP15 = 0xEF,
};


void FreeTables(MjpegNode* m) {
    for (VlcTable& table : m->Huffman)
        VlcFree(&table);
    std::fill_n(m->HuffmanBuilt, MJPG_HUFFMAN_TABLES, uint8_t(0));
}

// The Annex K tables as DC and AC tables 0 (luminance) and 1 (chrominance).
int BuildDefaultTables(MjpegNode* m) {
    struct Default {
        int Index;
        const uint32_t* Codes;
        const uint16_t* Symbols;
        int Count;
    };
    const Default tables[] = {
        {0, JpegDcLuminanceCodes, JpegDcLuminanceSymbols, int(std::size(JpegDcLuminanceCodes))},
        {1, JpegDcChrominanceCodes, JpegDcChrominanceSymbols, int(std::size(JpegDcChrominanceCodes))},
        {4, JpegAcLuminanceCodes, JpegAcLuminanceSymbols, int(std::size(JpegAcLuminanceCodes))},
        {5, JpegAcChrominanceCodes, JpegAcChrominanceSymbols, int(std::size(JpegAcChrominanceCodes))},
    };
    for (const Default& t : tables) {
        const VlcCodes codes{nullptr, t.Codes, t.Symbols, t.Count};
        if (VlcBuild(&m->Huffman[t.Index], codes, 0, MJPG_VLC_FIRST_BITS) != 0) {
            m->HuffmanBuilt[t.Index] = 0;
            return ERR_OUTOFMEMORY;
        }
        m->HuffmanBuilt[t.Index] = 1;
        MjpegBuildFastAc(m, t.Index);
    }
    return 0;
}

void MjpegDelete(Node* node) { FreeTables(AsMjpeg(node)); }

IdctNode* Idct(MjpegNode* m) { return AsIdct(m->Codec.Idct); }

// The scan header: checks, predictors, the picture's start; then the entropy-coded data.
// 0 or an error.
int ReadScan(MjpegNode* m, const uint8_t* data, size_t length, const uint8_t* end, bool* started,
             Tick time) {
    IdctCodecNode* codec = &m->Codec;
    if (length < 3)
        return ERR_INVALIDDATA;
    const size_t size = LoadBe16(data);
    const int components = data[2];
    if (!m->Components)
        return ERR_INVALIDDATA;
    if (size != size_t(6 + 2 * components) || components != m->Components)
        return MjpegUnsupported(m);
    if (size > length)
        return ERR_INVALIDDATA;
    int dc[3];
    int ac[3];
    for (int c = 0; c < components; ++c) {
        const uint8_t* p = data + 3 + 2 * c;
        if (p[0] != m->ComponentId[c])
            return MjpegUnsupported(m);
        dc[c] = p[1] >> 4;
        ac[c] = p[1] & 15;
        if (dc[c] > 3 || ac[c] > 3)
            return ERR_INVALIDDATA;
    }
    for (int b = 0; b < m->BlocksPerMcu; ++b) {
        MjpegBlockInfo& info = m->Mcu[b];
        info.Dc = uint8_t(dc[info.Component]);
        info.Ac = uint8_t(ac[info.Component] + 4);
        if (!m->HuffmanBuilt[info.Dc] || !m->HuffmanBuilt[info.Ac])
            return ERR_INVALIDDATA;
    }
    std::fill_n(m->DcPred, 3, int16_t(MJPG_DC_START));
    if (!*started) {
        IdctFrame frame{time, 0, -1, -1};
        frame.Show = 0;
        frame.Late = codec->SendState.DropLevel != FLOW_DROP_NONE;
        if (const int error = Idct(m)->FrameStart(Idct(m), &frame))
            return error;
        NodeSetInt(codec->Idct, IDCT_SHOW, 0);
        *started = true;
    }
    const uint8_t* scan = data + size;
    MjpegDecodeScan(m, scan, size_t(end - scan));
    return 0;
}

}  // namespace

int MjpegUnsupported(MjpegNode* m) {
    if (!m->MessageShown) {
        m->MessageShown = 1;
        ErrorReport(&m->Codec.Base, CLASS_MJPG, MJPG_TEXT_UNSUPPORTED, 1);
    }
    return ERR_NOTSUPPORTED;
}

int MjpegUpdateInput(IdctCodecNode* codec) {
    MjpegNode* m = AsMjpeg(codec);
    FreeTables(m);
    m->Components = 0;
    m->BlocksPerMcu = 0;
    m->McuColumns = m->McuRows = 0;
    m->RestartInterval = 0;
    m->FindState = 0;
    const PacketFormat& in = codec->InFormat;
    if (in.Type != PACKET_VIDEO)
        return 0;
    m->MessageShown = (in.Video.PixelFormat.Flags & MJPG_PF_QUIET) ? 1 : 0;
    if (const int error = IdctCodecSetSize(codec, MJPG_PF_PICTURE | PF_YUV422, in.Video.Width,
                                           in.Video.Height, in.Video.Width, in.Video.Height,
                                           in.Video.Aspect, 0))
        return error;
    if (const int error = BuildDefaultTables(m))
        return error;
    const Fraction rate = in.PacketRate;
    codec->FrameDuration = rate.Num > 0 ? Tick(int64_t(rate.Den) * TICKS_PER_SECOND / rate.Num) : 0;
    return 0;
}

void MjpegDiscard(IdctCodecNode* codec) { AsMjpeg(codec)->FindState = 0; }

// A picture starts at FF D8 FF xx with xx a marker (C0-FE). The bytes before the next start
// make a frame: the first one may be the text before the first picture, which decodes to
// nothing; a start already reported (FindState -1 at the read position) is not found again.
int MjpegFindFrame(IdctCodecNode* codec) {
    MjpegNode* m = AsMjpeg(codec);
    const ByteBuffer& in = codec->Assembly;
    const size_t read = size_t(in.Read - in.Begin);
    const size_t written = size_t(in.Write - in.Begin);
    size_t at = std::max(codec->FrameEnd, read + 1);
    for (; at + 4 <= written; ++at) {
        const uint8_t* p = in.Begin + at;
        if (p[0] == 0xFF && p[1] == MARKER_SOI && p[2] == 0xFF && p[3] >= 0xC0 && p[3] != 0xFF) {
            codec->FrameEnd = at;
            m->FindState = -1;
            return 1;
        }
    }
    codec->FrameEnd = at;
    return 0;
}

namespace {

// How a frame's components are sampled: the blocks per MCU of each, the macroblocks per MCU
// and the luma blocks per chroma block, across and down.
struct FrameSampling {
    int H[3] = {}, V[3] = {};
    int Hc = 1, Vc = 1;
    int Rh = 1, Rv = 1;
};

// The picture layout the sampling makes: 0, or ERR_NOTSUPPORTED (told to the user).
int ChooseLayout(MjpegNode* m, int components, FrameSampling* s, uint32_t* layout) {
    // A greyscale scan is not interleaved: one block per MCU, whatever the sampling says.
    if (components == 1)
        s->H[0] = s->V[0] = 1;
    // Both chroma components alike, each chroma block covering a whole number of luma blocks;
    // the luma blocks per chroma block choose the layout. Encoders that give chroma more than
    // one block per MCU (ffmpeg: 4:2:2 as 2x2 and 1x2) put several macroblocks into one MCU.
    if (components == 3) {
        s->Hc = s->H[1];
        s->Vc = s->V[1];
        if (s->H[2] != s->Hc || s->V[2] != s->Vc || s->Hc == 0 || s->Vc == 0 ||
            s->H[0] % s->Hc || s->V[0] % s->Vc)
            return MjpegUnsupported(m);
    }
    s->Rh = s->H[0] / s->Hc;
    s->Rv = s->V[0] / s->Vc;
    if (s->Rh == 1 && s->Rv == 1)
        *layout = PF_YUV444;
    else if (s->Rh == 2 && s->Rv == 1)
        *layout = PF_YUV422;
    else if (s->Rh == 2 && s->Rv == 2)
        *layout = PF_YUV420;
    else
        return MjpegUnsupported(m);
    const int blocks = s->H[0] * s->V[0] + (components == 3 ? 2 * s->Hc * s->Vc : 0);
    if (s->H[0] == 0 || s->V[0] == 0 || blocks > MJPG_MAX_MCU_BLOCKS ||
        s->Hc * s->Vc > MJPG_MAX_MCU_MACROBLOCKS)
        return MjpegUnsupported(m);
    return 0;
}

// The MCU grid of the picture and the blocks of one MCU: which component and quantiser each
// block has, and which macroblock slot it fills.
void LayOutMcu(MjpegNode* m, int width, int height, int components, const FrameSampling& s,
               const int quant[3]) {
    const int hc = s.Hc;
    const int vc = s.Vc;
    const int rh = s.Rh;
    const int rv = s.Rv;
    m->McuColumns = (width + 8 * s.H[0] - 1) / (8 * s.H[0]);
    m->McuRows = (height + 8 * s.V[0] - 1) / (8 * s.V[0]);
    m->MbColumns = (width + 8 * rh - 1) / (8 * rh);
    m->MbRows = (height + 8 * rv - 1) / (8 * rv);
    m->MacroblocksPerMcu = hc * vc;
    m->McuMbColumns = hc;
    m->McuMbRows = vc;
    m->BlocksPerMacroblock = rh * rv + 2;
    for (int y = 0; y < vc; ++y)
        for (int x = 0; x < hc; ++x) {
            MjpegMacroblock& mb = m->Macroblocks[y * hc + x];
            mb.X = uint8_t(x);
            mb.Y = uint8_t(y);
            std::fill_n(mb.Blocks, MJPG_MAX_MACROBLOCK_BLOCKS, MJPG_NEUTRAL_BLOCK);
        }
    // Blocks in stream order: each component's in raster order within the MCU.
    int b = 0;
    for (int c = 0; c < components; ++c) {
        const int ch = c ? hc : s.H[0];
        const int cv = c ? vc : s.V[0];
        for (int y = 0; y < cv; ++y)
            for (int x = 0; x < ch; ++x, ++b) {
                m->Mcu[b] = MjpegBlockInfo{uint8_t(quant[c]), uint8_t(c), 4, 0};
                const int mx = c ? x : x / rh;
                const int my = c ? y : y / rv;
                const int slot = c ? rh * rv + c - 1 : (y % rv) * rh + x % rh;
                m->Macroblocks[my * hc + mx].Blocks[slot] = uint8_t(b);
            }
    }
    m->BlocksPerMcu = b;
}

}  // namespace

int MjpegReadFrame(MjpegNode* m, const uint8_t* data, size_t length) {
    IdctCodecNode* codec = &m->Codec;
    if (length < 8)
        return ERR_INVALIDDATA;
    const size_t size = LoadBe16(data);
    const int precision = data[2];
    const int height = int(LoadBe16(data + 3));
    const int width = int(LoadBe16(data + 5));
    const int components = data[7];
    if (precision != 8 || (components != 1 && components != 3))
        return MjpegUnsupported(m);
    if (size != size_t(8 + 3 * components) || size > length)
        return ERR_INVALIDDATA;
    int ids[3];
    int quant[3];
    FrameSampling sampling;
    for (int c = 0; c < components; ++c) {
        const uint8_t* p = data + 8 + 3 * c;
        ids[c] = p[0];
        sampling.H[c] = p[1] >> 4;
        sampling.V[c] = p[1] & 15;
        quant[c] = p[2];
        if (quant[c] >= MJPG_QUANT_TABLES)
            return ERR_INVALIDDATA;
    }
    uint32_t layout = 0;
    if (const int error = ChooseLayout(m, components, &sampling, &layout))
        return error;
    // Until the size is taken no MCU may be walked over buffers of another geometry.
    m->Components = 0;
    if (const int error = IdctCodecSetSize(codec, layout | MJPG_PF_PICTURE, width, height, width,
                                           height, codec->InFormat.Video.Aspect, 1))
        return error;
    LayOutMcu(m, width, height, components, sampling, quant);
    m->Components = components;
    std::copy_n(ids, components, m->ComponentId);
    std::copy_n(quant, components, m->ComponentQuant);
    return 0;
}

int MjpegReadQuant(MjpegNode* m, const uint8_t* data, size_t length) {
    size_t at = 2;
    while (at + 65 <= length) {
        const int precision = data[at] >> 4;
        const int index = data[at] & 15;
        if (precision != 0)
            return MjpegUnsupported(m);
        if (index >= MJPG_QUANT_TABLES)
            return ERR_INVALIDDATA;
        std::memcpy(m->Quant[index], data + at + 1, 64);
        at += 65;
    }
    return 0;
}

int MjpegBuildHuffman(MjpegNode* m, int index, const uint8_t counts[16], const uint8_t* values) {
    uint32_t codes[MAX_CODES];
    uint16_t symbols[MAX_CODES];
    int n = 0;
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1] && n < MAX_CODES; ++i, ++n) {
            codes[n] = uint32_t(length) | code << VLC_LONG_LENGTH_BITS;
            symbols[n] = values[n];
            ++code;
        }
        code <<= 1;
    }
    const VlcCodes list{nullptr, codes, symbols, n};
    const int result = VlcBuild(&m->Huffman[index], list, 0, MJPG_VLC_FIRST_BITS);
    m->HuffmanBuilt[index] = result == 0;
    if (result == 0)
        MjpegBuildFastAc(m, index);
    return result;
}

void MjpegReadHuffman(MjpegNode* m, const uint8_t* data, size_t length) {
    if (length < 2)
        return;
    const size_t size = std::min(size_t(LoadBe16(data)), length);
    if (size < MIN_HUFFMAN_SEGMENT)
        return;
    size_t at = 2;
    while (at + 17 <= size) {
        const int tableClass = data[at] >> 4;
        const int id = data[at] & 15;
        if (tableClass > 1 || id > 3)
            return;
        const uint8_t* counts = data + at + 1;
        int total = 0;
        for (int i = 0; i < 16; ++i)
            total += counts[i];
        at += 17;
        if (total > MAX_CODES || size_t(total) > size - at)
            return;
        if (MjpegBuildHuffman(m, id + 4 * tableClass, counts, data + at) != 0)
            return;
        at += size_t(total);
    }
}

int MjpegDecodeImage(IdctCodecNode* codec, const uint8_t* data, int length, Tick time) {
    MjpegNode* m = AsMjpeg(codec);
    if (!codec->Idct)
        return ERR_INVALIDDATA;
    if (codec->SendState.DropLevel != FLOW_DROP_NONE)
        return Idct(m)->Null(Idct(m), &codec->SendState, 0);
    const uint8_t* end = data + std::max(length, 0);
    const uint8_t* p = data;
    bool started = false;
    bool scanned = false;
    int result = 0;
    while (end - p >= 2) {
        if (p[0] != 0xFF || p[1] < 0xC0 || p[1] == 0xFF) {
            ++p;
            continue;
        }
        const uint8_t marker = p[1];
        if (marker == MARKER_EOI)
            break;
        const uint8_t* segment = p + 2;
        const size_t left = size_t(end - segment);
        // Where the walk goes on: after the segment when its length is sound, else after the
        // marker.
        const size_t size = left >= 2 ? LoadBe16(segment) : 0;
        const uint8_t* next = size >= 2 && size <= left ? segment + size : segment;
        p = segment;
        if (marker == MARKER_SOF0) {
            result = MjpegReadFrame(m, segment, left);
            p = next;
        } else if (marker == MARKER_SOF2) {
            if (!m->MessageShown) {
                m->MessageShown = 1;
                ErrorReport(&codec->Base, CLASS_MJPG, MJPG_TEXT_PROGRESSIVE, 512);
            }
            result = ERR_NOTSUPPORTED;
        } else if (marker > MARKER_SOF0 && marker <= MARKER_SOF15 && marker != MARKER_DHT &&
                   marker != MARKER_JPG && marker != MARKER_DAC) {
            result = MjpegUnsupported(m);
        } else if (marker == MARKER_DHT) {
            MjpegReadHuffman(m, segment, left);
            p = next;
        } else if (marker == MARKER_DQT) {
            result = MjpegReadQuant(m, segment, std::min(left, size_t(size)));
            p = next;
        } else if (marker == MARKER_DRI) {
            if (size == 4 && left >= 4) {
                m->RestartInterval = int(LoadBe16(segment + 2));
                p = next;
            }
        } else if (marker == MARKER_SOI) {
            m->RestartInterval = 0;
        } else if (marker == MARKER_SOS) {
            // Only the first scan is decoded; the walk goes over the entropy-coded data, whose
            // stuffed FF 00 pairs are no markers and whose restart markers are passed over.
            if (!scanned) {
                scanned = true;
                result = ReadScan(m, segment, left, end, &started, time);
            }
        } else if (marker == MARKER_APP1) {
            MjpegReadExif(m, segment, left);
            p = next;
        } else if (marker >= MARKER_APP0 && marker <= MARKER_APP15) {
            p = size >= 7 ? next : segment + std::min(left, size_t(2));
        }
        if (result)
            break;
    }
    if (started) {
        Idct(m)->FrameEnd(Idct(m));
        codec->PendingSend = 0;
    }
    return result;
}

#define MJPG_CLASS_ENTRIES                                                                        \
    NM_CLASS(CLASS_MJPG), NM_SIZE(sizeof(MjpegNode)), NM_DELETE(MjpegDelete),                    \
        NM_STRING(CLASS_STRING_NAME, u"MJPEG"),                                                   \
        NM_STRING(CLASS_STRING_CONTENTTYPES,                                                      \
                  u"vcodec/mjpg,vcodec/ljpg,vcodec/jpgl,vcodec/jpeg,vcodec/avrn,vcodec/mjpa,"     \
                  u"vcodec/mjpb"),                                                                \
        NM_DEFAULT(TYPE_INT, IdctCodecNode, MinBuffers, 1),                                       \
        NM_DEFAULT(TYPE_INT, IdctCodecNode, PreferredBuffers, 1),                                 \
        NM_DEFAULT_FN(IdctCodecNode, UpdateInput, MjpegUpdateInput),                              \
        NM_DEFAULT_FN(IdctCodecNode, Discard, MjpegDiscard),                                      \
        NM_DEFAULT_FN(IdctCodecNode, DecodeFrame, MjpegDecodeImage),                              \
        NM_DEFAULT_FN(IdctCodecNode, FindFrame, MjpegFindFrame)

const NodeMeta MjpegClassTable[] = {
    MJPG_CLASS_ENTRIES,
    NM_END(CLASS_CCID),
};

const NodeMeta MjpegFamilyClassTable[] = {
    MJPG_CLASS_ENTRIES,
    NM_END_NEXT(CLASS_CCID),
    JPEG_READER_CLASS_ENTRIES,
    NM_END_NEXT(CLASS_RAWI),
    WJPG_CLASS_ENTRIES,
    NM_END(CLASS_FMTB),
};
