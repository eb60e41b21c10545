// A temporary XDG_CONFIG_HOME (so a fresh data folder) and a chosen device profile for the
// registry, profile and settings tests; both are put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"

namespace host {

class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_config_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Root = name;
        const char* old = getenv("XDG_CONFIG_HOME");
        HadOld = old != nullptr;
        Old = old ? old : "";
        setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
        UseProfile("desktop");
    }
    void TearDown() override
    {
        if (HadOld)
            setenv("XDG_CONFIG_HOME", Old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        DeviceProfileSetForTest(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    void UseProfile(const char* name)
    {
        DeviceProfile profile;
        ASSERT_TRUE(DeviceProfileBuiltIn(name, &profile));
        DeviceProfileSetForTest(&profile);
    }

    std::string DataFolder() const { return Root + "/NuvoPlayer"; }
    std::string RegistryFile() const { return DataFolder() + "/registry.reg"; }

    std::string ReadRegistryFile() const
    {
        std::ifstream file(RegistryFile(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Replaces the file the way another process does: a new file renamed into place.
    void ReplaceRegistryFile(const std::string& text) const
    {
        std::filesystem::create_directories(DataFolder());
        const std::string temporary = RegistryFile() + ".test";
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, RegistryFile());
    }

    std::string Root;
    std::string Old;
    bool HadOld = false;
};

}  // namespace host
