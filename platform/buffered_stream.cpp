// BUFS, a 4096-byte buffer in front of another stream.
#include "platform/buffered_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/errors.h"

namespace {

struct BufStream {
    Node Base;
    Node* Inner;          // owned
    size_t ReadPos;       // next byte to read in the buffer
    size_t Fill;          // bytes in the buffer for reading
    size_t Pending;       // bytes in the buffer for writing
    uint8_t Buffer[BUFSTREAM_SIZE];
};

BufStream* AsBuf(Node* node) { return reinterpret_cast<BufStream*>(node); }

int BufStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    BufStream* b = AsBuf(node);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t delivered = 0;
    int result = 0;
    if (!b->Inner) {
        if (read)
            *read = 0;
        return ERR_NOTSUPPORTED;
    }
    while (delivered < count) {
        if (b->ReadPos >= b->Fill) {
            size_t wanted = count - delivered;
            if (wanted > BUFSTREAM_SIZE) {
                // Large reads go straight through instead of through the buffer.
                size_t got = 0;
                result = StreamRead(b->Inner, out + delivered, wanted, &got);
                if (read)
                    *read = delivered + got;
                return result;
            }
            b->ReadPos = 0;
            size_t got = 0;
            result = StreamRead(b->Inner, b->Buffer, BUFSTREAM_SIZE, &got);
            b->Fill = got;
            if (!got)
                break;
        }
        size_t n = std::min(b->Fill - b->ReadPos, count - delivered);
        memcpy(out + delivered, b->Buffer + b->ReadPos, n);
        b->ReadPos += n;
        delivered += n;
    }
    if (read)
        *read = delivered;
    return delivered == count ? 0 : result;
}

int BufStreamWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    BufStream* b = AsBuf(node);
    auto* in = static_cast<const uint8_t*>(buffer);
    size_t taken = 0;
    int result = 0;
    if (!b->Inner) {
        if (written)
            *written = 0;
        return ERR_NOTSUPPORTED;
    }
    while (taken < count) {
        if (b->Pending == BUFSTREAM_SIZE) {
            result = BufStreamFlush(node);
            if (result)
                break;
        }
        size_t remaining = count - taken;
        if (b->Pending == 0 && remaining > BUFSTREAM_SIZE) {
            size_t put = 0;
            result = StreamWrite(b->Inner, in + taken, remaining, &put);
            taken += put;
            break;
        }
        size_t n = std::min(BUFSTREAM_SIZE - b->Pending, remaining);
        memcpy(b->Buffer + b->Pending, in + taken, n);
        b->Pending += n;
        taken += n;
    }
    if (written)
        *written = taken;
    return result;
}

// The value points at the inner stream node; null detaches. The previous inner stream is
// not released here.
int BufStreamSetInput(Node* node, int, const void* value, size_t size) {
    if (value && size != sizeof(Node*))
        return ERR_INVALIDDATA;
    BufStream* b = AsBuf(node);
    BufStreamFlush(node);
    b->Inner = nullptr;
    if (value)
        memcpy(&b->Inner, value, sizeof(Node*));
    b->ReadPos = 0;
    b->Fill = 0;
    b->Pending = 0;
    return 0;
}

void BufStreamDestroy(Node* node) {
    BufStream* b = AsBuf(node);
    BufStreamFlush(node);
    StreamRelease(b->Inner);
    b->Inner = nullptr;
}

}  // namespace

int BufStreamFlush(Node* node) {
    BufStream* b = AsBuf(node);
    if (!b->Inner || !b->Pending)
        return 0;
    // A stream that does not say how much it took took all on success, nothing on failure.
    constexpr size_t UNKNOWN = SIZE_MAX;
    size_t put = UNKNOWN;
    int result = StreamWrite(b->Inner, b->Buffer, b->Pending, &put);
    if (put == UNKNOWN)
        put = result == 0 ? b->Pending : 0;
    put = std::min(put, b->Pending);
    // What reached the inner stream leaves the buffer, so a later flush never writes it twice.
    memmove(b->Buffer, b->Buffer + put, b->Pending - put);
    b->Pending -= put;
    if (result == 0 && b->Pending)
        result = ERR_WRITE;
    return result;
}

const NodeMeta BufStreamTable[] = {
    NM_CLASS(CLASS_BUFS),
    NM_SIZE(sizeof(BufStream)),
    NM_DELETE(BufStreamDestroy),
    NM_SLOT(StreamVtable, Read, BufStreamRead),
    NM_SLOT(StreamVtable, Write, BufStreamWrite),
    NM_SET(STREAM_ATTACH, BufStreamSetInput),
    NM_END(CLASS_STRM),
};
