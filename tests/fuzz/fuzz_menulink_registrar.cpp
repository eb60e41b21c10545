// The shell-menu library's registrar over arbitrary scripts (keys, quotes, braces, replacement
// names), registering and then removing below a key of its own: no crash or hang, and nothing
// is ever written outside that key. The registry lives in memory (its file's name is taken by
// a folder), so each input costs no disk writes.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/device/registry.h"
#include "menulink/registrar.h"

namespace {

// The names directly below the roots, which must stay those before the runs.
std::vector<std::u16string> TopKeys()
{
    std::vector<std::u16string> names;
    for (host::HKEY root : {host::HKEY_CLASSES_ROOT, host::HKEY_CURRENT_USER,
                            host::HKEY_LOCAL_MACHINE}) {
        for (host::DWORD i = 0;; ++i) {
            char16_t name[1024];
            host::DWORD length = 1024;
            if (host::RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                host::ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        names.push_back(u"|");
    }
    return names;
}

std::vector<std::u16string> before;
std::string folder;

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/nuvo_fuzz_registrar_XXXXXX";
    if (!mkdtemp(name))
        abort();
    folder = name;
    atexit(RemoveFolder);
    setenv("XDG_CONFIG_HOME", name, 1);
    const std::string data = folder + "/NuvoPlayer";
    mkdir(data.c_str(), 0700);
    mkdir((data + "/registry.reg").c_str(), 0700);
    host::HKEY root = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"FuzzRoot", 0, host::KEY_ALL_ACCESS,
                              &root, nullptr) != 0)
        abort();
    host::RegCloseKey(root);
    before = TopKeys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    const std::vector<menulink::Replacement> replacements{
        {u"INSTALLDIR", u"/opt/nuvo"}, {u"PLAYER_NAME", u"Nuvo'Player}"}};
    host::HKEY root = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"FuzzRoot", 0, host::KEY_ALL_ACCESS,
                              &root, nullptr) != 0)
        abort();
    menulink::RegistrarRun(script, replacements, root, true);
    menulink::RegistrarRun(script, replacements, root, false);
    host::RegCloseKey(root);
    if (TopKeys() != before) {
        fprintf(stderr, "the registrar wrote outside its key\n");
        abort();
    }
    host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, u"FuzzRoot");
    return 0;
}
