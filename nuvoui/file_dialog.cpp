// UIFD, the file dialog, and UIFL, its file list.
#include "nuvoui/file_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/desktop.h"
#include "nuvoui/enum_box.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/url.h"

namespace {

constexpr size_t kFdResultBlock = 128;
constexpr size_t kFlEntryBlock = 64 * sizeof(FileListEntry);
constexpr int UI_TEXT_FILESELECTION = 0x103;
constexpr int UI_TEXT_FOLDERSELECTION = 0x144;
// The first extension of a class's list, without its kind letter.
constexpr size_t kFdExtensionChars = 20;

using PathText = std::u16string;

// A text parameter of the data list, whole up to FOLDER_PATH_CHARS characters.
PathText FdGetText(Node* node, int id) {
    // The zeroed buffer makes a parameter that is absent read as the empty text, which is how
    // FdSetText stores one.
    std::vector<WChar> buffer(FOLDER_PATH_CHARS + 1, 0);
    NodeDataGet(node, id, TYPE_STRING, buffer.data(), buffer.size() * sizeof(WChar));
    return PathText(buffer.data());
}

// An empty text is stored by removing the entry, so "not set" and "empty" are the same state for
// every path kept here.
void FdSetText(Node* node, int id, const PathText& text) {
    if (text.empty())
        NodeDataRemove(node, id, TYPE_STRING);
    else
        NodeDataSet(node, id, TYPE_STRING, text.c_str());
}

// The first character is zeroed before the get, so an absent text is answered as "" with a result
// of 0, not as an error.
int FdTextGet(Node* node, int id, void* out, size_t size) {
    if (!out || size < sizeof(WChar))
        return ERR_INVALIDDATA;
    memset(out, 0, sizeof(WChar));
    NodeDataGet(node, id, TYPE_STRING, out, size);
    return 0;
}

PathText FdResolve(const PathText& ref, const PathText& base) {
    std::vector<WChar> out(FOLDER_PATH_CHARS, 0);
    UrlResolve(out.data(), out.size(), ref.c_str(), base.c_str());
    return PathText(out.data());
}

// "/", and "\\" of a URL or of a path in the backslash form; in a POSIX path "\\" is part of
// a name.
bool FdIsSeparatorIn(const PathText& path, WChar c) {
    // Whether a backslash separates depends on the whole path, which is why the path has to come
    // along with the character.
    return c == u'/' || (c == u'\\' && PathBackslashSeparates(path.c_str()));
}

// A path stored in the backslash form by an earlier version, as its POSIX path.
PathText FdFromBackslashForm(const PathText& path) {
    // The conversion works in place, so it gets a writable, terminated copy.
    std::vector<WChar> text(path.begin(), path.end());
    text.push_back(0);
    PathFromBackslashForm(text.data());
    return PathText(text.data());
}

// One trailing separator off; a plain path of separators alone is the root, the empty path.
void FdRemoveSeparator(PathText* path) {
    // "/music/" becomes "/music" and "//" becomes the empty root path. A text that ends in "://"
    // keeps its slashes, since without them the scheme would no longer be recognised.
    const bool hasScheme = path->find(u"://") != PathText::npos;
    const auto separator = [path](WChar c) { return FdIsSeparatorIn(*path, c); };
    if (!hasScheme && !path->empty() && std::all_of(path->begin(), path->end(), separator)) {
        path->clear();
        return;
    }
    if (!path->empty() && separator(path->back()) &&
        !(hasScheme && path->size() >= 3 && path->compare(path->size() - 3, 3, u"://") == 0))
        path->pop_back();
}

// --- the result list ---

size_t FdEntryBytes(const FileDialogResultEntry* entry, const uint8_t* end) {
    // Size of one packed entry, from its flag to just past the path's terminator. With Path at
    // offset 2, the path "ab" gives 2 + 3 * 2 = 8 bytes. The scan stops at end, so an entry that
    // is cut off gives 0 and is not walked.
    const auto* at = reinterpret_cast<const uint8_t*>(entry);
    const uint8_t* text = at + offsetof(FileDialogResultEntry, Path);
    for (const uint8_t* c = text; c + sizeof(WChar) <= end; c += sizeof(WChar)) {
        WChar ch;
        memcpy(&ch, c, sizeof(ch));
        if (!ch)
            return size_t(c + sizeof(WChar) - at);
    }
    return 0;   // not held whole
}

// --- UIFD ---

Node* FdFindDialog() {
    Node* desktop = NodeFind(CLASS_DESK);
    return desktop ? WidgetFindChild(desktop, u"FileDialog", CLASS_UIDG, 0) : nullptr;
}

// The dialog's class filter decides what is being chosen: with one the title speaks of files, with
// 0 of a folder. The close callback is set before the base class runs the window, so that
// FileDialogFinish receives the result.
int FdRun(Node* dialog, Node* owner) {
    FileDialogNode* d = AsFileDialog(dialog);
    const WChar* title = LangGetText(CLASS_UI__, d->ClassFilter ? UI_TEXT_FILESELECTION
                                                                : UI_TEXT_FOLDERSELECTION);
    if (title)
        NodeSet(dialog, UIWB_TITLE, title, StrByteSize(title));
    const WindowCloseCallback callback{FileDialogFinish, dialog};
    NodeSet(dialog, UIWB_CLOSECALLBACK, &callback, sizeof(callback));
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(dialog, CLASS_UIFD))->Run(dialog, owner);
}

int FdCreate(Node* dialog) {
    AsWindow(dialog)->Style |= WSTYLE_DIRECT;
    return 0;
}

// Covers a dialog destroyed while it still holds results; normally FileDialogFinish has freed
// them.
void FdDelete(Node* dialog) { ArrayFree(&AsFileDialog(dialog)->Results); }

// --- UIFL ---

Node* FlDialog(Node* list) {
    // Null when the list sits in some other window. Callers then leave out the steps that need the
    // dialog.
    Node* window = WidgetFindWindow(list);
    return window && NodeIsA(window, CLASS_UIFD) ? window : nullptr;
}

size_t FlCount(Node* list) { return ArrayCount<FileListEntry>(&AsFileList(list)->Entries); }
// No bounds check: i must be below FlCount. FlEntryAt is the checked form for row numbers from the
// list view. Either pointer is good only until entries are added or cleared.
FileListEntry* FlEntry(Node* list, size_t i) {
    return ArrayBegin<FileListEntry>(&AsFileList(list)->Entries) + i;
}
FileListEntry* FlEntryAt(Node* list, int row) {
    return row >= 0 && size_t(row) < FlCount(list) ? FlEntry(list, size_t(row)) : nullptr;
}

void FlClearEntries(Node* list) {
    FileListNode* l = AsFileList(list);
    // The entries point into the heap for their texts, so both have to go together.
    ArrayClear(&l->Entries);
    SmallHeapDestroy(&l->Heap);
}

// 0 when a text could not be kept: the entry is dropped.
int FlAddEntry(Node* list, int kind, const WChar* display, const WChar* name, int marked) {
    FileListNode* l = AsFileList(list);
    FileListEntry entry{};
    entry.Marked = uint8_t(marked);
    entry.Kind = kind;
    entry.Display = SmallHeapStrDup(&l->Heap, display);
    // The same pointer for both texts means one copy serves as both. If a copy fails, whatever was
    // already copied stays in the heap until FlClearEntries.
    entry.Name = display == name ? entry.Display : SmallHeapStrDup(&l->Heap, name);
    if (!entry.Display || !entry.Name)
        return 0;
    return ArrayAppend(&l->Entries, &entry, sizeof(entry), kFlEntryBlock);
}

bool FlHasUpEntry(const PathText& path) {
    int network = 0;
    // The top has no way up. For a plain path that is the empty root path, for a network URL the
    // scheme with nothing after it.
    const WChar* rest = UrlSplitScheme(path.c_str(), nullptr, 0, &network);
    return network ? rest && rest[0] : !path.empty();
}

// An unknown letter becomes FILE_KIND_OTHER, so the item is still listed as a file.
int FlKindOf(int letter) {
    switch (letter) {
    case 'D': return FILE_KIND_FOLDER;
    case 'A': return FILE_KIND_AUDIO;
    case 'P': return FILE_KIND_PLAYLIST;
    case 'V': return FILE_KIND_VIDEO;
    default: return FILE_KIND_OTHER;
    }
}

// The first extension of the filter's highest-priority derived class that declares one.
PathText FlFirstExtension(Node* list, FourCC filter) {
    ClassIdList derived;
    ClassListDerived(list, &derived.Ids, filter);
    for (size_t i = 0; i < derived.Count(); ++i) {
        const WChar* text = ClassIdGetString(derived.At(i), CLASS_STRING_EXTENSIONS);
        PathText ext;
        // Takes the characters up to the first ':' or ';', so a list such as "mp3:A;ogg:A" gives
        // "mp3". At most 19 characters are kept. A class without a usable extension is passed over
        // for the next one.
        for (; text && *text && *text != u':' && *text != u';' && ext.size() < kFdExtensionChars - 1; ++text)
            ext.push_back(*text);
        if (!ext.empty())
            return ext;
    }
    return PathText();
}

// Makes the named folder entry current (else row 0) and shows the list from its top.
void FlShow(Node* list) {
    // FileListGoUp stores the folder just left under UIFL_SELECT, so after going up the cursor
    // stands on it. The comparison uses the displayed text, without regard to case, and takes the
    // first match.
    const PathText select = FdGetText(list, UIFL_SELECT);
    int row = 0;
    if (!select.empty())
        for (size_t i = 0; i < FlCount(list); ++i) {
            const FileListEntry* e = FlEntry(list, i);
            if (e->Kind == FILE_KIND_FOLDER && StrCompareNoCase(e->Display, select.c_str()) == 0) {
                row = int(i);
                break;
            }
        }
    // The row count is set before the current row, which has to lie within it. The notification
    // comes last, when the new listing is complete.
    AsList(list)->TopRow = 0;
    ListSetRows(list, int(FlCount(list)));
    ListSetCurrent(list, row, 1);
    NodeNotify(list, UIFL_PATH);
}

// A path that names a file: the file becomes the one marked entry and, in the dialog, its OK.
int FlAcceptFile(Node* list, const PathText& path, int notFound) {
    FileListNode* l = AsFileList(list);
    std::vector<WChar> folder(FOLDER_PATH_CHARS, 0);
    std::vector<WChar> name(FOLDER_PATH_CHARS, 0);
    // The folder goes to its own buffer; the last two outputs share the other one, which then
    // serves as the entry's name.
    PathSplit(path.c_str(), folder.data(), folder.size(), name.data(), name.size(), name.data(),
              name.size());
    // Only a file that does not exist yet gets an extension, and only if no class under the filter
    // matches its name. A typed "song" with the first extension "mp3" is returned as "song.mp3".
    if (notFound && !ClassFindMatch(list, nullptr, l->ClassFilter, nullptr, nullptr, name.data(),
                                    nullptr, 0)) {
        const PathText ext = FlFirstExtension(list, l->ClassFilter);
        if (!ext.empty())
            PathSetExtension(name.data(), name.size(), ext.c_str());
    }
    // FlStop resolves the entry's name against this folder, so it must be the file's own folder
    // and not the full path that was tried.
    FdSetText(list, UIFL_LISTED, PathText(folder.data()));
    if (!FlAddEntry(list, FILE_KIND_OTHER, name.data(), name.data(), 1))
        return ERR_OUTOFMEMORY;
    // The new entry is the last one; FileListRead may have put ".." before it, which makes this
    // row 1 and not 0.
    const int row = int(FlCount(list)) - 1;
    ListSetRows(list, int(FlCount(list)));
    ListSetCurrent(list, row, 1);
    // The path is stored directly, because a set through FlPathSet would read the folder and clear
    // the entry just added. It has to be in place before OK, as FlStop hands it to the dialog.
    if (Node* dialog = FlDialog(list)) {
        FdSetText(list, UIFL_PATH, PathText(folder.data()));
        NodeSet(dialog, UIWB_OK, nullptr, 0);
    }
    return 0;
}

// Reads the opened folder's entries, without duplicates by name.
void FlReadEntries(Node* list, Node* stream) {
    FileListNode* l = AsFileList(list);
    const WChar* extensions = ArraySize(&l->Extensions) ? ArrayBegin<WChar>(&l->Extensions) : u"";
    // Turned off only for a class filter that has no extensions to filter by; folder selection
    // keeps it on.
    const int onlyKnown = extensions[0] || !l->ClassFilter;
    // Starting with the entries already there keeps a ".." from the stream from appearing next to
    // the one FileListRead added.
    std::unordered_set<std::u16string> seen;
    for (size_t i = 0; i < FlCount(list); ++i)
        seen.insert(FlEntry(list, i)->Name);
    StreamDirItem item{};
    while (StreamEnumDir(stream, extensions, onlyKnown, &item) == 0) {
        // The name is used as a terminated text from here on, so its last character is forced to
        // zero.
        item.Name[STREAM_NAME_CHARS - 1] = 0;
        if (!item.Name[0] || !seen.insert(item.Name).second)
            continue;
        const int kind = FlKindOf(item.Kind);
        PathText display;
        if (kind == FILE_KIND_FOLDER) {
            display = item.Name;
            if (display.size() >= 3 && display.compare(display.size() - 3, 3, u"://") == 0)
                display.resize(display.size() - 3);
        } else {
            // A file shows only the last part of its name, or the whole name when the split leaves
            // nothing. The full name stays in the entry for resolving.
            WChar last[STREAM_NAME_CHARS] = {};
            PathSplit(item.Name, nullptr, 0, last, STREAM_NAME_CHARS, last, STREAM_NAME_CHARS);
            display = last[0] ? last : item.Name;
        }
        FlAddEntry(list, kind, display.c_str(), item.Name, 0);
    }
}

void FlSort(Node* list) {
    FileListNode* l = AsFileList(list);
    FileListEntry* begin = ArrayBegin<FileListEntry>(&l->Entries);
    // The way up comes first, then folders, then files of all kinds together. Within a rank the
    // displayed text decides without regard to case, and equal texts keep the order in which they
    // were read.
    const auto rank = [](const FileListEntry& e) {
        return e.Kind == FILE_KIND_UP ? 0 : e.Kind == FILE_KIND_FOLDER ? 1 : 2;
    };
    std::stable_sort(begin, begin + FlCount(list), [&](const FileListEntry& a, const FileListEntry& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return StrCompareNoCase(a.Display, b.Display) < 0;
    });
}

int FlStart(Node* list) {
    const auto* super = reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIFL));
    if (int r = super->Start(list))
        return r;
    FileListNode* l = AsFileList(list);
    Node* dialog = FlDialog(list);
    PathText path = dialog ? FdGetText(dialog, UIFD_FOLDER) : PathText();
    l->PathFromPlayer = 0;
    // Without a folder from the dialog the player's current directory is used. PathFromPlayer
    // records this, and only then does FlStop write the final folder back to the player.
    if (path.empty()) {
        if (Node* player = NodeFind(CLASS_PLAY)) {
            std::vector<WChar> dir(FOLDER_PATH_CHARS, 0);
            if (NodeGet(player, PLAY_CURRENTDIR, dir.data(), (dir.size() - 1) * sizeof(WChar)) == 0)
                path = dir.data();
        }
        l->PathFromPlayer = 1;
    }
    // Converted before the trailing separator is removed, because whether a backslash counts as a
    // separator depends on the form of the path.
    path = FdFromBackslashForm(path);
    FdRemoveSeparator(&path);
    FdSetText(list, UIFL_PATH, path);
    l->List.Columns = 2;
    l->List.TypeAheadColumn = 1;
    const FileDialogNode* d = dialog ? AsFileDialog(dialog) : nullptr;
    // The dialog's settings have to be copied before the read below, which uses the filter, its
    // extensions and the saving flag. Outside a dialog the filter is 0 and the list behaves as a
    // folder chooser.
    if (d)
        NodeSetInt(list, UILV_MULTIPLE, d->Multiple);
    l->ClassFilter = d ? d->ClassFilter : 0;
    l->Saving = d ? d->Saving : 0;
    ArrayClear(&l->Extensions);
    if (l->ClassFilter)
        ClassJoinExtensions(&l->Extensions, l->ClassFilter);
    // Silent and climbing: if the remembered folder is gone, its nearest existing parent is shown.
    // A failed read does not fail the start.
    FileListRead(list, 1, 1, 0, 0);
    return 0;
}

void FlFreeAll(Node* list) {
    FileListNode* l = AsFileList(list);
    FlClearEntries(list);
    ArrayFree(&l->Entries);
    ArrayFree(&l->Extensions);
}

void FlStop(Node* list) {
    FileListNode* l = AsFileList(list);
    // The results are collected while the entries, their texts and the current row still exist;
    // the base stop and FlFreeAll come after. Results from an earlier run are cleared first.
    if (Node* dialog = FlDialog(list)) {
        ArrayClear(&AsFileDialog(dialog)->Results);
        const PathText path = FdGetText(list, UIFL_PATH);
        FdSetText(dialog, UIFD_FOLDER, path);
        if (l->PathFromPlayer)
            if (Node* player = NodeFind(CLASS_PLAY))
                NodeSet(player, PLAY_CURRENTDIR, path.c_str(), (path.size() + 1) * sizeof(WChar));
        if (l->ClassFilter) {
            const PathText listed = FdGetText(list, UIFL_LISTED);
            const int current = l->List.Current;
            // The marked entries; without marks, the row the user chose.
            bool marked = false;
            // Marks count only where several entries may be returned. With rows 2 and 4 marked and
            // the cursor on 1, rows 2 and 4 are returned; with no marks, row 1 is. The way up is
            // left out in both cases.
            for (size_t i = 0; i < FlCount(list) && l->List.Multiple; ++i)
                marked = marked || (FlEntry(list, i)->Marked && FlEntry(list, i)->Kind != FILE_KIND_UP);
            for (size_t i = 0; i < FlCount(list); ++i) {
                const FileListEntry* e = FlEntry(list, i);
                const bool chosen = marked ? e->Marked != 0 : int(i) == current;
                if (e->Kind == FILE_KIND_UP || !chosen)
                    continue;
                // Names are relative to the listed folder, which can differ from the path when the
                // stream supplied its own base.
                FileDialogAddEntry(dialog, e->Kind == FILE_KIND_FOLDER,
                                   FdResolve(e->Name, listed).c_str());
            }
        } else {
            // Without a class filter the open folder itself is the one result, whatever row is
            // current.
            FileDialogAddEntry(dialog, 1, path.c_str());
        }
    }
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIFL))->Stop(list);
    // Relies on the text parameters having consecutive ids from UIFL_PATH to UIFL_DIRECTPATH; a
    // text added outside that range would survive the stop.
    for (int id = UIFL_PATH; id <= UIFL_DIRECTPATH; ++id)
        NodeDataRemove(list, id, TYPE_STRING);
    FlFreeAll(list);
}

void FlDelete(Node* list) { FlFreeAll(list); }

// On a running list a new path is read at once, with errors shown, and a path that names a file is
// accepted as the choice. Before the start it is only stored and announced. The size is ignored,
// so the text must be terminated.
int FlPathSet(Node* list, int, const void* in, size_t) {
    FdSetText(list, UIFL_PATH, in ? PathText(static_cast<const WChar*>(in)) : PathText());
    if (WidgetHas(list, WFLAG_STARTED))
        FileListRead(list, 0, 0, 1, 0);
    else
        NodeNotify(list, UIFL_PATH);
    return 0;
}

int FlDirectPathSet(Node* list, int, const void* in, size_t) {
    const PathText typed = in ? PathText(static_cast<const WChar*>(in)) : PathText();
    if (typed.empty())
        return 0;
    FdSetText(list, UIFL_DIRECTPATH, typed);
    const PathText saved = FdGetText(list, UIFL_PATH);
    // Typed text may be relative, so it is resolved against the listed folder. The old path is
    // saved beforehand because the read takes its path from UIFL_PATH.
    FdSetText(list, UIFL_PATH, FdResolve(typed, FdGetText(list, UIFL_LISTED)));
    if (!WidgetHas(list, WFLAG_STARTED))
        return 0;
    const int r = FileListRead(list, 0, 0, 1, 1);
    if (r == 0) {
        NodeDataRemove(list, UIFL_DIRECTPATH, TYPE_STRING);
        NodeNotify(list, UIFL_DIRECTPATH);
    } else {
        // Going through the setter reads the former folder again. The typed text stays in
        // UIFL_DIRECTPATH, where it can still be corrected; only success removes it.
        NodeSet(list, UIFL_PATH, saved.c_str(), (saved.size() + 1) * sizeof(WChar));
    }
    return 0;
}

// Stores the text and reads nothing, which lets FlStart and FileListRead decide when it takes
// effect. Null clears it.
int FlSetOnly(Node* list, int id, const void* in, size_t) {
    FdSetText(list, id, in ? PathText(static_cast<const WChar*>(in)) : PathText());
    return 0;
}

int FlColumnWidth(Node* list, int column, int, Node*) {
    // The first column follows the row height: 21 gives 21 * 8 / 7 = 24. The text column asks for
    // 0.
    return column == 0 ? AsList(list)->RowHeight * 8 / 7 : 0;
}

int FlIsChecked(Node* list, int row) {
    const FileListEntry* e = FlEntryAt(list, row);
    return e ? e->Marked : 0;
}

void FlSetChecked(Node* list, int row, int on) {
    if (FileListEntry* e = FlEntryAt(list, row))
        e->Marked = on ? 1 : 0;
}

Node* FlGetCell(Node* list, int row, int column, WChar* text, size_t capacity) {
    if (text && capacity)
        text[0] = 0;
    const FileListEntry* e = FlEntryAt(list, row);
    if (!e)
        return nullptr;
    if (column == 0) {
        const FileListNode* l = AsFileList(list);
        // Column 0 answers with a node to draw, not with text: the list's Up or Dir picture. Files
        // have none there.
        return e->Kind == FILE_KIND_UP ? l->Up : e->Kind == FILE_KIND_FOLDER ? l->Dir : nullptr;
    }
    if (text && capacity)
        StrCopy(text, capacity, e->Display);
    return nullptr;
}

// A click chooses a row and a double click (or Enter) opens it; where several entries may be
// returned, each file and folder has its mark, toggled in the mark's column or by Space.
int FlRowFlags(Node* list, int row) {
    const FileListEntry* e = FlEntryAt(list, row);
    if (!e)
        return LROW_CHECK;
    const FileListNode* l = AsFileList(list);
    if (e->Kind == FILE_KIND_UP || !l->List.Multiple)
        return LROW_NOTAP;
    return LROW_CHECK | LROW_CHECKCOLUMN | LROW_NOTAP | LROW_ACTIVATE;
}

void FlActivate(Node* list, int row) {
    const FileListEntry* e = FlEntryAt(list, row);
    if (!e)
        return;
    const FileListNode* l = AsFileList(list);
    if (e->Kind == FILE_KIND_UP) {
        // Reads again only if there was a parent. At the top the list stays as it is.
        if (FileListGoUp(list) == 0)
            FileListRead(list, 1, 0, 0, 0);
        return;
    }
    // While a folder is being chosen, opening a file does nothing.
    if (!l->ClassFilter && e->Kind != FILE_KIND_FOLDER)
        return;
    // A folder is entered; a file is returned alone, as the one marked entry.
    const PathText target = FdResolve(e->Name, FdGetText(list, UIFL_LISTED));
    // The target was resolved into its own text, since the read destroys the entry. Removing the
    // selection makes the new folder start at row 0. For a file the open reports ERR_NOTDIRECTORY,
    // and the read then accepts it as the choice.
    FdSetText(list, UIFL_PATH, target);
    NodeDataRemove(list, UIFL_SELECT, TYPE_STRING);
    FileListRead(list, 1, 0, 1, 0);
}

// Marks every file; when all were marked already, the folders too.
int FlAll(Node* list) {
    // The whole list is checked before anything is marked, because marking in the same pass would
    // hide that a file was still unmarked. In a list with no files the folders are marked on the
    // first call.
    bool unmarkedFile = false;
    for (size_t i = 0; i < FlCount(list); ++i) {
        const FileListEntry* e = FlEntry(list, i);
        // Relies on the file kinds being numbered from FILE_KIND_OTHER upwards.
        if (e->Kind >= FILE_KIND_OTHER && !e->Marked)
            unmarkedFile = true;
    }
    for (size_t i = 0; i < FlCount(list); ++i) {
        FileListEntry* e = FlEntry(list, i);
        if (e->Kind >= FILE_KIND_OTHER || (!unmarkedFile && e->Kind == FILE_KIND_FOLDER))
            e->Marked = 1;
    }
    WidgetInvalidateRect(list, nullptr);
    return ERR_UNHANDLED;
}

}  // namespace

int FileDialogOpen(Node* caller, FileDialogResultFn fn, const WChar* initialPath, int multiple,
                   int saving, FourCC cls) {
    Node* dialog = FdFindDialog();
    if (!dialog)
        return ERR_NOTSUPPORTED;
    // The settings are stored before the pop-up opens, since FdRun picks the title by the class
    // and FlStart reads the rest. The choice arrives later through fn, and this return value only
    // tells whether the dialog could be opened.
    const FileDialogCallback callback{fn, caller};
    NodeSet(dialog, UIFD_CALLBACK, &callback, sizeof(callback));
    const WChar* path = initialPath ? initialPath : u"";
    NodeSet(dialog, UIFD_FOLDER, path, StrByteSize(path));
    NodeSetInt(dialog, UIFD_MULTIPLE, multiple);
    NodeSetInt(dialog, UIFD_SAVING, saving);
    NodeSet(dialog, UIFD_CLASS, &cls, sizeof(cls));
    return NodeSet(dialog, UIWB_POPUP, nullptr, 0);
}

// Expects that FlStop has already put the folder and the chosen entries into the dialog. The
// callback runs for OK only, and the results it is given are freed right after it returns, so it
// must copy what it wants to keep.
void FileDialogFinish(void* user, Node*, int result) {
    Node* dialog = static_cast<Node*>(user);
    FileDialogNode* d = AsFileDialog(dialog);
    if (result == DIALOG_RESULT_OK && d->Callback.Fn) {
        std::vector<WChar> path(FOLDER_PATH_CHARS, 0);
        NodeDataGet(dialog, UIFD_FOLDER, TYPE_STRING, path.data(), path.size() * sizeof(WChar));
        PathNormalize(path.data(), path.size());
        d->Callback.Fn(d->Callback.Caller, path.data(), &d->Results);
    }
    // Done after a cancel as well, so the next run does not start with this one's entries or
    // folder.
    ArrayFree(&d->Results);
    NodeDataRemove(dialog, UIFD_FOLDER, TYPE_STRING);
}

int FileDialogAddEntry(Node* dialog, int isFolder, const WChar* path) {
    if (!path)
        return 0;
    Array* list = &AsFileDialog(dialog)->Results;
    const uint16_t flag = isFolder ? 1 : 0;
    // The old size is kept so that a path that fails to append takes its flag away with it. A flag
    // without a path would break the walk through the packed entries.
    const size_t start = ArraySize(list);
    if (!ArrayAppend(list, &flag, sizeof(flag), kFdResultBlock) ||
        !ArrayAppend(list, path, StrByteSize(path), kFdResultBlock)) {
        ArraySetSize(list, start, kFdResultBlock);
        return ERR_OUTOFMEMORY;
    }
    return 0;
}

const FileDialogResultEntry* FileDialogResultFirst(const Array* entries) {
    const auto* begin = ArrayBegin<uint8_t>(entries);
    const auto* end = ArrayEnd<uint8_t>(entries);
    // The smallest entry is a flag and an empty path's terminator. Anything shorter, or a path
    // without its end, is answered with null.
    if (!begin || size_t(end - begin) < offsetof(FileDialogResultEntry, Path) + sizeof(WChar))
        return nullptr;
    const auto* first = reinterpret_cast<const FileDialogResultEntry*>(begin);
    return FdEntryBytes(first, end) ? first : nullptr;
}

const FileDialogResultEntry* FileDialogResultNext(const Array* entries,
                                                  const FileDialogResultEntry* entry) {
    // The entry must lie in this same array. After the path "a" the next entry starts 2 + 4 = 6
    // bytes further on. Null marks the end and also an entry that is not held whole.
    const auto* end = ArrayEnd<uint8_t>(entries);
    const size_t bytes = entry ? FdEntryBytes(entry, end) : 0;
    if (!bytes)
        return nullptr;
    const auto* next = reinterpret_cast<const uint8_t*>(entry) + bytes;
    if (size_t(end - next) < offsetof(FileDialogResultEntry, Path) + sizeof(WChar))
        return nullptr;
    const auto* result = reinterpret_cast<const FileDialogResultEntry*>(next);
    return FdEntryBytes(result, end) ? result : nullptr;
}

int FileListRead(Node* list, int silent, int climbUp, int acceptFile, int acceptTyped) {
    FileListNode* l = AsFileList(list);
    // Only climbing up repeats the loop. Each pass starts from a shorter path, so it ends at a
    // folder that is found, at another error or at the top.
    for (;;) {
        PathText path = FdGetText(list, UIFL_PATH);
        if (!path.empty() && path.find(u"://") == PathText::npos &&
            std::all_of(path.begin(), path.end(), [&path](WChar c) { return FdIsSeparatorIn(path, c); }))
            path.clear();
        FlClearEntries(list);
        // Stored before the open because FileListGoUp takes the parent from the listed folder, not
        // from UIFL_PATH.
        FdSetText(list, UIFL_LISTED, path);
        Node* stream = StreamCreateForUrl(path.c_str(), silent ? STREAM_SILENT : 0);
        if (!stream) {
            FlShow(list);
            return ERR_NOTSUPPORTED;
        }
        // Added before the open is tried, so a folder that cannot be read still offers the way up.
        if (FlHasUpEntry(path))
            FlAddEntry(list, FILE_KIND_UP, u"..", u"..", 0);
        int r = StreamOpenDir(stream, path.c_str());
        // With "/a/b/c" missing, the next pass tries "/a/b", then "/a". The stream is released
        // first, since each pass creates a new one.
        if (r == ERR_FILENOTFOUND && climbUp && FileListGoUp(list) == 0) {
            StreamRelease(stream);
            continue;
        }
        // Two cases name a file: a typed path that does not exist yet, when saving, and an
        // existing path that turns out not to be a folder. Only the first asks FlAcceptFile to
        // complete the extension.
        if ((acceptTyped && r == ERR_FILENOTFOUND && l->Saving) ||
            (acceptFile && r == ERR_NOTDIRECTORY)) {
            StreamRelease(stream);
            return FlAcceptFile(list, path, r == ERR_FILENOTFOUND);
        }
        if (r == 0) {
            std::vector<WChar> base(FOLDER_PATH_CHARS, 0);
            // A stream may name another base for its entries. Storing it as the listed folder
            // makes later resolving and going up start from there; an empty answer keeps the path.
            if (NodeGet(stream, STREAM_FOLDERBASE, base.data(), (base.size() - 1) * sizeof(WChar)) == 0 &&
                base[0])
                FdSetText(list, UIFL_LISTED, PathText(base.data()));
            FlReadEntries(list, stream);
        }
        StreamRelease(stream);
        // Reached after a failed open too, so the list then shows at most the way up and the error
        // goes to the caller.
        FlSort(list);
        FlShow(list);
        return r;
    }
}

// Only stores the new path and the folder to select; the caller has to read the list afterwards.
// From "/music/jazz" the path becomes "/music" and the selection "jazz". At the top nothing is
// changed and ERR_FILENOTFOUND is returned, which also stops the climb in FileListRead.
int FileListGoUp(Node* list) {
    const PathText listed = FdGetText(list, UIFL_LISTED);
    std::vector<WChar> parent(listed.begin(), listed.end());
    parent.push_back(0);
    std::vector<WChar> name(FOLDER_PATH_CHARS, 0);
    if (listed.empty() || !PathSplitParent(parent.data(), name.data(), name.size()))
        return ERR_FILENOTFOUND;
    PathText component(name.data());
    if (component.size() >= 3 && component.compare(component.size() - 3, 3, u"://") == 0)
        component.resize(component.size() - 3);
    FdSetText(list, UIFL_PATH, PathText(parent.data()));
    FdSetText(list, UIFL_SELECT, component);
    return 0;
}

static_assert(sizeof(FileDialogCallback) == sizeof(Subscription),
              "the result function travels as a subscription record");

// Both classes share one chain, the dialog first. The folder and the list's paths have getters and
// setters in place of a struct field, because they live in the node's data list. UIFL_PATH and
// UIFL_DIRECTPATH are flagged read-only yet have setters that can start a read.
const NodeMeta FileDialogClassTable[] = {
    NM_CLASS(CLASS_UIFD),
    NM_SIZE(sizeof(FileDialogNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"filedialog"),
    NM_CREATE(FdCreate),
    NM_DELETE(FdDelete),
    NM_SLOT(WindowVtable, Run, FdRun),
    NM_PARAM(UIFD_SAVING, TYPE_BOOL),
    NM_NAME(UIFD_SAVING, u"Saving"),
    NM_STORE(UIFD_SAVING, TYPE_BOOL, FileDialogNode, Saving),
    NM_PARAM(UIFD_MULTIPLE, TYPE_BOOL),
    NM_NAME(UIFD_MULTIPLE, u"Multiple"),
    NM_STORE(UIFD_MULTIPLE, TYPE_BOOL, FileDialogNode, Multiple),
    NM_PARAM(UIFD_NATIVE, TYPE_BOOL),
    NM_NAME(UIFD_NATIVE, u"Native"),
    NM_STORE(UIFD_NATIVE, TYPE_BOOL, FileDialogNode, Native),
    NM_PARAM(UIFD_FOLDER, TYPE_STRING),
    NM_GET(UIFD_FOLDER, FdTextGet),
    NM_SET(UIFD_FOLDER, FlSetOnly),
    NM_PARAM(UIFD_CLASS, TYPE_FOURCC),
    NM_STORE(UIFD_CLASS, TYPE_FOURCC, FileDialogNode, ClassFilter),
    NM_PARAM(UIFD_CALLBACK, TYPE_NOTIFY),
    NM_STORE(UIFD_CALLBACK, TYPE_NOTIFY, FileDialogNode, Callback),
    NM_END_NEXT(CLASS_UIDG),

    NM_CLASS(CLASS_UIFL),
    NM_SIZE(sizeof(FileListNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"filelist"),
    NM_DELETE(FlDelete),
    NM_SLOT(WidgetVtable, Start, FlStart),
    NM_SLOT(WidgetVtable, Stop, FlStop),
    NM_SLOT(ListVtable, ColumnWidth, FlColumnWidth),
    NM_SLOT(ListVtable, IsChecked, FlIsChecked),
    NM_SLOT(ListVtable, SetChecked, FlSetChecked),
    NM_SLOT(ListVtable, GetCell, FlGetCell),
    NM_SLOT(ListVtable, Activate, FlActivate),
    NM_SLOT(ListVtable, RowFlags, FlRowFlags),
    NM_ACTION(UILV_ALL, FlAll),
    NM_PARAM(UIFL_DIR, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIFL_DIR, u"Dir"),
    NM_CLASSFILTER(UIFL_DIR, CLASS_UIGD),
    NM_STORE(UIFL_DIR, TYPE_NODE, FileListNode, Dir),
    NM_PARAM(UIFL_UP, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIFL_UP, u"Up"),
    NM_CLASSFILTER(UIFL_UP, CLASS_UIGD),
    NM_STORE(UIFL_UP, TYPE_NODE, FileListNode, Up),
    NM_PARAM(UIFL_PATH, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIFL_PATH, u"Path"),
    NM_MAXSIZE(UIFL_PATH, FOLDER_PATH_CHARS * sizeof(WChar)),
    NM_GET(UIFL_PATH, FdTextGet),
    NM_SET(UIFL_PATH, FlPathSet),
    NM_PARAM(UIFL_DIRECTPATH, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIFL_DIRECTPATH, u"DirectPath"),
    NM_MAXSIZE(UIFL_DIRECTPATH, FOLDER_PATH_CHARS * sizeof(WChar)),
    NM_GET(UIFL_DIRECTPATH, FdTextGet),
    NM_SET(UIFL_DIRECTPATH, FlDirectPathSet),
    NM_PARAM(UIFL_LISTED, TYPE_STRING),
    NM_GET(UIFL_LISTED, FdTextGet),
    NM_SET(UIFL_LISTED, FlSetOnly),
    NM_PARAM(UIFL_SELECT, TYPE_STRING),
    NM_GET(UIFL_SELECT, FdTextGet),
    NM_SET(UIFL_SELECT, FlSetOnly),
    NM_END(CLASS_UILV),
};
