// The scan sources: folders kept with the kinds they are scanned for, marked for scanning
// with the items below them, and the check of every item for existence.
#include "library/library_host.h"

#include "library/library_host_internal.h"

#include <vector>

#include "library/db_internal.h"
#include "platform/folders.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// Keeps the folders to scan as rows of a source table and decides which library items are to be
// checked for existence. A path first goes through HostFolder, so that stored and searched folders
// have one form; its row is then found or added, and marking a source also marks the items found
// by its path. Entry points without a node parameter take the host from the global context. Table
// work runs under LibraryLockScope. No file is checked here: a changed mark sets CheckPending and
// sends notices, and the scan does the rest.
Node* HostOfContext() {
    Context* ctx = ContextGetGlobal();
    return ctx ? LibraryHostOf(ctx) : nullptr;
}

// The folder with a trailing separator, normalised; false when it does not fit a cell whole.
bool HostFolder(const WChar* path, std::vector<WChar>* folder) {
    // The longest path accepted has LIBRARY_SPLIT_CHARS - 3 characters, which leaves room for the
    // separator and the terminating zero.
    if (!path || !path[0] || StrLen(path) >= LIBRARY_SPLIT_CHARS - 2)
        return false;
    folder->assign(LIBRARY_SPLIT_CHARS, 0);
    StrCopy(folder->data(), LIBRARY_SPLIT_CHARS, path);
    PathAddSeparator(folder->data(), LIBRARY_SPLIT_CHARS);
    PathNormalize(folder->data(), LIBRARY_SPLIT_CHARS);
    // The fit is judged on the final text, since the separator and the normalising can change its
    // length.
    return LibraryFitsCell(folder->data());
}

void HostNotifyScan(Node* host) {
    LibraryDeferNotify(host, LIBRARY_SCAN);
    LibraryDeferNotify(host, LIBRARY_BUSY);
}

}  // namespace

int LibraryAddSource(Node* database, const WChar* path, int audio, int video, int image, int playlist) {
    LibraryLockScope lock(database ? LibraryHostOf(NodeGetContext(database)) : nullptr);
    Node* table = database ? DatabaseFindTable(database, FCC("SRCS")) : nullptr;
    std::vector<WChar> folder;
    if (!table || !HostFolder(path, &folder))
        return LIBRARY_NO_ROW;
    DbTable* sources = AsTable(table);
    const std::vector<uint32_t> found = LibraryRowsByPath(sources, FCC("IS__"), folder.data());
    // Row 0 stands for no match, just as it means failure from DbTableNewRow below.
    uint32_t row = found.empty() ? 0 : found.front();
    if (!row) {
        row = DbTableNewRow(sources, 0);
        if (!row)
            return LIBRARY_NO_ROW;
        DbColumnSetText(DbTableFindColumn(sources, FCC("PATH")), row, folder.data());
        // The path is set before the commit, and a row that fails to commit is discarded so that
        // no half-made source stays behind.
        if (DbTableCommitRow(sources, row, 1) < 0) {
            DbTableDiscardRow(sources, row);
            return LIBRARY_NO_ROW;
        }
    }
    // New and found rows both pass here, so the kinds given replace the stored ones: audio 0
    // clears SAUD on a folder that had it set.
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SAUD")), row, audio ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SVID")), row, video ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SIMG")), row, image ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SPLT")), row, playlist ? 1 : 0);
    return int(row);
}

int LibraryViewAddSource(Node* view, const WChar* path, int audio, int video, int image, int playlist) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!LibraryIsView(view) || !LibraryViewTable(view, FCC("SRCS")))
        return LIBRARY_NO_ROW;
    return LibraryAddSource(LibraryAsView(view)->Database, path, audio, video, image, playlist);
}

int LibrarySourceSetScan(Node* host, int row, int on) {
    LibraryLockScope lock(host);
    LibraryHost* h = host ? LibraryAsHost(host) : nullptr;
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!sources || !items || row <= 0 || !DbTableIsLive(sources, uint32_t(row)))
        return ERR_INVALIDPARAM;
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SCNP")), uint32_t(row), on ? 1 : 0);
    WChar folder[DB_TEXT_MAX];
    DbColumnGetText(DbTableFindColumn(sources, FCC("PATH")), uint32_t(row), folder, DB_TEXT_MAX);
    DbColumn* check = DbTableFindColumn(items, FCC("UDSC"));
    DbColumn* network = DbTableFindColumn(items, FCC("NETS"));
    // Starting from the switch lets a source without items still start a scan; on switching off,
    // only an item that stays marked does so.
    bool marked = on != 0;
    for (uint32_t item : LibraryRowsByPath(items, FCC("STAR"), folder)) {
        // Switched off, an item is still checked when the check flags ask for its kind.
        const int kindBit = DbColumnGetInt(network, item) ? 2 : 1;
        // With CheckFlags 2 and `on` 0, a network item gives 2 & 2 and stays marked, while a local
        // one gives 2 & 1 and is cleared.
        const bool flag = on || (h->CheckFlags & kindBit);
        DbColumnSetInt(check, item, flag ? 1 : 0);
        marked = marked || flag;
    }
    if (h->SourceRow == row)
        LibraryScanStopWalk(h);
    if (marked) {
        h->ScanActive = 1;
        h->CheckPending = 1;
    }
    HostNotifyScan(host);
    return 0;
}

int LibraryScanSource(int row, int on) { return LibrarySourceSetScan(HostOfContext(), row, on); }

// Bit 1 of `flags` adds an unknown folder for all four kinds, and bit 2 is stored in SCCP. With
// flags 0 an unknown folder changes nothing, and the answer is still 0.
int LibraryAddScanPath(const WChar* path, int flags) {
    Node* host = HostOfContext();
    LibraryLockScope lock(host);
    LibraryHost* h = host ? LibraryAsHost(host) : nullptr;
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    std::vector<WChar> folder;
    if (!sources || !HostFolder(path, &folder))
        return ERR_INVALIDPARAM;
    std::vector<uint32_t> found = LibraryRowsByPath(sources, FCC("STAR"), folder.data());
    if (found.empty() && (flags & 1)) {
        const int row = LibraryAddSource(h->Database, folder.data(), 1, 1, 1, 1);
        if (row > 0)
            found.push_back(uint32_t(row));
    }
    for (uint32_t row : found) {
        // The lock is already held and is taken again for the same host in this call, so
        // LibraryLockScope must allow nesting.
        LibrarySourceSetScan(host, int(row), 1);
        DbColumnSetInt(DbTableFindColumn(sources, FCC("SCCP")), row, (flags & 2) ? 1 : 0);
    }
    return 0;
}

void LibraryCheckItems(int enable, int local, int network) {
    Node* host = HostOfContext();
    LibraryLockScope lock(host);
    LibraryHost* h = host ? LibraryAsHost(host) : nullptr;
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!items)
        return;
    DbColumn* check = DbTableFindColumn(items, FCC("UDSC"));
    DbColumn* remote = DbTableFindColumn(items, FCC("NETS"));
    for (uint32_t row = 1; row < items->RowCount; ++row)
        if (DbTableIsLive(items, row))
            DbColumnSetInt(check, row, enable && (DbColumnGetInt(remote, row) ? network : local) ? 1 : 0);
    h->CheckPending = 1;
    // The flags outlast this call: LibrarySourceSetScan reads them when a source is switched off.
    // Local alone gives 1, network alone 2, both 3.
    h->CheckFlags = (local ? 1 : 0) | (network ? 2 : 0);
    HostNotifyScan(host);
}
