// `RAVC`, the reader of raw Annex B files: one H.264 stream read in chunks through the
// elementary-stream reader, seekable through its marks.
#include "h264/avc_es_reader.h"

#include "engine/es_seek.h"
#include "framework/class_registry.h"

namespace {

// Init sets up one video stream and clears the mark; packet reads and seeks then hand that same
// mark to the shared elementary-stream routines, so it carries the position state between them.
struct RawAvcReader {
    // Must stay the first member: AsRawAvc casts the ReaderNode pointer directly, which needs Base
    // at offset 0.
    ReaderNode Base;
    EsSeekMark Mark;
};

RawAvcReader* AsRawAvc(ReaderNode* reader) { return reinterpret_cast<RawAvcReader*>(reader); }

int RawAvcInit(ReaderNode* reader) {
    if (ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream))) {
        // Clearing comes first, since it would wipe the format fields set below.
        PacketFormatClear(&stream->Format);
        stream->Format.Type = PACKET_VIDEO;
        stream->Format.Video.PixelFormat.Flags = RAVC_PIXEL_FLAGS;
        stream->Format.Video.PixelFormat.FourCC = FCC("H264");
        stream->ChunkMode = 1;
        ReaderStreamReady(reader, stream);
    }
    EsSeekMarkClear(&AsRawAvc(reader)->Mark);
    return 0;
}

int RawAvcReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    return EsReadPacket(reader, br, packet, &AsRawAvc(reader)->Mark, RAVC_PACKET_BYTES);
}

// The unnamed last argument is ignored, so it cannot alter where a seek lands.
int RawAvcSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    return EsSeek(reader, &AsRawAvc(reader)->Mark, time, position);
}

}  // namespace

// The size entry covers the whole RawAvcReader, not just ReaderNode, so that Mark has storage
// behind Base.
const NodeMeta AvcEsReaderClassTable[] = {
    NM_CLASS(CLASS_RAVC),
    NM_SIZE(sizeof(RawAvcReader)),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"video/h264"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"264:V;h264:V"),
    NM_DEFAULT_FN(ReaderNode, Init, RawAvcInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, RawAvcSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, RawAvcReadPacket),
    NM_END(CLASS_FMTB),
};
