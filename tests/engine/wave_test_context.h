// WAVE on the host's null wave-out device with a fake tick: the engine's classes, WAVE built,
// and helpers that drive its pin and its clock.
#pragma once

#include <atomic>
#include <vector>

#include "engine/wave_output.h"
#include "engine/wave_output_internal.h"
#include "host/audio/wave_out.h"
#include "host/os/time.h"
#include "platform/advanced.h"
#include "tests/engine/engine_test_context.h"

// Runs WAVE against time and sound that the test moves by hand: ticks come from g_waveTicks, and
// under the Manual config the null device plays buffers when PlayBuffers asks. SetUp installs the
// tick source and the device before it registers the WAVE class, then fetches the node and,
// through AOUT_TIMER, its clock. A test sets a format with Connect, offers packets with Send or
// SendEnd and steers the clock with SetPlay and SetSpeed.
inline std::atomic<uint32_t> g_waveTicks{100000};
inline uint32_t WaveFakeTicks() { return g_waveTicks.load(); }

struct WaveTest : EngineTest {
    void SetUp() override
    {
        EngineTest::SetUp();
        node.Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                               ContextLowMemoryHook};
        host::SetTickSource(WaveFakeTicks);
        UseDevice(Manual());
        if (SystemVolume) {
            node.Register(ADVPClassTable);
            const int on = 1;
            ASSERT_EQ(NodeSet(NodeFind(CLASS_ADVP), ADVP_SYSVOL, &on, sizeof on), 0);
        }
        node.Register(WaveOutputClassTable);
        Wave = NodeFind(CLASS_WAVE);
        ASSERT_NE(Wave, nullptr);
        ASSERT_EQ(NodeGet(Wave, AOUT_TIMER, &Clock, sizeof Clock), 0);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp still leads here, so Wave may be null. The empty format
        // reaches the pin while the node and the device config are still in place.
        if (Wave)
            Connect(PacketFormat{});
        host::ResetWaveOutConfig();
        host::SetTickSource(nullptr);
        EngineTest::TearDown();
    }

    static host::WaveOutConfig Manual()
    {
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::Manual;
        return config;
    }
    static void UseDevice(const host::WaveOutConfig& config) { host::SetWaveOutConfig(config); }

    WaveOutput* W() const { return AsWave(Wave); }
    int Connect(const PacketFormat& format)
    {
        return NodeSet(Wave, OUTP_IN | PIN_FORMAT, &format, sizeof format);
    }
    int SetInt(Node* target, int id, int32_t value) { return NodeSet(target, id, &value, sizeof value); }
    int32_t GetInt(Node* target, int id)
    {
        int32_t value = 0;
        EXPECT_EQ(NodeGet(target, id, &value, sizeof value), 0);
        return value;
    }
    void SetPlay(bool on) { ASSERT_EQ(SetInt(Clock, TIMR_PLAY, on), 0); }
    Tick Time() { return GetInt(Clock, TIMR_TIME); }
    void SetSpeed(int32_t num, int32_t den)
    {
        const Fraction speed{num, den};
        ASSERT_EQ(NodeSet(Clock, TIMR_SPEED, &speed, sizeof speed), 0);
    }

    // Offers a packet to the pin as the player does.
    int Send(std::vector<uint8_t>& bytes, Tick time, Tick clock = TIME_UNKNOWN)
    {
        // Packet and state last for this call alone, and Data[0] points into the caller's vector:
        // nothing is copied here.
        Packet packet{};
        packet.Data[0] = bytes.data();
        packet.Length = int32_t(bytes.size());
        packet.RefTime = time;
        const FlowState state{FLOW_DROP_NONE, clock, 0};
        return W()->InProcess(Wave, &packet, &state);
    }
    int SendEnd(Tick clock = TIME_UNKNOWN)
    {
        const FlowState state{FLOW_DROP_NONE, clock, 0};
        return W()->InProcess(Wave, nullptr, &state);
    }
    // Plays count buffers on the manual device and waits for their callbacks.
    void PlayBuffers(uint32_t count)
    {
        // Read before the device plays, since callbacks may lower the count at once. With 5
        // buffers out and count 2 the loop waits for 3, for at most 10000 sleeps; the final check
        // also catches a count that fell too far.
        const int32_t before = W()->DeviceCount;
        ASSERT_EQ(host::WaveOutTestPlay(W()->Device, count), count);
        for (int spin = 0; W()->DeviceCount > before - int32_t(count) && spin < 10000; ++spin)
            host::Sleep(1);
        ASSERT_EQ(W()->DeviceCount, before - int32_t(count));
    }
    int QueueLength() const
    {
        int n = 0;
        for (WaveBuffer* rec = W()->QueueHead; rec; rec = rec->Next)
            ++n;
        return n;
    }

    // Read in SetUp, so a derived fixture must set it earlier, such as in its constructor; a
    // change in the test body comes too late.
    bool SystemVolume = false;
    Node* Wave = nullptr;
    Node* Clock = nullptr;
};
