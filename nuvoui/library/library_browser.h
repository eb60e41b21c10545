// UIDB, the library browser: the skin element "dbbrowser", a list of library items (title and
// duration) over a library view. As a query list it shows the items that pass the filters of
// every other listener of its view; with No_Query it shows the rows it is given through
// Source (a stored list) or SourceNow (the now-playing list). Activating a row makes the whole
// list the player's playlist and plays from that row. It also reorders and removes rows,
// exports them to a playlist file and opens the item editor for the current row.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIDB = FCC("UIDB");

enum : int {
    UIDB_DBNUM = 0x23E,           // int, saved, notifies: the library view id (read at creation)
    UIDB_RESET = 0x23F,           // event: empties an explicit list, else resets every filter
    UIDB_MOVEUP = 0x240,          // event, repeats while held
    UIDB_MOVEDOWN = 0x241,
    UIDB_EXPORTLIST = 0x242,      // event: the rows written to a playlist file
    UIDB_OPENMODEVIDEO = 0x244,   // node (UIMD): the window's mode for a video or image item
    UIDB_EDIT = 0x245,            // event: the item editor for the current row
    UIDB_SOURCE = 0x246,          // array of u32 item rows, notifies: a stored list
    UIDB_DELETE = 0x247,          // event: the current row leaves the list
    UIDB_NOQUERY = 0x248,         // bool: rows come only from Source and SourceNow
    UIDB_SOURCENOW = 0x249,       // array of u32 item rows, notifies: the now-playing list
    UIDB_OPENMODEAUDIO = 0x24A,   // node (UIMD): the window's mode for other items
    UIDB_ISNOW = 0x24B,           // bool, read-only, notifies: the rows are the now-playing list
};

// The item editor's item parameter, and the dialog the browser's Edit opens.
inline constexpr int CONTENTEDIT_ITEM = 0x310;
inline constexpr const WChar* CONTENTEDIT_NAME = u"ContentEdit";

// The repeat period, in ticks, of a held MoveUp or MoveDown.
inline constexpr int UIDB_MOVE_REPEAT_TICKS = 0x800;
// The path of an item handed to the player holds up to this many characters.
inline constexpr size_t UIDB_PATH_CHARS = 1024;

// The row flags: the playing row of the now-playing list drawn selected.
inline constexpr int UIDB_ROW_PLAYING = LROW_NOTAP | LROW_SELECTED;
inline constexpr int UIDB_ROW_OTHER = LROW_NOTAP;

struct LibraryBrowserNode {
    ListNode List;
    Node* Player;
    Node* View;            // DBHB, taken at creation
    int ListenerId;
    Array Rows;            // u32 item rows
    int Playing;           // the row the player is on, -1 none
    int Notifying;         // set while the list notifies Source or SourceNow
    int Visible;
    Node* EditDialog;      // the editor last opened
    int VideoItem;         // SVID (else SIMG) of the item last played
    int DbNum;
    Node* OpenModeVideo;
    Node* OpenModeAudio;
    int NoQuery;
    int IsNow;
};

extern const NodeMeta LibraryBrowserClassTable[];   // UIDB

inline LibraryBrowserNode* AsLibraryBrowser(Node* node) { return reinterpret_cast<LibraryBrowserNode*>(node); }

// Reads the rows again (the query unless No_Query or while notifying) and sets Rows; only while
// visible and with a view.
void LibraryBrowserRefresh(Node* browser);
// The export's end: the rows' paths and durations written to `path` with the first playlist
// class that accepts its name; nothing when none does. 1 when a file was written.
int LibraryBrowserExportTo(Node* browser, const WChar* path);
