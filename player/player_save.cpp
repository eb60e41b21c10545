// Writing the playlist, or a list of paths, as a playlist file. The file is replaced whole or
// not at all (platform/file_replace.h: a temporary file of the save's own, synced, renamed
// over the target, under the data folder's save lock), so a failed save leaves the user's old
// file as it was, and says so.
#include "player/player.h"

#include <string>
#include <vector>

#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "platform/buffered_stream.h"
#include "platform/file_replace.h"
#include "platform/stream.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/playlists/playlist.h"

namespace {

struct SaveEntry {
    std::u16string Path;
    std::u16string Title;
    Tick Duration;
};

// The entries, paths relative to the file's folder, then the end of the file; 0 when every
// byte reached the file's stream.
int SaveWriteEntries(PlaylistNode* list, Node* stream, const WChar* url,
                     const std::vector<SaveEntry>& entries) {
    if (int result = NodeSet(&list->Base, PLAYLIST_STREAM, &stream, sizeof(stream)))
        return result;
    WChar base[PLAY_PATH_CHARS];
    PathSplit(url, base, PLAY_PATH_CHARS, nullptr, 0, nullptr, 0);
    WChar relative[PLAY_PATH_CHARS];
    int result = 0;
    for (size_t i = 0; i < entries.size() && result == 0; ++i) {
        PathMakeRelative(relative, PLAY_PATH_CHARS, entries[i].Path.c_str(), base);
        result = PlaylistWriteEntry(list, relative, entries[i].Title.c_str(), entries[i].Duration);
    }
    if (result == 0)
        result = PlaylistWriteEntry(list, nullptr, nullptr, 0);
    if (result == 0)
        result = PlaylistWriteFailed(list);
    Node* none = nullptr;
    NodeSet(&list->Base, PLAYLIST_STREAM, &none, sizeof(none));
    if (result == 0 && NodeIsA(stream, CLASS_BUFS))
        result = BufStreamFlush(stream);
    return result;
}

struct SaveJob {
    PlaylistNode* List;
    const WChar* Url;
    const std::vector<SaveEntry>* Entries;
};

int SaveWriteJob(Node* stream, void* arg) {
    const SaveJob* job = static_cast<const SaveJob*>(arg);
    return SaveWriteEntries(job->List, stream, job->Url, *job->Entries);
}

// The whole file, or the old one kept and the user told.
int SaveToFile(PlaylistNode* list, const WChar* url, const std::vector<SaveEntry>& entries) {
    SaveJob job{list, url, &entries};
    const int result = FileReplace(NodeGetContext(&list->Base), url, SaveWriteJob, nullptr, &job);
    if (result != 0)
        ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR, url);
    return result;
}

// Only a playlist class is created: a singleton of another class would be handed back, and
// deleted here.
void SaveList(const WChar* url, FourCC classId, const std::vector<SaveEntry>& entries) {
    Context* ctx = ContextGetGlobal();
    if (!url || !*url || !ctx || !ClassIdIsA(ctx, classId, CLASS_FMTL))
        return;
    Node* writer = NodeCreate(classId);
    if (!writer)
        return;
    SaveToFile(AsPlaylist(writer), url, entries);
    NodeDelete(writer);
}

// An entry parameter's text, empty when the get fails.
std::u16string SaveEntryText(PlayerNode* p, int id) {
    WChar text[PLAY_PATH_CHARS];
    if (NodeGet(&p->Base, id, text, sizeof(text)) != 0)
        text[0] = 0;
    return text;
}

}  // namespace

void PlayerSavePlaylist(PlayerNode* p, const WChar* url, FourCC classId) {
    int count = 0;
    if (NodeGet(&p->Base, PLAY_LISTCOUNT, &count, sizeof(count)) != 0)
        return;
    std::vector<SaveEntry> entries;
    for (int i = 0; i < count; ++i) {
        Tick duration = -1;
        if (NodeGet(&p->Base, PLAY_ENTRY_DURATION + i, &duration, sizeof(duration)) != 0)
            duration = -1;
        entries.push_back({SaveEntryText(p, PLAY_ENTRY_PATH + i),
                           SaveEntryText(p, PLAY_ENTRY_TITLE + i), duration});
    }
    SaveList(url, classId, entries);
}

void PlaylistWriteFiles(Node*, const WChar* url, FourCC classId, const Array* paths,
                        const Array* durations) {
    if (!paths)
        return;
    const WChar* text = ArrayBegin<WChar>(paths);
    const WChar* end = ArrayEnd<WChar>(paths);
    const size_t durationCount = durations ? ArrayCount<int>(durations) : 0;
    std::vector<SaveEntry> entries;
    while (text < end) {
        const WChar* stop = text;
        while (stop < end && *stop)
            ++stop;
        const size_t i = entries.size();
        const Tick duration = i < durationCount ? ArrayBegin<int>(durations)[i] : -1;
        entries.push_back({std::u16string(text, stop), std::u16string(), duration});
        text = stop + 1;
    }
    if (!entries.empty())
        SaveList(url, classId, entries);
}
