/*
 * Checks resource lookup and the module path as the host layer reports them. Three entries are
 * registered during static initialisation, before gtest runs a test, and the lookup test then
 * finds or misses them by type and id. The path test compares the reported length and text with a
 * converted UTF-8 copy, then asks again with a buffer that is too small.
 */
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/os/file.h"
#include "host/os/module.h"
#include "host/os/text.h"

namespace host {
namespace {

// With sizeof the terminating NUL counts as data, so "PK lang" is registered as 8 bytes, not 7.
const char kLang[] = "PK lang";
const char kSkin[] = "skin bytes";
const char kOther[] = "other id";

// Registered the way the build's generated resource files do it.
const ResourceEntry kEntries[] = {
    {u"LANG.ZIP", 1000, kLang, sizeof kLang},
    {u"Skin.Vsk", 1000, kSkin, sizeof kSkin},
    {u"LANG.ZIP", 7, kOther, sizeof kOther},
};
// The comma expression gives the call a value, so that it can run as an initialiser.
const bool g_registered = (RegisterResources(kEntries, std::size(kEntries)), true);

TEST(Resources, FoundByTypeIgnoringCaseAndById)
{
    ASSERT_TRUE(g_registered);
    struct Case {
        const char16_t* Type;
        DWORD Id;
        const void* Data;
        DWORD Size;
        DWORD Error;
    };
    // A known type with an unknown id and an unknown type give different errors. A prefix
    // (LANG.ZI) or a longer name (LANG.ZIPX) must not match.
    const Case cases[] = {
        {u"lang.zip", 1000, kLang, sizeof kLang, 0},
        {u"LANG.ZIP", 7, kOther, sizeof kOther, 0},
        {u"SKIN.VSK", 1000, kSkin, sizeof kSkin, 0},
        {u"skin.vsk", 7, nullptr, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"MELO.MBK", 1000, nullptr, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"LANG.ZI", 1000, nullptr, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"LANG.ZIPX", 1000, nullptr, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, 1000, nullptr, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HRSRC r = FindResourceW(c.Id, c.Type);
        // Data pointers are compared, not contents, so the lookup must hand back the registered
        // array itself.
        EXPECT_EQ(LoadResource(r), c.Data) << c.Id;
        EXPECT_EQ(SizeofResource(r), c.Size) << c.Id;
        EXPECT_EQ(GetLastError(), c.Error) << c.Id;
    }
}

TEST(ModuleFileName, IsTheAbsolutePathOfThisTestProgram)
{
    char16_t buffer[4096];
    const DWORD length = GetModuleFileNameW(buffer, std::size(buffer));
    ASSERT_GT(length, 0u);
    const std::string path = Utf16ToUtf8(buffer);
    // UTF-8 bytes equal UTF-16 units only for an ASCII path, which this relies on.
    EXPECT_EQ(path.size(), length);
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(path.ends_with("/host_tests")) << path;
    EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_NORMAL);

    char16_t small[5];
    // Five units hold four characters and the terminator; the return value is the capacity, not
    // the length needed.
    EXPECT_EQ(GetModuleFileNameW(small, std::size(small)), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), std::u16string(buffer, 4));
}

}  // namespace
}  // namespace host
