// UIPL, the playlist view: the skin element "playlist", a live list of the player's own
// playlist with one row per entry. It shows each entry's display title, marks the entry being
// played, plays a row, and edits the list in place (delete, crop, move up, move down, sort).
// It keeps no copy of the list: rows are read from and written to the player's per-entry
// parameters, and every reordering goes through the player's entry swap, so that the player's
// current entry, resume data and marks move with their entries. The per-entry parameters
// reach the first PLAY_ENTRY_SPAN entries: the view has a row for each of those only; Delete
// keeps the entries past them and Crop, which keeps only marked entries, drops them.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "player/player.h"

inline constexpr FourCC CLASS_UIPL = FCC("UIPL");

enum : int {
    UIPL_OPENMODE = 0x300,   // node (a mode, UIMD): the window's mode when a row is played
    UIPL_DELETE = 0x301,     // event: removes the target entries
    UIPL_CROP = 0x302,       // event: keeps only the target entries
    UIPL_MOVEUP = 0x303,     // event, repeats while held: the target entries one place up
    UIPL_MOVEDOWN = 0x304,   // event, repeats while held: the target entries one place down
    UIPL_SORT = 0x305,       // event: the whole list sorted by path
};

// The repeat period, in ticks, of a held MoveUp or MoveDown.
inline constexpr int UIPL_MOVE_REPEAT_TICKS = 0x800;

// The row flags of the view: the entry being played is drawn selected; every row has a check
// mark and is activated only by an explicit push, which activates it also in Multiple mode.
inline constexpr int UIPL_ROW_PLAYING = 0x4D;
inline constexpr int UIPL_ROW_OTHER = 0x55;

struct PlaylistViewNode {
    ListNode List;
    PlayerNode* Player;   // found at creation
    int32_t Playing;      // the player's ListCurr as last seen
    Node* OpenMode;
};

extern const NodeMeta PlaylistViewClassTable[];   // UIPL

inline PlaylistViewNode* AsPlaylistView(Node* node) { return reinterpret_cast<PlaylistViewNode*>(node); }
