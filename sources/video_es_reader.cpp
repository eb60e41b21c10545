// MVES, the reader of bare video streams.
#include "sources/video_es_reader.h"

#include "engine/bit_reader.h"
#include "engine/es_seek.h"
#include "framework/class_registry.h"
#include "platform/stream.h"
#include "runtime/url.h"
#include "sources/mpeg_formats.h"

namespace {

// Bytes looked at for the bitstream kind, and the positions a start code may begin at.
constexpr size_t kVesHeadBytes = 20;
constexpr int kVesStartPositions = 16;
// Bytes looked at for the picture size: the stream headers before the first picture.
constexpr size_t kVesSizeBytes = 256;

struct VideoEsReader {
    ReaderNode Base;
    EsSeekMark Mark;
};

VideoEsReader* AsVideoEs(ReaderNode* reader) { return reinterpret_cast<VideoEsReader*>(reader); }

// The kind the first bytes show, `codec` when they show none.
FourCC VesCodecFromHead(const uint8_t* head, FourCC codec) {
    if (head[0] == 0 && head[1] == 0 && (head[2] & 0xFC) == 0x80)
        return FCC("H263");
    for (int i = 0; i < kVesStartPositions; ++i) {
        if (head[i] || head[i + 1] || head[i + 2] != 1)
            continue;
        return head[i + 3] == 0xB0 ? FCC("MP4V") : head[i + 3] == 0xB3 ? FCC("MPEG") : codec;
    }
    return codec;
}

// The position of the first start code 00 00 01 xx with first <= xx <= last, or n.
size_t VesFindStart(const uint8_t* p, size_t n, uint8_t first, uint8_t last) {
    for (size_t i = 0; i + 4 <= n; ++i)
        if (!p[i] && !p[i + 1] && p[i + 2] == 1 && p[i + 3] >= first && p[i + 3] <= last)
            return i;
    return n;
}

void VesSetSize(VideoFormat* video, int width, int height) {
    if (width > 0 && height > 0) {
        video->Width = width;
        video->Height = height;
    }
}

// MPEG-1/2: the sequence header's 12-bit width and height.
void VesSequenceSize(const uint8_t* p, size_t n, VideoFormat* video) {
    const size_t at = VesFindStart(p, n, 0xB3, 0xB3);
    if (at + 7 > n)
        return;
    const uint8_t* h = p + at + 4;
    VesSetSize(video, h[0] << 4 | h[1] >> 4, (h[1] & 0x0F) << 8 | h[2]);
}

// MPEG-4 part 2: the fields of the first video object layer header up to its width and
// height, which only a rectangular layer has.
void VesObjectLayerSize(const uint8_t* p, size_t n, VideoFormat* video) {
    const size_t at = VesFindStart(p, n, 0x20, 0x2F);
    if (at >= n)
        return;
    BitReader br;
    BitReaderOpen(&br, p + at + 4, n - at - 4);
    BitReaderRefill(&br);
    BitReaderSkip(&br, 9);  // random_accessible_vol, video_object_type_indication
    int verid = 1;
    if (BitReaderRead(&br, 1)) {
        verid = int(BitReaderRead(&br, 4));
        BitReaderSkip(&br, 3);
    }
    BitReaderRefill(&br);
    if (BitReaderRead(&br, 4) == 15)  // extended pixel aspect ratio
        BitReaderSkip(&br, 16);
    BitReaderRefill(&br);
    if (BitReaderRead(&br, 1)) {  // chroma_format, low_delay, then the buffer model
        BitReaderSkip(&br, 3);
        if (BitReaderRead(&br, 1))
            BitReaderSkip(&br, 79);
    }
    BitReaderRefill(&br);
    const uint32_t shape = BitReaderRead(&br, 2);
    if (shape == 3 && verid != 1)
        BitReaderSkip(&br, 4);
    BitReaderRefill(&br);
    BitReaderSkip(&br, 1);
    const uint32_t resolution = BitReaderRead(&br, 16);
    BitReaderRefill(&br);
    BitReaderSkip(&br, 1);
    if (BitReaderRead(&br, 1)) {  // fixed_vop_rate: the increment takes the resolution's bits
        int bits = 1;
        while (bits < 16 && (resolution - 1) >> bits)
            ++bits;
        BitReaderSkip(&br, bits);
    }
    if (shape != 0)
        return;
    BitReaderRefill(&br);
    BitReaderSkip(&br, 1);
    const int width = int(BitReaderRead(&br, 13));
    BitReaderSkip(&br, 1);
    BitReaderRefill(&br);
    const int height = int(BitReaderRead(&br, 13));
    if (!BitReaderAtEnd(&br))
        VesSetSize(video, width, height);
}

// H.263: the standard source formats of the first picture header (an extended one names
// its size elsewhere and is left to the decoder).
void VesH263Size(const uint8_t* p, size_t n, VideoFormat* video) {
    static constexpr int kSizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    if (n < 5)
        return;
    const int format = p[4] >> 2 & 7;
    if (format >= 1 && format <= 5)
        VesSetSize(video, kSizes[format][0], kSizes[format][1]);
}

// The bitstream's own first bytes decide over the file's extension. Its first headers give
// the picture size: the decoder's output is connected before the first picture is decoded.
void VesFormat(ReaderNode* reader, PacketFormat* format) {
    FourCC codec = FCC("MPEG");
    WChar url[STREAM_NAME_CHARS] = {};
    if (NodeGet(reader->Input, STREAM_URL, url, sizeof(url)) == 0 && UrlMatchExtension(url, u"m4v:V"))
        codec = FCC("MP4V");
    ByteReader* br = ReaderMain(reader);
    uint8_t head[kVesSizeBytes];
    const size_t n = br->Read(br, head, sizeof(head));
    if (n >= kVesHeadBytes)
        codec = VesCodecFromHead(head, codec);
    br->Seek(br, 0, SEEK_FROM_START);
    MpegSetVideo(format, codec);
    if (codec == FCC("MPEG"))
        VesSequenceSize(head, n, &format->Video);
    else if (codec == FCC("MP4V"))
        VesObjectLayerSize(head, n, &format->Video);
    else if (codec == FCC("H263"))
        VesH263Size(head, n, &format->Video);
}

int ElementaryVideoInit(ReaderNode* reader) {
    VideoEsReader* ves = AsVideoEs(reader);
    if (ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream))) {
        VesFormat(reader, &stream->Format);
        stream->ChunkMode = 1;
        ReaderStreamReady(reader, stream);
    }
    EsSeekMarkClear(&ves->Mark);
    return 0;
}

int ElementaryVideoReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    return EsReadPacket(reader, br, packet, &AsVideoEs(reader)->Mark, MVES_PACKET_BYTES);
}

int ElementaryVideoSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    return EsSeek(reader, &AsVideoEs(reader)->Mark, time, position);
}

}  // namespace

const NodeMeta VideoEsReaderClassTable[] = {
    NM_CLASS(CLASS_MVES),
    NM_SIZE(sizeof(VideoEsReader)),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"m1v:V;m2v:V;m4v:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"or(eq(mask(be32,~0x3FF),0x8000),scan(20,or(eq(be32,0x1B3),eq(be32,0x1B0)),"
              u"eq(mask(be32,~0xFF),0x100),fwd))"),
    NM_DEFAULT_FN(ReaderNode, Init, ElementaryVideoInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, ElementaryVideoSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, ElementaryVideoReadPacket),
    NM_END(CLASS_FMTB),
};
