// A platform-layer test: a fresh data folder and device profile (host::ConfigHome), a global
// context with the platform class, and PlatformInit run over the chosen profile, undone
// afterwards.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/context.h"
#include "host/device/device_profile.h"
#include "platform/platform_init.h"
#include "runtime/str.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

class PlatformTest : public host::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        const char* lang = getenv("LANG");
        HadLang = lang != nullptr;
        OldLang = lang ? lang : "";
        // The desktop profile takes its language from here.
        setenv("LANG", "C", 1);
        UseProfile("desktop");
        Nodes = std::make_unique<NodeTestContext>();
        ASSERT_EQ(Nodes->Result, 0);
    }
    void TearDown() override {
        if (Initialized)
            PlatformDone();
        Nodes.reset();
        if (HadLang)
            setenv("LANG", OldLang.c_str(), 1);
        else
            unsetenv("LANG");
        ConfigHome::TearDown();
    }

    Context* Ctx() { return Nodes->Ctx; }
    Node* Self() { return Nodes->Self(); }

    // PlatformInit over the named built-in profile, or the given one.
    void Start(const char* profile) {
        UseProfile(profile);
        Start();
    }
    void Start(const host::DeviceProfile& profile) {
        host::DeviceProfileSetForTest(&profile);
        Start();
    }
    void Start() {
        if (Initialized)
            PlatformDone();
        PlatformInit(&Ctx()->Platform);
        Initialized = true;
    }
    void Stop() {
        PlatformDone();
        Initialized = false;
    }

    // A built-in profile changed by a profile file's lines.
    static host::DeviceProfile Profile(const std::string& lines) {
        host::DeviceProfile profile;
        EXPECT_EQ(host::DeviceProfileParse(lines, &profile), 0) << lines;
        return profile;
    }

    void SetProductName(const WChar* name) {
        ASSERT_EQ(NodeSet(Self(), PLAT_PROJNAME, name, StrByteSize(name)), 0);
    }

    std::unique_ptr<NodeTestContext> Nodes;
    bool Initialized = false;
    bool HadLang = false;
    std::string OldLang;
};
