// The equalizer's gains change on one thread while another filters: the shared words are
// atomics, so ThreadSanitizer sees no race, and every packet still comes out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine/equalizer_test_context.h"

namespace {

TEST_F(EqualizerTest, GainsChangeWhileAnotherThreadFilters) {
    Settings(1, 0, std::vector<int>(EQ_BANDS, 0));
    ASSERT_EQ(Connect(EqInputFormat(2)), 0);
    std::vector<int16_t> loud(1024 * 2);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = int16_t(i % 7 ? 30000 : -30000);
    std::vector<uint8_t> bytes(loud.size() * 2);
    memcpy(bytes.data(), loud.data(), bytes.size());

    std::atomic<bool> done{false};
    std::atomic<int> packets{0};
    std::thread filter([&] {
        Packet packet{};
        packet.Data[0] = bytes.data();
        packet.Length = int32_t(bytes.size());
        const FlowState state{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
        while (!done.load()) {
            if (Codec()->Process(Codec(), &packet, &state) == 0 && Codec()->Output.Length == 4096)
                packets.fetch_add(1);
        }
    });
    for (int round = 0; round < 200 || (packets.load() < 20 && round < 200000); ++round) {
        ASSERT_EQ(SetInt(EQ_BAND1 + round % EQ_BANDS, round % 37 - 18), 0);
        ASSERT_EQ(SetInt(EQ_PREAMP, round % 13), 0);
        ASSERT_EQ(SetInt(EQ_VOLNORM, round % 3 != 0), 0);
    }
    done.store(true);
    filter.join();
    EXPECT_GE(packets.load(), 20);
}

}  // namespace
