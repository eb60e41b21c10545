// RAWI and its picture readers.
#include <algorithm>
#include <cstdint>

#include "engine/byte_reader.h"
#include "framework/class_registry.h"
#include "platform/large_block.h"
#include "runtime/errors.h"
#include "sources/raw_reader.h"

namespace {

// Bytes are collected in the stream's own buffer until the picture is complete, then offered as
// one packet; once that is sent, Delivered turns further input into waste. Base must stay first
// for the cast in AsRawImage.
struct RawImageReader {
    ReaderNode Base;
    int32_t Collected;   // bytes gathered into the stream's buffer
    int Delivered;       // the picture went out: the rest of the input is dropped
};

RawImageReader* AsRawImage(ReaderNode* reader) { return reinterpret_cast<RawImageReader*>(reader); }

int RawImageInit(ReaderNode* reader) {
    // An unknown size is negative and passes; Needed then sets the bound.
    if (reader->Buffer.FileSize > RAWI_MAX_FILE_BYTES)
        return ERR_INVALIDDATA;
    ReaderStream* stream = ReaderStreamAdd(reader, sizeof(ReaderStream));
    if (!stream)
        return ERR_OUTOFMEMORY;
    const auto codec = FourCC(NodeGetMeta(&reader->Base, RAWI_CODEC_CONST, META_CONST));
    PacketFormatClear(&stream->Format);
    stream->Format.Type = PACKET_VIDEO;
    stream->Format.Video.PixelFormat.Flags = PF_FOURCC | PF_COVER;
    // The codec named by the class constant becomes the pixel format, in upper case.
    stream->Format.Video.PixelFormat.FourCC = FourCCUpper(codec);
    stream->NoDrop = 1;
    ReaderStreamReady(reader, stream);
    AsRawImage(reader)->Collected = 0;
    AsRawImage(reader)->Delivered = 0;
    // A picture has no duration to find and may be sought at once.
    reader->ByteRateSum = -1;
    reader->SeekAllowed = 1;
    return 0;
}

int RawImageSeek(ReaderNode* reader, Tick time, FilePos position, int) {
    // The one place to seek to is the start, so a zero in either time or position is enough to be
    // accepted.
    if (time != 0 && position != 0)
        return ERR_NOTSUPPORTED;
    // Both are reset so that the picture is collected and sent once more.
    AsRawImage(reader)->Collected = 0;
    AsRawImage(reader)->Delivered = 0;
    return ByteReaderSeek(ReaderMain(reader), 0, SEEK_FROM_START) == 0 ? 0 : ERR_NOTSUPPORTED;
}

// Nothing is queued as packets: RawImageStreamProcess takes the bytes from the ByteReader itself.
int RawImageFillQueue(ReaderNode*, ByteReader*) { return 0; }

int RawImageReadPacket(ReaderNode*, ByteReader*, ReaderPacket*) { return ERR_INVALIDPARAM; }

// The bytes a picture may have: the file's, else a guess; more are dropped.
int32_t Needed(const ReaderNode* reader) {
    const FilePos fileSize = reader->Buffer.FileSize;
    // The cast cannot cut the size, as RawImageInit refused files above 64 MiB. An unknown size
    // gives 1048576 bytes.
    return int32_t(fileSize >= 0 ? fileSize : RAWI_UNKNOWN_SIZE_BYTES);
}

// Copies what the ByteReader holds into the buffer as far as it reaches.
void Gather(ReaderNode* reader, ReaderStream* stream, int32_t limit) {
    RawImageReader* image = AsRawImage(reader);
    ByteReader* br = stream->Reader;
    // Runs until the queue is empty even when the buffer is full, so surplus input does not pile
    // up.
    while (ByteReaderHasQueued(br)) {
        BlockRef* refs = br->ReadRefs(br, -INT32_MAX);
        if (!refs)
            break;
        for (const BlockRef* ref = refs; ref; ref = ref->Next) {
            // With a limit of 1000 and 900 collected, a block of 300 gives 100 bytes and the rest
            // is dropped. After delivery the limit is 0 and nothing is copied.
            const int32_t n = std::min(ref->Length, limit - image->Collected);
            if (n > 0) {
                LargeBlockWrite(&stream->OwnBuffer, size_t(image->Collected), ref->Data, size_t(n));
                image->Collected += n;
            }
        }
        // Released whether or not their bytes were copied, and only after the walk along the
        // chain.
        ReaderRefsRelease(&reader->Buffer, refs);
    }
}

int RawImageStreamProcess(ReaderNode* reader, ReaderStream* stream) {
    RawImageReader* image = AsRawImage(reader);
    // A packet still waiting from an earlier call goes first. While the receiver cannot take it,
    // no more input is gathered.
    if (stream->State != STREAM_IDLE) {
        const int answer = ReaderStreamSendPacket(reader, stream);
        if (answer == ERR_BUFFERFULL || answer == ERR_SYNCHRONIZED)
            return answer;
    }
    const int32_t needed = Needed(reader);
    // Not done after delivery, when RawImageStreamSent has given the buffer up and the remaining
    // input needs none.
    if (!image->Delivered && stream->OwnBufferSize < needed)
        ReaderStreamAllocBuffer(reader, stream, needed);
    // Bounded by the buffer's actual size too, so a failed or smaller allocation limits what is
    // copied.
    const int32_t limit = image->Delivered ? 0 : std::min(needed, stream->OwnBufferSize);
    Gather(reader, stream, limit);
    // Before delivery this waits for a full buffer or the end of input; after it, input is drained
    // until its end. An input that ends early still sends what was collected.
    if (!ByteReaderIsEof(stream->Reader) && (image->Delivered || image->Collected < limit))
        return ERR_NEEDMOREDATA;
    // At this point nothing collected means that the picture already went out or that no byte was
    // stored, so the stream ends.
    if (image->Collected == 0)
        return ReaderStreamSendEnd(reader, stream);
    auto* data = static_cast<uint8_t*>(stream->OwnBuffer.Ptr);
    // The packet points into the stream's own buffer and is no copy, so the buffer has to stay
    // until the packet was sent.
    stream->Offer = Packet{{data, nullptr, nullptr, nullptr}, {}, image->Collected, 0, 1};
    stream->State = STREAM_PACKET_WAITS;
    if (stream->LastTime < TIME_UNKNOWN)
        stream->LastTime = TIME_UNKNOWN;
    const int answer = ReaderStreamSendPacket(reader, stream);
    // A receiver that is not ready is no error here: the offer stays in place, and the next call
    // sends it from the top.
    return answer == ERR_BUFFERFULL || answer == ERR_NEEDMOREDATA ? 0 : answer;
}

void RawImageStreamSent(ReaderNode* reader, ReaderStream* stream) {
    // With Collected at 0 the next RawImageStreamProcess that finds the end of input sends the end
    // and not the picture again.
    AsRawImage(reader)->Collected = 0;
    AsRawImage(reader)->Delivered = 1;
    ReaderStreamAllocBuffer(reader, stream, 0);
}

}  // namespace

// These entries replace the base's queue and packet path with the collecting one above; the
// picture classes add names, probes and a codec.
const NodeMeta RawImageClassTable[] = {
    NM_CLASS(CLASS_RAWI),
    NM_SIZE(sizeof(RawImageReader)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_DEFAULT(TYPE_INT, ReaderNode, Timeline, 0),
    NM_DEFAULT_FN(ReaderNode, Init, RawImageInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, RawImageSeek),
    NM_DEFAULT_FN(ReaderNode, FillQueue, RawImageFillQueue),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, RawImageReadPacket),
    NM_DEFAULT_FN(ReaderNode, StreamProcess, RawImageStreamProcess),
    NM_DEFAULT_FN(ReaderNode, StreamSent, RawImageStreamSent),
    NM_END(CLASS_FMTB),
};

const NodeMeta PngReaderClassTable[] = {PNG_READER_CLASS_ENTRIES};

// The JPEG macro has no NM_END, unlike the PNG and TIFF ones, so the table closes itself and names
// the parent class here.
const NodeMeta JpegReaderClassTable[] = {
    JPEG_READER_CLASS_ENTRIES,
    NM_END(CLASS_RAWI),
};

const NodeMeta TiffReaderClassTable[] = {TIFF_READER_CLASS_ENTRIES};
