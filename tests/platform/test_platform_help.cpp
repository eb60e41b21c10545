/*
 * Tests what setting PLAT_HELP opens for the name stored in PLAT_HELPFILE. Record stands in as the
 * shell-execute handler and appends the path and show value to g_opened, which the tests compare
 * with what they expect. SetUp empties that shared vector and installs the handler before starting
 * the platform, and TearDown removes the handler before the base fixture ends.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/shell_execute.h"
#include "host/os/module.h"
#include "host/os/text.h"
#include "platform/folder_module.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "tests/platform/platform_test_fixture.h"

namespace {

// A help file of a few copy pieces, in the program's resources.
const std::string kHelpText = [] {
    std::string text;
    // The size is tested before each append, so the text ends on a whole line: 10 lines of 15
    // bytes, 90 of 16 and 60 of 17 make 2610 bytes.
    for (int i = 0; text.size() < 2600; ++i)
        text += "<p>line " + std::to_string(i) + "</p>\r\n";
    return text;
}();
const host::ResourceEntry kResources[] = {
    {u"NUVOHELP.HTM", 1000, kHelpText.data(), host::DWORD(kHelpText.size())},
};
// The comma expression runs the registration during static initialization, after the text and the
// table above, whose data pointer refers to kHelpText's buffer.
const bool g_registered = (host::RegisterResources(kResources, std::size(kResources)), true);

std::vector<std::pair<std::string, int>> g_opened;

void Record(const std::u16string& file, int show) {
    g_opened.emplace_back(host::Utf16ToUtf8(file.c_str()), show);
}

class Help : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(g_registered);
        g_opened.clear();
        host::ShellExecuteSetHandlerForTest(Record);
        StreamRegisterTables(Self());
        SetProductName(u"NuvoPlayer");
        Start("desktop");
    }
    void TearDown() override {
        host::ShellExecuteSetHandlerForTest(nullptr);
        PlatformTest::TearDown();
    }
    void SetHelpFile(const WChar* name) {
        ASSERT_EQ(NodeSet(Self(), PLAT_HELPFILE, name, StrByteSize(name)), 0);
    }
    int ShowHelp() {
        const int unused = 0;
        return NodeSet(Self(), PLAT_HELP, &unused, 0);
    }
    static std::string ProgramFolder() {
        WChar folder[FOLDER_PATH_CHARS];
        EXPECT_GT(FolderGetModule(ContextNode(ContextGetGlobal()), folder, FOLDER_PATH_CHARS), 0u);
        return host::Utf16ToUtf8(folder);
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

TEST_F(Help, AFileInTheProgramsFolderIsOpenedWhereItIs) {
    // The process id keeps test programs running at once from sharing a file.
    const std::string name = "help_" + std::to_string(getpid()) + ".htm";
    const std::string path = ProgramFolder() + name;
    std::ofstream(path) << "<html/>";
    SetHelpFile(host::Utf8ToUtf16(name).c_str());
    ShowHelp();
    std::filesystem::remove(path);
    const std::vector<std::pair<std::string, int>> expected = {{path, 5}};
    EXPECT_EQ(g_opened, expected);
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/" + name));
}

TEST_F(Help, ABuiltInFileIsCopiedToTheUsersFolderAndOpenedThere) {
    // The resource is named in capitals, so the lookup must ignore case, while the copy takes the
    // spelling given here.
    SetHelpFile(u"nuvohelp.htm");
    ShowHelp();
    const std::string copy = DataFolder() + "/nuvohelp.htm";
    const std::vector<std::pair<std::string, int>> expected = {{copy, 5}};
    EXPECT_EQ(g_opened, expected);
    EXPECT_EQ(ReadFile(copy), kHelpText);
}

TEST_F(Help, NothingHappensWithoutAHelpFile) {
    ShowHelp();
    // The call above had no name at all; this name is in neither the folder nor the resources.
    SetHelpFile(u"missing.htm");
    ShowHelp();
    EXPECT_TRUE(g_opened.empty());
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/missing.htm"));
}

}  // namespace
