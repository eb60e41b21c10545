// UISC, the scan folder list, and UISS, the sources dialog.
#include "nuvoui/library/scan_list.h"

#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "library/library_host.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "runtime/url.h"

namespace {

// Shows the library's scan sources as a checkable list and turns the ticks into scan requests when
// the surrounding dialog closes with OK. ScanListFill is the centre: starting, adding and removing
// a folder go through it, and it replaces Rows and Ticks together, so one index serves both
// arrays. The list's cells and checks read those arrays, and ScStop hands them to the library
// before freeing them. The dialog node keeps three switches and passes them on in its own Stop,
// also only at OK.
constexpr FourCC kScPath = FCC("PATH");
constexpr FourCC kScPending = FCC("SCNP");

ScanListNode* ScNode(Node* node) { return AsScanList(node); }
int ScCount(Node* list) { return int(ArrayCount<uint32_t>(&ScNode(list)->Rows)); }
int ScRow(Node* list, int i) { return int(ArrayBegin<uint32_t>(&ScNode(list)->Rows)[i]); }
int* ScTicks(Node* list) { return ArrayBegin<int>(&ScNode(list)->Ticks); }
bool ScIsRow(Node* list, int i) { return i >= 0 && i < ScCount(list); }

// Fills the list before the base class starts, so that Start already finds the rows. The
// ListenerId test keeps a repeated start from registering a second listener.
int ScStart(Node* list) {
    ScanListNode* l = ScNode(list);
    l->View = LibraryGetView(NodeFind(CLASS_DBHS), SCANLIST_VIEW);
    if (l->View && !l->ListenerId)
        LibraryViewAddListener(l->View, nullptr, nullptr, &l->ListenerId);
    ScanListFill(list, -1);
    NodeSetInt(list, UILV_MULTIPLE, 1);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UISC))->Start(list);
}

// The window the list ends with: at OK every source is handed its tick.
void ScStop(Node* list) {
    ScanListNode* l = ScNode(list);
    Node* window = WidgetFindWindow(list);
    // The ticks count only at OK; any other result drops them. This has to run before the arrays
    // are freed below, and unticked sources are passed too, with 0.
    if (window && window != list && NodeIsA(window, CLASS_UIDG) && AsWindow(window)->Result == DIALOG_RESULT_OK)
        for (int i = 0; i < ScCount(list); ++i)
            LibraryScanSource(ScRow(list, i), ScTicks(list)[i]);
    if (l->View && l->ListenerId)
        LibraryViewRemoveListener(l->View, l->ListenerId);
    // Zero marks the listener as gone, so that the next ScStart registers again.
    l->ListenerId = 0;
    ArrayFree(&l->Rows);
    ArrayFree(&l->Ticks);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UISC))->Stop(list);
}

// ScanListFill can be called from outside without a Start, so the arrays may exist without a Stop
// having freed them.
void ScDelete(Node* list) {
    ArrayFree(&ScNode(list)->Rows);
    ArrayFree(&ScNode(list)->Ticks);
}

Node* ScGetCell(Node* list, int row, int, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    // A row out of range leaves this empty text; the last character is closed below whatever the
    // library wrote.
    text[0] = 0;
    if (ScIsRow(list, row))
        LibraryViewGetSourceText(ScNode(list)->View, ScRow(list, row), kScPath, text, capacity);
    text[capacity - 1] = 0;
    return nullptr;
}

int ScRowFlags(Node*, int) { return LROW_CHECK; }
// The range test on Rows covers Ticks as well, since ScanListFill gives both the same length.
int ScIsChecked(Node* list, int row) { return ScIsRow(list, row) && ScTicks(list)[row]; }
void ScSetChecked(Node* list, int row, int on) {
    if (ScIsRow(list, row)) {
        ScTicks(list)[row] = on ? 1 : 0;
        ListRepaintRow(list, row);
    }
}

// Only the first chosen entry is used; a dialog that ends without one changes nothing.
void ScFolderChosen(Node* list, const WChar*, const Array* entries) {
    if (const FileDialogResultEntry* first = FileDialogResultFirst(entries))
        ScanListAddFolder(list, first->Path);
}

// Only opens the dialog: the folder arrives later through ScFolderChosen, and without a view there
// would be nothing to add it to.
int ScAddDir(Node* list) {
    if (!ScNode(list)->View)
        return ERR_INVALIDPARAM;
    return FileDialogOpen(list, ScFolderChosen, nullptr, 0, 0, 0);
}

int ScRemoveDir(Node* list) {
    // Current is a position in the list, while the library wants its own row number, hence ScRow.
    // With -1 the refill ticks no new row, and the remaining ones keep their ticks although their
    // positions shift.
    const int current = ScNode(list)->List.Current;
    if (!ScIsRow(list, current))
        return 0;
    LibraryViewDeleteSource(ScNode(list)->View, ScRow(list, current));
    ScanListFill(list, -1);
    return 0;
}

// --- the dialog ---

SourcesDialogNode* SdNode(Node* node) { return reinterpret_cast<SourcesDialogNode*>(node); }

// The comma sends the notice first and then returns 0.
int SdCleanAllChanged(Node* dialog) { return NodeNotify(dialog, UISS_CLEANALL), 0; }

// The switches return to their defaults at each start. CleanAll is written directly, past the
// parameter's after-set step, so its notice is sent by hand.
int SdStart(Node* dialog) {
    SourcesDialogNode* d = SdNode(dialog);
    d->CleanAll = 0;
    d->DelFiles = 1;
    d->DelUrls = 1;
    NodeNotify(dialog, UISS_CLEANALL);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(dialog, CLASS_UISS))->Start(dialog);
}

void SdStop(Node* dialog) {
    SourcesDialogNode* d = SdNode(dialog);
    // CleanAll alone starts no check: at least one of local files and network items must be
    // chosen.
    if (AsWindow(dialog)->Result == DIALOG_RESULT_OK && (d->DelFiles || d->DelUrls))
        LibraryCheckItems(d->CleanAll, d->DelFiles, d->DelUrls);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(dialog, CLASS_UISS))->Stop(dialog);
}

// Expands to three table entries without a trailing comma. The value goes straight into the field,
// with no after-set step.
#define UISS_SWITCH(id, name, field) \
    NM_PARAM(id, TYPE_BOOL), NM_NAME(id, name), NM_STORE(id, TYPE_BOOL, SourcesDialogNode, field)

}  // namespace

// Ticks are carried over by library row number, not by position. With old rows 4, 7 ticked 1, 0
// and a query result of 4, 9, 7 with newRow 9 and nothing pending, the new ticks are 1, 1, 0.
void ScanListFill(Node* list, int newRow) {
    ScanListNode* l = ScNode(list);
    Array rows{};
    const uint32_t sort[] = {kScPath, 0, 0, 0};
    LibraryViewQuerySources(l->View, nullptr, sort, &rows);
    Array ticks{};
    for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r) {
        int pending = 0;
        LibraryViewGetSourceInt(l->View, int(*r), kScPending, &pending);
        int tick = 0;
        // A pending scan wins over a tick the user has taken away in the list.
        if (pending) {
            tick = 1;
        } else {
            bool before = false;
            // ScCount, ScRow and ScTicks still read the old arrays here, which is why the new ones
            // are built in locals and swapped in only after the loop.
            for (int i = 0; i < ScCount(list); ++i)
                if (uint32_t(ScRow(list, i)) == *r) {
                    tick = ScTicks(list)[i];
                    before = true;
                    break;
                }
            if (!before)
                tick = int(*r) == newRow;
        }
        ArrayAppend(&ticks, &tick, sizeof(tick), 0);
    }
    ArrayFree(&l->Rows);
    ArrayFree(&l->Ticks);
    // The structs are copied with their buffers, so the locals must not be freed.
    l->Rows = rows;
    l->Ticks = ticks;
    ListSetRows(list, ScCount(list));
}

int ScanListAddFolder(Node* list, const WChar* folder) {
    if (!folder || !*folder || !ScNode(list)->View)
        return ERR_INVALIDPARAM;
    // The dialog's folder whole, with room for the separator.
    std::vector<WChar> path(StrLen(folder) + 2, 0);
    // A folder of 8 characters gets 10 places: the text, one separator and the final zero.
    StrCopy(path.data(), path.size(), folder);
    PathAddSeparator(path.data(), path.size());
    const int row = LibraryViewAddSource(ScNode(list)->View, path.data(), 1, 1, 1, 1);
    if (row == LIBRARY_NO_ROW)
        return ERR_INVALIDPARAM;
    ScanListFill(list, row);
    return 0;
}

// Both classes share one table: NM_END_NEXT closes the list class, based on UILV, and lets the
// dialog class follow; NM_END closes the table.
const NodeMeta ScanListClassTable[] = {
    NM_CLASS(CLASS_UISC),
    NM_SIZE(sizeof(ScanListNode)),
    NM_STRING(CLASS_STRING_NAME, u"scanlist"),
    NM_DELETE(ScDelete),
    NM_SLOT(WidgetVtable, Start, ScStart),
    NM_SLOT(WidgetVtable, Stop, ScStop),
    NM_SLOT(ListVtable, GetCell, ScGetCell),
    NM_SLOT(ListVtable, RowFlags, ScRowFlags),
    NM_SLOT(ListVtable, IsChecked, ScIsChecked),
    NM_SLOT(ListVtable, SetChecked, ScSetChecked),
    NM_PARAM(UISC_ADDDIR, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UISC_ADDDIR, u"AddDir"),
    NM_ACTION(UISC_ADDDIR, ScAddDir),
    NM_PARAM(UISC_REMOVEDIR, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UISC_REMOVEDIR, u"RemoveDir"),
    NM_ACTION(UISC_REMOVEDIR, ScRemoveDir),
    NM_END_NEXT(CLASS_UILV),

    NM_CLASS(CLASS_UISS),
    NM_SIZE(sizeof(SourcesDialogNode)),
    NM_STRING(CLASS_STRING_NAME, u"SourcesDialog"),
    NM_SLOT(WidgetVtable, Start, SdStart),
    NM_SLOT(WidgetVtable, Stop, SdStop),
    NM_PARAM(UISS_CLEANALL, TYPE_BOOL | PFLAG_NOTIFY),
    NM_NAME(UISS_CLEANALL, u"CleanAll"),
    NM_STORE(UISS_CLEANALL, TYPE_BOOL, SourcesDialogNode, CleanAll),
    NM_AFTERSET(UISS_CLEANALL, SdCleanAllChanged),
    UISS_SWITCH(UISS_DELFILES, u"DelFiles", DelFiles),
    UISS_SWITCH(UISS_DELURLS, u"DelUrls", DelUrls),
    NM_END(CLASS_UIDG),
};
