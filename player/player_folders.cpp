// Entries from folders: a folder tree added at an index, and "FindFiles", which fills the list
// with the audio and video files of every storage location.
#include "player/player.h"

#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/url.h"

namespace {

// A tree deeper than this is cut there, so that a folder that links back to itself ends.
constexpr int FOLDER_MAX_DEPTH = 10;
// "FindFiles" looks into a location and four levels below it.
constexpr int FOLDER_SCAN_DEPTH = 4;
constexpr WChar FOLDER_KIND = 'D';
constexpr WChar FOLDER_KIND_AUDIO = 'A';
constexpr WChar FOLDER_KIND_VIDEO = 'V';

// The resolved paths this looks at are POSIX paths or URLs, whose "\\" are already "/".
bool FolderIsSeparator(WChar c) { return c == '/'; }

// A "." or ".." segment: the name would leave the folder or name the folder itself.
bool FolderHasDotSegment(const WChar* rest) {
    while (*rest) {
        const WChar* end = rest;
        while (*end && !FolderIsSeparator(*end))
            ++end;
        const size_t length = size_t(end - rest);
        if (rest[0] == '.' && (length == 1 || (length == 2 && rest[1] == '.')))
            return true;
        rest = *end ? end + 1 : end;
    }
    return false;
}

// Calls visit (full path, item) for each listed item whose path lies inside the folder.
template <class Visit>
void FolderVisit(const WChar* url, const WChar* extensions, int onlyListed, Visit visit) {
    Node* stream = StreamCreateForUrl(url, STREAM_READ | STREAM_SILENT);
    if (!stream)
        return;
    if (StreamOpenDir(stream, url) == 0) {
        WChar base[PLAY_PATH_CHARS];
        if (NodeGet(stream, STREAM_FOLDERBASE, base, sizeof(base)) != 0 || !base[0])
            StrCopy(base, PLAY_PATH_CHARS, url);
        // The folder as its resolved names begin.
        WChar inside[PLAY_PATH_CHARS];
        UrlResolve(inside, PLAY_PATH_CHARS, u"", base);
        const size_t prefix = StrLen(inside);
        StreamDirItem item{};
        WChar path[PLAY_PATH_CHARS];
        while (StreamEnumDir(stream, extensions, onlyListed, &item) == 0) {
            UrlResolve(path, PLAY_PATH_CHARS, item.Name, base);
            if (StrCompareN(path, inside, prefix) == 0 && path[prefix] &&
                !FolderHasDotSegment(path + prefix))
                visit(path, item);
        }
    }
    StreamRelease(stream);
}

}  // namespace

int PlayerAddFolder(PlayerNode* p, int index, const WChar* url, const WChar* extensions,
                    int onlyListed, int depth) {
    if (depth >= FOLDER_MAX_DEPTH)
        return index;
    FolderVisit(url, extensions, onlyListed, [&](const WChar* path, const StreamDirItem& item) {
        if (item.Kind == FOLDER_KIND)
            index = PlayerAddFolder(p, index, path, extensions, onlyListed, depth + 1);
        else
            index = PlayerAddEntry(p, index, path, item.Extra, 0);
    });
    return index;
}

void PlayerScanFolder(PlayerNode* p, const WChar* url, const WChar* extensions, int depth) {
    if (depth < 0)
        return;
    FolderVisit(url, extensions, 1, [&](const WChar* path, const StreamDirItem& item) {
        if (item.Kind == FOLDER_KIND) {
            PlayerScanFolder(p, path, extensions, depth - 1);
            return;
        }
        int count = 0;
        if ((item.Kind != FOLDER_KIND_AUDIO && item.Kind != FOLDER_KIND_VIDEO) ||
            NodeGet(&p->Base, PLAY_LISTCOUNT, &count, sizeof(count)) != 0 ||
            count >= PLAY_ENTRY_SPAN)
            return;
        NodeSet(&p->Base, PLAY_ENTRY_PATH + count, path, StrByteSize(path));
    });
}

int PlayerFindFiles(PlayerNode* p) {
    Array extensions{};
    if (ClassJoinExtensions(&extensions, CLASS_FMTM)) {
        const int zero = 0;
        NodeSet(&p->Base, PLAY_LISTCOUNT, &zero, sizeof(zero));
        WChar location[PLAY_PATH_CHARS];
        for (int n = 0; StorageCardGetPath(n, location, PLAY_PATH_CHARS, 0); ++n)
            PlayerScanFolder(p, location, ArrayBegin<WChar>(&extensions), FOLDER_SCAN_DEPTH);
        NodeSet(&p->Base, PLAY_LISTIDX, &zero, sizeof(zero));
    }
    ArrayFree(&extensions);
    return 0;
}
