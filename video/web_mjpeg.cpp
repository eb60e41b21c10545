// WJPG: multipart motion-JPEG streams handed on as raw bytes; the decoder's frame finding
// splits them into pictures and its marker walk passes over the part headers.
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "video/mjpeg.h"

int WebMjpegInit(ReaderNode* reader) {
    ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
    if (!stream)
        return ERR_OUTOFMEMORY;
    PacketFormatClear(&stream->Format);
    stream->Format.Type = PACKET_VIDEO;
    stream->Format.Video.PixelFormat.Flags = PF_BYTESTREAM | PF_FOURCC;
    stream->Format.Video.PixelFormat.FourCC = FCC("JPEG");
    stream->AlwaysCopy = 1;
    stream->PacketsPerCall = 1;
    stream->NoDrop = 1;
    ReaderStreamReady(reader, stream);
    {
        LockHolder buffer(reader->Buffer.BufferLock);
        reader->Buffer.ReadAhead = 0;
        reader->Buffer.ReadSize = WJPG_PACKET_BYTES;
    }
    reader->SeekAllowed = 1;
    return 0;
}

int WebMjpegReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    if (reader->StreamCount == 0)
        return ERR_ENDOFFILE;
    packet->Stream = reader->Streams[0];
    packet->RefTime = br->Position == 0 ? 0 : TIME_UNKNOWN;
    packet->Data = br->ReadRefs(br, -WJPG_PACKET_BYTES);
    return packet->Data ? 0 : ERR_ENDOFFILE;
}

// Only the start can be sought: the stream has neither times nor an index.
int WebMjpegSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    if (time == 0 || position == 0)
        ReaderInputSeek(reader, 0, SEEK_FROM_START);
    return 0;
}

const NodeMeta WebMjpegClassTable[] = {
    WJPG_CLASS_ENTRIES,
    NM_END(CLASS_FMTB),
};
