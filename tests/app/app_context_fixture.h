// The program's own context, made the way the player makes it (every built-in class table in
// its order), in a fresh data folder, so class choice can be checked as the player meets it;
// `ProfileContextTest` starts it on the device profile its parameter names.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app/context_startup.h"
#include "engine/flow.h"
#include "framework/node_params.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "runtime/array.h"
#include "tests/host/config_home_fixture.h"

class AppContextTest : public host::ConfigHome {
protected:
    void SetUp() override
    {
        host::ConfigHome::SetUp();
        Ctx = ContextCreate(nullptr);
        ASSERT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), PLAT_PROJNAME, name, sizeof(name));
        ASSERT_EQ(ContextInit(Ctx, nullptr), 0);
    }
    void TearDown() override
    {
        ContextDestroy(Ctx);
        Ctx = nullptr;
        host::ConfigHome::TearDown();
    }

    // The classes the player tries for the format, best first.
    std::vector<FourCC> ClassesFor(const PacketFormat& format)
    {
        Array found{};
        PacketFormatFindClasses(Ctx, &found, &format);
        std::vector<FourCC> ids(ArrayBegin<FourCC>(&found), ArrayBegin<FourCC>(&found) + ArrayCount<FourCC>(&found));
        ArrayFree(&found);
        return ids;
    }

    Context* Ctx = nullptr;
};

// The program's context started on the device profile the test's parameter names, with the
// display model fresh; a derived SetUp goes on only without a fatal failure.
class ProfileContextTest : public host::ConfigHome, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        host::ConfigHome::SetUp();
        UseProfile(GetParam());
        host::DisplayModelReset();
        Ctx = ContextCreate(nullptr);
        ASSERT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), PLAT_PROJNAME, name, sizeof(name));
        ASSERT_EQ(ContextInit(Ctx, nullptr), 0);
    }
    void TearDown() override
    {
        if (Ctx)
            ContextDestroy(Ctx);
        Ctx = nullptr;
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
        host::ConfigHome::TearDown();
    }

    Context* Ctx = nullptr;
};
