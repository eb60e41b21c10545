// The shell's side of menulink.so: the library loaded by name from this program's folder (which
// holds copies of menulink.so, instova.so and the stand-in "player"), its exports and shell
// objects, and the registry as the library leaves it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/registry.h"
#include "host/os/library.h"
#include "host/os/text.h"
#include "menulink/command.h"
#include "menulink/menulink.h"
#include "tests/host/config_home_fixture.h"
#include "tests/support/test_files.h"

namespace menulink_test {

using namespace std::chrono_literals;

// "name" or "name = s 'text'" / "name = d 1" lines of a key and all below it, by path.
inline void DumpKey(host::HKEY key, const std::string& path, std::vector<std::string>* lines)
{
    lines->push_back(path);
    for (host::DWORD i = 0;; ++i) {
        char16_t name[512];
        host::DWORD length = 512;
        host::DWORD type = 0;
        unsigned char data[2048] = {};
        host::DWORD size = sizeof data;
        if (host::RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) !=
            host::ERROR_SUCCESS)
            break;
        std::string line = path + ": " + host::Utf16ToUtf8(std::u16string(name, length).c_str()) + " = ";
        if (type == host::REG_DWORD)
            line += "d " + std::to_string(*reinterpret_cast<host::DWORD*>(data));
        else
            line += "s '" + host::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data)) + "'";
        lines->push_back(line);
    }
    for (host::DWORD i = 0;; ++i) {
        char16_t name[512];
        host::DWORD length = 512;
        if (host::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            host::ERROR_SUCCESS)
            break;
        const std::u16string child(name, length);
        host::HKEY sub = nullptr;
        if (host::RegOpenKeyExW(key, child.c_str(), 0, host::KEY_READ, &sub) != host::ERROR_SUCCESS)
            continue;
        DumpKey(sub, path + "\\" + host::Utf16ToUtf8(child.c_str()), lines);
        host::RegCloseKey(sub);
    }
}

// The tree below root\path, or nothing when the key is missing.
inline std::vector<std::string> Dump(host::HKEY root, const char16_t* path)
{
    std::vector<std::string> lines;
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(root, path, 0, host::KEY_READ, &key) != host::ERROR_SUCCESS)
        return lines;
    DumpKey(key, host::Utf16ToUtf8(path), &lines);
    host::RegCloseKey(key);
    return lines;
}

inline void SetString(host::HKEY root, const char16_t* path, const char16_t* name,
                      const std::u16string& value)
{
    host::HKEY key = nullptr;
    ASSERT_EQ(host::RegCreateKeyExW(root, path, 0, host::KEY_ALL_ACCESS, &key, nullptr), 0);
    ASSERT_EQ(host::RegSetValueExW(key, name, host::REG_SZ, value.c_str(),
                                   host::DWORD((value.size() + 1) * 2)),
              0);
    host::RegCloseKey(key);
}

// The string value, "<none>" when it is missing.
inline std::u16string GetString(host::HKEY root, const char16_t* path, const char16_t* name)
{
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(root, path, 0, host::KEY_READ, &key) != host::ERROR_SUCCESS)
        return u"<none>";
    std::u16string value = u"<none>";
    host::DWORD size = 0;
    host::DWORD type = 0;
    if (host::RegQueryValueExW(key, name, &type, nullptr, &size) == host::ERROR_SUCCESS) {
        std::vector<char16_t> text(size / 2 + 1, 0);
        if (host::RegQueryValueExW(key, name, &type, text.data(), &size) == host::ERROR_SUCCESS)
            value = text.data();
    }
    host::RegCloseKey(key);
    return value;
}

// This program's folder, with its links resolved.
inline std::string ProgramFolder()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A temporary XDG_CONFIG_HOME and the stand-in player's record file; the library is loaded
// as the player's shell-menu node loads it.
class MenulinkLibrary : public host::ConfigHome {
protected:
    void SetUp() override
    {
        ConfigHome::SetUp();
        StandinLog = Root + "/standin.txt";
        setenv("NUVO_STANDIN_LOG", StandinLog.c_str(), 1);
        Library = host::LoadLibraryW(u"menulink.dll");
        ASSERT_NE(Library, nullptr) << "menulink.so is missing beside the test program";
        IsRegistered = reinterpret_cast<MenulinkIsRegisteredFunction>(
            host::GetProcAddressW(Library, u"MenulinkIsRegistered"));
        GetModule = reinterpret_cast<MenulinkGetModuleFunction>(
            host::GetProcAddressW(Library, u"MenulinkMenu_GetModule"));
        Register = reinterpret_cast<MenulinkRegisterFunction>(
            host::GetProcAddressW(Library, u"MenulinkRegister"));
        ASSERT_NE(IsRegistered, nullptr);
        ASSERT_NE(GetModule, nullptr);
        ASSERT_NE(Register, nullptr);
        LibraryPath = host::Utf8ToUtf16(ProgramFolder() + "/menulink.so");
    }
    void TearDown() override
    {
        if (Library)
            host::FreeLibrary(Library);
        unsetenv("NUVO_STANDIN_LOG");
        ConfigHome::TearDown();
    }

    // A new item of the type through a new module; null when none was made.
    menulink::Item* CreateItem(const char16_t* type)
    {
        menulink::Module* module = nullptr;
        EXPECT_EQ(GetModule(&module), host::S_OK);
        if (!module)
            return nullptr;
        void* item = nullptr;
        module->Ops->CreateItem(module, type, nullptr, &menulink::IID_MenulinkItem, &item);
        module->Ops->Release(module);
        return static_cast<menulink::Item*>(item);
    }

    // Runs an item of the type and releases it.
    host::HRESULT Run(const char16_t* type)
    {
        menulink::Item* item = CreateItem(type);
        EXPECT_NE(item, nullptr);
        if (!item)
            return -1;
        const host::HRESULT result = item->Ops->Run(item);
        item->Ops->Release(item);
        return result;
    }

    // The stand-in player's runs so far, one line each (arguments separated by tabs), after
    // waiting up to the limit for count of them.
    std::vector<std::string> StandinRuns(size_t count, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::string> runs;
            const std::string text = test_support::FileText(StandinLog);
            size_t at = 0;
            for (size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
                runs.push_back(text.substr(at, next - at));
            if (runs.size() >= count || std::chrono::steady_clock::now() >= end)
                return runs;
            std::this_thread::sleep_for(20ms);
        }
    }

    host::HMODULE Library = nullptr;
    MenulinkIsRegisteredFunction IsRegistered = nullptr;
    MenulinkGetModuleFunction GetModule = nullptr;
    MenulinkRegisterFunction Register = nullptr;
    std::u16string LibraryPath;
    std::string StandinLog;
};

}  // namespace menulink_test
