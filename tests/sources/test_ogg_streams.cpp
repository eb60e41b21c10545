// OGM and Speex streams written with libogg in memory: OGM packet framing (length bytes, key
// bit, default durations), header edges (short old headers, a zero time base), granule
// positions beyond any time, and the header readers on their own.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/format_reader.h"
#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/ogg_reader.h"
#include "tests/engine/engine_test_context.h"
#include "tests/sources/reader_dump.h"

namespace {

using OgmBytes = std::vector<uint8_t>;

void OgmPut(OgmBytes* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// A new-style OGM header: type, subtype, time unit (100 ns), samples per unit, default length.
OgmBytes OgmNewHeader(const char* type, const char* subtype, int64_t timeUnit, int64_t perUnit,
                      uint32_t defaultLength) {
    OgmBytes h = {1};
    char text[8] = {};
    strncpy(text, type, sizeof(text));
    h.insert(h.end(), text, text + 8);
    h.insert(h.end(), subtype, subtype + 4);
    OgmPut(&h, 56, 4);
    OgmPut(&h, uint64_t(timeUnit), 8);
    OgmPut(&h, uint64_t(perUnit), 8);
    OgmPut(&h, defaultLength, 4);
    OgmPut(&h, 65536, 4);
    OgmPut(&h, 24, 2);
    OgmPut(&h, 0, 2);
    OgmPut(&h, 64, 4);  // width, or channels and block align
    OgmPut(&h, 48, 4);  // height, or bytes per second
    h.resize(57);
    return h;
}

// An old DirectShow-style header of n bytes of the given kind word.
OgmBytes OgmOldHeader(uint32_t kind, size_t n) {
    OgmBytes h(n, 0);
    h[0] = 1;
    memcpy(h.data() + 1, "Direct Show Samples embedded in Ogg", 35);
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes && at + size_t(i) < n; ++i)
            h[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(96, kind, 4);
    put(68, 0x44495658, 4);       // XVID
    put(164, 400000, 4);          // 25 fps
    put(176, 64, 4);
    put(180, 48, 4);
    put(186, 24, 2);
    put(124, 0x55, 2);            // WAVEFORMATEX: MP3, 2 channels, 0 Hz
    put(126, 2, 2);
    put(128, 0, 4);
    return h;
}

// A Speex header of the given sample rate.
OgmBytes OgmSpeexHeader(uint32_t rate) {
    OgmBytes h(80, 0);
    memcpy(h.data(), "Speex   ", 8);
    for (int i = 0; i < 4; ++i) {
        h[36 + size_t(i)] = uint8_t(rate >> (8 * i));
        h[48 + size_t(i)] = uint8_t(1 >> (8 * i));
    }
    return h;
}

OgmBytes OgmComments() {
    OgmBytes c = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    OgmPut(&c, 0, 4);
    OgmPut(&c, 1, 4);
    const std::string title = "TITLE=Ogm";
    OgmPut(&c, title.size(), 4);
    c.insert(c.end(), title.begin(), title.end());
    c.push_back(1);
    return c;
}

// One logical stream of the packets, a page each.
OgmBytes OgmFile(const std::vector<OgmBytes>& packets, const std::vector<int64_t>& granules) {
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    OgmBytes file;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op{};
        op.packet = const_cast<uint8_t*>(packets[i].data());
        op.bytes = long(packets[i].size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == packets.size();
        op.granulepos = granules[i];
        op.packetno = int64_t(i);
        ogg_stream_packetin(&os, &op);
        ogg_page page;
        while (ogg_stream_flush(&os, &page)) {
            file.insert(file.end(), page.header, page.header + page.header_len);
            file.insert(file.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&os);
    return file;
}

struct OggStreamTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ContextInitCharsets(node.Ctx);
        node.Register(ReaderClassTable);
        node.Register(OggReaderClassTable);
    }
    DumpResult Run(const OgmBytes& file) {
        Node* memory = NodeCreate(CLASS_MEMS);
        NodeSet(memory, STREAM_ATTACH, file.data(), file.size());
        DumpOptions options;
        options.Class = CLASS_OGGV;
        const DumpResult r = DumpReader(memory, options);
        NodeDelete(memory);
        return r;
    }
};

TEST_F(OggStreamTest, OgmPacketsTakeLengthBytesKeyBitAndDefaultDuration) {
    // 25 frames a second; each packet lasts one frame unless its length bytes say more.
    const std::vector<OgmBytes> packets = {
        OgmNewHeader("video", "XVID", 400000, 1, 1),
        OgmComments(),
        {0x08, 'a', 'b', 'c'},          // key, no length bytes: one frame
        {0x40, 3, 'd', 'e'},            // one length byte: three frames
        {0x00, 'f'},                    // not key, one frame
        {0xC2, 1, 2},                   // seven length bytes in a three-byte packet: skipped
        {0x08, 'g'},
    };
    const DumpResult r = Run(OgmFile(packets, {0, 0, -1, -1, -1, -1, -1}));
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[0].PacketRate.Num, 25);
    EXPECT_EQ(r.Formats[0].PacketRate.Den, 1);
    EXPECT_EQ(r.Formats[0].Video.Width, 64);
    const struct {
        double Ms;
        int32_t Size;
        int Key;
    } want[] = {{0, 3, 1}, {40, 2, 0}, {160, 1, 0}, {200, 1, 1}};
    ASSERT_EQ(r.Packets.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(TickMs(r.Packets[i].Time), want[i].Ms, 1) << i;
        EXPECT_EQ(r.Packets[i].Size, want[i].Size) << i;
        EXPECT_EQ(r.Packets[i].Key, want[i].Key) << i;
    }
    bool titled = false;
    for (const auto& tag : r.Tags)
        titled |= tag.second == u"Ogm";
    EXPECT_TRUE(titled);
}

// What the reader makes of a stream's first packet.
struct OggHeaderCase {
    const char* Name;
    OgmBytes Header;
    int32_t Type;   // the stream's type; PACKET_NONE when it fails
    int32_t Tag;    // audio: the format tag
};

TEST_F(OggStreamTest, HeaderEdges) {
    const OggHeaderCase cases[] = {
        {"old video header whole", OgmOldHeader(0x05589F80, 188), PACKET_VIDEO, 0},
        {"old video header a byte short", OgmOldHeader(0x05589F80, 187), PACKET_NONE, 0},
        {"old header cut before its kind", OgmOldHeader(0x05589F80, 60), PACKET_NONE, 0},
        {"old audio header a byte short", OgmOldHeader(0x05589F81, 141), PACKET_NONE, 0},
        {"old audio header with rate 0", OgmOldHeader(0x05589F81, 142), PACKET_NONE, 0},
        {"new audio with no samples per unit", OgmNewHeader("audio", "55\0\0", 10000000, 0, 1), PACKET_NONE, 0},
        {"new audio", OgmNewHeader("audio", "55\0\0", 10000000, 44100, 1), PACKET_AUDIO, 0x55},
        {"new text", OgmNewHeader("text", "\0\0\0\0", 10000, 1, 1), PACKET_SUBTITLE, 0},
        {"unknown stream", OgmNewHeader("movie", "\0\0\0\0", 10000, 1, 1), PACKET_NONE, 0},
        {"speex", OgmSpeexHeader(16000), PACKET_AUDIO, OGG_SPEEX_TAG},
        {"speex with rate 0", OgmSpeexHeader(0), PACKET_NONE, 0},
    };
    for (const OggHeaderCase& c : cases) {
        const DumpResult r = Run(OgmFile({c.Header, OgmComments(), {0x08, 'x'}}, {0, 0, -1}));
        ASSERT_EQ(r.Formats.size(), 1u) << c.Name;
        EXPECT_EQ(r.Formats[0].Type, c.Type) << c.Name;
        EXPECT_EQ(r.Packets.empty(), c.Type == PACKET_NONE) << c.Name;
        EXPECT_EQ(c.Type == PACKET_AUDIO ? r.Formats[0].Audio.FormatTag : 0, c.Tag) << c.Name;
    }
}

// A page whose granule position (2^40 at 16 kHz: 19 hours past the tick range) lies beyond any
// time: its packet goes on untimed between its neighbours, and the length the file's tail
// tells comes from the pages that have a time.
TEST_F(OggStreamTest, AGranuleBeyondAnyTimeIsAJumpNotATime) {
    const std::vector<OgmBytes> packets = {OgmSpeexHeader(16000), OgmComments(),
                                           {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const DumpResult r = Run(OgmFile(packets, {0, 0, 320, int64_t(1) << 40, 960}));
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Packets.size(), 3u);
    EXPECT_NEAR(TickMs(r.Packets[0].Time), 20, 1);
    EXPECT_EQ(r.Packets[1].Time, TIME_UNKNOWN);
    EXPECT_NEAR(TickMs(r.Packets[2].Time), 60, 1);
    EXPECT_NEAR(TickMs(r.Duration), 60, 1);
}

TEST(OggComments, FramingBitAndCutBlocks) {
    OgmBytes block = OgmComments();
    std::vector<std::string> seen;
    auto collect = [](void* user, const char* text, size_t n) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text, n);
    };
    EXPECT_EQ(OggParseComments(block.data(), block.size(), 7, 1, collect, &seen), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"TITLE=Ogm"});
    block.back() = 0;
    EXPECT_EQ(OggParseComments(block.data(), block.size(), 7, 1, collect, &seen), 0);
    EXPECT_EQ(OggParseComments(block.data(), block.size(), 7, 0, collect, &seen), 1);
    seen.clear();
    // A count that promises more comments than the bytes hold.
    OgmBytes cut = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b'};
    EXPECT_EQ(OggParseComments(cut.data(), cut.size(), 0, 0, collect, &seen), 0);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
