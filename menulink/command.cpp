// The shell-menu commands: the player window's class, the registered module, commands sent to
// the running player, and registration.
#include "menulink/command.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "host/device/registry.h"
#include "host/os/process.h"
#include "host/os/sync.h"
#include "host/os/text.h"
#include "menulink/registrar.h"

namespace menulink {

// Connects the shell menu with the player: it finds the module's own path, compares it with the
// registered one, and hands commands to the player window or starts the player. PlayerSendCommand
// acts only when both paths are equal, so Register has to have run for this copy of the module
// first. Register makes the shell let go of its modules and then runs the registration script.
// Paths use '/' and UTF-16 text, and an empty path means that a lookup failed.
std::u16string PlayerWindowClass(std::u16string_view productName)
{
    // A shorter name is used whole, since substr stops at its end.
    return u"w" + std::u16string(productName.substr(0, PLAYER_CLASS_NAME_CHARS));
}

std::u16string OwnModulePath()
{
    // Looking up the address of this function gives the module that holds the code, not the
    // program that loaded it.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) || !info.dli_fname)
        return {};
    // Links are resolved because PlayerSendCommand compares paths as exact text. realpath
    // allocates the result, which is freed below.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved)
        return {};
    std::u16string path = host::Utf8ToUtf16(resolved);
    free(resolved);
    return path;
}

std::u16string RegisteredModule(const char16_t* playerName)
{
    if (!playerName)
        return {};
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, MODULES_KEY, 0, host::KEY_READ, &key) !=
        host::ERROR_SUCCESS)
        return {};
    std::u16string path;
    host::DWORD type = 0;
    host::DWORD size = 0;
    if (host::RegQueryValueExW(key, playerName, &type, nullptr, &size) == host::ERROR_SUCCESS &&
        type == host::REG_SZ && size >= sizeof(char16_t)) {
        // The size is in bytes: a value of 10 bytes gives 5 characters plus one zero, so the text
        // ends even if it was stored without a terminator.
        std::vector<char16_t> text(size / sizeof(char16_t) + 1, 0);
        if (host::RegQueryValueExW(key, playerName, &type, text.data(), &size) ==
                host::ERROR_SUCCESS &&
            type == host::REG_SZ)
            path = text.data();
    }
    host::RegCloseKey(key);
    return path;
}

host::HRESULT PlayerSendCommand(std::u16string_view command, const std::u16string& ownPath)
{
    if (command.empty() || ownPath.empty())
        return host::E_FAIL;
    const std::u16string registered = RegisteredModule(PRODUCT_NAME);
    if (registered.empty() || registered != ownPath)
        return host::E_FAIL;
    // A string_view need not end in a zero, and both the message and the command line need one.
    const std::u16string text(command);
    const host::HWND player = host::FindWindowW(PlayerWindowClass(PRODUCT_NAME).c_str(), nullptr);
    if (player) {
        // A window of this process: the dialog that keeps it disabled comes forward here. A
        // player in another process follows its own dialogs when asked to come forward.
        host::SetForegroundWindow(host::FollowDisabledWindow(player));
        // The byte count includes the terminating zero: a command of 5 characters is sent as 12
        // bytes.
        const host::COPYDATASTRUCT copy{0, host::DWORD((text.size() + 1) * sizeof(char16_t)),
                                        text.c_str()};
        // An answer of 0 may be a real reply, so the error is cleared first; only 0 together with
        // a new error counts as a failed send.
        host::SetLastError(host::ERROR_SUCCESS);
        const host::LRESULT answer =
            host::SendMessageW(player, host::WM_COPYDATA, reinterpret_cast<host::WPARAM>(player),
                               reinterpret_cast<host::LPARAM>(&copy));
        if (answer == 0 && host::GetLastError() != host::ERROR_SUCCESS)
            return host::E_FAIL;
        return host::S_OK;
    }
    const size_t cut = registered.rfind(u'/');
    if (cut == std::u16string::npos)
        return host::E_FAIL;
    // The player is expected beside the module: /opt/app/menu.so leads to /opt/app/player.
    const std::u16string program = registered.substr(0, cut) + u"/player";
    host::CreateProcessW(program.c_str(), text.c_str(), nullptr, nullptr, host::FALSE, 0, nullptr,
                         nullptr, nullptr, nullptr);
    return host::E_FAIL;
}

int IsRegistered(const char16_t* playerName)
{
    if (!playerName)
        return 0;
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, MODULES_KEY, 0, host::KEY_READ, &key) !=
        host::ERROR_SUCCESS)
        return 0;
    host::DWORD type = 0;
    host::DWORD size = 0;
    // Only presence and type are asked for, so an empty text value still counts as registered,
    // although RegisteredModule returns an empty path for it.
    const bool found =
        host::RegQueryValueExW(key, playerName, &type, nullptr, &size) == host::ERROR_SUCCESS &&
        type == host::REG_SZ;
    host::RegCloseKey(key);
    return found ? 1 : 0;
}

void Register(const char16_t* playerName, int flag, const std::u16string& ownPath)
{
    // The shell unloads its modules first, so that the module file and its entries can change.
    // A shell window of another process cannot be posted to and is not waited for.
    const host::HWND shell = host::FindWindowW(SHELL_WINDOW_CLASS, nullptr);
    if (shell) {
        // The event exists before the message is posted, so a quick shell finds it. It is
        // manual-reset and stays signalled until the wait sees it.
        host::HANDLE unloaded = host::CreateEvent(host::TRUE, host::FALSE, SHELL_UNLOADED_EVENT);
        if (unloaded) {
            // The wait is bounded and its result is not used: registration goes on after a timeout
            // too.
            if (host::PostMessageW(shell, SHELL_UNLOAD_MESSAGE, 0, 0))
                host::WaitForSingleObject(unloaded, SHELL_UNLOAD_WAIT_MS);
            host::CloseHandle(unloaded);
        }
    }
    const size_t cut = ownPath.rfind(u'/');
    const std::u16string installFolder = cut == std::u16string::npos ? u"" : ownPath.substr(0, cut);
    const std::vector<Replacement> replacements{
        {u"INSTALLDIR", installFolder},
        {u"PLAYER_NAME", playerName ? playerName : u""},
    };
    RegistrarRun(FindScript(SCRIPT_TYPE, SCRIPT_ID), replacements, host::HKEY_LOCAL_MACHINE,
                 flag != 0);
}

}  // namespace menulink
