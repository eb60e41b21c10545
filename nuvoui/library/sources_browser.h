// UIDS, the sources browser of the library's home page: its rows are the browse pages of the
// skin's page browser, the live lists and the stored playlists. The current row decides what
// the library shows: a page or a live list installs this browser's filter, sort keys and row
// limit on the selection view (so that every other list of that view follows); the
// now-playing list and a stored playlist hand their item rows to the browser list behind
// Now_View or List_View. It also stores the current rows as a playlist or the current filter
// as a live list, renames and removes lists, adds to or replaces the player's list, sorts,
// and refreshes podcasts in the background.
//
// PODF, the podcast refresh: an idle task whose worker thread downloads the feed into memory
// (at most PODCAST_FEED_MAX_BYTES) while the user interface goes on; the feed is imported on
// the user-interface thread, and old episodes go only after a whole download that gave a list
// with an entry. User-interface thread only, but for that worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "nuvoui/list_view.h"
#include "nuvoui/page_browser.h"
#include "runtime/array.h"
#include "runtime/sync.h"

inline constexpr FourCC CLASS_PODF = FCC("PODF");
// Language texts of the sort choices.
inline constexpr FourCC CLASS_SORT = FCC("SORT");

enum : int {
    UIDS_STORELIST = 0x300,
    UIDS_LISTNAME = 0x301,
    UIDS_REMOVELIST = 0x302,
    UIDS_ISNOW = 0x303,
    UIDS_ISCURRENT = 0x304,
    UIDS_ADDTONOW = 0x305,
    UIDS_REPLACENOW = 0x306,
    UIDS_DBNUM_SELECTION = 0x308,
    UIDS_LIST_VIEW = 0x309,
    UIDS_ICON_NOW = 0x30C,
    UIDS_ICON_SELECTED = 0x30D,
    UIDS_ICON_SELECTION = 0x30E,
    UIDS_ICON_PLAYLIST = 0x30F,
    UIDS_ICON_SELECTING = 0x311,
    UIDS_RENAMELIST = 0x312,
    UIDS_RENAME_NAME = 0x313,     // the name of the list being renamed
    UIDS_SCANLIST = 0x314,
    UIDS_PAGES = 0x315,
    UIDS_TITLE = 0x316,
    UIDS_BROWSEAUDIO = 0x317,
    UIDS_BROWSEVIDEO = 0x318,
    UIDS_BROWSEPHOTO = 0x319,
    UIDS_ICON_LIVELIST = 0x31A,
    UIDS_ICON_PODCAST = 0x31B,
    UIDS_STORELIVE = 0x31C,
    UIDS_RELOAD = 0x31D,
    UIDS_CANRELOAD = 0x31E,
    UIDS_SWITCHAUDIO = 0x31F,
    UIDS_SWITCHVIDEO = 0x320,
    UIDS_SWITCHPHOTO = 0x321,
    UIDS_PAGETITLE = 0x322,
    UIDS_PAGING = 0x323,
    UIDS_SORT = 0x324,
    UIDS_NOW_VIEW = 0x325,
};

// The view of the stored playlists and live lists.
inline constexpr int SOURCES_LISTS_VIEW = 400;

// The row kinds, in the order of the rows.
enum : int {
    SOURCES_ROW_NONE = 0,
    SOURCES_ROW_NOW = 1,         // page type 1, "Now Playing"
    SOURCES_ROW_SELECTION = 2,   // page type 2, "Current Selection"
    SOURCES_ROW_PAGE = 3,        // the other pages
    SOURCES_ROW_LIVE = 4,
    SOURCES_ROW_PLAYLIST = 5,
};

// The sort indexes (texts SORT 0-11).
enum : int {
    SOURCES_SORT_NONE = 0,
    SOURCES_SORT_RANDOM = 1,
    SOURCES_SORT_ARTIST = 3,
    SOURCES_SORT_COUNT = 12,
};

// The most a feed may hold; a larger one is not imported.
inline constexpr size_t PODCAST_FEED_MAX_BYTES = 4u << 20;
// The bytes the playlist classes are matched on.
inline constexpr size_t PODCAST_PROBE_BYTES = 2048;
// The longest wait of the worker between two looks at its stop flag.
inline constexpr int PODCAST_WAIT_ROUND_MS = 200;

struct SourcesPage {
    Node* Page;
    int Type;
};

struct SourcesBrowserNode {
    ListNode List;
    Node* Pages;                  // the page browser
    int DbNumSelection;
    Node* Icons[7];               // now, selected, selection, selecting, playlist, livelist, podcast
    int TitleText;                // the UIDS text of Title
    ParamRef ListView;
    ParamRef NowView;
    ParamRef Paging;
    int Sort;
    int SwitchAudio;
    int SwitchVideo;
    int SwitchPhoto;
    Node* Player;
    Node* Selection;              // the selection view and this browser's listener on it
    int SelectionListener;
    Node* Lists;                  // view 400 and the listener on it
    int ListsListener;
    Array Playlists;              // int32 PLST rows, by title
    Array Livelists;              // int32 LIVL rows, by title
    Array PageEntries;            // SourcesPage, by type
    int RenameRow;                // -1 none
    int RenameLive;
    int StoreLive;                // ListName stores a live list
    int NowSort;
    int SelectionSort;
    int Descending;
    int UserSort;                 // the user has just chosen a sort
    int Pushing;                  // writing Now_View or List_View
    int Activating;
    int WritingPlayer;
    int Started;
    uint32_t Seed;
    Array Refreshes;              // Node* of the running podcast refreshes (PODF)
};

struct PodcastRefreshNode {
    Node Base;
    Node* Browser;                // null once the browser went
    Node* Task;
    int Row;                      // the playlist
    int DeleteOld;
    int Begun;
    WChar Url[1024];
    Array OldItems;               // int32 item rows before the refresh
    Node* Stream;                 // the feed's stream, made and released on this thread
    // The worker's side: written by the worker until Done is set, read after.
    Thread Worker;                // null while none runs
    std::atomic<int> Stop;
    std::atomic<int> Done;
    Array Feed;                   // the downloaded bytes
    WChar ContentType[64];
    int Complete;                 // ended at the stream's end, without error, within the cap
};

inline SourcesBrowserNode* AsSources(Node* node) { return reinterpret_cast<SourcesBrowserNode*>(node); }

// UIDS and PODF (one table).
extern const NodeMeta SourcesBrowserClassTable[];

// PODF's hooks and its entries at the end of that table.
void PodcastRefreshDelete(Node* refresh);
#define PODCAST_REFRESH_CLASS_ENTRIES                                                            \
    NM_CLASS(CLASS_PODF), NM_SIZE(sizeof(PodcastRefreshNode)), NM_FLAGS(CFLAG_NODUMP),          \
        NM_DELETE(PodcastRefreshDelete), NM_END(CLASS_NODE)

// The kind of a row (SOURCES_ROW_*), and its index within its group when index is not null.
int SourcesRowKind(Node* browser, int row, int* index);
// The rows of the current row: 1 for a query (program, sort keys and limit), 0 for explicit
// rows. Arrays are replaced.
int SourcesBuildRowQuery(Node* browser, Array* program, Array* rows, Array* sortKeys, uint32_t* limit);
// Installs the current row: a query as this browser's filter on the selection view, explicit
// rows into the browser list behind Now_View or List_View.
void SourcesApplyRow(Node* browser);
// The kind filter of the media-kind switches, appended.
void SourcesKindFilter(int audio, int video, int photo, Array* program);
// The sort keys ({column, flags} pairs) of a sort index.
void SourcesSortKeys(int index, int descending, Array* keys);
// Starts the refresh of a podcast playlist unless one runs for it: 1 when started.
int SourcesStartRefresh(Node* browser, int row);
// The step of the podcast refresh's idle task.
int PodcastRefreshStep(Node* refresh, Node* entry);
