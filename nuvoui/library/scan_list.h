// UISC, the scan folder list ("scanlist"): the library's scan sources, each with a tick that
// schedules it for scanning when the enclosing dialog ends with OK; it adds a folder through
// the file dialog and removes one. UISS ("SourcesDialog"), the dialog around it: three
// switches for checking the library's items for existence, handed to the library at OK.
#pragma once

#include <cstdint>

#include "nuvoui/dialog.h"
#include "nuvoui/list_view.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UISC = FCC("UISC");
inline constexpr FourCC CLASS_UISS = FCC("UISS");

// The library view the scan list works on.
inline constexpr int SCANLIST_VIEW = 300;

enum : int {
    UISC_ADDDIR = 0x306,      // event: a folder chosen and added as a source
    UISC_REMOVEDIR = 0x308,   // event: the current source deleted
    UISS_CLEANALL = 0x320,    // bool, notifies: check every item for existence
    UISS_DELFILES = 0x321,    // bool: the check covers local files
    UISS_DELURLS = 0x322,     // bool: the check covers network items
};

struct ScanListNode {
    ListNode List;
    Node* View;
    int ListenerId;
    Array Rows;    // u32 SRCS rows, by path
    Array Ticks;   // int per row
};

struct SourcesDialogNode {
    DialogNode Dialog;
    int CleanAll;
    int DelFiles;
    int DelUrls;
};

extern const NodeMeta ScanListClassTable[];   // UISC and UISS

inline ScanListNode* AsScanList(Node* node) { return reinterpret_cast<ScanListNode*>(node); }

// Reads the sources again: a source pending a scan is ticked, the others keep their tick, the
// new row (or -1) is ticked.
void ScanListFill(Node* list, int newRow);
// The file dialog's end: the folder becomes a source for every kind of file, ticked. 0, or
// ERR_INVALIDPARAM for an empty folder or one the library refuses.
int ScanListAddFolder(Node* list, const WChar* folder);
