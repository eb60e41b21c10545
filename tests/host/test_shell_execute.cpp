/*
 * Checks that ShellExecuteExW hands an existing file to the installed handler and refuses the
 * listed bad requests with the right error. Each test writes help.htm, and Record takes the place
 * of the real opener and fills g_opened, so no program starts. The handler is set before the first
 * call and removed afterwards, because it would otherwise stay for later tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/shell_execute.h"
#include "host/os/library.h"
#include "tests/host/file_fixture.h"

namespace host {
namespace {

std::vector<std::pair<std::u16string, int>> g_opened;

void Record(const std::u16string& file, int show) { g_opened.emplace_back(file, show); }

class ShellExecute : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        g_opened.clear();
        ShellExecuteSetHandlerForTest(Record);
        Write("help.htm", "<html/>");
    }
    void TearDown() override
    {
        ShellExecuteSetHandlerForTest(nullptr);
        TempFolder::TearDown();
    }

    // Keeps only the pointers, so the strings must outlive the record; the tests hold the paths in
    // named locals.
    SHELLEXECUTEINFOW Info(const char16_t* verb, const char16_t* file)
    {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.lpVerb = verb;
        info.lpFile = file;
        info.nShow = 5;
        return info;
    }
};

TEST_F(ShellExecute, OpensAnExistingFileWithTheOpenVerb)
{
    const std::u16string file = Path("help.htm");
    SHELLEXECUTEINFOW info = Info(u"open", file.c_str());
    ASSERT_TRUE(ShellExecuteExW(&info));
    // A null verb counts as "open".
    info = Info(nullptr, file.c_str());
    ASSERT_TRUE(ShellExecuteExW(&info));
    const std::vector<std::pair<std::u16string, int>> expected = {{file, 5}, {file, 5}};
    EXPECT_EQ(g_opened, expected);
}

TEST_F(ShellExecute, RefusesWhatItCannotOpen)
{
    const std::u16string file = Path("help.htm");
    const std::u16string missing = Path("missing.htm");
    struct Case {
        const char* Name;
        SHELLEXECUTEINFOW Info;
        DWORD Error;
    };
    // Each record differs from a valid one in a single point, so the error can be tied to its
    // cause.
    SHELLEXECUTEINFOW wrongSize = Info(u"open", file.c_str());
    wrongSize.cbSize = sizeof(SHELLEXECUTEINFOW) + 4;
    SHELLEXECUTEINFOW withParameters = Info(u"open", file.c_str());
    withParameters.lpParameters = u"--run";
    const Case cases[] = {
        {"record size", wrongSize, ERROR_INVALID_PARAMETER},
        {"parameters", withParameters, ERROR_INVALID_PARAMETER},
        {"no file", Info(u"open", nullptr), ERROR_INVALID_PARAMETER},
        {"empty file", Info(u"open", u""), ERROR_INVALID_PARAMETER},
        {"verb", Info(u"print", file.c_str()), ERROR_NOT_SUPPORTED},
        {"missing", Info(u"open", missing.c_str()), ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SHELLEXECUTEINFOW info = c.Info;
        EXPECT_FALSE(ShellExecuteExW(&info)) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    EXPECT_FALSE(ShellExecuteExW(nullptr));
    // A refusal must come before the handler is called.
    EXPECT_TRUE(g_opened.empty());
}

}  // namespace
}  // namespace host
