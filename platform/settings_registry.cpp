// The numbered settings kept in the registry rather than in "config.xml".
#include "platform/settings_registry.h"

#include <cstdint>

#include "framework/context.h"
#include "runtime/context_global.h"

namespace {

// Settings are kept as REG_DWORD values whose names are decimal ids. The reading and the writing
// side both take their path from SettingsKeyPath and give up when it returns 0, so a value written
// under a class id is looked up in the same key. SettingsWrite opens the key and hands it to
// SettingsWriteValue, which leaves closing it to the caller.
void ValueName(int valueId, WChar (&name)[16]) { StrPrintf(name, 16, u"%d", valueId); }

}  // namespace

int SettingsKeyPath(FourCC classId, WChar* path, size_t capacity)
{
    Context* ctx = ContextGetGlobal();
    WChar product[128] = {};
    // Before the context is a node (early start-up) there is no product name to ask.
    if (!ctx || !ContextNode(ctx)->Vtable || NodeGet(ContextNode(ctx), PLAT_PROJNAME, product, sizeof product) != 0 ||
        !product[0])
        return 0;
    WChar key[192];
    StrPrintf(key, 192, u"SOFTWARE\\%s", product);
    if (classId) {
        WChar id[8];
        FourCCToStr(id, 8, classId);
        StrConcat(key, 192, u"\\");
        StrConcat(key, 192, id);
    }
    // The terminator needs a place too: a path of 191 characters just fits a capacity of 192.
    if (StrLen(key) >= capacity)
        return 0;
    StrCopy(path, capacity, key);
    return 1;
}

int SettingsRead(FourCC classId, int valueId, void* out, size_t size, int type)
{
    WChar path[192];
    if ((type != SETTING_BOOL && type != SETTING_INT) || size != 4 ||
        !SettingsKeyPath(classId, path, 192))
        return 0;
    host::HKEY key;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_READ, &key))
        return 0;
    WChar name[16];
    ValueName(valueId, name);
    host::DWORD kind = 0;
    uint32_t value = 0;
    host::DWORD bytes = 4;
    // The kind is tested as well, since a short value of another type could also fit into the four
    // bytes.
    const bool found = host::RegQueryValueExW(key, name, &kind, &value, &bytes) == 0 &&
                       kind == host::REG_DWORD;
    host::RegCloseKey(key);
    if (!found)
        return 0;
    *static_cast<int32_t*>(out) = type == SETTING_BOOL ? value != 0 : int32_t(value);
    return 1;
}

void SettingsWrite(FourCC classId, int valueId, const void* value, size_t size, int type)
{
    WChar path[192];
    if (!SettingsKeyPath(classId, path, 192))
        return;
    host::HKEY key;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr))
        return;
    SettingsWriteValue(key, valueId, value, size, type);
    host::RegCloseKey(key);
}

void SettingsWriteValue(host::HKEY key, int valueId, const void* value, size_t, int type)
{
    WChar name[16];
    ValueName(valueId, name);
    // Deletion comes before the type test, so a null value removes the entry whatever type is
    // passed.
    if (!value) {
        host::RegDeleteValueW(key, name);
        return;
    }
    if (type != SETTING_BOOL && type != SETTING_INT)
        return;
    const int32_t number = *static_cast<const int32_t*>(value);
    // A bool of 5 is stored as 1, while an int of -1 is stored as 0xFFFFFFFF and SettingsRead
    // casts it back to -1.
    const uint32_t stored = type == SETTING_BOOL ? number != 0 : uint32_t(number);
    host::RegSetValueExW(key, name, host::REG_DWORD, &stored, 4);
}
