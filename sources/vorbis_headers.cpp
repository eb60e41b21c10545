// The two layouts other containers pack the three Vorbis headers in: a run of headers each
// after its 16-bit big-endian size, or Xiph lacing (count - 1, sizes in 255-runs, data).
#include <algorithm>

#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "sources/vorbis_codec.h"

namespace {

constexpr int kMaxHeaders = 4;
constexpr int32_t kSizeBytes = 2;

// Xiph lacing; the headers fed are numbered from 0.
int UnpackLaced(const uint8_t* extra, int32_t length, VorbisHeaderFn fn, void* user) {
    const int count = extra[0] + 1;
    int32_t at = 1;
    int32_t sizes[kMaxHeaders] = {};
    int64_t total = 0;
    for (int i = 0; i < count - 1; ++i) {
        int64_t size = 0;
        int byte = 255;
        while (byte == 255) {
            if (at >= length)
                return ERR_INVALIDDATA;
            byte = extra[at++];
            size += byte;
        }
        if (i < kMaxHeaders)
            sizes[i] = int32_t(std::min<int64_t>(size, length));
        total += size;
        if (total > length)
            return ERR_INVALIDDATA;
    }
    if (total > length - at)
        return ERR_INVALIDDATA;
    const int fed = count < kMaxHeaders ? count : kMaxHeaders;
    for (int i = 0; i < fed; ++i) {
        const int32_t size = i == count - 1 ? length - at : sizes[i];
        if (fn(user, i, extra + at, size) != 0 && i == 0)
            return ERR_INVALIDDATA;
        at += size;
    }
    return 0;
}

// Sized headers; 1 when the data is to be read again as Xiph lacing.
int UnpackSized(const uint8_t* extra, int32_t length, VorbisHeaderFn fn, void* user) {
    int32_t at = 0;
    int fed = 0;
    while (at + kSizeBytes <= length && fed < kMaxHeaders) {
        const int32_t size = LoadBe16(extra + at);
        at += kSizeBytes;
        if (size > length - at)
            return fed == 1;
        if (fn(user, fed, extra + at, size) != 0 && fed == 0)
            return 1;
        ++fed;
        at += size;
    }
    return 0;
}

}  // namespace

int VorbisUnpackHeaders(const uint8_t* extra, int32_t length, VorbisHeaderFn fn, void* user) {
    if (!extra || length <= 0)
        return ERR_INVALIDDATA;
    if (extra[0] == 0 && UnpackSized(extra, length, fn, user) == 0)
        return 0;
    return UnpackLaced(extra, length, fn, user);
}
