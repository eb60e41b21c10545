// The player and the media library: the resume position of the current entry, the entry swap
// that keeps each entry's library row with it, and the hand-over of the list at thread stop.
#include "player/player.h"

#include <utility>

#include "framework/context.h"
#include "library/library_view.h"
#include "runtime/errors.h"

namespace {

// An int parameter of the player, -1 when its get fails.
int LibraryIntOrUnknown(PlayerNode* p, int id) {
    int value = -1;
    if (NodeGet(&p->Base, id, &value, sizeof(value)) != 0)
        value = -1;
    return value;
}

// The library keeps the now-playing list: the entries' rows, the current entry, the streams
// chosen and the position. 0 when it took them.
int LibraryTakeNowPlaying(PlayerNode* p) {
    Array rows{};
    if (NodeGet(&p->Base, PLAY_LIBRARY_ROWS, &rows, sizeof(rows)) == 0)
        LibraryViewSetStateArray(p->LibraryView, LIBRARY_COL_ITEM, &rows);
    ArrayFree(&rows);
    Fraction position{-1, -1};
    if (NodeGet(&p->Base, PLAY_PERCENT, &position, sizeof(position)) != 0)
        position = Fraction{-1, -1};
    return LibraryViewSetNowPlaying(p->LibraryView, LibraryIntOrUnknown(p, PLAY_LISTCURR),
                                    LibraryIntOrUnknown(p, PLAY_ASTRM),
                                    LibraryIntOrUnknown(p, PLAY_VSTRM),
                                    LibraryIntOrUnknown(p, PLAY_SSTRM), position.Num, position.Den);
}

}  // namespace

void PlayerStoreResume(PlayerNode* p) {
    const int row = PlayerCurrentRow(p);
    if (!p->LibraryView || row < 0)
        return;
    Fraction percent{0, 0};
    if (PlayerPercent(p, &percent) != 0)
        percent = Fraction{0, 0};
    LibraryViewSetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_NUM, percent.Num);
    LibraryViewSetItemInt(p->LibraryView, row, LIBRARY_COL_RESUME_DEN, percent.Den);
    PlayerNotify(p, PLAY_RESUMETIME, 0);
}

// Whole records move, the start inside the file included: a moved cue-sheet track still
// begins where its track begins.
void PlayerSwapEntries(PlayerNode* p, int a, int b) {
    PlayerMainLockHolder hold(p);
    if (a == b || a < 0 || b < 0 || a >= p->EntryCount || b >= p->EntryCount)
        return;
    std::swap(*PlayerEntry(p, a), *PlayerEntry(p, b));
    PlayerEntry(p, a)->Fresh = 1;
    PlayerEntry(p, b)->Fresh = 1;
    if (ArrayCount<int>(&p->LibraryRows) > size_t(a > b ? a : b))
        std::swap(ArrayBegin<int>(&p->LibraryRows)[a], ArrayBegin<int>(&p->LibraryRows)[b]);
    if (p->Current == a || p->Current == b) {
        p->Current = p->Current == a ? b : a;
        p->DurationNotified = 0;
        PlayerNotify(p, PLAY_DURATIONSET, 0);
    }
    PlayerListChanged(p);
    PlayerNotify(p, PLAY_LISTPOS, 0);
    PlayerNotify(p, PLAY_CANRESUME, 0);
    PlayerNotify(p, PLAY_RESUMETIME, 0);
}

void PlayerHandOver(PlayerNode* p) {
    PlayerStoreResume(p);
    if (!p->LibraryView || LibraryTakeNowPlaying(p) != 0)
        return;
    const int none = 0;
    NodeSet(&p->Base, PLAY_LISTCOUNT, &none, sizeof(none));
}
