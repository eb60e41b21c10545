// A small EBML writer that builds Matroska files element by element for the parser's tests
// and benchmarks, and a memory-backed callback table that counts allocations and references
// and can fail the n-th allocation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sources/matroska/matroska.h"

namespace mkvtest {

using Bytes = std::vector<uint8_t>;

// Copies the parts in list order without a separator or length, so the caller decides the layout
// and an empty part adds nothing.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// The ID's bytes as written (the length marker is part of the value).
inline Bytes Id(uint32_t id) {
    // Leading zero bytes are skipped and inner ones are kept: 0x4282 gives 42 82 and 0xAE gives
    // the single byte AE. The test for shift 0 makes even an ID of 0 produce one byte.
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) || !out.empty() || shift == 0)
            out.push_back(static_cast<uint8_t>(id >> shift));
    return out;
}

// A variable-length integer of the given length (1-8), or the shortest that holds value.
inline Bytes VInt(uint64_t value, int length = 0) {
    if (length == 0) {
        // The all-ones payload of each length is reserved for the unknown size, hence the "- 1" in
        // the limit. 126 fits one byte (FE), but 127 needs two (40 7F), since FF would read as
        // unknown. The search stops at 8 bytes.
        length = 1;
        while (length < 8 && value >= (uint64_t{1} << (7 * length)) - 1)
            ++length;
    }
    Bytes out(static_cast<size_t>(length));
    // Fills from the last byte backwards, which gives big-endian order. With an explicit length
    // the value is not checked, so the caller must pick a length whose 7 bits per byte can hold
    // it.
    for (int i = length - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    // The position of the highest set bit tells a reader the length: 0x80 for one byte, 0x40 for
    // two, 0x01 for eight. It is or-ed in last because the loop assigns the first byte whole.
    out[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return out;
}

// The unknown size of the given length.
inline Bytes UnknownSize(int length) {
    Bytes out(static_cast<size_t>(length), 0xFF);
    // Keeps the length marker and sets all payload bits: length 1 gives FF, length 2 gives 7F FF,
    // length 8 gives 01 followed by seven FF.
    out[0] = static_cast<uint8_t>(0xFF >> (length - 1));
    return out;
}

// The size field counts the body alone and takes its shortest form, so growing a body from 126 to
// 127 bytes also lengthens the header by one. Tests that compute file offsets must allow for that.
inline Bytes Element(uint32_t id, const Bytes& body) {
    return Cat({Id(id), VInt(body.size()), body});
}

// A master element is an ordinary element whose body is its children back to back, so calls nest
// freely and sizes are worked out from the inside outwards.
inline Bytes Master(uint32_t id, std::initializer_list<Bytes> children) {
    return Element(id, Cat(children));
}

// Big-endian without leading zeros, but at least the given number of bytes: 1000 gives 03 E8, and
// 5 with bytes = 2 gives 00 05. Zero with the default gives an empty body, which EBML reads as 0.
inline Bytes UInt(uint32_t id, uint64_t value, int bytes = 0) {
    Bytes body;
    for (int shift = 56; shift >= 0; shift -= 8)
        if ((value >> shift) || !body.empty() || shift < 8 * bytes)
            body.push_back(static_cast<uint8_t>(value >> shift));
    return Element(id, body);
}

// Sends the IEEE 754 bits through UInt. The minimum of 8 bytes matters: without it 0.0 would
// shrink to an empty body, and a float must be 0, 4 or 8 bytes long.
inline Bytes Float(uint32_t id, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return UInt(id, bits, 8);
}

// The body is the characters alone, without a terminating zero; the element's size marks the end.
inline Bytes Text(uint32_t id, std::string_view text) {
    return Element(id, Bytes(text.begin(), text.end()));
}

// A repeatable pattern that wraps at 256: seed 1 gives 1, 8, 15 and so on. Different seeds give
// different first bytes, so a test can tell one frame's payload from another's.
inline Bytes Filled(size_t size, uint8_t seed = 1) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// Element IDs used by the fixtures.
enum : uint32_t {
    // The values include the length marker, so the leading byte shows the width that Id writes:
    // 0x1A means four bytes, 0x2A three, 0x42 two and 0xAE one.
    ID_EBML = 0x1A45DFA3,
    ID_DOC_TYPE = 0x4282,
    ID_DOC_TYPE_READ_VERSION = 0x4285,
    ID_EBML_MAX_SIZE_LENGTH = 0x42F3,
    ID_SEGMENT = 0x18538067,
    ID_SEEKHEAD = 0x114D9B74,
    ID_SEEK = 0x4DBB,
    ID_SEEK_ID = 0x53AB,
    ID_SEEK_POSITION = 0x53AC,
    ID_INFO = 0x1549A966,
    ID_TIMECODE_SCALE = 0x2AD7B1,
    ID_DURATION = 0x4489,
    ID_TITLE = 0x7BA9,
    ID_SEGMENT_UID = 0x73A4,
    ID_TRACKS = 0x1654AE6B,
    ID_TRACK_ENTRY = 0xAE,
    ID_TRACK_NUMBER = 0xD7,
    ID_TRACK_UID = 0x73C5,
    ID_TRACK_TYPE = 0x83,
    ID_CODEC_ID = 0x86,
    ID_CODEC_PRIVATE = 0x63A2,
    ID_DEFAULT_DURATION = 0x23E383,
    ID_LANGUAGE = 0x22B59C,
    ID_VIDEO = 0xE0,
    ID_PIXEL_WIDTH = 0xB0,
    ID_PIXEL_HEIGHT = 0xBA,
    ID_DISPLAY_WIDTH = 0x54B0,
    ID_AUDIO = 0xE1,
    ID_SAMPLING_FREQUENCY = 0xB5,
    ID_CHANNELS = 0x9F,
    ID_CONTENT_ENCODINGS = 0x6D80,
    ID_CONTENT_ENCODING = 0x6240,
    ID_ENCODING_SCOPE = 0x5032,
    ID_ENCODING_TYPE = 0x5033,
    ID_CONTENT_COMPRESSION = 0x5034,
    ID_COMP_ALGO = 0x4254,
    ID_COMP_SETTINGS = 0x4255,
    ID_CLUSTER = 0x1F43B675,
    ID_TIMECODE = 0xE7,
    ID_SIMPLE_BLOCK = 0xA3,
    ID_BLOCK_GROUP = 0xA0,
    ID_BLOCK = 0xA1,
    ID_BLOCK_DURATION = 0x9B,
    ID_REFERENCE_BLOCK = 0xFB,
    ID_BLOCK_ADDITIONS = 0x75A1,
    ID_BLOCK_MORE = 0xA6,
    ID_BLOCK_ADD_ID = 0xEE,
    ID_BLOCK_ADDITIONAL = 0xA5,
    ID_CUES = 0x1C53BB6B,
    ID_CUE_POINT = 0xBB,
    ID_CUE_TIME = 0xB3,
    ID_CUE_TRACK_POSITIONS = 0xB7,
    ID_CUE_TRACK = 0xF7,
    ID_CUE_CLUSTER_POSITION = 0xF1,
    ID_ATTACHMENTS = 0x1941A469,
    ID_ATTACHED_FILE = 0x61A7,
    ID_FILE_NAME = 0x466E,
    ID_FILE_MIME_TYPE = 0x4660,
    ID_FILE_DATA = 0x465C,
    ID_CHAPTERS = 0x1043A770,
    ID_EDITION_ENTRY = 0x45B9,
    ID_EDITION_HIDDEN = 0x45BD,
    ID_EDITION_DEFAULT = 0x45DB,
    ID_CHAPTER_ATOM = 0xB6,
    ID_CHAPTER_START = 0x91,
    ID_CHAPTER_DISPLAY = 0x80,
    ID_CHAP_STRING = 0x85,
    ID_CHAP_LANGUAGE = 0x437C,
    ID_CHAP_PROCESS = 0x6944,
    ID_CHAP_PROCESS_COMMAND = 0x6911,
    ID_CHAP_PROCESS_DATA = 0x6933,
    ID_TAGS = 0x1254C367,
    ID_TAG = 0x7373,
    ID_TARGETS = 0x63C0,
    ID_TAG_TRACK_UID = 0x63C5,
    ID_SIMPLE_TAG = 0x67C8,
    ID_TAG_NAME = 0x45A3,
    ID_TAG_STRING = 0x4487,
};

// Writes the DocType alone; version and length limit elements are left out, so a test that needs
// them must build its own ID_EBML master.
inline Bytes EbmlHeader(std::string_view docType = "matroska") {
    return Master(ID_EBML, {Text(ID_DOC_TYPE, docType)});
}

// The scale is in nanoseconds per timecode unit, so the default makes block and cluster timecodes
// milliseconds. No duration is written.
inline Bytes Info(uint64_t timecodeScale = 1000000) {
    return Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, timecodeScale)});
}

// Elements in more follow the three basic ones in list order. By Matroska's numbering, type 1 is
// video and 2 is audio.
inline Bytes TrackEntry(uint64_t number, uint64_t type, std::string_view codec,
                        std::initializer_list<Bytes> more = {}) {
    Bytes body = Cat({UInt(ID_TRACK_NUMBER, number), UInt(ID_TRACK_TYPE, type), Text(ID_CODEC_ID, codec)});
    for (const Bytes& b : more)
        Append(&body, b);
    return Element(ID_TRACK_ENTRY, body);
}

// A block body: track number, relative timecode, flags, then the lacing header and data.
inline Bytes BlockBody(uint64_t track, int16_t relative, uint8_t flags, const Bytes& rest) {
    // The relative timecode is a signed 16-bit big-endian number. Going through uint16_t first
    // keeps the two's complement bits well defined: -2 is written as FF FE.
    return Cat({VInt(track), Bytes{static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8),
                                   static_cast<uint8_t>(relative)},
                Bytes{flags}, rest});
}

// 0x80 is the keyframe bit. The lacing bits stay 0 either way, so data is taken as one whole frame
// with no lacing header before it.
inline Bytes SimpleBlock(uint64_t track, int16_t relative, const Bytes& data, bool key = true) {
    return Element(ID_SIMPLE_BLOCK, BlockBody(track, relative, key ? 0x80 : 0x00, data));
}

// The timecode goes first because the blocks store their times relative to it: a block at -20 in a
// cluster at 1000 lies at 980.
inline Bytes Cluster(uint64_t timecode, std::initializer_list<Bytes> blocks) {
    Bytes body = UInt(ID_TIMECODE, timecode);
    for (const Bytes& b : blocks)
        Append(&body, b);
    return Element(ID_CLUSTER, body);
}

inline Bytes Segment(std::initializer_list<Bytes> children) { return Master(ID_SEGMENT, children); }

// The SeekID body is the target's ID in its written form. By the Matroska format, position counts
// from the start of the segment's body, not of the file. Its width varies (255 takes one byte, 256
// two), so a seek head placed before its target shifts that target.
inline Bytes SeekEntry(uint32_t id, uint64_t position) {
    return Master(ID_SEEK, {Element(ID_SEEK_ID, Id(id)), UInt(ID_SEEK_POSITION, position)});
}

// Memory-backed callbacks. ReadRefs hands out pointers into the data and counts them.
struct TestIo : MatroskaIo {
    // ReadRefs returns pointers into this buffer, so it must not be resized while references are
    // held.
    Bytes data;
    // May lie beyond the data after a seek; the read callbacks check for that and report the end.
    uint64_t pos = 0;
    uint32_t cache = 1u << 20;
    long allocCalls = 0;   // alloc and realloc calls
    long failAt = 0;       // the call that fails (1-based); 0 never
    std::set<void*> live;  // blocks handed out and not freed
    long refs = 0;         // references taken and not released
    long progressCalls = 0;
    long progressStopAt = 0;  // progress returns 0 on this call (1-based); 0 never
    bool noFileSize = false;
    std::vector<uint64_t> seeks;  // absolute seek targets, in order

    // The lambdas capture nothing, so they convert to the plain function pointers of the table;
    // each finds its state again through Self.
    explicit TestIo(Bytes bytes) : MatroskaIo{}, data(std::move(bytes)) {
        Read = nullptr;
        LastError = nullptr;
        Scan = [](MatroskaIo* io, uint64_t position, uint32_t signature) -> int64_t {
            const Bytes& d = Self(io)->data;
            // Compares four bytes in file order with the signature's highest byte first. Writing
            // the bound as p + 4 <= size makes a start near or past the end fall through to -1.
            // The read position stays as it is.
            for (uint64_t p = position; p + 4 <= d.size(); ++p)
                if ((uint32_t{d[p]} << 24 | uint32_t{d[p + 1]} << 16 | uint32_t{d[p + 2]} << 8 | d[p + 3]) == signature)
                    return static_cast<int64_t>(p);
            return -1;
        };
        CacheSize = [](MatroskaIo* io) { return Self(io)->cache; };
        Alloc = [](MatroskaIo* io, uint32_t size) { return Self(io)->Track(nullptr, size); };
        Realloc = [](MatroskaIo* io, void* block, uint32_t size) { return Self(io)->Track(block, size); };
        // Frees are not counted in allocCalls, so failAt numbers stay tied to alloc and realloc
        // calls.
        Free = [](MatroskaIo* io, void* block) {
            if (!block)
                return;
            Self(io)->live.erase(block);
            free(block);
        };
        Progress = [](MatroskaIo* io, uint64_t, uint64_t) {
            TestIo* self = Self(io);
            return ++self->progressCalls == self->progressStopAt ? 0 : 1;
        };
        FileSize = [](MatroskaIo* io) -> int64_t {
            return Self(io)->noFileSize ? 0 : static_cast<int64_t>(Self(io)->data.size());
        };
        ReadByte = [](MatroskaIo* io) {
            TestIo* self = Self(io);
            // Widening to int keeps a data byte of FF (255) apart from the end marker -1.
            return self->pos < self->data.size() ? int{self->data[self->pos++]} : -1;
        };
        ReadBuffer = [](MatroskaIo* io, void* buffer, int count) {
            TestIo* self = Self(io);
            // Tests pos against the size first, since the unsigned subtraction would wrap after a
            // seek past the end. Fewer bytes than asked are delivered near the end, and 0 at it.
            uint64_t left = self->pos < self->data.size() ? self->data.size() - self->pos : 0;
            int n = static_cast<uint64_t>(count) < left ? count : static_cast<int>(left);
            if (n > 0)
                memcpy(buffer, self->data.data() + self->pos, static_cast<size_t>(n));
            self->pos += static_cast<uint64_t>(n);
            return n;
        };
        Seek = [](MatroskaIo* io, int64_t offset, int origin) {
            TestIo* self = Self(io);
            if (origin == MATROSKA_SEEK_SET)
                self->seeks.push_back(static_cast<uint64_t>(offset));
            // No clamping to the data. A negative relative offset works through unsigned
            // wraparound: from 100, an offset of -10 gives 90.
            self->pos = origin == MATROSKA_SEEK_SET ? static_cast<uint64_t>(offset)
                                                    : self->pos + static_cast<uint64_t>(offset);
        };
        Tell = [](MatroskaIo* io) { return Self(io)->pos; };
        ReadRefs = [](MatroskaIo* io, int count) -> MatroskaRef {
            TestIo* self = Self(io);
            // All or nothing: when fewer than count bytes remain the result is null and the
            // position does not move. Checking pos first keeps the subtraction from wrapping.
            if (count < 0 || self->pos > self->data.size() ||
                static_cast<uint64_t>(count) > self->data.size() - self->pos)
                return nullptr;
            MatroskaRef ref = self->data.data() + self->pos;
            self->pos += static_cast<uint64_t>(count);
            ++self->refs;
            return ref;
        };
        // The reference points into data, so there is nothing to free; the counter alone shows
        // whether takes and releases balance.
        ReleaseRefs = [](MatroskaIo* io, MatroskaRef ref) {
            if (ref)
                --Self(io)->refs;
        };
    }
    TestIo(const TestIo&) = delete;
    TestIo& operator=(const TestIo&) = delete;

    // Valid only for a table that is the base of a TestIo, because the downcast is unchecked.
    static TestIo* Self(MatroskaIo* io) { return static_cast<TestIo*>(io); }

    void* Track(void* block, uint32_t size) {
        // An exact match, so with failAt = 3 the third call fails and the fourth may succeed
        // again. A failed realloc leaves the old block allocated and in live, as the C function
        // does.
        if (++allocCalls == failAt)
            return nullptr;
        // Size 0 is raised to 1 because realloc with 0 may free the block or return null, which
        // would look like a failure.
        void* out = realloc(block, size ? size : 1);
        if (out) {
            live.erase(block);
            live.insert(out);
        }
        return out;
    }
};

// One frame as handed out.
struct Frame {
    uint32_t track;
    int64_t start;
    int64_t end;
    uint64_t position;
    uint32_t size;
    uint32_t flags;
    // An own copy, so the frame stays usable after its reference is released.
    Bytes data;
};

// Reads up to limit frames, releasing each reference.
inline std::vector<Frame> ReadFrames(MatroskaParser* parser, TestIo* io, uint32_t mask = 0,
                                     size_t limit = 100000) {
    std::vector<Frame> frames;
    Frame f;
    MatroskaRef ref;
    // The limit is tested before reading, so no frame is fetched and then dropped with its
    // reference still held.
    while (frames.size() < limit &&
           MatroskaReadFrame(parser, mask, &f.track, &f.start, &f.end, &f.position, &f.size, &ref,
                             &f.flags) == 0) {
        auto* bytes = static_cast<const uint8_t*>(ref);
        // A null reference gives empty data, while size keeps the value the parser reported.
        f.data.assign(bytes, bytes + (bytes ? f.size : 0));
        io->ReleaseRefs(io, ref);
        frames.push_back(f);
    }
    return frames;
}

}  // namespace mkvtest
