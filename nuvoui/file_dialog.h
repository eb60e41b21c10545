// UIFD, the file dialog, and UIFL, its file list: the player's own browser for files, folders
// and network locations. The skin holds one dialog named "FileDialog" with a file list named
// "list"; callers open it through FileDialogOpen with a result function, which receives the
// folder shown at OK and the chosen entries. The same dialog opens one file, several files
// and folders (Multiple), chooses a file name to write (Saving) or a folder (no class filter).
// Listing goes through the stream layer, so every stream class that lists folders is browsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvoui/dialog.h"
#include "nuvoui/list_view.h"
#include "platform/folder_module.h"
#include "runtime/array.h"
#include "runtime/small_heap.h"

inline constexpr FourCC CLASS_UIFD = FCC("UIFD");
inline constexpr FourCC CLASS_UIFL = FCC("UIFL");

// File dialog parameters.
enum : int {
    UIFD_SAVING = 0x804,     // bool: the dialog chooses a file name to write
    UIFD_FOLDER = 0x806,     // text: in, the folder to start in; out, the folder shown at close
    UIFD_CLASS = 0x807,      // FourCC: the base class whose derived classes' extensions are
                             // listed; 0 chooses a folder
    UIFD_NATIVE = 0x808,     // bool, for the skin only
    UIFD_MULTIPLE = 0x80C,   // bool: several entries may be marked and returned
    UIFD_CALLBACK = 0x80D,   // FileDialogCallback: the caller's result function
};

// File list parameters.
enum : int {
    UIFL_DIR = 0x300,          // node (UIGD), saved: drawn before folder entries
    UIFL_UP = 0x301,           // node (UIGD), saved: drawn before the ".." entry
    UIFL_PATH = 0x302,         // text, read-only, notifies: the folder or URL listed
    UIFL_LISTED = 0x303,       // text: the folder actually listed, the base of entry names
    UIFL_SELECT = 0x304,       // text: the folder entry made current after the next read
    UIFL_DIRECTPATH = 0x305,   // text, read-only, notifies: a path typed by the user
};

// One result, packed back to back in the result list: the folder flag, then the path with its
// terminator; the next entry begins after the terminator.
struct FileDialogResultEntry {
    uint16_t IsFolder;
    WChar Path[1];
};

// The result function: called at OK with the folder shown (normalised) and the result list.
using FileDialogResultFn = void (*)(Node* caller, const WChar* path, const Array* entries);
struct FileDialogCallback {
    FileDialogResultFn Fn;
    Node* Caller;
};

struct FileDialogNode {
    DialogNode Dialog;
    Array Results;               // FileDialogResultEntry records
    FileDialogCallback Callback;
    FourCC ClassFilter;
    int Saving;
    int Multiple;
    int Native;
};

// Entry kinds.
enum : int {
    FILE_KIND_UP = 0,       // ".."
    FILE_KIND_FOLDER = 1,
    FILE_KIND_OTHER = 2,
    FILE_KIND_AUDIO = 3,
    FILE_KIND_PLAYLIST = 4,
    FILE_KIND_VIDEO = 5,
};

struct FileListEntry {
    uint8_t Marked;
    int32_t Kind;
    const WChar* Display;   // both texts live in the list's heap until the next read
    const WChar* Name;
};

struct FileListNode {
    ListNode List;
    SmallHeap Heap;
    Array Entries;          // FileListEntry
    Array Extensions;       // the joined extension list text of the class filter
    FourCC ClassFilter;
    int PathFromPlayer;     // the start folder came from the player's CurrentDir
    int Saving;
    Node* Dir;
    Node* Up;
};

// UIFD and UIFL.
extern const NodeMeta FileDialogClassTable[];

inline FileDialogNode* AsFileDialog(Node* node) { return reinterpret_cast<FileDialogNode*>(node); }
inline FileListNode* AsFileList(Node* node) { return reinterpret_cast<FileListNode*>(node); }

// Paths taken, listed and returned hold up to FOLDER_PATH_CHARS characters: a real path is
// never cut.

// Opens the skin's "FileDialog" (a UIDG among the desktop's direct children) modally:
// ERR_NOTSUPPORTED when the skin has none, else the result of its Popup. fn is called with
// (caller, folder, result list) when the dialog ends with OK. initialPath may be null.
int FileDialogOpen(Node* caller, FileDialogResultFn fn, const WChar* initialPath, int multiple,
                   int saving, FourCC cls);
// The dialog's close callback (user: the dialog): at OK the result function is called; in
// every case the result list is emptied and the start folder removed.
void FileDialogFinish(void* dialog, Node* window, int result);
// Appends one result; nothing for a null path. 0 or ERR_OUTOFMEMORY.
int FileDialogAddEntry(Node* dialog, int isFolder, const WChar* path);
// Walks a result list: the first entry, then the one after `entry`; null at the end or at a
// record that the list does not hold whole.
const FileDialogResultEntry* FileDialogResultFirst(const Array* entries);
const FileDialogResultEntry* FileDialogResultNext(const Array* entries,
                                                  const FileDialogResultEntry* entry);

// The file list's reading of Path: silent (no error reports), climbUp (a missing folder is
// replaced by its nearest existing parent), acceptFile (a path naming a file returns it),
// acceptTyped (while saving, a missing name is returned as the file to write). The open
// result: 0, or the stream layer's error.
int FileListRead(Node* list, int silent, int climbUp, int acceptFile, int acceptTyped);
// Moves Path to the listed folder's parent, the folder left made current after the next
// read. ERR_FILENOTFOUND at the root.
int FileListGoUp(Node* list);
