#include "h264/avc_es_reader.h"

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "runtime/muldiv.h"

namespace {

struct RawAvcReader {
    ReaderNode Base;
    FilePos SeekPos;    // file position of the last seek
    Tick SeekTime;      // the time that belongs to it
};

RawAvcReader* AsRawAvc(ReaderNode* reader) { return reinterpret_cast<RawAvcReader*>(reader); }

int RawAvcInit(ReaderNode* reader) {
    if (ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream))) {
        PacketFormatClear(&stream->Format);
        stream->Format.Type = PACKET_VIDEO;
        stream->Format.Video.PixelFormat.Flags = RAVC_PIXEL_FLAGS;
        stream->Format.Video.PixelFormat.FourCC = FCC("H264");
        stream->ChunkMode = 1;
        ReaderStreamReady(reader, stream);
    }
    RawAvcReader* avc = AsRawAvc(reader);
    avc->SeekPos = 0;
    avc->SeekTime = 0;
    return 0;
}

int RawAvcReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    const RawAvcReader* avc = AsRawAvc(reader);
    if (reader->StreamCount == 0)
        return ERR_ENDOFFILE;
    const FilePos position = br->Position;
    packet->Stream = reader->Streams[0];
    packet->RefTime = position == 0 ? 0 : position == avc->SeekPos ? avc->SeekTime : TIME_UNKNOWN;
    packet->Data = ByteReaderReadRefs(br, -RAVC_PACKET_BYTES);
    return packet->Data ? 0 : ERR_ENDOFFILE;
}

// The byte rate of the format the codec holds on its input pin, 0 without a consumer.
int32_t RawAvcConsumerRate(const ReaderNode* reader) {
    if (reader->StreamCount == 0)
        return 0;
    const Pin& consumer = reader->Streams[0]->Consumer;
    PacketFormat format{};
    if (!consumer.Target || NodeGet(consumer.Target, consumer.Id | PIN_FORMAT, &format, sizeof(format)) != 0)
        return 0;
    return format.ByteRate;
}

int RawAvcSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    RawAvcReader* avc = AsRawAvc(reader);
    const int32_t rate = RawAvcConsumerRate(reader);
    if (position >= 0) {
        time = rate > 0 ? Tick(MulDiv128(position, TICKS_PER_SECOND, rate)) : 1;
    } else if (time <= 0) {
        position = 0;
    } else {
        if (rate <= 0)
            return ERR_NOTSUPPORTED;
        position = MulDiv128(time, rate, TICKS_PER_SECOND);
    }
    avc->SeekPos = position;
    avc->SeekTime = time;
    return ReaderInputSeek(reader, position, SEEK_FROM_START);
}

}  // namespace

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
