// The documents, Windows and user folders, files by pattern, and the current date.
#include "platform/folders.h"

#include <vector>

#include "framework/context.h"
#include "host/device/shell_folders.h"
#include "host/os/file.h"
#include "host/os/time.h"
#include "platform/file_stream.h"
#include "platform/folder_module.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

constexpr size_t kProductChars = 256;

// The separator of a folder text: "\\" in the backslash form, else "/".
WChar SeparatorOf(const WChar* folder) { return host::IsBackslashPath(folder) ? u'\\' : u'/'; }

// A separator in a text of the folder's form: "/", and "\\" of the backslash form.
bool IsSeparatorOf(const WChar* folder, WChar c) { return c == u'/' || (c == u'\\' && SeparatorOf(folder) == u'\\'); }

// folder, a separator unless it ends with one, and name into out. ERR_BUFFERFULL (out
// untouched) when it does not fit.
int PathJoin(WChar* out, size_t capacity, const WChar* folder, const WChar* name) {
    const size_t folderLength = StrLen(folder);
    const bool separated = folderLength > 0 && IsSeparatorOf(folder, folder[folderLength - 1]);
    const size_t length = folderLength + (separated ? 0 : 1) + StrLen(name);
    if (length >= capacity)
        return ERR_BUFFERFULL;
    const WChar separator[2] = {SeparatorOf(folder), 0};
    StrCopy(out, capacity, folder);
    if (!separated)
        StrConcat(out, capacity, separator);
    StrConcat(out, capacity, name);
    return 0;
}

// The data folder of the product inside the application-data folder, created; false when
// the shell cannot tell the application-data folder.
bool UserDataFolder(WChar* out, size_t capacity, const WChar* product) {
    const auto special = g_Platform.SHGetSpecialFolderPath;
    WChar appData[host::MAX_PATH] = {};
    if (!special || !special(nullptr, appData, host::CSIDL_APPDATA, host::TRUE) || !appData[0])
        return false;
    if (PathJoin(out, capacity, appData, product) != 0)
        return false;
    // An existing folder is fine.
    host::CreateDirectoryW(out);
    return true;
}

WChar UpperOf(WChar c) { return CharUpper(c); }

// Wildcard match of a whole name: "*" any run, "?" one character, case ignored.
bool NameMatches(const WChar* pattern, const WChar* name) {
    const WChar* star = nullptr;
    const WChar* resume = nullptr;
    while (*name) {
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == u'?' || UpperOf(*pattern) == UpperOf(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*')
        ++pattern;
    return *pattern == 0;
}

}  // namespace

void FolderResolveEntry(WChar* out, size_t capacity, const WChar* ref, const WChar* folder) {
    UrlResolve(out, capacity, ref, folder);
    int network = 0;
    UrlSplitScheme(out, nullptr, 0, &network);
    bool backslash = false;
    for (const WChar* c = ref; *c; ++c)
        backslash = backslash || *c == u'\\';
    if (network || !backslash || PathBackslashSeparates(ref) || FileExists(out))
        return;
    std::vector<WChar> slashed(ref, ref + StrLen(ref) + 1);
    for (WChar& c : slashed)
        if (c == u'\\')
            c = u'/';
    std::vector<WChar> other(capacity, 0);
    UrlResolve(other.data(), capacity, slashed.data(), folder);
    if (FileExists(other.data()))
        StrCopy(out, capacity, other.data());
}

size_t FolderGetDocuments(WChar* out, size_t capacity) {
    if (!out || capacity == 0)
        return 0;
    out[0] = 0;
    WChar folder[host::MAX_PATH] = {};
    const auto documents = g_Platform.GetDocumentsFolder;
    if (!documents || !documents(u"\\", folder) || StrLen(folder) >= capacity)
        return 0;
    StrCopy(out, capacity, folder);
    return StrLen(out);
}

void FolderMakeWindowsPath(WChar* out, size_t capacity, const WChar* name) {
    if (!out || capacity == 0)
        return;
    WChar folder[host::MAX_PATH] = {};
    const auto special = g_Platform.SHGetSpecialFolderPath;
    if (!special || !special(nullptr, folder, host::CSIDL_WINDOWS, host::FALSE) || !folder[0])
        StrCopy(folder, std::size(folder), u"\\Windows");
    if (PathJoin(out, capacity, folder, name ? name : u"") != 0)
        out[0] = 0;
}

int FolderMakeUserPath(WChar* out, size_t capacity, const WChar* name) {
    WChar product[kProductChars];
    if (!PlatformProductName(product, kProductChars))
        return ERR_NOTSUPPORTED;
    if (!out || !name)
        return ERR_INVALIDPARAM;
    WChar folder[FOLDER_PATH_CHARS];
    if (!UserDataFolder(folder, FOLDER_PATH_CHARS, product) &&
        FolderGetModule(ContextNode(ContextGetGlobal()), folder, FOLDER_PATH_CHARS) == 0)
        return ERR_BUFFERFULL;
    return PathJoin(out, capacity, folder, name);
}

void FolderEnumFiles(const WChar* folder, const WChar* pattern, FolderEnumFn callback,
                     void* user) {
    if (!folder || !pattern || !callback)
        return;
    // A folder part of the pattern belongs to the folder.
    const WChar* leaf = pattern;
    for (const WChar* c = pattern; *c; ++c) {
        if (IsSeparatorOf(folder, *c))
            leaf = c + 1;
    }
    WChar base[FOLDER_PATH_CHARS];
    WChar inner[FOLDER_PATH_CHARS];
    StrCopyN(inner, FOLDER_PATH_CHARS, pattern, size_t(leaf - pattern));
    if (PathJoin(base, FOLDER_PATH_CHARS, folder, inner) != 0)
        return;
    WChar listing[FOLDER_PATH_CHARS];
    if (PathJoin(listing, FOLDER_PATH_CHARS, base, u"*") != 0)
        return;
    // "*.*" stands for every name, also one without a dot.
    const WChar* wanted = StrCompare(leaf, u"*.*") == 0 ? u"*" : leaf;
    host::FIND_DATAW entry;
    host::HANDLE find = host::FindFirstFileW(listing, &entry);
    if (!find)
        return;
    do {
        WChar path[FOLDER_PATH_CHARS];
        if (NameMatches(wanted, entry.cFileName) &&
            PathJoin(path, FOLDER_PATH_CHARS, base, entry.cFileName) == 0)
            callback(path, user);
    } while (host::FindNextFileW(find, &entry));
    host::FindClose(find);
}

DateTime DateNow() {
    host::SYSTEMTIME now{};
    host::GetSystemTime(&now);
    const DateFields fields{now.wYear,   now.wMonth,  now.wDay, now.wHour,
                            now.wMinute, now.wSecond, 0};
    return DateFromFields(&fields);
}
