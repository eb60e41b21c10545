// ASF data packets: packet and payload headers, media objects put together from payload
// fragments as chains of block references, compressed payloads, Audio Spread descrambling,
// and the cursor's reset and save around the duration scan.
#include <algorithm>
#include <cstring>

#include "runtime/errors.h"
#include "sources/asf_internal.h"

namespace {

constexpr int kAsfErrorCorrectionPresent = 0x80;
constexpr int kAsfErrorCorrectionByte = 0x82;
constexpr int kAsfErrorCorrectionLongByte = 0x90;
constexpr int kAsfErrorCorrectionLengthMask = 0x0F;
constexpr int kAsfMultiplePayloads = 0x1;
constexpr int kAsfPayloadCountMask = 0x3F;
constexpr int kAsfKeyFrameBit = 0x80;
constexpr int32_t kAsfMinPacketBytes = 8;
constexpr int64_t kAsfCompressedReplicated = 1;
constexpr int64_t kAsfReplicatedObjectFields = 8;

// The variable-size field: type 0 absent (the default), 1 a byte, 2 and 3 little-endian 16 and
// 32 bits.
int64_t AsfVarField(ByteReader* br, uint32_t type, int64_t fallback) {
    switch (type & 3) {
    case 1:
        return br->ReadByte(br);
    case 2:
        return br->ReadLE16(br);
    case 3:
        return br->ReadLE32(br);
    default:
        return fallback;
    }
}

void AsfCloseCursor(AsfCursor* cursor) {
    cursor->PayloadsLeft = 0;
    cursor->PayloadEnd = -1;
    cursor->PacketEnd = -1;
    cursor->Stream = nullptr;
}

void AsfEmptyObject(ReaderNode* reader, AsfAssembly* object) {
    ReaderRefsRelease(&reader->Buffer, object->Chain);
    *object = AsfAssembly{};
}

bool AsfFixedPackets(const AsfReader* asf) { return asf->MinPacket == asf->MaxPacket && asf->MinPacket > 0; }

// A packet header that fails its checks: the data is damaged; the packet has no payloads.
int AsfDamagedPacket(ReaderNode* reader) {
    reader->Damaged.store(1);
    return 0;
}

// Opens the packet at the cursor's position. ERR_ENDOFFILE at the end of the data; otherwise
// 0, with no payloads when the header is damaged (the next packet is then looked for at the
// fixed packet boundary, else one byte on).
int AsfPacketHeader(ReaderNode* reader, ByteReader* br) {
    AsfReader* asf = AsAsf(reader);
    AsfCursor* c = &asf->Cursor;
    const FilePos start = br->Position;
    const bool fixed = AsfFixedPackets(asf);
    AsfCloseCursor(c);
    c->PacketEnd = start;
    c->NextPacket = fixed ? start + asf->MinPacket : start + 1;
    if (asf->DataEnd >= 0 && start >= asf->DataEnd)
        return ERR_ENDOFFILE;
    int flags = br->ReadByte(br);
    if (flags < 0)
        return ERR_ENDOFFILE;
    // Read after the first byte, which may have opened the chunk.
    const FilePos chunkEnd = asf->ChunkEnd;
    if (chunkEnd >= 0)
        c->NextPacket = chunkEnd;
    if (flags & kAsfErrorCorrectionPresent) {
        if (flags != kAsfErrorCorrectionByte && flags != kAsfErrorCorrectionLongByte)
            return AsfDamagedPacket(reader);
        br->Skip(br, flags & kAsfErrorCorrectionLengthMask);
        flags = br->ReadByte(br);
    }
    const int property = br->ReadByte(br);
    if (flags < 0 || property < 0)
        return 0;
    const int64_t length = AsfVarField(br, uint32_t(flags) >> 5, asf->MaxPacket);
    AsfVarField(br, uint32_t(flags) >> 1, 0);
    int64_t padding = AsfVarField(br, uint32_t(flags) >> 3, 0);
    if (length < kAsfMinPacketBytes || length > asf->MaxPacket || padding < 0 || padding >= asf->MaxPacket)
        return AsfDamagedPacket(reader);
    const uint32_t sendTime = br->ReadLE32(br);
    if (asf->RestartTime >= 0 && !asf->Live) {
        reader->TimeOffset = asf->RestartTime - AsfMsToTicks(sendTime);
        reader->TimesAbsolute = 0;
    }
    asf->RestartTime = -1;
    br->ReadLE16(br);
    c->Multiple = flags & kAsfMultiplePayloads;
    c->Property = uint32_t(property);
    if (c->Multiple) {
        const int payloadFlags = std::max(0, br->ReadByte(br));
        c->PayloadsLeft = payloadFlags & kAsfPayloadCountMask;
        c->Property |= uint32_t(payloadFlags) << 8;
    } else {
        c->PayloadsLeft = 1;
    }
    FilePos end = start + length - padding;
    if (chunkEnd >= 0)
        end = std::min(end, chunkEnd);
    if (end <= br->Position)
        c->PayloadsLeft = 0;
    if (length < asf->MinPacket)
        padding += asf->MinPacket - length;
    c->PacketEnd = end;
    if (chunkEnd < 0)
        c->NextPacket = fixed ? start + asf->MinPacket : end + padding;
    return 0;
}

// Reads the next payload's header; 0, or ERR_ENDOFFILE when the data ended.
int AsfPayloadHeader(ReaderNode* reader, ByteReader* br) {
    AsfReader* asf = AsAsf(reader);
    AsfCursor* c = &asf->Cursor;
    const int streamByte = br->ReadByte(br);
    if (streamByte < 0) {
        c->PayloadsLeft = 0;
        return ERR_ENDOFFILE;
    }
    c->Key = (streamByte & kAsfKeyFrameBit) != 0;
    c->Stream = AsfFindStream(reader, streamByte & ASF_STREAM_NUMBER_MASK);
    c->Compressed = 0;
    AsfVarField(br, c->Property >> 4, 0);
    const int64_t offset = AsfVarField(br, c->Property >> 2, 0);
    const int64_t replicated = AsfVarField(br, c->Property, 0);
    if (replicated == kAsfCompressedReplicated) {
        c->Compressed = 1;
        c->NextSubMs = offset;
        c->SubDelta = std::max(0, br->ReadByte(br));
        c->ObjectOffset = 0;
    } else if (replicated > 1 && replicated < kAsfReplicatedObjectFields) {
        c->PayloadsLeft = 0;
        return 0;
    } else if (replicated >= kAsfReplicatedObjectFields) {
        if (c->Stream) {
            c->ObjectSize = br->ReadLE32(br);
            c->PresentationMs = br->ReadLE32(br);
            br->Skip(br, replicated - kAsfReplicatedObjectFields);
        } else {
            br->Skip(br, replicated);
        }
        c->ObjectOffset = offset;
    } else {
        c->ObjectOffset = offset;
    }
    if (asf->RebasePending) {
        // Live streams restart at time 0.
        asf->RebasePending = 0;
        for (int i = 0; i < reader->StreamCount; ++i)
            AsAsfStream(reader->Streams[i])->TimeOffsetMs = -c->PresentationMs;
    }
    if (!c->Multiple) {
        c->PayloadEnd = c->PacketEnd;
        return 0;
    }
    const int64_t length = AsfVarField(br, c->Property >> 14, 0);
    c->PayloadEnd = br->Position + length;
    if (c->PayloadEnd > c->PacketEnd)
        c->PayloadsLeft = 0;
    return 0;
}

// The object's chunks in the order they were spread in: output chunk k is source chunk
// k / span + (k % span) x (packet length / chunk length). Objects of another size than one
// spread block, or not a whole number of chunks, go out as they came.
BlockRef* AsfDescramble(ReaderNode* reader, const AsfStream* stream, BlockRef* chain, int32_t n) {
    const int32_t chunk = stream->VirtualChunk;
    if (n != stream->Span * stream->VirtualPacket || n % chunk != 0)
        return chain;
    const int32_t perPacket = stream->VirtualPacket / chunk;
    BlockRef* head = nullptr;
    BlockRef** tail = &head;
    for (int32_t k = 0; k < n / chunk; ++k) {
        const int32_t source = k / stream->Span + (k % stream->Span) * perPacket;
        BlockRef* slice = ReaderRefsSlice(&reader->Buffer, chain, source * chunk, chunk);
        if (!slice) {
            ReaderRefsRelease(&reader->Buffer, head);
            return chain;
        }
        *tail = slice;
        while (*tail)
            tail = &(*tail)->Next;
    }
    ReaderRefsRelease(&reader->Buffer, chain);
    return head;
}

void AsfDeliver(ReaderNode* reader, AsfStream* stream, ReaderPacket* packet) {
    AsfAssembly* object = &stream->Object;
    BlockRef* chain = object->Chain;
    if (stream->Span > 1)
        chain = AsfDescramble(reader, stream, chain, object->Collected);
    packet->Data = chain;
    packet->RefTime = object->Time;
    packet->Stream = &stream->Base;
    // Writers leave the key bit off audio payloads, each of which a decoder can start at.
    packet->Key = AsAsf(reader)->Cursor.Key || stream->Base.Format.Type == PACKET_AUDIO;
    *object = AsfAssembly{};
}

// One payload's b bytes (or, compressed, its next sub-payload). 1 with a whole object in the
// packet, 0 to go on, ERR_ENDOFFILE when the data ended inside it.
int AsfTakePayload(ReaderNode* reader, ByteReader* br, int64_t b, ReaderPacket* packet) {
    AsfCursor* c = &AsAsf(reader)->Cursor;
    AsfStream* stream = c->Stream;
    if (!stream) {
        br->Skip(br, b);
        return 0;
    }
    int64_t offset = c->ObjectOffset;
    int64_t size = c->ObjectSize;
    int64_t ms = c->PresentationMs;
    if (c->Compressed) {
        const int d = br->ReadByte(br);
        --b;
        if (d < 0 || b < d) {
            if (b > 0)
                br->Skip(br, b);
            return 0;
        }
        ms = c->NextSubMs;
        c->NextSubMs += c->SubDelta;
        b = d;
        offset = 0;
        size = d;
    }
    AsfAssembly* object = &stream->Object;
    if (object->Collected != offset) {
        // A lost fragment drops its whole object.
        AsfEmptyObject(reader, object);
        if (offset != 0) {
            br->Skip(br, b);
            return 0;
        }
    }
    // A payload as large as the limit would pin as many blocks as such an object.
    if (size > ASF_MAX_OBJECT_BYTES || b > ASF_MAX_OBJECT_BYTES) {
        AsfEmptyObject(reader, object);
        br->Skip(br, b);
        return 0;
    }
    if (object->Collected == 0) {
        object->ObjectSize = int32_t(size);
        object->Time = AsfMsToTicks(stream->TimeOffsetMs + ms);
    }
    if (b > 0) {
        BlockRef* refs = br->ReadRefs(br, int32_t(b));
        if (object->Last)
            object->Last->Next = refs;
        else
            object->Chain = refs;
        int64_t got = 0;
        for (BlockRef* ref = refs; ref; ref = ref->Next) {
            got += ref->Length;
            object->Last = ref;
        }
        object->Collected += int32_t(got);
        if (got < b)
            return ERR_ENDOFFILE;
    }
    if (object->Collected < object->ObjectSize)
        return 0;
    AsfDeliver(reader, stream, packet);
    return 1;
}

}  // namespace

int AsfReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    AsfCursor* c = &AsAsf(reader)->Cursor;
    const FilePos first = br->Position;
    for (;;) {
        if (c->PayloadsLeft > 0 && c->PayloadEnd >= 0) {
            const int64_t b = c->PayloadEnd - br->Position;
            if (b <= 0) {
                --c->PayloadsLeft;
                c->PayloadEnd = -1;
                continue;
            }
            const int taken = AsfTakePayload(reader, br, b, packet);
            if (taken != 0)
                return taken > 0 ? 0 : taken;
            continue;
        }
        if (c->PayloadsLeft <= 0) {
            if (br->Position >= first + ASF_SCAN_BYTES)
                return ERR_DATANOTFOUND;
            if (c->PacketEnd >= 0)
                AsfMoveTo(br, c->NextPacket);
            if (const int result = AsfPacketHeader(reader, br); result != 0)
                return result;
            continue;
        }
        if (const int result = AsfPayloadHeader(reader, br); result != 0)
            return result;
    }
}

void AsfRestart(ReaderNode* reader, Tick time) {
    AsfReader* asf = AsAsf(reader);
    asf->RestartTime = time;
    asf->RebasePending = asf->Live;
}

void AsfQueueFlushed(ReaderNode* reader, ReaderStream* stream) {
    AsfEmptyObject(reader, &AsAsfStream(stream)->Object);
}

void AsfReset(ReaderNode* reader) { AsfCloseCursor(&AsAsf(reader)->Cursor); }

void AsfScanState(ReaderNode* reader, int save) {
    AsfReader* asf = AsAsf(reader);
    if (save) {
        asf->SavedCursor = asf->Cursor;
        AsfCloseCursor(&asf->Cursor);
        // The header is no packet: a scan of a short file starts at the first one.
        ByteReader* main = ReaderMain(reader);
        if (main->Position < reader->DataStart)
            main->Skip(main, reader->DataStart - main->Position);
        for (int i = 0; i < reader->StreamCount; ++i) {
            AsfStream* stream = AsAsfStream(reader->Streams[i]);
            stream->SavedObject = stream->Object;
            stream->Object = AsfAssembly{};
        }
        return;
    }
    asf->Cursor = asf->SavedCursor;
    for (int i = 0; i < reader->StreamCount; ++i) {
        AsfStream* stream = AsAsfStream(reader->Streams[i]);
        AsfEmptyObject(reader, &stream->Object);
        stream->Object = stream->SavedObject;
    }
}
