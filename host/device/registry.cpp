// The registry in one file of the data folder, seeded from the profile; subkeys and values
// enumerated by index.
#include "host/device/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "host/device/device_profile.h"
#include "host/device/shell_folders.h"
#include "host/os/regular_file.h"

// Serves the registry calls from a tree in memory that mirrors one file, read again when its stamp
// shows a change. Lookups lock the store, call Refresh and search the tree; changes go through
// Modify, which edits a copy and saves it before it replaces the tree. A handle holds only a path,
// looked up anew by the calls that use it, so a key deleted in the meantime gives
// ERROR_KEY_DELETED instead of a dangling pointer. A file that cannot be read or parsed is not
// overwritten, and changes then live in memory until a file loads or the folder or profile
// changes.
struct host::RegistryHandle {
    std::u16string Path;   // normalised
};

namespace host {

namespace {

// Identifies one version of the file: every change writes a new file, so a rename by another
// process shows as another inode, and times and size catch an inode number used again.
struct FileStamp {
    bool Exists;
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
    timespec Changed;

    // Two default stamps are equal, so a file that is still missing counts as unchanged.
    bool operator==(const FileStamp& o) const
    {
        return Exists == o.Exists && Device == o.Device && Inode == o.Inode && Size == o.Size &&
               Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
               Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct Store {
    std::mutex Mutex;
    std::string Folder;       // the data folder the tree was read from
    uint32_t Generation = 0;  // of the device profile whose seeds it holds
    bool Loaded = false;
    bool Broken = false;      // the file does not parse: changes stay in memory
    // Not cleared again, even when the folder changes, so a process prints the message at most
    // once.
    bool Reported = false;
    // Of the file last read or written, including one that failed to parse, so that a bad file is
    // not parsed again on each call.
    FileStamp Stamp{};
    RegistryTree Tree;
};

// The mutex inside orders the threads of this process; the lock file taken in Modify orders
// processes.
Store store;

std::string FilePath(const Store& s) { return s.Folder + "/registry.reg"; }

// Adds only what is missing, so a value from the file or a program wins over the profile's. It
// runs after each successful load and each change, so a seeded key or value that is deleted comes
// back at once.
void ApplySeeds(RegistryTree& tree)
{
    const DeviceProfile& profile = CurrentDeviceProfile();
    for (const RegistrySeed& seed : profile.Seeds) {
        const size_t key = RegistryAddKey(tree, seed.Key);
        // The key index must be tested first: a refused key has no entry in Keys to look into.
        if (key != REGISTRY_NO_KEY && seed.HasValue &&
            !RegistryFindValue(tree.Keys[key], seed.Value.Name))
            RegistryPutValue(tree.Keys[key], seed.Value);
    }
    if (profile.AsfCodecs)
        RegistryAddKey(tree, u"HKLM\\SOFTWARE\\Microsoft\\MediaPlayer\\ASFCodecs");
}

// why: what kept the file from loading, for the one report.
void MarkBroken(Store& s, const char* why)
{
    // A tree loaded earlier is kept, with the last good contents; only when there is none do the
    // seeds alone stand in.
    if (!s.Loaded) {
        s.Tree = {};
        ApplySeeds(s.Tree);
        s.Loaded = true;
    }
    s.Broken = true;
    if (!s.Reported) {
        fprintf(stderr, "NuvoPlayer: the registry file %s cannot be read (%s); it is left as it "
                        "is and changes are kept in memory only\n", FilePath(s).c_str(), why);
        s.Reported = true;
    }
}

// The cause of a failed open or read in words; the open refuses what is not a regular file
// as it does an unreadable one.
const char* ReadFailure(int error)
{
    return error == EACCES ? "not a readable regular file" : strerror(error);
}

void ReportTooDeep(const Store& s, size_t count)
{
    fprintf(stderr, "NuvoPlayer: the registry file %s has %zu keys nested deeper than %zu "
                    "levels; they are left out\n", FilePath(s).c_str(), count, REGISTRY_MAX_DEPTH);
}

// Brings the tree up to date with the file. Called with the store's mutex held.
void Refresh(Store& s)
{
    const std::string folder = DataFolderPath();
    const uint32_t generation = DeviceProfileGeneration();
    // A new folder or profile makes the tree invalid even if the stamps happen to match, so Loaded
    // is cleared to force a full load below.
    if (folder != s.Folder || generation != s.Generation || !s.Loaded) {
        s.Folder = folder;
        s.Generation = generation;
        s.Loaded = false;
        s.Broken = false;
    }
    FileStamp stamp{};
    const int fd = OpenRegularFile(FilePath(s), O_RDONLY, 0);
    struct stat st;
    // Taken from the open descriptor, so stamp and text belong to the same file even if another
    // process renames a new one into place meanwhile. A missing file is no failure: the stamp
    // stays at its default and the tree becomes the seeds alone.
    if (fd >= 0 && fstat(fd, &st) == 0)
        stamp = StampOf(st);
    else if (fd >= 0 || errno != ENOENT) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            close(fd);
        MarkBroken(s, ReadFailure(error));
        return;
    }
    if (s.Loaded && stamp == s.Stamp) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // Filled apart from the store, so a parse that fails halfway leaves the current tree
    // untouched.
    RegistryTree tree;
    size_t tooDeep = 0;
    const char* failure = nullptr;
    if (fd >= 0) {
        std::string text;
        if (!ReadToEnd(fd, START_FILE_MAX_BYTES, &text))
            failure = ReadFailure(errno);
        else if (!RegistryParse(text, &tree, &tooDeep))
            failure = "it is not in the registry's format";
        close(fd);
    }
    // Stored before the failure test: the next call then sees an unchanged stamp and keeps the
    // tree in memory until the file changes.
    s.Stamp = stamp;
    if (failure) {
        MarkBroken(s, failure);
        return;
    }
    if (tooDeep)
        ReportTooDeep(s, tooDeep);
    // Follows the parse, so that values read from the file take precedence over seeds.
    ApplySeeds(tree);
    // Replaces the whole tree, including changes kept only in memory while the file was broken.
    s.Tree = std::move(tree);
    s.Broken = false;
    s.Loaded = true;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is tried again, and a short one continues where it stopped: after
        // 4096 of 10000 bytes, the next starts at 4096.
        if (put < 0 && errno != EINTR)
            return false;
        if (put > 0)
            done += size_t(put);
    }
    return true;
}

// Replaces the file by the tree in one step. Called with the lock file held, so one fixed
// temporary name serves every process: a save cut short by a kill leaves only that file
// behind, and the next save takes its place.
bool Save(Store& s, const RegistryTree& tree)
{
    const std::string temporary = FilePath(s) + ".tmp";
    // Clears what a killed save left behind; O_EXCL below would fail on it.
    unlink(temporary.c_str());
    const int fd = OpenRegularFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    // The order matters: the data is synced before the rename, so after a crash the real name does
    // not point to a file whose contents never reached the disk. Readers see the old file or the
    // new one, whole.
    if (!WriteAll(fd, RegistryFormat(tree)) || fsync(fd) != 0 ||
        rename(temporary.c_str(), FilePath(s).c_str()) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    // Read after the rename, which can alter the change time; an earlier stamp could make the next
    // Refresh take this process's own save for a foreign change.
    if (fstat(fd, &st) == 0)
        s.Stamp = StampOf(st);
    close(fd);
    // The rename itself lasts only once the folder is synced.
    const int folderFd = open(s.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported, since the new file is already in place under its name.
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

// Runs change on a copy of the tree under both locks; the copy replaces the tree once it is
// on disk (or, while the file is broken, at once). change sets its flag when it altered
// anything.
template <typename Change>
LONG Modify(Change change)
{
    // The mutex comes first, then the lock file, and only then Refresh, so the change starts from
    // what other processes saved last and does not overwrite their work.
    std::lock_guard<std::mutex> hold(store.Mutex);
    DataFolderLock lock("registry.lock");
    Refresh(store);
    // Working on a copy means that a refused change or a failed save leaves the store as it was.
    RegistryTree tree = store.Tree;
    bool changed = false;
    const LONG result = change(tree, changed);
    // A change that altered nothing, such as setting a value to what it already holds, ends here
    // without writing the file.
    if (result != ERROR_SUCCESS || !changed)
        return result;
    ApplySeeds(tree);
    // While the file is broken, neither the lock nor a save is required and the change is kept in
    // memory. Otherwise a lock not obtained or a failed save returns ERROR_WRITE_FAULT and drops
    // the copy.
    if (!store.Broken && (!lock.Held() || !Save(store, tree)))
        return LONG(ERROR_WRITE_FAULT);
    store.Tree = std::move(tree);
    return ERROR_SUCCESS;
}

// A path without a backslash is a root such as HKLM, which counts as existing even when the tree
// has no entry for it.
bool KeyExists(const RegistryTree& tree, const std::u16string& path)
{
    return path.find(u'\\') == std::u16string::npos ||
           RegistryFindKey(tree, path) != REGISTRY_NO_KEY;
}

// The pointer leads into the tree, so use it before the tree changes or the lock is released.
RegistryKey* FindKey(RegistryTree& tree, const std::u16string& path)
{
    const size_t key = RegistryFindKey(tree, path);
    return key == REGISTRY_NO_KEY ? nullptr : &tree.Keys[key];
}

// The normalised path of subKey below key, or an error.
LONG Resolve(HKEY key, const char16_t* subKey, std::u16string* path)
{
    // The three roots are compared before the handle is read through, as they are not
    // RegistryHandle objects made here.
    if (key == HKEY_CLASSES_ROOT)
        *path = u"HKCR";
    else if (key == HKEY_CURRENT_USER)
        *path = u"HKCU";
    else if (key == HKEY_LOCAL_MACHINE)
        *path = u"HKLM";
    else if (key)
        *path = key->Path;
    else
        return LONG(ERROR_INVALID_HANDLE);
    // A null or empty subKey means the key itself. Otherwise the joined path, such as
    // HKCU\Software\X, is normalised as a whole, and an empty result marks it as invalid.
    if (subKey && *subKey) {
        *path = RegistryNormalizePath(*path + u"\\" + subKey);
        if (path->empty())
            return LONG(ERROR_INVALID_PARAMETER);
    }
    return ERROR_SUCCESS;
}

// The value's name: null is the default value.
std::u16string_view NameOf(const char16_t* name) { return name ? name : u""; }

// Copies an enumerated name into a caller's buffer of *length characters.
LONG PutName(const std::u16string& text, char16_t* name, DWORD* length)
{
    // On entry the length counts the terminator, on return it does not: a name of 5 characters
    // needs 6 and then reports 5. When the buffer is too small, the length stays as it was.
    if (text.size() >= *length)
        return LONG(ERROR_MORE_DATA);
    memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *length = DWORD(text.size());
    return ERROR_SUCCESS;
}

// The type and data of a value into a caller's buffer, as RegQueryValueExW hands them out.
LONG PutData(const RegistryValue& value, DWORD* type, void* data, DWORD* size)
{
    const bool number = value.Type == REG_DWORD;
    // Sizes are in bytes with the terminator: the text "ab" needs 6.
    const DWORD needed = number ? 4 : DWORD((value.Text.size() + 1) * sizeof(char16_t));
    if (type)
        *type = value.Type;
    // Without a buffer this is a size query and succeeds.
    if (!data) {
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    // Read before the needed size overwrites it. The caller must have checked that size is not
    // null; on ERROR_MORE_DATA it tells how large the buffer has to be.
    const DWORD room = *size;
    *size = needed;
    if (room < needed)
        return LONG(ERROR_MORE_DATA);
    if (number)
        memcpy(data, &value.Number, 4);
    else
        memcpy(data, value.Text.c_str(), needed);
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, DWORD, HKEY* result)
{
    std::u16string path;
    if (LONG error = Resolve(key, subKey, &path))
        return error;
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(store.Mutex);
    Refresh(store);
    // On success the caller owns the new handle, and RegCloseKey deletes it.
    if (!KeyExists(store.Tree, path))
        return LONG(ERROR_FILE_NOT_FOUND);
    *result = new RegistryHandle{path};
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, DWORD, HKEY* result,
                     DWORD* disposition)
{
    std::u16string path;
    if (LONG error = Resolve(key, subKey, &path))
        return error;
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    bool created = false;
    const LONG error = Modify([&](RegistryTree& tree, bool& changed) {
        // Opening an existing key leaves changed false, so nothing is saved; created is kept for
        // the disposition.
        changed = created = !KeyExists(tree, path);
        if (created && RegistryAddKey(tree, path) == REGISTRY_NO_KEY)
            return LONG(ERROR_INVALID_PARAMETER);
        return LONG(ERROR_SUCCESS);
    });
    if (error)
        return error;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new RegistryHandle{path};
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (!key)
        return LONG(ERROR_INVALID_HANDLE);
    // The roots are fixed values and not allocated, so closing them does nothing.
    if (key != HKEY_CLASSES_ROOT && key != HKEY_CURRENT_USER && key != HKEY_LOCAL_MACHINE)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey)
{
    std::u16string path;
    if (LONG error = Resolve(key, subKey, &path))
        return error;
    // Without a subkey the path is that of the handle's own key, which would then be the one
    // deleted.
    if (!subKey || !*subKey)
        return LONG(ERROR_INVALID_PARAMETER);
    return Modify([&](RegistryTree& tree, bool& changed) {
        const size_t found = RegistryFindKey(tree, path);
        if (found == REGISTRY_NO_KEY)
            return LONG(ERROR_FILE_NOT_FOUND);
        RegistryDeleteKey(tree, found);
        changed = true;
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, void* data, DWORD* size)
{
    std::u16string path;
    if (LONG error = Resolve(key, nullptr, &path))
        return error;
    if (data && !size)
        return LONG(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(store.Mutex);
    Refresh(store);
    RegistryKey* found = FindKey(store.Tree, path);
    // A missing root merely has no values, whereas another missing key was deleted after its
    // handle was opened.
    if (!found)
        return LONG(KeyExists(store.Tree, path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    const RegistryValue* value = RegistryFindValue(*found, NameOf(name));
    if (!value)
        return LONG(ERROR_FILE_NOT_FOUND);
    return PutData(*value, type, data, size);
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size)
{
    std::u16string path;
    if (LONG error = Resolve(key, nullptr, &path))
        return error;
    RegistryValue value{std::u16string(NameOf(name)), type, 0, u""};
    // Only a 4-byte REG_DWORD and REG_SZ are stored; other types and sizes are refused before the
    // registry is touched.
    if (type == REG_DWORD && data && size == 4) {
        memcpy(&value.Number, data, 4);
    } else if (type == REG_SZ && (data || size == 0)) {
        const char16_t* text = static_cast<const char16_t*>(data);
        size_t length = 0;
        // Stops at the first null or at the end of the data, so text without a terminator is
        // accepted. An odd last byte is ignored: 7 bytes hold at most 3 characters.
        while (length < size / sizeof(char16_t) && text[length])
            ++length;
        value.Text.assign(text ? text : u"", length);
    } else {
        return LONG(ERROR_INVALID_PARAMETER);
    }
    return Modify([&](RegistryTree& tree, bool& changed) {
        const bool root = path.find(u'\\') == std::u16string::npos;
        // A root may lack an entry, so it is added when needed; another key must still exist and
        // is not created here.
        RegistryKey* found = root ? &tree.Keys[RegistryAddKey(tree, path)] : FindKey(tree, path);
        if (!found)
            return LONG(ERROR_KEY_DELETED);
        const RegistryValue* old = RegistryFindValue(*found, value.Name);
        // Compared before RegistryPutValue, which may replace what old points to. The name counts
        // too, since the value found can be stored under another spelling.
        changed = !old || old->Name != value.Name || old->Type != value.Type ||
                  old->Number != value.Number || old->Text != value.Text;
        RegistryPutValue(*found, value);
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegDeleteValueW(HKEY key, const char16_t* name)
{
    std::u16string path;
    if (LONG error = Resolve(key, nullptr, &path))
        return error;
    return Modify([&](RegistryTree& tree, bool& changed) {
        RegistryKey* found = FindKey(tree, path);
        if (!found)
            return LONG(KeyExists(tree, path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        // Values are keyed by the folded name, so the given name is folded before the erase.
        changed = found->Values.erase(RegistryFold(NameOf(name))) != 0;
        return LONG(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*,
                   char16_t* keyClass, DWORD* classLength, FILETIME* lastWriteTime)
{
    std::u16string path;
    if (LONG error = Resolve(key, nullptr, &path))
        return error;
    if (!name || !nameLength || (keyClass && !classLength))
        return LONG(ERROR_INVALID_PARAMETER);
    // Copied out so that the caller's buffers are filled after the lock is released.
    std::u16string found;
    {
        std::lock_guard<std::mutex> hold(store.Mutex);
        Refresh(store);
        const size_t parent = RegistryFindKey(store.Tree, path);
        if (parent == REGISTRY_NO_KEY)
            return LONG(KeyExists(store.Tree, path) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED);
        // Subkeys is sorted by parent and then name, so a search with an empty name lands on the
        // parent's first subkey, and index steps lead to the wanted one. Adding or deleting
        // subkeys between calls shifts the indexes.
        auto subkey = store.Tree.Subkeys.lower_bound({parent, std::u16string()});
        for (DWORD i = 0; i < index && subkey != store.Tree.Subkeys.end() &&
                          subkey->first.first == parent; ++i)
            ++subkey;
        // The walk may have run into the next parent's subkeys, which means index is past the last
        // one here.
        if (subkey == store.Tree.Subkeys.end() || subkey->first.first != parent)
            return LONG(ERROR_NO_MORE_ITEMS);
        found = store.Tree.Keys[subkey->second].Name;
    }
    if (LONG error = PutName(found, name, nameLength))
        return error;
    if (keyClass) {
        // The class handed out is empty, but its terminator still needs room for one character.
        if (*classLength == 0)
            return LONG(ERROR_MORE_DATA);
        keyClass[0] = 0;
        *classLength = 0;
    }
    if (lastWriteTime)
        *lastWriteTime = 0;
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*,
                   DWORD* type, void* data, DWORD* dataSize)
{
    std::u16string path;
    if (LONG error = Resolve(key, nullptr, &path))
        return error;
    if (!name || !nameLength || (data && !dataSize))
        return LONG(ERROR_INVALID_PARAMETER);
    // Held until the data is copied, because value refers into the tree.
    std::lock_guard<std::mutex> hold(store.Mutex);
    Refresh(store);
    const RegistryKey* found = FindKey(store.Tree, path);
    if (!found)
        return LONG(KeyExists(store.Tree, path) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED);
    // Tested before the iterator moves, since advancing past the end is undefined.
    if (index >= found->Values.size())
        return LONG(ERROR_NO_MORE_ITEMS);
    auto value = found->Values.begin();
    std::advance(value, index);
    // The name and its length are written first, so they are already set when PutData then returns
    // ERROR_MORE_DATA.
    if (LONG error = PutName(value->second.Name, name, nameLength))
        return error;
    return PutData(value->second, type, data, dataSize);
}

}  // namespace host
