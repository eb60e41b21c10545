// A reader thread filling and a processing thread delivering, over one WAV file, as the player
// runs them: every packet arrives once, in order, with the bytes a single-threaded run gives.
#include <atomic>
#include <thread>
#include <zlib.h>

#include "runtime/errors.h"
#include "tests/sources/wav_test_support.h"

namespace {

// Collect appends here without a lock, so packets must come from a single thread; the test reads
// it only after readerThread has been joined.
std::vector<DumpPacket> gDelivered;

// A call with a null packet is accepted and adds nothing. The CRC covers Length bytes of Data[0],
// so the bytes can be compared without being kept.
int Collect(Node*, const Packet* packet, const FlowState*) {
    if (packet)
        gDelivered.push_back({0, packet->RefTime, packet->Length, packet->Key,
                              uint32_t(crc32(0, packet->Data[0], uInt(packet->Length)))});
    return 0;
}

TEST_F(WavReaderTest, AReaderThreadAndAProcessingThread) {
    // Stereo 16-bit frames take 4 bytes, so 600000 bytes make 150000 frames, about 3.4 s at 44100
    // Hz.
    const Bytes file = Riff(Cat({Chunk("fmt ", WaveFormat(1, 2, 44100, 16)), Chunk("data", Counting(600000))}));
    const DumpResult expected = Run(file);
    // An empty reference would let an empty delivery pass the comparison below.
    ASSERT_FALSE(expected.Packets.empty());

    Node* input = NodeCreate(CLASS_MEMS);
    NodeSet(input, STREAM_ATTACH, file.data(), file.size());
    Node* node = NodeCreate(CLASS_RWAV);
    ASSERT_NE(node, nullptr);
    const int32_t blocks = 4;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
    ReaderNode* reader = AsReader(node);
    // The stream appears once its chunk was parsed.
    for (int i = 0; i < 10 && reader->StreamCount == 0; ++i) {
        ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
        reader->Process(reader, &state);
    }
    ASSERT_EQ(reader->StreamCount, 1);
    const Pin pin{node, 0};
    const PinProcessFn fn = Collect;
    NodeSet(node, READER_PIN, &pin, sizeof(pin));
    NodeSet(node, READER_PROCESS, &fn, sizeof(fn));
    gDelivered.clear();

    std::atomic<bool> stop{false};
    std::thread readerThread([&] {
        // Only stop ends this loop: a nonzero result from Read just yields and tries again.
        while (!stop.load()) {
            int32_t inUse = 0;
            if (reader->Read(reader, blocks, &inUse) != 0)
                std::this_thread::yield();
        }
    });
    // The bound turns a stall into a packet count mismatch rather than an endless test.
    for (int round = 0; round < 1000000; ++round) {
        ReaderProcessState state{TIME_UNKNOWN, 0, 0, 0};
        const int result = reader->Process(reader, &state);
        if (result == ERR_ENDOFFILE)
            break;
        if (result == ERR_NEEDMOREDATA || result == ERR_BUFFERFULL)
            std::this_thread::yield();
    }
    // Set before the join, which would otherwise never return; the thread must be finished before
    // the input is detached and the nodes are deleted.
    stop = true;
    readerThread.join();

    ASSERT_EQ(gDelivered.size(), expected.Packets.size());
    for (size_t i = 0; i < gDelivered.size(); ++i) {
        EXPECT_EQ(gDelivered[i].Crc, expected.Packets[i].Crc) << i;
        EXPECT_EQ(gDelivered[i].Time, expected.Packets[i].Time) << i;
    }
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

}  // namespace
