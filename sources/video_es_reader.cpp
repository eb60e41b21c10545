#include "sources/video_es_reader.h"

#include "engine/es_seek.h"
#include "framework/class_registry.h"
#include "platform/stream.h"
#include "runtime/url.h"
#include "sources/mpeg_formats.h"

namespace {

// Bytes looked at for the bitstream kind, and the positions a start code may begin at.
constexpr size_t kVesHeadBytes = 20;
constexpr int kVesStartPositions = 16;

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

// The bitstream's own first bytes decide over the file's extension.
FourCC VesCodec(ReaderNode* reader) {
    FourCC codec = FCC("MPEG");
    WChar url[STREAM_NAME_CHARS] = {};
    if (NodeGet(reader->Input, STREAM_URL, url, sizeof(url)) == 0 && UrlMatchExtension(url, u"m4v:V"))
        codec = FCC("MP4V");
    ByteReader* br = ReaderMain(reader);
    uint8_t head[kVesHeadBytes];
    if (br->Read(br, head, sizeof(head)) == sizeof(head))
        codec = VesCodecFromHead(head, codec);
    br->Seek(br, 0, SEEK_FROM_START);
    return codec;
}

int ElementaryVideoInit(ReaderNode* reader) {
    VideoEsReader* ves = AsVideoEs(reader);
    if (ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream))) {
        MpegSetVideo(&stream->Format, VesCodec(reader));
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
