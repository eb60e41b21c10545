// What the player asks of the media library: a view of the library host (by view id), the
// item rows (paths and integer cells such as the resume position), playlist import, the item
// rows of a playlist row and the state row that keeps the now-playing list and its resume
// values. Every call works on a library view node and fails softly without one, so the player
// runs the same with the library switched off (the context's database flag) or absent.
//
// The library host (DBHS) and its views (DBHB) do their work through the class slots below;
// a node that is no host or view, or a class that leaves the slot empty, gets the answer for
// a missing view. User-interface thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/meta_facts.h"
#include "engine/tags.h"
#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_DBHS = FCC("DBHS");   // the library host (singleton)
inline constexpr FourCC CLASS_DBHB = FCC("DBHB");   // a view of it

// The row id that names no row.
inline constexpr int LIBRARY_NO_ROW = -1;

// The view id the player uses.
inline constexpr int LIBRARY_VIEW_PLAYER = 100;

// Item and state columns the player reads and writes. A column of what readers report is named
// by the tag or fact itself: the start within the file is TAG_TRACK_START (1/1024 s), the
// duration FACT_DURATION (ticks).
inline constexpr FourCC LIBRARY_COL_ITEM = FCC("ITEM");     // a playlist's or the state's item rows
inline constexpr FourCC LIBRARY_COL_RESUME_NUM = FCC("RSUM");
inline constexpr FourCC LIBRARY_COL_RESUME_DEN = FCC("RSUN");

// Called back by a view for a listener that gave a function, with one of the events.
using LibraryListenerFn = void (*)(void* user, int event);
enum : int {
    LIBRARY_EVENT_FILTER = 16,    // another listener's filter, sort keys or limit changed
    LIBRARY_EVENT_RESET = 17,     // all filters were reset
    LIBRARY_EVENT_CONTENT = 18,   // the library's content changed
};

// The slots of the host and view classes, after the node slots; each does the work of the
// call of the same name below.
using LibraryGetViewFn = Node* (*)(Node* host, int viewId);
using LibraryImportPlaylistFn = int (*)(Node* host, const FourCC* classes, size_t count,
                                        Node* stream, const WChar* url, const uint8_t* probe,
                                        size_t probeLength, int refresh);
using LibraryAddListenerFn = int (*)(Node* view, void* user, LibraryListenerFn callback, int* id);
using LibraryGetItemPathFn = int (*)(Node* view, int row, WChar* out, size_t capacity);
using LibraryAddItemFn = int (*)(Node* view, const WChar* path, int create, int start, int one);
using LibraryIsItemValidFn = int (*)(Node* view, int row);
using LibraryGetItemIntFn = int (*)(Node* view, int row, FourCC column, int* value);
using LibraryGetItemTextFn = int (*)(Node* view, int row, FourCC column, WChar* out, size_t capacity);
using LibrarySetItemIntFn = int (*)(Node* view, int row, FourCC column, int value);
using LibraryGetListArrayFn = int (*)(Node* view, int row, FourCC column, Array* out);
using LibrarySetStateArrayFn = int (*)(Node* view, FourCC column, const Array* values);
using LibrarySetNowPlayingFn = int (*)(Node* view, int index, int audio, int video, int subtitle,
                                       int positionNum, int positionDen);
using LibraryScanStepFn = int (*)(Node* host);
using LibraryGetStateArrayFn = int (*)(Node* view, FourCC column, Array* out);
using LibraryGetNowPlayingFn = int (*)(Node* view, int* index, int* audio, int* video,
                                       int* subtitle, int* positionNum, int* positionDen);

struct LibraryHostVtable {
    NodeVtable Node;
    LibraryGetViewFn GetView;
    LibraryImportPlaylistFn ImportPlaylist;
    LibraryScanStepFn ScanStep;
};

struct LibraryViewVtable {
    NodeVtable Node;
    LibraryAddListenerFn AddListener;
    LibraryGetItemPathFn GetItemPath;
    LibraryAddItemFn AddItem;
    LibraryIsItemValidFn IsItemValid;
    LibraryGetItemIntFn GetItemInt;
    LibrarySetItemIntFn SetItemInt;
    LibraryGetListArrayFn GetListArray;
    LibrarySetStateArrayFn SetStateArray;
    LibrarySetNowPlayingFn SetNowPlaying;
    LibraryGetStateArrayFn GetStateArray;
    LibraryGetNowPlayingFn GetNowPlaying;
    LibraryGetItemTextFn GetItemText;
};

// The view of that id, created on first use and kept by the host; null when the context's
// database flag is off or without a library host.
Node* LibraryGetView(Node* host, int viewId);
// Registers a listener (the callback may be null) and writes its number, from 1 on; 0 and
// ERR_INVALIDPARAM without a view.
int LibraryViewAddListener(Node* view, void* user, LibraryListenerFn callback, int* id);
// The item's full path or URL (folder, name, "." and extension); an empty text and
// ERR_INVALIDPARAM without a view.
int LibraryViewGetItemPath(Node* view, int row, WChar* out, size_t capacity);
// The item row of that path and start (1/1024 s), added when missing with `create` set;
// LIBRARY_NO_ROW without a view or when the item cannot be found or added. `one` is 1.
int LibraryViewAddItem(Node* view, const WChar* path, int create, int start, int one);
// 1 for a live (not deleted) item row, else 0 (also without a view).
int LibraryViewIsItemValid(Node* view, int row);
// An integer cell of the item table; 0 and ERR_INVALIDPARAM without a view.
int LibraryViewGetItemInt(Node* view, int row, FourCC column, int* value);
// A text cell of the item table (KEYW: the title of a keyword row); an empty text and
// ERR_INVALIDPARAM without a view.
int LibraryViewGetItemText(Node* view, int row, FourCC column, WChar* out, size_t capacity);
// Writes an integer cell of the item table: the column's result, ERR_INVALIDPARAM without a
// view.
int LibraryViewSetItemInt(Node* view, int row, FourCC column, int value);
// Reads the playlist with the first playlist class of `classes` (FourCCs, count of them) that
// accepts it, adds its entries as item rows and stores them in a playlist row, whose id it
// returns; LIBRARY_NO_ROW when no class reads it, nothing was added, or without a library
// host. A non-zero refresh (seconds) is stored with the list unless the file gives its own.
int LibraryImportPlaylist(Node* host, const FourCC* classes, size_t count, Node* stream,
                          const WChar* url, const uint8_t* probe, size_t probeLength,
                          int refresh);
// The 32-bit item rows of a playlist row's column, in order; an emptied array and
// ERR_INVALIDPARAM without a view.
int LibraryViewGetListArray(Node* view, int row, FourCC column, Array* out);
// Stores 32-bit values in a column of the library's state row; ERR_DATANOTFOUND when there is
// no state row (also without a view).
int LibraryViewSetStateArray(Node* view, FourCC column, const Array* values);
// Stores the now-playing index, the audio, video and subtitle streams and the position
// (numerator, denominator) in the state row; -1 stands for an unknown value.
// ERR_DATANOTFOUND when there is no state row (also without a view).
int LibraryViewSetNowPlaying(Node* view, int index, int audio, int video, int subtitle,
                             int positionNum, int positionDen);
// The 32-bit values of a column of the state row (ITEM: the item rows of the now-playing
// list); an emptied array and ERR_DATANOTFOUND when there is no state row (also without a
// view).
int LibraryViewGetStateArray(Node* view, FourCC column, Array* out);
// The now-playing index, audio, video and subtitle streams and position of the state row (-1
// for an unknown index or stream); all 0 and ERR_DATANOTFOUND when there is no state row (also
// without a view).
int LibraryViewGetNowPlaying(Node* view, int* index, int* audio, int* video, int* subtitle,
                             int* positionNum, int* positionDen);
// One bounded step of the library scan, run from the application window's idle entry: 1 while
// work remains, else 0 (also without a library host).
int LibraryScanStep(Node* host);
