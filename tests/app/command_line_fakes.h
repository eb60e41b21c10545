// Stand-ins for the command line's executor and the application window: a player (PLAY) that
// records what is set on it, keeps the list built on it and answers gets with what was set
// (or what a test put there), an application window that records its OpenMedia
// action, a singleton that records the events it is told and command-line handlers (CMDL)
// that take or refuse a text.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "player/player.h"
#include "runtime/array.h"
#include "runtime/errors.h"

namespace cmdline_test {

inline constexpr FourCC kFakeApp = FCC("TAPP");
inline constexpr FourCC kFakeAsso = FCC("TASO");
inline constexpr FourCC kFakeHandlerTakes = FCC("TCLT");
inline constexpr FourCC kFakeHandlerRefuses = FCC("TCLR");
inline constexpr int kFakeOpenMedia = 0x310;

struct FakeSet {
    int Id;
    int Value;            // an int set; 0 otherwise
    std::u16string Text;  // a text set
    bool operator==(const FakeSet&) const = default;
};
inline void PrintTo(const FakeSet& s, std::ostream* out) {
    *out << "{0x" << std::hex << s.Id << std::dec << ", " << s.Value << ", \""
         << std::string(s.Text.begin(), s.Text.end()) << "\"}";
}

struct FakeRecord {
    std::vector<FakeSet> PlayerSets;
    std::map<int, std::u16string> Entries;   // the list: index -> path
    int PlayAtOpenFull = 1;
    std::map<int, int> Values;               // int parameters as set, and as a test sets them
    std::vector<int> LibraryRows;            // the last PLAY_LIBRARY_ROWS set
    bool LibraryRowsSet = false;
    int OpenMedia = 0;
    std::vector<int> AssoEvents;
    std::vector<std::u16string> Taken;       // texts the taking handler got
    int Refused = 0;                          // texts the refusing handler got
    bool HandlerTakes = false;                // whether kFakeHandlerTakes answers 0
};
inline FakeRecord& Fakes() {
    static FakeRecord record;
    return record;
}

// The sets of that id on the player, in their order.
inline std::vector<FakeSet> SetsOf(int id) {
    std::vector<FakeSet> out;
    for (const FakeSet& s : Fakes().PlayerSets)
        if (s.Id == id)
            out.push_back(s);
    return out;
}

inline std::u16string FakeText(const void* value, size_t size) {
    const auto* text = static_cast<const char16_t*>(value);
    std::u16string out;
    for (size_t i = 0; text && i < size / 2 && text[i]; ++i)
        out.push_back(text[i]);
    return out;
}

inline int FakePlayerSet(Node*, int id, const void* value, size_t size) {
    FakeRecord& r = Fakes();
    if (id >= PLAY_ENTRY_PATH && id < PLAY_ENTRY_PATH + PLAY_ENTRY_SPAN) {
        r.Entries[id - PLAY_ENTRY_PATH] = FakeText(value, size);
        r.PlayerSets.push_back({id, 0, FakeText(value, size)});
        return 0;
    }
    if (id >= PLAY_ENTRY_TITLE && id < PLAY_ENTRY_TITLE + PLAY_ENTRY_SPAN)
        return 0;
    if (id == PLAY_CURRENTDIR) {
        r.PlayerSets.push_back({id, 0, FakeText(value, size)});
        return 0;
    }
    if (id == PLAY_LIBRARY_ROWS && value && size == sizeof(Array)) {
        const Array* rows = static_cast<const Array*>(value);
        r.LibraryRows.assign(ArrayBegin<int>(rows), ArrayEnd<int>(rows));
        r.LibraryRowsSet = true;
        r.PlayerSets.push_back({id, int(r.LibraryRows.size()), {}});
        return 0;
    }
    const int v = value && size == sizeof(int) ? *static_cast<const int*>(value) : 0;
    r.PlayerSets.push_back({id, v, {}});
    if (size == sizeof(int))
        r.Values[id] = v;
    if (id == PLAY_LISTCOUNT)
        r.Entries.erase(r.Entries.lower_bound(v), r.Entries.end());
    if (id == PLAY_LISTCURR && r.Entries.empty())
        return ERR_INVALIDPARAM;
    return 0;
}

inline int FakePlayerGet(Node*, int id, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    if (id == PLAY_PLAYATOPENFULL)
        *static_cast<int*>(out) = Fakes().PlayAtOpenFull;
    else if (id == PLAY_LISTCOUNT)
        *static_cast<int*>(out) = int(Fakes().Entries.size());
    else if (auto it = Fakes().Values.find(id); it != Fakes().Values.end())
        *static_cast<int*>(out) = it->second;
    else
        return ERR_INVALIDPARAM;
    return 0;
}

inline int FakePlayerCreate(Node* node) {
    NodeGetContext(node)->Player = node;
    return 0;
}
inline void FakePlayerDelete(Node* node) {
    if (NodeGetContext(node)->Player == node)
        NodeGetContext(node)->Player = nullptr;
}

inline int FakeAppOpenMedia(Node*) {
    ++Fakes().OpenMedia;
    return 0;
}

inline int FakeAssoSet(Node*, int id, const void*, size_t) {
    Fakes().AssoEvents.push_back(id);
    return 0;
}

inline int FakeTakesSet(Node*, int id, const void* value, size_t size) {
    if (id == 0x100)
        Fakes().Taken.push_back(FakeText(value, size));
    return Fakes().HandlerTakes ? 0 : ERR_INVALIDPARAM;
}
inline int FakeRefusesSet(Node*, int id, const void*, size_t) {
    if (id == 0x100)
        ++Fakes().Refused;
    return ERR_INVALIDPARAM;
}

inline const NodeMeta kCommandLineFakes[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(PlayerNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(FakePlayerCreate),
    NM_DELETE(FakePlayerDelete),
    NM_SLOT(NodeVtable, Set, FakePlayerSet),
    NM_SLOT(NodeVtable, Get, FakePlayerGet),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(kFakeApp),
    NM_PARAM(kFakeOpenMedia, TYPE_EVENT | PFLAG_COMMAND),
    NM_ACTION(kFakeOpenMedia, FakeAppOpenMedia),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(kFakeAsso),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_SLOT(NodeVtable, Set, FakeAssoSet),
    NM_END_NEXT(CLASS_NODE),

    // The taking handler comes first: its priority is the higher one.
    NM_CLASS(kFakeHandlerRefuses),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(1000),
    NM_SLOT(NodeVtable, Set, FakeRefusesSet),
    NM_END_NEXT(CLASS_CMDL),

    NM_CLASS(kFakeHandlerTakes),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(1010),
    NM_SLOT(NodeVtable, Set, FakeTakesSet),
    NM_END(CLASS_CMDL),
};

}  // namespace cmdline_test
