// A temporary folder for the file tests, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/os/text.h"

namespace host {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_host_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Root = name;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    // The UTF-16 path of a name inside the folder.
    std::u16string Path(const std::string& name) const { return Utf8ToUtf16(Root + "/" + name); }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(Root + "/" + name, std::ios::binary) << bytes;
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(Root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string Root;
};

}  // namespace host
