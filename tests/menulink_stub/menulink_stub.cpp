// A stand-in for the shell-menu plug-in library "menulink": it keeps the registration where
// the shell keeps it (a value named by the player under the HKLM "Modules" key) and logs every
// call for the tests. Its registry functions are the test program's own, exported to it.
#include <string>
#include <type_traits>

#include "host/device/registry.h"
#include "platform/menulink_node.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char16_t kModules[] =
    u"Software\\Menulink Software House\\Shared\\Menulink Menu\\Modules";

std::string calls;

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out += char(*text);
    return out;
}

}  // namespace

STUB_EXPORT int MenulinkRegister(const char16_t* playerName, int flag) {
    calls += "Register(" + Narrow(playerName) + "," + std::to_string(flag) + ");";
    host::HKEY key = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, kModules, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr) != host::ERROR_SUCCESS)
        return 0;
    if (flag) {
        const std::u16string data = u"menulink";
        host::RegSetValueExW(key, playerName, host::REG_SZ, data.c_str(),
                             host::DWORD((data.size() + 1) * sizeof(char16_t)));
    } else {
        host::RegDeleteValueW(key, playerName);
    }
    host::RegCloseKey(key);
    return 0;
}

STUB_EXPORT int MenulinkIsRegistered(const char16_t* playerName) {
    calls += "IsRegistered(" + Narrow(playerName) + ");";
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, kModules, 0, host::KEY_READ, &key) !=
        host::ERROR_SUCCESS)
        return 0;
    const bool found =
        host::RegQueryValueExW(key, playerName, nullptr, nullptr, nullptr) == host::ERROR_SUCCESS;
    host::RegCloseKey(key);
    return found ? 1 : 0;
}

// The calls since the last clear, each as "Name(arguments);".
STUB_EXPORT const char* MenulinkStubCalls() { return calls.c_str(); }
STUB_EXPORT void MenulinkStubClearCalls() { calls.clear(); }

// The exports keep the types the shell-menu node binds them as.
static_assert(std::is_same_v<decltype(&MenulinkRegister), MenulinkRegisterFn>);
static_assert(std::is_same_v<decltype(&MenulinkIsRegistered), MenulinkIsRegisteredFn>);
