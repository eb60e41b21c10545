// PODF, the podcast refresh of the sources browser.
//
// The feed is downloaded by a worker thread, so that the user interface never waits for the
// network: the worker reads the HTTP stream in non-blocking mode through a wait set, in
// rounds of at most PODCAST_WAIT_ROUND_MS, and looks at its stop flag after each, so that
// ending the task (or the program) joins it within one round. The idle step on the
// user-interface thread answers at once while the worker runs. Then, on that thread, the
// playlist classes are matched and the feed is imported from memory. Old episodes are
// deleted only after a download that ended at the stream's end without an error and within
// PODCAST_FEED_MAX_BYTES, and an import that gave a list with at least one entry: a feed cut
// short by the network never takes library items with it.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/library/library_settings.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/timer.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "sources/net/net_streams.h"
#include "sources/net/stream_wait.h"
#include "sources/playlists/playlist.h"

namespace {

constexpr size_t kPrReadBytes = 16 << 10;

PodcastRefreshNode* PrR(Node* node) { return reinterpret_cast<PodcastRefreshNode*>(node); }

// The worker: the whole feed into memory, or a reason why not.
void PrDownload(PodcastRefreshNode* r, Node* stream);

int PrWorker(void* refresh) {
    auto* r = static_cast<PodcastRefreshNode*>(refresh);
    PrDownload(r, r->Stream);
    return 0;
}

void PrDownload(PodcastRefreshNode* r, Node* stream) {
    std::vector<uint8_t> chunk(kPrReadBytes);
    int result = StreamOpen(stream, r->Url, STREAM_READ | STREAM_SILENT);
    while (result == 0 && !r->Stop.load()) {
        // One byte past the cap tells a feed that is too large.
        const size_t room = PODCAST_FEED_MAX_BYTES + 1 - ArraySize(&r->Feed);
        size_t got = 0;
        const int read = StreamRead(stream, chunk.data(), std::min(room, chunk.size()), &got);
        if (got && !ArrayAppend(&r->Feed, chunk.data(), got, 64 << 10)) {
            result = ERR_OUTOFMEMORY;
            break;
        }
        if (ArraySize(&r->Feed) > PODCAST_FEED_MAX_BYTES) {
            result = ERR_BUFFERFULL;
            break;
        }
        if (read == ERR_ENDOFFILE) {
            r->Complete = 1;
            break;
        }
        if (read == ERR_NEEDMOREDATA || (read == 0 && got == 0)) {
            StreamWaitSet set;
            StreamWaitClear(&set, PODCAST_WAIT_ROUND_MS * TICKS_PER_SECOND / 1000);
            if (StreamWait(stream, 1, &set) == 0)
                StreamWaitRun(&set);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(PODCAST_WAIT_ROUND_MS / 10));
            continue;
        }
        // Any other answer (a dropped connection among them) leaves the feed incomplete.
        result = read;
    }
    NodeGet(stream, STREAM_CONTENTTYPE, r->ContentType, sizeof(r->ContentType));
    r->ContentType[std::size(r->ContentType) - 1] = 0;
    r->Done.store(1);
}

// Joins the worker, asking it to stop first.
void PrStopWorker(PodcastRefreshNode* r) {
    if (!r->Worker)
        return;
    r->Stop.store(1);
    int exitCode = 0;
    ThreadJoin(r->Worker, &exitCode);
    r->Worker = nullptr;
}

int PrFirstStep(Node* refresh) {
    PodcastRefreshNode* r = PrR(refresh);
    r->Begun = 1;
    Node* view = LibraryGetView(NodeFind(CLASS_DBHS), SOURCES_LISTS_VIEW);
    if (!view || LibraryViewGetListText(view, r->Row, FCC("PATH"), r->Url, std::size(r->Url)) != 0)
        return 0;
    LibraryViewGetListArray(view, r->Row, FCC("ITEM"), &r->OldItems);
    // A feed reaches out to the network only: no local file, no listening socket.
    if (!UrlIsOutgoingNetwork(r->Url))
        return 0;
    r->Stream = StreamCreateForUrl(r->Url, STREAM_SILENT);
    if (!r->Stream)
        return 0;
    StreamBlocking(r->Stream, 0);
    // Started as every thread of the program is: one that cannot start ends the refresh.
    r->Worker = ThreadCreate(PrWorker, r);
    return r->Worker != nullptr;
}

// The downloaded feed into the stored playlist of its URL; old episodes no longer in it go.
void PrImport(Node* refresh) {
    PodcastRefreshNode* r = PrR(refresh);
    const size_t length = ArraySize(&r->Feed);
    if (!r->Complete || length == 0 || length > PODCAST_FEED_MAX_BYTES)
        return;
    Node* host = NodeFind(CLASS_DBHS);
    Node* view = LibraryGetView(host, SOURCES_LISTS_VIEW);
    const auto* bytes = static_cast<const uint8_t*>(r->Feed.Begin);
    ClassIdList classes;
    ClassFindMatch(refresh, &classes.Ids, CLASS_FMTL, r->ContentType[0] ? r->ContentType : nullptr, nullptr, r->Url,
                   bytes, std::min(length, PODCAST_PROBE_BYTES));
    if (!classes.Count() || !view)
        return;
    Node* memory = NodeCreate(CLASS_MEMS);
    if (!memory)
        return;
    NodeSet(memory, STREAM_ATTACH, bytes, length);
    int refreshPeriod = 0;
    LibraryViewGetListInt(view, r->Row, FCC("RFSH"), &refreshPeriod);
    const int list = LibraryImportPlaylist(host, ArrayBegin<FourCC>(&classes.Ids), classes.Count(), memory, r->Url,
                                           nullptr, 0, refreshPeriod);
    StreamRelease(memory);
    if (list <= 0 || !r->DeleteOld)
        return;
    Array items{};
    LibraryViewGetListArray(view, list, FCC("ITEM"), &items);
    if (ArraySize(&items)) {
        const int32_t* kept = ArrayBegin<int32_t>(&items);
        const int32_t* keptEnd = ArrayEnd<int32_t>(&items);
        for (const int32_t* old = ArrayBegin<int32_t>(&r->OldItems); old != ArrayEnd<int32_t>(&r->OldItems); ++old)
            if (std::find(kept, keptEnd, *old) == keptEnd)
                LibraryViewDeleteItem(view, *old);
    }
    ArrayFree(&items);
}

}  // namespace

int SourcesStartRefresh(Node* browser, int row) {
    SourcesBrowserNode* b = AsSources(browser);
    for (Node** running = ArrayBegin<Node*>(&b->Refreshes); running != ArrayEnd<Node*>(&b->Refreshes); ++running)
        if (PrR(*running)->Row == row)
            return 0;
    Node* refresh = NodeCreate(CLASS_PODF);
    if (!refresh)
        return 0;
    PodcastRefreshNode* r = PrR(refresh);
    r->Row = row;
    r->Browser = browser;
    Node* settings = NodeFind(CLASS_UDSB);
    r->DeleteOld = settings ? NodeGetInt(settings, UDSB_DELOLDPOCAST, 1) != 0 : 1;
    Node* task = IdleTaskStart(PodcastRefreshStep, refresh);
    if (!task) {
        NodeDelete(refresh);
        return 0;
    }
    r->Task = task;
    ArrayAppend(&b->Refreshes, &refresh, sizeof(refresh), 0);
    return 1;
}

int PodcastRefreshStep(Node* refresh, Node*) {
    PodcastRefreshNode* r = PrR(refresh);
    if (!refresh)
        return 0;
    if (!r->Begun)
        return PrFirstStep(refresh);
    if (!r->Done.load())
        return 1;
    PrStopWorker(r);
    PrImport(refresh);
    StreamRelease(r->Stream);
    r->Stream = nullptr;
    ArrayFree(&r->Feed);
    if (r->Browser) {
        SourcesApplyRow(r->Browser);
        NodeNotify(r->Browser, UIDS_CANRELOAD);
    }
    return 0;
}

void PodcastRefreshDelete(Node* refresh) {
    PodcastRefreshNode* r = PrR(refresh);
    PrStopWorker(r);
    StreamRelease(r->Stream);
    r->Stream = nullptr;
    ArrayFree(&r->Feed);
    ArrayFree(&r->OldItems);
    if (r->Browser) {
        Array* running = &AsSources(r->Browser)->Refreshes;
        for (size_t i = 0; i < ArrayCount<Node*>(running); ++i)
            if (ArrayBegin<Node*>(running)[i] == refresh) {
                ArrayRemove(running, i * sizeof(Node*), sizeof(Node*));
                break;
            }
    }
}
