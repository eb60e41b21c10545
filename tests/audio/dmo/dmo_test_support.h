// The media-object wrapper's tests: an engine context in a fresh data folder (the registry
// file is written), the ASF reader the file classes hang from, and the test libraries' control
// records, found beside the test binary.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/dmo/dmo_internal.h"
#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "sources/asf_reader.h"
#include "tests/audio/dmo/test_dmos/test_dmo_control.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/host/config_home_fixture.h"

// The WMV levels of the two codec generations.
inline constexpr int kDmoLevel9 = 9;
inline constexpr int kDmoLevel10 = 10;

// The file of a test library beside the binary.
inline std::string DmoLibraryPath(const char* name)
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name + ".so";
}

// Whether the library is loaded now (no reference is kept).
inline bool DmoLibraryLoaded(const char* name)
{
    void* handle = dlopen(DmoLibraryPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The library's control record, loading it for the time of the call when needed. The record
// lives in the library: valid while it is loaded.
inline TestDmoState* DmoControl(const char* name)
{
    void* handle = dlopen(DmoLibraryPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<TestDmoControlFn>(dlsym(handle, "TestDmoControl"));
    dlclose(handle);
    return control ? control() : nullptr;
}

// A library's control record, reset for the next object, which takes only the tag.
inline TestDmoState* DmoFreshControl(const char* library, uint16_t tag)
{
    TestDmoState* control = DmoControl(library);
    if (!control)
        return nullptr;
    const int objects = control->Objects;
    const int32_t unload = control->UnloadAnswer;
    *control = TestDmoState{};
    control->Objects = objects;
    control->UnloadAnswer = unload;
    control->AcceptedTags[0] = tag;
    control->AcceptedTagCount = 1;
    return control;
}

inline std::vector<uint8_t> DmoReadFixture(const char* name)
{
    std::ifstream in(std::string(DMO_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct DmoTest : host::ConfigHome {
    void SetUp() override
    {
        host::ConfigHome::SetUp();
        ASSERT_EQ(node.Result, 0);
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        host::DeviceProfileSetForTest(&profile);
        // The program's heap hooks, which the wrapper's buffers are allocated through.
        node.Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                               ContextLowMemoryHook};
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, VOUTClassTable,
                                      AOUTClassTable, NullOutputClassTable, ClockClassTable,
                                      ReaderClassTable, AsfReaderClassTable})
            node.Register(table);
    }
    void TearDown() override
    {
        LangSetTable(nullptr);
        TextTableDone(&texts);
        host::ConfigHome::TearDown();
    }
    // Registers the wrapper's classes at the WMV level and processor flags given.
    void RegisterDmo(int wmvLevel, uint32_t cpuCaps)
    {
        node.Ctx->Platform.Wmv = wmvLevel;
        node.Ctx->CPUCaps = cpuCaps;
        node.Register(DmoClassTable);
    }
    bool Registered(FourCC id)
    {
        const NodeClass* cls = ClassFind(node.Ctx, id);
        return cls && cls->State == CLASS_READY;
    }

    NodeTestContext node;
    TextTable texts{};
};
