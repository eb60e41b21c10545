// An engine test: a global context with the stream classes and the engine's class tables, an
// English text table the tests may fill, and a device profile whose available memory the test
// chooses (plenty by default, so that reader blocks are never refused by accident).
#pragma once

#include <gtest/gtest.h>

#include "engine/audio_output.h"
#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/null_outputs.h"
#include "engine/video_output.h"
#include "host/device/device_profile.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"

inline constexpr uint64_t PLENTY_OF_MEMORY = uint64_t(1) << 30;

// Interleaved PCM of the rate, channel count and sample size (8 bits unsigned, as in WAV).
inline PacketFormat PcmFormat(int32_t rate, int32_t channels, int32_t bits)
{
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = WAVE_FORMAT_PCM;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.Bits = bits;
    f.Audio.FracBits = bits - 1;
    f.Audio.BlockAlign = channels * bits / 8;
    if (bits == 8)
        f.Audio.Flags = AUDIO_UNSIGNED;
    return f;
}

struct EngineTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        SetAvailableMemory(PLENTY_OF_MEMORY);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, VOUTClassTable,
                                      AOUTClassTable, NullOutputClassTable, ClockClassTable})
            node.Register(table);
    }
    void TearDown() override {
        LangSetTable(nullptr);
        TextTableDone(&texts);
        host::DeviceProfileSetForTest(nullptr);
    }
    // The memory LargeBlockAlloc's reserve test sees.
    static void SetAvailableMemory(uint64_t bytes) {
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        profile.AvailableMemory = bytes;
        host::DeviceProfileSetForTest(&profile);
    }

    NodeTestContext node;
    TextTable texts{};
};
