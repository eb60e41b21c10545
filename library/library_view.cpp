#include "library/library_view.h"

#include "runtime/errors.h"

// No library host or view class is registered yet, so no node passed in can be one: each call
// answers as it does without a view, and leaves its outputs empty.

Node* LibraryGetView(Node*, int) { return nullptr; }

int LibraryViewAddListener(Node*, void*, LibraryListenerFn, int* id) {
    *id = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewGetItemPath(Node*, int, WChar* out, size_t capacity) {
    if (capacity)
        out[0] = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewAddItem(Node*, const WChar*, int, int, int) { return LIBRARY_NO_ROW; }

int LibraryViewIsItemValid(Node*, int) { return 0; }

int LibraryViewGetItemInt(Node*, int, FourCC, int* value) {
    *value = 0;
    return ERR_INVALIDPARAM;
}

int LibraryViewSetItemInt(Node*, int, FourCC, int) { return ERR_INVALIDPARAM; }

int LibraryImportPlaylist(Node*, const FourCC*, size_t, Node*, const WChar*, const uint8_t*, size_t,
                          int) {
    return LIBRARY_NO_ROW;
}

int LibraryViewGetListArray(Node*, int, FourCC, Array* out) {
    ArrayClear(out);
    return ERR_INVALIDPARAM;
}

int LibraryViewSetStateArray(Node*, FourCC, const Array*) { return ERR_DATANOTFOUND; }

int LibraryViewSetNowPlaying(Node*, int, int, int, int, int, int) { return ERR_DATANOTFOUND; }
