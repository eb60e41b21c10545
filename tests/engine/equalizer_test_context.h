// The equalizer in an engine test context: EQUA and EQPR registered, settings written as the
// user interface writes them, an input format given as a decoder connects it, and packets
// handed straight to the codec's Process so that every output plane can be read.
#pragma once

#include <cstring>
#include <vector>

#include "engine/equalizer.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/engine_test_context.h"

// Interleaved PCM of the rate and channel count; 32-bit input has 27 fraction bits, so it
// reaches the filter unchanged.
inline PacketFormat EqInputFormat(int channels, int bits = 16, int rate = 44100) {
    PacketFormat f = PcmFormat(rate, channels, bits);
    if (bits == 32)
        f.Audio.FracBits = 27;
    return f;
}

struct EqualizerTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                               ContextLowMemoryHook};
        node.Register(PRF_ClassTable);
        node.Register(EqualizerClassTable);
        Eq = NodeFind(CLASS_EQUA);
        Profiles = NodeFind(CLASS_EQUALIZER_PROFILE);
        ASSERT_NE(Eq, nullptr);
        ASSERT_NE(Profiles, nullptr);
    }
    void TearDown() override {
        if (Eq)
            Connect(PacketFormat{});
        EngineTest::TearDown();
    }

    int SetInt(int id, int32_t value) { return NodeSet(Eq, id, &value, sizeof value); }
    int32_t GetInt(int id) {
        int32_t value = -99;
        EXPECT_EQ(NodeGet(Eq, id, &value, sizeof value), 0);
        return value;
    }
    // "Use" on, then VolNorm, PreAmp and the ten bands.
    void Settings(int volNorm, int preAmp, const std::vector<int>& bands) {
        ASSERT_EQ(SetInt(EQ_USE, 1), 0);
        ASSERT_EQ(SetInt(EQ_VOLNORM, volNorm), 0);
        ASSERT_EQ(SetInt(EQ_PREAMP, preAmp), 0);
        for (size_t i = 0; i < bands.size(); ++i)
            ASSERT_EQ(SetInt(EQ_BAND1 + int(i), bands[i]), 0);
    }
    int Connect(const PacketFormat& format) {
        return NodeSet(Eq, CODEC_INPUT | PIN_FORMAT, &format, sizeof format);
    }
    CodecNode* Codec() const { return AsCodec(Eq); }
    EqualizerNode* E() const { return AsEqualizer(Eq); }

    // Runs one packet of raw bytes; the output planes, one vector per channel.
    std::vector<std::vector<int32_t>> Run(std::vector<uint8_t> bytes) {
        Packet packet{};
        packet.Data[0] = bytes.data();
        packet.Length = int32_t(bytes.size());
        packet.RefTime = 1234;
        const FlowState state{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
        EXPECT_EQ(Codec()->Process(Codec(), &packet, &state), 0);
        EXPECT_EQ(Codec()->Output.RefTime, 1234);
        std::vector<std::vector<int32_t>> planes(size_t(Codec()->OutFormat.Audio.Channels));
        const size_t count = size_t(Codec()->Output.Length) / sizeof(int32_t);
        for (size_t c = 0; c < planes.size(); ++c) {
            planes[c].resize(count);
            if (count)
                memcpy(planes[c].data(), Codec()->Output.Data[c], count * sizeof(int32_t));
        }
        return planes;
    }

    Node* Eq = nullptr;
    Node* Profiles = nullptr;
};

// Interleaves samples of one width as a packet's bytes.
template <class T>
std::vector<uint8_t> EqInterleave(const std::vector<std::vector<T>>& channels) {
    std::vector<uint8_t> bytes;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t n = 0; n < frames; ++n)
        for (const std::vector<T>& channel : channels) {
            const T v = channel[n];
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
            bytes.insert(bytes.end(), p, p + sizeof(T));
        }
    return bytes;
}
