// Walking a key's subkeys and values by index, as RegEnumKeyExW and RegEnumValueW do.
#include <string>
#include <vector>

#include "host/device/registry.h"
#include "tests/host/config_home_fixture.h"

namespace host {
namespace {

// The two walkers collect a whole enumeration into a list, checking lengths and sizes on the way,
// so that the tests can compare names, order and contents at once.
class RegistryEnum : public ConfigHome {
protected:
    // The root may also be an open key, which makes the path relative to it. The caller closes the
    // handle returned.
    HKEY Create(const char16_t* path, HKEY root = HKEY_CURRENT_USER)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, KEY_ALL_ACCESS, &key, nullptr), 0);
        return key;
    }

    // Every subkey name from index 0 to the end.
    static std::vector<std::u16string> SubkeyNames(HKEY key)
    {
        std::vector<std::u16string> names;
        for (DWORD index = 0;; ++index) {
            char16_t name[64];
            // The length goes in as the room in characters, terminator included, and comes out as
            // the name's length without it. It must therefore be set again for each index.
            DWORD length = 64;
            const LONG result =
                RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == LONG(ERROR_NO_MORE_ITEMS))
                break;
            EXPECT_EQ(result, 0) << index;
            // EXPECT does not leave the function, so the loop has to stop on an error by itself.
            // The limit of 100 ends a walk that never reports its end.
            if (result != 0 || index > 100)
                break;
            EXPECT_EQ(length, std::u16string(name).size());
            names.push_back(name);
        }
        return names;
    }

    // The member that does not match the type stays empty or 0, so the default comparison works
    // for both kinds of value.
    struct Value {
        std::u16string Name;
        DWORD Type;
        std::u16string Text;  // REG_SZ
        DWORD Number;         // REG_DWORD

        bool operator==(const Value&) const = default;
    };

    static std::vector<Value> Values(HKEY key)
    {
        std::vector<Value> values;
        for (DWORD index = 0;; ++index) {
            char16_t name[64];
            DWORD length = 64;
            DWORD type = 0;
            char16_t data[64] = {};
            // Unlike the name's length, this is in bytes: 128 for the 64 characters.
            DWORD size = sizeof data;
            const LONG result = RegEnumValueW(key, index, name, &length, nullptr, &type, data,
                                              &size);
            if (result == LONG(ERROR_NO_MORE_ITEMS))
                break;
            EXPECT_EQ(result, 0) << index;
            if (result != 0 || index > 100)
                break;
            EXPECT_EQ(length, std::u16string(name).size());
            Value value{name, type, u"", 0};
            if (type == REG_SZ) {
                // The data size counts the terminator, while the name length above does not:
                // "last" gives 10 bytes.
                EXPECT_EQ(size, (std::u16string(data).size() + 1) * sizeof(char16_t));
                value.Text = data;
            } else {
                EXPECT_EQ(size, 4u);
                // The number arrives in a char16_t buffer, and copying its bytes avoids reading
                // that buffer through a pointer of another type.
                memcpy(&value.Number, data, 4);
            }
            values.push_back(value);
        }
        return values;
    }

    static void SetText(HKEY key, const char16_t* name, const std::u16string& text)
    {
        EXPECT_EQ(RegSetValueExW(key, name, REG_SZ, text.c_str(),
                                 DWORD((text.size() + 1) * sizeof(char16_t))), 0);
    }
    static void SetNumber(HKEY key, const char16_t* name, DWORD number)
    {
        EXPECT_EQ(RegSetValueExW(key, name, REG_DWORD, &number, 4), 0);
    }
};

TEST_F(RegistryEnum, SubkeysComeByNameToTheEnd)
{
    HKEY key = Create(u"Software\\Walk");
    // Creating "Beta\Inner" makes Beta on the way. The walk must list Beta once and leave Inner to
    // a walk of Beta itself.
    for (const char16_t* path : {u"Zeta", u"alpha", u"Beta\\Inner", u"gamma"})
        RegCloseKey(Create(path, key));
    // The order ignores case. By plain character codes "Beta" and "Zeta" would come before
    // "alpha".
    EXPECT_EQ(SubkeyNames(key),
              (std::vector<std::u16string>{u"alpha", u"Beta", u"gamma", u"Zeta"}));

    // The file written by another process is what the next walk sees.
    HKEY inner = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, u"Beta", 0, KEY_READ, &inner), 0);
    EXPECT_EQ(SubkeyNames(inner), std::vector<std::u16string>{u"Inner"});
    RegCloseKey(inner);
    ReplaceRegistryFile("[HKCU\\Software\\Walk\\Only]\n");
    // The handle was opened before the file changed and still works, since the new section implies
    // its key "Walk" as a parent.
    EXPECT_EQ(SubkeyNames(key), std::vector<std::u16string>{u"Only"});

    char16_t name[8] = u"old";
    DWORD length = 8;
    // One subkey is left, so index 1 is the first past the end; the largest possible index must
    // give the same answer and not wrap round.
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(RegEnumKeyExW(key, 0xFFFFFFFF, name, &length, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_NO_MORE_ITEMS));
    // Reaching the end leaves the name buffer as it was.
    EXPECT_EQ(std::u16string(name), u"old");
    RegCloseKey(key);
}

TEST_F(RegistryEnum, ASubkeyNameThatDoesNotFitIsMoreData)
{
    HKEY key = Create(u"Software\\Short");
    RegCloseKey(Create(u"alpha", key));
    char16_t name[8] = u"old";
    char16_t keyClass[4] = u"x";
    DWORD classLength = 4;
    // The 99 and the "x" above are there to be overwritten: a successful call must set both to
    // zero, which could not be seen if they started that way.
    FILETIME written = 99;
    DWORD length = 5;  // "alpha" and its terminator need 6
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, keyClass, &classLength, &written),
              LONG(ERROR_MORE_DATA));
    // The length stays as passed in. It does not report the 6 that are needed, so a caller has to
    // try a larger buffer without a hint.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::u16string(name), u"old");
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, keyClass, &classLength, &written), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::u16string(name), u"alpha");
    // Keys have no class or write time here, so a successful call reports an empty class and a
    // time of 0.
    EXPECT_EQ(classLength, 0u);
    EXPECT_EQ(keyClass[0], 0);
    EXPECT_EQ(written, 0u);

    EXPECT_EQ(RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegEnumKeyExW(nullptr, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_INVALID_HANDLE));
    // A key deleted under an open handle.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Short"), 0);
    // Room enough for the name, so the error can come only from the deleted key and not from a
    // short buffer.
    length = 8;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_KEY_DELETED));
    DWORD size = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, &size),
              LONG(ERROR_KEY_DELETED));
    RegCloseKey(key);
}

TEST_F(RegistryEnum, ValuesComeByNameWithTheDefaultFirst)
{
    // The values are set out of order on purpose, so that the expected list cannot come from the
    // order of writing.
    HKEY key = Create(u"Software\\Values");
    SetText(key, u"Zed", u"last");
    SetNumber(key, u"count", 10);
    SetText(key, nullptr, u"default");
    SetText(key, u"Name", u"Caf\u00e9");
    // The default value has an empty name and so sorts first; "count" comes before "Name" because
    // case is ignored.
    const std::vector<Value> expected = {{u"", REG_SZ, u"default", 0},
                                         {u"count", REG_DWORD, u"", 10},
                                         {u"Name", REG_SZ, u"Caf\u00e9", 0},
                                         {u"Zed", REG_SZ, u"last", 0}};
    EXPECT_EQ(Values(key), expected);
    ASSERT_EQ(RegDeleteValueW(key, u"count"), 0);
    // The indexes close up after a delete: "Name" moves from 2 to 1, and the walk meets no gap.
    EXPECT_EQ(Values(key), (std::vector<Value>{expected[0], expected[2], expected[3]}));

    // A key without values, and the profile's seeds, which count as values when no file has them.
    HKEY empty = Create(u"Software\\Values\\Empty");
    EXPECT_TRUE(Values(empty).empty());
    RegCloseKey(empty);
    UseProfile("ppc420");
    HKEY backlight = nullptr;
    // Nothing in this test wrote the key; it opens because the profile's seeds supply it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"ControlPanel\\Backlight", 0, KEY_READ,
                            &backlight), 0);
    EXPECT_EQ(Values(backlight), (std::vector<Value>{{u"ACTimeout", REG_DWORD, u"", 60},
                                                      {u"BatteryTimeout", REG_DWORD, u"", 30}}));
    RegCloseKey(backlight);
    RegCloseKey(key);
}

TEST_F(RegistryEnum, ShortBuffersForValuesAreMoreData)
{
    HKEY key = Create(u"Software\\ValueBuffers");
    SetText(key, u"Path", u"\\Storage Card");  // 13 characters: 28 bytes with the terminator
    char16_t name[8] = u"old";
    DWORD length = 4;  // "Path" and its terminator need 5
    DWORD type = 0;
    char16_t data[16] = u"keep";
    // The data has 32 bytes of room for the 28 needed, so the short name alone causes the first
    // failure.
    DWORD size = sizeof data;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size),
              LONG(ERROR_MORE_DATA));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::u16string(name), u"old");

    // The name fits, the data does not: name, type and the size needed come back.
    length = 5;
    // One byte less than needed. Nothing is cut to fit: the data buffer keeps its old text while
    // the size is raised to 28.
    size = 27;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size),
              LONG(ERROR_MORE_DATA));
    EXPECT_EQ(std::u16string(name), u"Path");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 28u);
    EXPECT_EQ(std::u16string(data), u"keep");

    // Without a buffer only the size; with an exact one the data.
    length = 5;
    size = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 28u);
    length = 5;
    // The size still holds the 28 set by the call before, which is the usual pattern of asking
    // first and then fetching.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, &size), 0);
    EXPECT_EQ(std::u16string(data), u"\\Storage Card");
    // A data buffer without a size is refused. The length is 4 after the last success, too small
    // for "Path", yet the answer is not ERROR_MORE_DATA, so the arguments are checked before the
    // name's fit.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, nullptr),
              LONG(ERROR_INVALID_PARAMETER));
    length = 5;
    // The key has a single value, so index 1 is past the end.
    EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, data, &size),
              LONG(ERROR_NO_MORE_ITEMS));
    RegCloseKey(key);
}

}  // namespace
}  // namespace host
