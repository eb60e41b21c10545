// Steady packet reading of the Matroska reader allocates nothing: once the parser's frame pool
// and the reader's blocks are warm, reading frames and handing their slices back passes no
// heap allocation. Every heap allocation of this binary passes the counter of
// tests/alloc_counter.h.
#include <gtest/gtest.h>

#include <vector>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/matroska/matroska_reader.h"
#include "tests/alloc_counter.h"
#include "tests/sources/matroska/ebml_writer.h"
#include "tests/sources/reader_dump.h"

namespace mkvtest {
namespace {

// Two tracks, 100 one-second clusters of a video frame and five audio frames.
Bytes MatrAllocFile() {
    Bytes body = Cat({Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 1000000)}),
                      Master(ID_TRACKS, {TrackEntry(1, 1, "V_MJPEG"), TrackEntry(2, 2, "A_VORBIS")})});
    for (uint64_t s = 0; s < 100; ++s) {
        Bytes cluster = UInt(ID_TIMECODE, s * 1000);
        Append(&cluster, SimpleBlock(1, 0, Filled(3000, uint8_t(s))));
        for (int16_t a = 0; a < 5; ++a)
            Append(&cluster, SimpleBlock(2, int16_t(a * 200), Filled(400, uint8_t(a)), true));
        Append(&body, Element(ID_CLUSTER, cluster));
    }
    return Cat({EbmlHeader(), Element(ID_SEGMENT, body)});
}

TEST(MatroskaReaderAllocations, TheCounterSeesTheHeap) {
    alloctest::StartCounting();
    std::vector<int> grown(1000);
    EXPECT_GE(alloctest::StopCounting(), 1);
}

TEST(MatroskaReaderAllocations, SteadyPacketReadingAllocatesNothing) {
    DumpContext();
    const Bytes file = MatrAllocFile();
    Node* input = NodeCreate(CLASS_MEMS);
    ASSERT_NE(input, nullptr);
    NodeSet(input, STREAM_ATTACH, file.data(), file.size());
    Node* node = NodeCreate(CLASS_MATR);
    ASSERT_NE(node, nullptr);
    const int32_t blocks = 64;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
    ReaderNode* reader = AsReader(node);
    const auto readOne = [&] {
        ReaderPacket packet{nullptr, TIME_UNKNOWN, TIME_UNKNOWN, nullptr, nullptr, 1};
        const int result = reader->ReadPacket(reader, ReaderMain(reader), &packet);
        ReaderRefsRelease(&reader->Buffer, packet.Data);
        return result;
    };
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(readOne(), 0) << i;
    alloctest::StartCounting();
    int read = 0;
    while (read < 400 && readOne() == 0)
        ++read;
    const int allocations = alloctest::StopCounting();
    EXPECT_EQ(read, 400);
    EXPECT_EQ(allocations, 0);
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

}  // namespace
}  // namespace mkvtest
