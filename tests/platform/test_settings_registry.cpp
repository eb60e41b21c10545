/*
 * Checks the registry-backed settings store from both sides: values go in through SettingsWrite
 * and come back through SettingsRead, while the raw registry entry is looked up separately with
 * the host registry calls. The fixture gives its context a product name before each test, and that
 * name becomes the part of the key path below SOFTWARE. Without a product name no key path can be
 * built, and reads and writes have no effect.
 */
#include <cstdint>
#include <string>

#include "platform/settings_registry.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace {

class SettingsRegistry : public host::ConfigHome {
protected:
    void SetUp() override
    {
        ConfigHome::SetUp();
        // The size counts bytes: ten characters and the terminator at two bytes each make 22.
        ASSERT_EQ(NodeSet(Context.Self(), PLAT_PROJNAME, u"NuvoPlayer", 22), 0);
    }
    // The raw value in the registry, or -1 when it is missing or not a number.
    static int64_t Stored(const char16_t* path, const char16_t* name)
    {
        host::HKEY key;
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_READ, &key))
            return -1;
        host::DWORD type = 0, value = 0, size = 4;
        const bool found = host::RegQueryValueExW(key, name, &type, &value, &size) == 0 &&
                           type == host::REG_DWORD;
        host::RegCloseKey(key);
        // Widening the unsigned value keeps 0xFFFFFFFB positive, so no stored number can be
        // mistaken for the -1 that means missing.
        return found ? int64_t(value) : -1;
    }
    NodeTestContext Context;
};

TEST_F(SettingsRegistry, KeyIsTheProductWithTheClassBelowIt)
{
    WChar path[64];
    ASSERT_EQ(SettingsKeyPath(0, path, 64), 1);
    EXPECT_EQ(std::u16string(path), u"SOFTWARE\\NuvoPlayer");
    ASSERT_EQ(SettingsKeyPath(CLASS_PLAT, path, 64), 1);
    EXPECT_EQ(std::u16string(path), u"SOFTWARE\\NuvoPlayer\\PLAT");
    // The full path takes 24 characters and a terminator, so a capacity of 20 makes the call fail.
    EXPECT_EQ(SettingsKeyPath(CLASS_PLAT, path, 20), 0);
}

TEST_F(SettingsRegistry, ValuesAreNumberedDwordsOfTheirType)
{
    struct Case {
        FourCC Class;
        int Id;
        int Type;
        int32_t Written;
        int64_t Stored;   // as the registry holds it
        int32_t Read;
        const char16_t* Key;
    };
    // The integer -5 is held as its 32-bit pattern 0xFFFFFFFB and reads back as -5. The boolean 7
    // is reduced to 1 on the way in, so the registry and the reader both give 1.
    const Case cases[] = {
        {0, 12, SETTING_INT, -5, 0xFFFFFFFB, -5, u"SOFTWARE\\NuvoPlayer"},
        {0, 13, SETTING_BOOL, 7, 1, 1, u"SOFTWARE\\NuvoPlayer"},
        {CLASS_PLAT, 0x2000, SETTING_INT, 60, 60, 60, u"SOFTWARE\\NuvoPlayer\\PLAT"},
        {CLASS_PLAT, 0x2001, SETTING_BOOL, 0, 0, 0, u"SOFTWARE\\NuvoPlayer\\PLAT"},
    };
    for (const Case& c : cases) {
        SettingsWrite(c.Class, c.Id, &c.Written, 4, c.Type);
        WChar name[16];
        // The value name is the id in decimal, so 0x2000 is looked up as "8192".
        StrPrintf(name, 16, u"%d", c.Id);
        EXPECT_EQ(Stored(c.Key, name), c.Stored) << c.Id;
        int32_t read = 99;
        EXPECT_EQ(SettingsRead(c.Class, c.Id, &read, 4, c.Type), 1) << c.Id;
        EXPECT_EQ(read, c.Read) << c.Id;
    }
    // Values of another class or none lie in their own keys.
    int32_t read = 99;
    EXPECT_EQ(SettingsRead(CLASS_PLAT, 12, &read, 4, SETTING_INT), 0);
    EXPECT_EQ(SettingsRead(0, 0x2000, &read, 4, SETTING_INT), 0);
    EXPECT_EQ(read, 99);
}

TEST_F(SettingsRegistry, WritingNullDeletesAndReadingLeavesTheOutputAlone)
{
    const int32_t value = 42;
    SettingsWrite(CLASS_PLAT, 0x2002, &value, 4, SETTING_INT);
    SettingsWrite(CLASS_PLAT, 0x2002, nullptr, 0, SETTING_INT);
    int32_t read = 99;
    EXPECT_EQ(SettingsRead(CLASS_PLAT, 0x2002, &read, 4, SETTING_INT), 0);
    EXPECT_EQ(read, 99);
    EXPECT_EQ(Stored(u"SOFTWARE\\NuvoPlayer\\PLAT", u"8194"), -1);
}

TEST_F(SettingsRegistry, OnlyDwordValuesOfKnownTypesAreRead)
{
    host::HKEY key;
    ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NuvoPlayer", 0,
                                    host::KEY_ALL_ACCESS, &key, nullptr), 0);
    // The string takes four bytes, as many as a DWORD, so only the stored type can tell the two
    // apart.
    ASSERT_EQ(host::RegSetValueExW(key, u"5", host::REG_SZ, u"5", 4), 0);
    host::RegCloseKey(key);
    int32_t read = 99;
    EXPECT_EQ(SettingsRead(0, 5, &read, 4, SETTING_INT), 0);
    const int32_t value = 3;
    SettingsWrite(0, 6, &value, 4, 3);   // an unknown type writes nothing
    EXPECT_EQ(Stored(u"SOFTWARE\\NuvoPlayer", u"6"), -1);
    // With a good value now stored under 6, the read below can fail only because of its type
    // argument.
    SettingsWrite(0, 6, &value, 4, SETTING_INT);
    EXPECT_EQ(SettingsRead(0, 6, &read, 4, 3), 0);
    EXPECT_EQ(read, 99);
}

TEST(SettingsRegistryWithoutProduct, NothingIsReadOrWritten)
{
    // No product name is set on this context, unlike in the fixture.
    NodeTestContext context;
    WChar path[64];
    EXPECT_EQ(SettingsKeyPath(0, path, 64), 0);
    const int32_t value = 1;
    SettingsWrite(0, 1, &value, 4, SETTING_INT);
    int32_t read = 99;
    EXPECT_EQ(SettingsRead(0, 1, &read, 4, SETTING_INT), 0);
    EXPECT_EQ(read, 99);
}

}  // namespace
