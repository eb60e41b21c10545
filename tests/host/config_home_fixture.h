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

// A temporary folder for fixtures that cannot derive from ConfigHome: XDG_CONFIG_HOME points
// below it until Restore, which puts the old value back and removes the folder.
struct TempConfigHome {
    // Makes "nuvo_<tag>_XXXXXX" in the temporary folder and points XDG_CONFIG_HOME at its
    // subfolder sub ("" for the folder itself); false when no folder could be made.
    bool Make(const char* tag, const char* sub)
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_" + tag + "_XXXXXX";
        if (!mkdtemp(name.data()))
            return false;
        Root = name;
        const char* old = getenv("XDG_CONFIG_HOME");
        HadOld = old != nullptr;
        Old = old ? old : "";
        setenv("XDG_CONFIG_HOME", (Root + sub).c_str(), 1);
        return true;
    }
    void Restore()
    {
        if (Root.empty())
            return;
        if (HadOld)
            setenv("XDG_CONFIG_HOME", Old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
        Root.clear();
    }

    std::string Root;
    std::string Old;
    bool HadOld = false;
};

class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Home.Make("config", ""));
        Root = Home.Root;
        UseProfile("desktop");
    }
    void TearDown() override
    {
        Home.Restore();
        DeviceProfileSetForTest(nullptr);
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

    TempConfigHome Home;
    std::string Root;
};

}  // namespace host
