// What the player asks of the media library, through a library view node and the host's slots.
#include "library/library_view.h"

#include "framework/context.h"
#include "runtime/errors.h"

namespace {

// Passes the player's library calls on to the class slots of a host or view node, and gives a
// fixed answer when the node is null or of another class. HostSlots and ViewSlots make that test
// and return the slot table, so a null table is the one sign of a missing library. On that path
// the output parameters are cleared before the error is returned, so callers can run on without a
// library. Nothing is stored here between calls.
const LibraryHostVtable* HostSlots(Node* host) {
    if (!host || !NodeIsA(host, CLASS_DBHS))
        return nullptr;
    return reinterpret_cast<const LibraryHostVtable*>(host->Vtable);
}

const LibraryViewVtable* ViewSlots(Node* view) {
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return nullptr;
    // The cast holds only after the class test, because host and view tables share just the
    // leading node slots and differ from there on.
    return reinterpret_cast<const LibraryViewVtable*>(view->Vtable);
}

}  // namespace

Node* LibraryGetView(Node* host, int viewId) {
    const LibraryHostVtable* slots = HostSlots(host);
    // The order matters: a null slot table covers a null host, so the context is read only from a
    // real host node. With the database flag off, the host is not asked for a view.
    if (!slots || !NodeGetContext(host)->Database)
        return nullptr;
    return slots->GetView(host, viewId);
}

int LibraryViewAddListener(Node* view, void* user, LibraryListenerFn callback, int* id) {
    // Without a view the number becomes 0, which no listener has, since numbers start at 1. `id`
    // must point to an int.
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->AddListener(view, user, callback, id);
    *id = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewGetItemPath(Node* view, int row, WChar* out, size_t capacity) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->GetItemPath(view, row, out, capacity);
    // With capacity 0 there is no room even for the terminating zero, so `out` is left alone.
    if (capacity)
        out[0] = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewAddItem(Node* view, const WChar* path, int create, int start, int one) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->AddItem(view, path, create, start, one);
    return LIBRARY_NO_ROW;
}

int LibraryViewIsItemValid(Node* view, int row) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->IsItemValid(view, row);
    // The same answer as for a deleted row, so a caller cannot tell the two cases apart.
    return 0;
}

int LibraryViewGetItemInt(Node* view, int row, FourCC column, int* value) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->GetItemInt(view, row, column, value);
    *value = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewGetItemText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    const LibraryViewVtable* slots = ViewSlots(view);
    // This slot is tested on its own, so a view class that leaves it empty answers like a missing
    // view.
    if (slots && slots->GetItemText)
        return slots->GetItemText(view, row, column, out, capacity);
    if (capacity)
        out[0] = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewSetItemInt(Node* view, int row, FourCC column, int value) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->SetItemInt(view, row, column, value);
    return ERR_INVALIDPARAM;
}

int LibraryImportPlaylist(Node* host, const FourCC* classes, size_t count, Node* stream,
                          const WChar* url, const uint8_t* probe, size_t probeLength,
                          int refresh) {
    // Import goes through the host, not a view, so a view node passed here yields LIBRARY_NO_ROW.
    if (const LibraryHostVtable* slots = HostSlots(host))
        return slots->ImportPlaylist(host, classes, count, stream, url, probe, probeLength,
                                     refresh);
    return LIBRARY_NO_ROW;
}

int LibraryViewGetListArray(Node* view, int row, FourCC column, Array* out) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->GetListArray(view, row, column, out);
    // Clearing the array keeps rows of an earlier call from being taken for this list.
    ArrayClear(out);
    return ERR_INVALIDPARAM;
}

int LibraryViewSetStateArray(Node* view, FourCC column, const Array* values) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->SetStateArray(view, column, values);
    // State calls answer as if the state row were missing, unlike the item calls, which return
    // ERR_INVALIDPARAM.
    return ERR_DATANOTFOUND;
}

int LibraryViewSetNowPlaying(Node* view, int index, int audio, int video, int subtitle,
                             int positionNum, int positionDen) {
    if (const LibraryViewVtable* slots = ViewSlots(view))
        return slots->SetNowPlaying(view, index, audio, video, subtitle, positionNum,
                                    positionDen);
    return ERR_DATANOTFOUND;
}

int LibraryViewGetStateArray(Node* view, FourCC column, Array* out) {
    const LibraryViewVtable* slots = ViewSlots(view);
    if (slots && slots->GetStateArray)
        return slots->GetStateArray(view, column, out);
    ArrayClear(out);
    return ERR_DATANOTFOUND;
}

int LibraryViewGetNowPlaying(Node* view, int* index, int* audio, int* video, int* subtitle,
                             int* positionNum, int* positionDen) {
    const LibraryViewVtable* slots = ViewSlots(view);
    // On failure all values become 0, not the -1 of an unknown value. As 0 can also be a real
    // index, callers must look at the result code.
    if (slots && slots->GetNowPlaying)
        return slots->GetNowPlaying(view, index, audio, video, subtitle, positionNum, positionDen);
    *index = *audio = *video = *subtitle = *positionNum = *positionDen = 0;
    return ERR_DATANOTFOUND;
}

int LibraryScanStep(Node* host) {
    const LibraryHostVtable* slots = HostSlots(host);
    if (slots && slots->ScanStep)
        return slots->ScanStep(host);
    // Zero tells the idle caller that no scan work remains.
    return 0;
}
