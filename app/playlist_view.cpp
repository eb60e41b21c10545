// UIPL, the playlist view.
#include "app/playlist_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_window.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"
#include "runtime/str.h"

namespace {

Node* PvPlayer(Node* view) { return &AsPlaylistView(view)->Player->Base; }

// The entries the view reaches by their per-entry parameters: the first PLAY_ENTRY_SPAN.
int PvCount(Node* view) { return std::max(0, NodeGetInt(PvPlayer(view), PLAY_LISTCOUNT, 0)); }
int PvRows(int count) { return std::min(count, PLAY_ENTRY_SPAN); }
bool PvIsRow(Node* view, int row) { return row >= 0 && row < PvRows(PvCount(view)); }

int PvMarked(Node* view, int row) { return NodeGetInt(PvPlayer(view), PLAY_ENTRY_USER + row, 0) != 0; }

// Through the player's object function, which keeps its current entry on the same entry.
void PvSwap(Node* view, int a, int b) {
    PlayerNode* p = AsPlaylistView(view)->Player;
    p->SwapEntries(p, a, b);
}

// --- following the player ---

int PvListPosChanged(void* user) {
    Node* view = static_cast<Node*>(user);
    PlaylistViewNode* v = AsPlaylistView(view);
    const int playing = NodeGetInt(PvPlayer(view), PLAY_LISTCURR, -1);
    if (playing != v->Playing) {
        v->Playing = playing;
        WidgetInvalidateRect(view, nullptr);
    }
    return 0;
}

int PvListChanged(void* user) {
    Node* view = static_cast<Node*>(user);
    ListSetRows(view, PvRows(PvCount(view)));
    AsPlaylistView(view)->Playing = NodeGetInt(PvPlayer(view), PLAY_LISTCURR, -1);
    return 0;
}

int PvCreate(Node* view) {
    PlaylistViewNode* v = AsPlaylistView(view);
    v->Player = reinterpret_cast<PlayerNode*>(NodeFind(CLASS_PLAY));
    if (!v->Player)
        return ERR_INVALIDDATA;
    v->Playing = -1;
    v->List.Multiple = 1;
    v->List.NoLeftToggle = 1;
    return 0;
}

int PvStart(Node* view) {
    const int result = reinterpret_cast<const WidgetVtable*>(NodeGetSuper(view, CLASS_UIPL))->Start(view);
    NodeSubscribe(PvPlayer(view), PLAY_LISTPOS, PvListPosChanged, view);
    NodeSubscribeAndCall(PvPlayer(view), PLAY_LISTCHANGED, PvListChanged, view);
    ListSetCurrent(view, AsPlaylistView(view)->Playing, 1);
    return result;
}

void PvStop(Node* view) {
    NodeUnsubscribe(PvPlayer(view), PLAY_LISTCHANGED, PvListChanged, view);
    NodeUnsubscribe(PvPlayer(view), PLAY_LISTPOS, PvListPosChanged, view);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(view, CLASS_UIPL))->Stop(view);
}

// --- rows ---

Node* PvGetCell(Node* view, int row, int, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    text[0] = 0;
    if (PvIsRow(view, row) && NodeGet(PvPlayer(view), PLAY_ENTRY_NAME + row, text, capacity * sizeof(WChar)) != 0)
        text[0] = 0;
    text[capacity - 1] = 0;
    return nullptr;
}

int PvIsChecked(Node* view, int row) { return PvIsRow(view, row) && PvMarked(view, row); }

void PvSetChecked(Node* view, int row, int on) {
    if (PvIsRow(view, row))
        NodeSetInt(PvPlayer(view), PLAY_ENTRY_USER + row, on ? 1 : 0);
}

int PvRowFlags(Node* view, int row) {
    return row == AsPlaylistView(view)->Playing ? UIPL_ROW_PLAYING : UIPL_ROW_OTHER;
}

// Plays the row; the window changes to OpenMode unless its current mode must stay.
void PvActivate(Node* view, int row) {
    NodeSetInt(PvPlayer(view), PLAY_LISTCURR, row);
    NodeSetInt(PvPlayer(view), PLAY_PLAY, 1);
    Node* openMode = AsPlaylistView(view)->OpenMode;
    Node* window = WidgetFindWindow(view);
    if (window && window != view && NodeIsA(window, CLASS_UIWB))
        AppShowOpenMode(window, openMode);
}

// --- edits ---

// The target entries of an edit among the first rows: the marked ones, or the current row's
// entry when none is marked. Decided once, before the edit moves anything.
std::vector<char> PvTargets(Node* view, int rows) {
    std::vector<char> target(static_cast<size_t>(std::max(rows, 0)), 0);
    bool anyMarked = false;
    for (int i = 0; i < rows; ++i)
        anyMarked |= (target[size_t(i)] = char(PvMarked(view, i))) != 0;
    const int current = AsList(view)->Current;
    if (!anyMarked && current >= 0 && current < rows)
        target[size_t(current)] = 1;
    return target;
}

// Delete (keep 0) or Crop (keep 1): the entries to drop are those whose target state differs
// from keep. The kept entries close up in their order by one stable partition, at most one
// swap per kept entry, and the list is cut behind them. The current row moves as removing one
// entry at a time from the end would move it: it keeps its index, so that the next entry
// becomes current, and steps up past removals above it or when it would fall off the end.
int PvRemove(Node* view, int keepTargets) {
    const int count = PvCount(view);
    if (count <= 0)
        return 0;
    const int rows = PvRows(count);
    const std::vector<char> target = PvTargets(view, rows);
    // Without a mark and without a current row there is nothing to edit; Crop would otherwise
    // empty the whole list.
    if (std::find(target.begin(), target.end(), 1) == target.end())
        return 0;
    auto removed = [&](int k) { return (k < rows && target[size_t(k)]) != (keepTargets != 0); };
    int current = AsList(view)->Current;
    int n = count;
    for (int k = count - 1; k >= 0; --k)
        if (removed(k)) {
            --n;
            if (current > 0 && (k < current || current >= n))
                --current;
        }
    int place = 0;
    for (int k = 0; k < count; ++k)
        if (!removed(k)) {
            if (k != place)
                PvSwap(view, place, k);
            ++place;
        }
    NodeSetInt(PvPlayer(view), PLAY_LISTCOUNT, n);
    ListSetCurrent(view, current, 1);
    return 0;
}

int PvDelete(Node* view) { return PvRemove(view, 0); }
int PvCrop(Node* view) { return PvRemove(view, 1); }

// Each target passes its upper (up) or lower neighbour, walking against the direction of the
// move, so a block of adjacent targets moves together; the current row goes with its entry.
int PvMove(Node* view, int up) {
    const int rows = PvRows(PvCount(view));
    if (rows <= 0)
        return 0;
    const std::vector<char> target = PvTargets(view, rows);
    // The target flags follow their entries through the swaps.
    std::vector<char> at(target);
    int current = AsList(view)->Current;
    auto step = [&](int i, int to) {
        if (!at[size_t(i)])
            return;
        if (to >= 0 && to < rows) {
            PvSwap(view, i, to);
            std::swap(at[size_t(i)], at[size_t(to)]);
        }
        if (current == i)
            current = to;
    };
    if (up)
        for (int i = 1; i < rows; ++i)
            step(i, i - 1);
    else
        for (int i = rows - 1; i >= 0; --i)
            step(i, i + 1);
    ListSetCurrent(view, current, 1);
    return 0;
}

int PvMoveUp(Node* view) { return PvMove(view, 1); }
int PvMoveDown(Node* view) { return PvMove(view, 0); }

// Ascending by path without regard to case, equal paths in their order: the order is found
// first and then reached in at most one swap per entry but the last, each swap putting one
// entry in its final place. The current row follows the entry it showed.
int PvSort(Node* view) {
    const int rows = PvRows(PvCount(view));
    if (rows <= 0)
        return 0;
    std::vector<std::u16string> paths(static_cast<size_t>(rows));
    std::vector<WChar> text(PLAY_PATH_CHARS);
    for (int i = 0; i < rows; ++i) {
        text[0] = 0;
        if (NodeGet(PvPlayer(view), PLAY_ENTRY_PATH + i, text.data(), text.size() * sizeof(WChar)) != 0)
            text[0] = 0;
        text.back() = 0;
        paths[size_t(i)] = text.data();
    }
    // order[place]: the entry, by its index before the sort, that ends at place.
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return StrCompareNoCase(paths[size_t(a)].c_str(), paths[size_t(b)].c_str()) < 0;
    });
    // where[entry]: its place now; holder[place]: the entry there now.
    std::vector<int> where(order.size()), holder(order.size());
    for (int i = 0; i < rows; ++i)
        where[size_t(i)] = holder[size_t(i)] = i;
    for (int place = 0; place < rows; ++place) {
        const int entry = order[size_t(place)];
        const int from = where[size_t(entry)];
        if (from == place)
            continue;
        PvSwap(view, place, from);
        const int displaced = holder[size_t(place)];
        holder[size_t(from)] = displaced;
        where[size_t(displaced)] = from;
        holder[size_t(place)] = entry;
        where[size_t(entry)] = place;
    }
    const int current = AsList(view)->Current;
    ListSetCurrent(view, current >= 0 && current < rows ? where[size_t(current)] : current, 1);
    return 0;
}

#define UIPL_EVENT(id, name, fn) \
    NM_PARAM(id, TYPE_EVENT), NM_NAME(id, name), NM_ACTION(id, fn)
#define UIPL_HELD_EVENT(id, name, fn)                                                 \
    NM_PARAM(id, TYPE_EVENT | PFLAG_REPEAT), NM_NAME(id, name), NM_ACTION(id, fn), \
        NM_REPEAT(id, UIPL_MOVE_REPEAT_TICKS)

}  // namespace

const NodeMeta PlaylistViewClassTable[] = {
    NM_CLASS(CLASS_UIPL),
    NM_SIZE(sizeof(PlaylistViewNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"playlist"),
    NM_CREATE(PvCreate),
    NM_SLOT(WidgetVtable, Start, PvStart),
    NM_SLOT(WidgetVtable, Stop, PvStop),
    NM_SLOT(ListVtable, GetCell, PvGetCell),
    NM_SLOT(ListVtable, IsChecked, PvIsChecked),
    NM_SLOT(ListVtable, SetChecked, PvSetChecked),
    NM_SLOT(ListVtable, RowFlags, PvRowFlags),
    NM_SLOT(ListVtable, Activate, PvActivate),
    NM_PARAM(UIPL_OPENMODE, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPL_OPENMODE, u"OpenMode"),
    NM_CLASSFILTER(UIPL_OPENMODE, CLASS_UIMD),
    NM_STORE(UIPL_OPENMODE, TYPE_NODE, PlaylistViewNode, OpenMode),
    UIPL_EVENT(UIPL_DELETE, u"Delete", PvDelete),
    UIPL_EVENT(UIPL_CROP, u"Crop", PvCrop),
    UIPL_HELD_EVENT(UIPL_MOVEUP, u"MoveUp", PvMoveUp),
    UIPL_HELD_EVENT(UIPL_MOVEDOWN, u"MoveDown", PvMoveDown),
    UIPL_EVENT(UIPL_SORT, u"Sort", PvSort),
    NM_END(CLASS_UILV),
};
