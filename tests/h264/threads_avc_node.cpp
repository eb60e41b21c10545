// The AVC_ node's deblocking switch changed by the settings thread while the processing thread
// decodes: every picture still comes out, and the switch is read without a data race.
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "h264/avc_node.h"
#include "platform/advanced.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/h264/avc_access_units.h"

namespace {

struct AvcNodeThreads : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(ADVPClassTable);
        node.Register(AvcClassTable);
    }
};

// Every ASSERT sits before the settings thread starts: a failed one returns from the test, and
// destroying a thread that was not joined would end the whole program.
TEST_F(AvcNodeThreads, TheDeblockingSwitchMayChangeWhileDecoding) {
    std::ifstream in(std::string(H264_CORPUS) + "/main_bf3.264", std::ios::binary);
    std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto ranges = AvcAccessUnits(stream.data(), stream.size());
    // The count at the end takes one picture from each of these 30 units.
    ASSERT_EQ(ranges.size(), 30u);
    Node* advanced = node.Ctx->Advanced;
    ASSERT_NE(advanced, nullptr);
    CodecDriver d(CLASS_AVC_);
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = FCC("h264");
    ASSERT_EQ(d.Connect(format), 0);
    std::atomic<bool> done{false};
    // The value goes 0, 1, 0, 1 as fast as the thread can set it. The lambda holds done and
    // advanced by reference, so the thread must be joined before they go out of scope.
    std::thread settings([&] {
        for (int value = 0; !done.load(); value ^= 1)
            NodeSet(advanced, ADVP_NODEBLK, &value, sizeof(value));
    });
    // The stream is sent three times over with no end between the passes, which gives the two
    // threads longer to overlap.
    const int passes = 3;
    for (int pass = 0; pass < passes; pass++) {
        for (auto [begin, end] : ranges) {
            std::vector<uint8_t> unit(stream.begin() + long(begin), stream.begin() + long(end));
            d.SendBytes(unit, 0, 0, Flow(0, 0));
        }
    }
    // The end is sent while the switch is still changing; only then is the thread told to stop.
    d.SendEnd(Flow(0, 0));
    done = true;
    settings.join();
    // HasPacket adds 0 or 1, so deliveries without a packet do not count: 30 units in 3 passes
    // must give 90.
    size_t pictures = 0;
    for (const Delivery& c : d.Log.Taken())
        pictures += c.HasPacket;
    EXPECT_EQ(pictures, ranges.size() * passes);
}

}  // namespace
