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
