// Steady MP4 packet reading allocates nothing: the sample tables are walked by cursor and the
// packets are slices of the reader's blocks. Every heap allocation of this binary passes the
// counter of tests/alloc_counter.h.
#include "framework/node_lifecycle.h"
#include "tests/alloc_counter.h"
#include "tests/sources/mp4_test_support.h"

namespace {

TEST_F(Mp4ReaderTest, SteadyPacketsAllocateNothing) {
    Mp4TrackPlan video;
    video.Entry = VideoEntry("avc1", 64, 48);
    for (uint32_t i = 0; i < 400; ++i)
        video.Sizes.push_back(i % 25 == 0 ? 9000 : 700 + i % 300);
    video.Syncs = true;
    for (uint32_t n = 1; n <= 400; n += 25)
        video.SyncNumbers.push_back(n);
    video.SamplesPerChunk = 5;
    Mp4TrackPlan audio;
    audio.Entry = SoundEntry("mp4a", 2, 16, 44100);
    audio.TimeScale = 44100;
    // One run of 600 samples, each 1024 units long: at 44100 units a second that is about 23 ms a
    // sample and 13.9 s in all.
    audio.Times = {{600, 1024}};
    for (uint32_t i = 0; i < 600; ++i)
        audio.Sizes.push_back(300 + i % 40);
    audio.SamplesPerChunk = 8;
    const Mp4Movie movie = BuildMovie({video, audio});

    Node* input = NodeCreate(CLASS_MEMS);
    NodeSet(input, STREAM_ATTACH, movie.File.data(), movie.File.size());
    Node* node = NodeCreate(CLASS_MP4F);
    const int32_t blocks = 16;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
    ReaderNode* reader = AsReader(node);
    for (int i = 0; i < reader->StreamCount; ++i) {
        const Pin pin{node, 0};
        NodeSet(node, READER_PIN + i, &pin, sizeof(pin));
    }
    ByteReader* br = ReaderMain(reader);
    // Returns how many packets were read before the first failure, so a short result shows where
    // reading stopped. A packet without data still counts but has no slice to give back.
    auto readPackets = [&](int n) {
        int read = 0;
        for (int i = 0; i < n; ++i) {
            ReaderPacket packet{};
            if (reader->ReadPacket(reader, br, &packet) != 0)
                break;
            if (packet.Data)
                ReaderRefsRelease(&reader->Buffer, packet.Data);
            ++read;
        }
        return read;
    };
    // The warm-up and the counted run take 100 + 800 = 900 packets from tracks of 400 + 600 = 1000
    // samples, so the measurement stays clear of the end of the file.
    ASSERT_EQ(readPackets(100), 100);
    alloctest::StartCounting();
    const int read = readPackets(800);
    // Counting stops before the expectations run, so their own allocations cannot enter the
    // result.
    const int allocations = alloctest::StopCounting();
    EXPECT_EQ(read, 800);
    EXPECT_EQ(allocations, 0);

    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

}  // namespace
