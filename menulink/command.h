// What menulink does for the shell and the player: hands a command to the running player (or
// starts it), registers the player's menu entries and tells whether they are registered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/os/com.h"
#include "host/window/window.h"

namespace menulink {

// The product whose player the items command.
inline constexpr char16_t PRODUCT_NAME[] = u"NuvoPlayer";
// Most characters of the product name in the player's window class ("w" + the name).
inline constexpr size_t PLAYER_CLASS_NAME_CHARS = 30;

// The shell's list of modules: a string value named after a player holds the full path of the
// module that serves it.
inline constexpr char16_t MODULES_KEY[] =
    u"Software\\Menulink Software House\\Shared\\Menulink Menu\\Modules";

// The shell's main window, the message that asks it to unload its modules and the event it
// sets once they are unloaded.
inline constexpr char16_t SHELL_WINDOW_CLASS[] = u"MenulinkMenu_MainWindow";
inline constexpr host::UINT SHELL_UNLOAD_MESSAGE = 0x806E;
inline constexpr char16_t SHELL_UNLOADED_EVENT[] = u"MenulinkMobileShell_PluginsUnloaded";
inline constexpr host::DWORD SHELL_UNLOAD_WAIT_MS = 30000;

// The registry script's resource: type and id.
inline constexpr char16_t SCRIPT_TYPE[] = u"REGISTRY";
inline constexpr int SCRIPT_ID = 101;

// "w" followed by at most PLAYER_CLASS_NAME_CHARS characters of productName.
std::u16string PlayerWindowClass(std::u16string_view productName);

// The real path of the file that holds this code ("" when it cannot be found).
std::u16string OwnModulePath();

// The module path the shell lists for the player, "" when there is none.
std::u16string RegisteredModule(const char16_t* playerName);

// Hands command to the running player: 0 when its main window answered the command, E_FAIL
// for an empty command, when the product's listed module is not ownPath (exactly and in full),
// when the hand-over failed or the player did not answer in time. Without a running player
// "player" in the listed module's folder is started with command as its arguments, and the
// result is E_FAIL too.
host::HRESULT PlayerSendCommand(std::u16string_view command, const std::u16string& ownPath);

// 1 when the shell lists a module for the player, else 0.
int IsRegistered(const char16_t* playerName);

// Registers (flag nonzero) or removes the player's entries with the script of the module at
// ownPath, after a shell of this process has unloaded its modules (30 s at most).
void Register(const char16_t* playerName, int flag, const std::u16string& ownPath);

// A script built into this library by type and id; empty when there is none.
std::string_view FindScript(const char16_t* type, int id);

}  // namespace menulink
