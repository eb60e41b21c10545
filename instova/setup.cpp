// The setup hook "instova.so": the installer calls its four exports around installation and
// removal. It adapts the device to the player (display-library copy, ATI Imageon settings, chip
// plug-in files), registers the shell menu through menulink, starts the player once with
// "--install" or "--uninstall", and at removal gives back the file handlers the player took.
// Every step stands alone: what is missing is skipped, and the exports always answer 0, so
// that installation and removal never stop here. The host is the loading program's.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/device/registry.h"
#include "host/device/shell_execute.h"
#include "host/device/shell_folders.h"
#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/library.h"
#include "host/os/process.h"
#include "host/os/system_info.h"
#include "host/os/text.h"
#include "host/window/display.h"
#include "host/window/message_box.h"

#define SETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char16_t kProductName[] = u"NuvoPlayer";
constexpr char16_t kProgram[] = u"/player.exe";
constexpr char16_t kGxLibrary[] = u"gx.dll";
constexpr char16_t kAtiLibrary[] = u"ACE_DDI.DLL";
constexpr char16_t kPvrLibrary[] = u"PVRVADD.DLL";
constexpr char16_t kAtiPlugin[] = u"/ati3200.plg";
constexpr char16_t kPvrPlugin[] = u"/intel2700g.plg";
constexpr char16_t kAtiTable[] = u"/atihwtbl0.txt";
constexpr char16_t kAtiKey[] = u"System\\GDI\\Drivers\\ATI";
constexpr char16_t kAtiValue[] = u"DisableDeviceBitmap";
constexpr char16_t kSettingsKey[] = u"SOFTWARE\\NuvoPlayer";
constexpr char16_t kMessage[] =
    u"The installer adjusted the ATI IMAGEON video chip settings for better video playback. "
    u"AFTER install please reset (warm boot) the device for changes to take effect! ";

// The ATI table is read whole only up to this size; a larger one is left alone.
constexpr int64_t kTableMostBytes = 1 << 20;
// Handler values and their backups are read up to this many bytes (terminator included).
constexpr host::DWORD kValueMostBytes = 520;

// The install folder of the last Uninstall_Init: Uninstall_Exit is not told it.
std::u16string removedFolder;

using SpecialFolderFunction = host::BOOL (*)(host::HWND, char16_t*, int, host::BOOL);
using MenulinkRegisterFunction = int (*)(const char16_t*, int);

std::u16string Text(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

// A folder the shell knows (bound from the core library as on the device), "" when it cannot
// give one.
std::u16string SpecialFolder(int folder, bool create)
{
    host::HMODULE core = host::LoadLibraryW(u"coredll.dll");
    if (!core)
        return {};
    std::u16string path;
    auto get = reinterpret_cast<SpecialFolderFunction>(
        host::GetProcAddressW(core, u"SHGetSpecialFolderPath"));
    char16_t buffer[host::MAX_PATH] = {};
    if (get && get(nullptr, buffer, folder, create ? host::TRUE : host::FALSE))
        path = buffer;
    host::FreeLibrary(core);
    return path;
}

bool Loads(const std::u16string& name)
{
    host::HMODULE library = host::LoadLibraryW(name.c_str());
    if (!library)
        return false;
    host::FreeLibrary(library);
    return true;
}

// Whether the display driver answers the game-API record with a screen size.
bool DisplayGivesGameApi()
{
    host::OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!host::GetVersionExW(&version) || version.dwMajorVersion < 4)
        return true;
    host::HDC dc = host::GetDC(nullptr);
    if (!dc)
        return false;
    bool usable = false;
    const int escape = host::GETGXINFO;
    if (host::ExtEscape(dc, host::QUERYESCSUPPORT, sizeof escape,
                        reinterpret_cast<const char*>(&escape), 0, nullptr) > 0) {
        host::GXDeviceInfo info{};
        info.Version = host::GX_INFO_VERSION;
        if (host::ExtEscape(dc, host::GETGXINFO, sizeof info, reinterpret_cast<const char*>(&info),
                            sizeof info, reinterpret_cast<char*>(&info)) > 0)
            usable = info.cxWidth != 0 && info.cyHeight != 0;
    }
    host::ReleaseDC(nullptr, dc);
    return usable;
}

// The private copy of the game-API library goes when the system has its own, or when it
// cannot serve this display.
void AdaptGameApi(const std::u16string& windows, const std::u16string& install)
{
    const std::u16string privateCopy = install + u"/" + kGxLibrary;
    if (Loads(windows + u"/" + kGxLibrary)) {
        host::DeleteFileW(privateCopy.c_str());
        return;
    }
    host::HMODULE library = host::LoadLibraryW(privateCopy.c_str());
    const bool keep = library && DisplayGivesGameApi();
    if (library)
        host::FreeLibrary(library);
    if (!keep)
        host::DeleteFileW(privateCopy.c_str());
}

bool StartsNoCase(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (toupper(static_cast<unsigned char>(text[at + i])) !=
            toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

bool ReadWhole(const std::u16string& path, std::string* text)
{
    host::HANDLE file =
        host::CreateFileW(path.c_str(), host::GENERIC_READ, host::FILE_SHARE_READ, host::OPEN_EXISTING);
    if (!file)
        return false;
    int64_t size = 0;
    bool ok = host::GetFileSize(file, &size) && size > 0 && size <= kTableMostBytes;
    if (ok) {
        text->resize(size_t(size));
        host::DWORD got = 0;
        size_t at = 0;
        while (ok && at < text->size()) {
            ok = host::ReadFile(file, text->data() + at, host::DWORD(text->size() - at), &got) &&
                 got > 0;
            at += got;
        }
    }
    host::CloseHandle(file);
    return ok;
}

// Writes through a temporary file renamed into place, so that a failed write leaves the old.
bool WriteWhole(const std::u16string& path, const std::string& text)
{
    const std::u16string temporary = path + u".tmp";
    host::HANDLE file =
        host::CreateFileW(temporary.c_str(), host::GENERIC_WRITE, 0, host::CREATE_ALWAYS);
    if (!file)
        return false;
    host::DWORD written = 0;
    bool ok = host::WriteFile(file, text.data(), host::DWORD(text.size()), &written) &&
              written == text.size() && host::FlushFileBuffers(file);
    host::CloseHandle(file);
    ok = ok && host::MoveFileExW(temporary.c_str(), path.c_str(), host::MOVEFILE_REPLACE_EXISTING);
    if (!ok)
        host::DeleteFileW(temporary.c_str());
    return ok;
}

// Every "ClkSysNormSrc" line's first "DWORD:0" becomes "DWORD:1". True when the table changed.
bool AdaptAtiTable(const std::u16string& path)
{
    std::string text;
    if (!ReadWhole(path, &text))
        return false;
    bool changed = false;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!StartsNoCase(text, at, "ClkSysNormSrc"))
            continue;
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        for (size_t i = at; i < end; ++i) {
            if (StartsNoCase(std::string_view(text).substr(0, end), i, "DWORD:0")) {
                text[i + 6] = '1';
                changed = true;
                break;
            }
        }
    }
    return changed && WriteWhole(path, text);
}

// The ATI driver's device bitmaps off. True when the setting changed.
bool AdaptAtiSetting()
{
    host::HKEY key = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, kAtiKey, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr) != host::ERROR_SUCCESS)
        return false;
    host::DWORD value = 0;
    host::DWORD type = 0;
    host::DWORD size = sizeof value;
    bool changed = false;
    if (host::RegQueryValueExW(key, kAtiValue, &type, &value, &size) != host::ERROR_SUCCESS ||
        type != host::REG_DWORD || value == 0) {
        value = 1;
        changed = host::RegSetValueExW(key, kAtiValue, host::REG_DWORD, &value, sizeof value) ==
                  host::ERROR_SUCCESS;
    }
    host::RegCloseKey(key);
    return changed;
}

void CallMenulink(int flag)
{
    host::HMODULE menulink = host::LoadLibraryW(u"menulink.dll");
    if (!menulink)
        return;
    auto registerMenu = reinterpret_cast<MenulinkRegisterFunction>(
        host::GetProcAddressW(menulink, u"MenulinkRegister"));
    if (registerMenu)
        registerMenu(kProductName, flag);
    host::FreeLibrary(menulink);
}

// Starts the player of the install folder with the option, without waiting for it.
void StartPlayer(host::HWND parent, const std::u16string& install, const char16_t* option)
{
    const std::u16string program = install + kProgram;
    host::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = host::SEE_MASK_FLAG_NO_UI;
    info.hwnd = parent;
    info.lpVerb = u"open";
    info.lpFile = program.c_str();
    info.lpParameters = option;
    host::ShellExecuteExW(&info);
}

// The real path of the folder (as given when it cannot be resolved).
std::u16string RealFolder(const std::u16string& folder)
{
    char* resolved = realpath(host::PosixPathText(folder).c_str(), nullptr);
    if (!resolved)
        return folder;
    std::u16string path = host::Utf8ToUtf16(resolved);
    free(resolved);
    return path;
}

// The folder of this library's file, "" when it cannot be found.
std::u16string OwnFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname)
        return {};
    const std::u16string path = RealFolder(host::Utf8ToUtf16(info.dli_fname));
    const size_t cut = path.rfind(u'/');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

std::u16string Upper(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    }
    return text;
}

// A string value of at most kValueMostBytes; false for a missing, longer or other value.
bool ReadCapped(host::HKEY key, const char16_t* name, std::u16string* text)
{
    char16_t buffer[kValueMostBytes / sizeof(char16_t) + 1] = {};
    host::DWORD size = kValueMostBytes;
    host::DWORD type = 0;
    if (host::RegQueryValueExW(key, name, &type, buffer, &size) != host::ERROR_SUCCESS ||
        type != host::REG_SZ)
        return false;
    *text = buffer;
    return true;
}

// When the value (null: the default value) of the key still contains marker (ignoring case),
// the handler the player saved as "NuvoPlayer[.name].bak" is put back and the backup goes.
void SetupRestoreAssociation(host::HKEY root, const std::u16string& keyPath,
                             const std::u16string& marker, const char16_t* valueName)
{
    std::u16string backupName = kProductName;
    if (valueName)
        backupName += u"." + std::u16string(valueName);
    backupName += u".bak";
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(root, keyPath.c_str(), 0, host::KEY_ALL_ACCESS, &key) !=
        host::ERROR_SUCCESS)
        return;
    std::u16string value;
    std::u16string backup;
    if (ReadCapped(key, valueName, &value) &&
        Upper(value).find(Upper(marker)) != std::u16string::npos &&
        ReadCapped(key, backupName.c_str(), &backup) &&
        host::RegSetValueExW(key, valueName, host::REG_SZ, backup.c_str(),
                             host::DWORD((backup.size() + 1) * sizeof(char16_t))) ==
            host::ERROR_SUCCESS)
        host::RegDeleteValueW(key, backupName.c_str());
    host::RegCloseKey(key);
}

// The name of the class root's subkey at index; false when the enumeration ends.
bool ClassKeyAt(host::DWORD index, std::u16string* name)
{
    for (host::DWORD room = 256; room <= 65536; room *= 4) {
        std::vector<char16_t> buffer(room, 0);
        host::DWORD length = room;
        const host::LONG result = host::RegEnumKeyExW(host::HKEY_CLASSES_ROOT, index, buffer.data(),
                                                      &length, nullptr, nullptr, nullptr, nullptr);
        if (result == host::ERROR_SUCCESS) {
            name->assign(buffer.data(), length);
            return true;
        }
        if (result != host::ERROR_MORE_DATA)
            return false;
    }
    name->clear();
    return true;
}

}  // namespace

SETUP_EXPORT int Install_Init(host::HWND, host::BOOL, host::BOOL, const char16_t*)
{
    return 0;
}

SETUP_EXPORT int Install_Exit(host::HWND parent, const char16_t* installFolder, host::WORD,
                              host::WORD, host::WORD, host::WORD, host::WORD)
{
    const std::u16string install = Text(installFolder);
    // Without a Windows folder from the shell, the steps that need it are skipped.
    const std::u16string windows = SpecialFolder(host::CSIDL_WINDOWS, false);
    if (!windows.empty() && !install.empty())
        AdaptGameApi(windows, install);
    bool changed = false;
    if (Loads(kAtiLibrary)) {
        changed = AdaptAtiSetting();
        if (!windows.empty())
            changed = AdaptAtiTable(windows + kAtiTable) || changed;
    } else if (!install.empty()) {
        host::DeleteFileW((install + kAtiPlugin).c_str());
    }
    if (!Loads(kPvrLibrary) && !install.empty())
        host::DeleteFileW((install + kPvrPlugin).c_str());
    if (changed)
        host::MessageBoxW(parent, kMessage, u"Setup", host::MB_SETFOREGROUND);
    CallMenulink(1);
    if (!install.empty())
        StartPlayer(parent, install, u"--install");
    return 0;
}

SETUP_EXPORT int Uninstall_Init(host::HWND parent, const char16_t* installFolder)
{
    const std::u16string install = Text(installFolder);
    removedFolder = install;
    if (!install.empty())
        StartPlayer(parent, install, u"--uninstall");
    std::u16string data = SpecialFolder(host::CSIDL_APPDATA, true);
    if (data.empty())
        data = install;
    if (!data.empty())
        host::DeleteFileW((data + u"/NuvoPlayer/plugins.xml").c_str());
    CallMenulink(0);
    return 0;
}

SETUP_EXPORT int Uninstall_Exit(host::HWND)
{
    host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, kSettingsKey);
    // Handlers other than an extension's are the player's when they name this installation's
    // program: another program that is also called "player" keeps its own.
    const std::u16string folder = removedFolder.empty() ? OwnFolder() : RealFolder(removedFolder);
    const std::u16string program = folder + u"/player";
    std::u16string name;
    for (host::DWORD index = 0; ClassKeyAt(index, &name); ++index) {
        if (name.empty())
            continue;
        if (name[0] == u'.') {
            SetupRestoreAssociation(host::HKEY_CLASSES_ROOT, name, name.substr(1) + u"File",
                                    nullptr);
        } else if (!folder.empty()) {
            SetupRestoreAssociation(host::HKEY_CLASSES_ROOT, name + u"\\DefaultIcon", program,
                                    nullptr);
            SetupRestoreAssociation(host::HKEY_CLASSES_ROOT, name + u"\\shell\\open\\command",
                                    program, nullptr);
        }
    }
    return 0;
}
