// DBHS's database file: its name and path, the version check, saving, the paths normalised, and
// the report of a file that cannot be used.
#include "library/library_host.h"
#include "library/library_host_internal.h"

#include <cstdio>

#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "library/db_internal.h"
#include "library/library_view.h"
#include "platform/file_replace.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

constexpr size_t kHostPathChars = 1024;
// Text of DBHS: "The media library file %s could not be used; ...".
constexpr int kTextFileRefused = 0x204;

Database* AsDatabase(Node* node) { return reinterpret_cast<Database*>(node); }

// Where the user finds the file: "library.db" in the data folder.
void HostFileName(WChar* name, size_t capacity) {
    if (FolderMakeUserPath(name, capacity, LIBRARY_FILE_NAME) != 0)
        StrCopy(name, capacity, LIBRARY_FILE_NAME);
}

// The library stays off for this run; the file is not touched again. Told on stderr at once,
// and in a message as soon as the user interface can show one (DatabaseTellRefusal).
void HostRefuseFile(Node* database) {
    Database* db = AsDatabase(database);
    Context* ctx = NodeGetContext(database);
    db->Refused = 1;
    ctx->Database = 0;
    WChar name[kHostPathChars];
    HostFileName(name, kHostPathChars);
    fprintf(stderr, "NuvoPlayer: the media library file %s cannot be used; it is left as it is and the "
                    "library is off for this run\n", host::Utf16ToUtf8(name).c_str());
    db->RefusalUntold = 1;
    if (ctx->MainWindow)
        DatabaseTellRefusal(database);
}

// Drops whatever a refused file put into the tables.
void HostDropTables(Node* database) {
    while (Node* table = AsTree(database)->FirstChild)
        NodeDelete(table);
    DatabaseRelink(database);
}

// Whether a file read holds every table and column the library keeps. One that lacks some is
// damaged (or not ours): making them anew would drop what they held at the next save.
bool HostFileComplete(Node* database) {
    for (int i = 0; i < DB_TABLE_COUNT; ++i) {
        Node* table = DatabaseFindTable(database, DatabaseTableIds[i]);
        if (!table)
            return false;
        for (const DbSchema* s = DatabaseSchemas[i]; s->Column; ++s)
            if (!DbTableFindColumn(AsTable(table), s->Column))
                return false;
    }
    return true;
}

uint32_t HostFirstLive(DbTable* table) {
    for (uint32_t row = 1; row < table->RowCount; ++row)
        if (DbTableIsLive(table, row))
            return row;
    return 0;
}

int HostWriteDatabase(Node* stream, void* arg) { return DatabaseSave(static_cast<Node*>(arg), stream); }
int HostWriteUncompacted(Node* stream, void* arg) { return DbRootSave(static_cast<Node*>(arg), stream); }

// The file the library is read from and written to: "library.db", or the file its links lead
// to, so that a link stays one. 0, or an error when there is no folder for it or its links
// lead round in a circle.
int HostFilePath(WChar* path, size_t capacity) {
    WChar name[kHostPathChars];
    const int r = FolderMakeUserPath(name, kHostPathChars, LIBRARY_FILE_NAME);
    if (r != 0)
        return r;
    return host::ResolveLinksW(name, path, capacity) ? 0 : ERR_INVALIDDATA;
}

// A link that leads to nothing: its disk may just not be there, so it is no empty library.
bool HostLinkToNothing(const WChar* path) {
    WChar name[kHostPathChars];
    return FolderMakeUserPath(name, kHostPathChars, LIBRARY_FILE_NAME) == 0 && StrCompare(name, path) != 0 &&
           !FileExists(path);
}

struct HostDefaultList {
    const WChar* Title;
    FourCC Column;
    bool Not;
    uint32_t Sort[4];   // key pairs, a zero column ends them
    uint32_t Limit;
};

}  // namespace

int LibraryCheckVersion(Node* database) {
    DbTable* state = AsTable(DatabaseGetTable(database, FCC("DBST"), 0));
    if (!state)
        return ERR_OUTOFMEMORY;
    DbColumn* major = DbTableFindColumn(state, FCC("DBVH"));
    DbColumn* minor = DbTableFindColumn(state, FCC("DBVL"));
    uint32_t row = HostFirstLive(state);
    if (!row) {
        row = DbTableNewRow(state, 0);
        if (!row)
            return ERR_OUTOFMEMORY;
        DbColumnSetInt(major, row, LIBRARY_VERSION_MAJOR);
        DbColumnSetInt(minor, row, LIBRARY_VERSION_MINOR);
        const int r = DbTableCommitRow(state, row, 0);
        if (r < 0)
            DbTableDiscardRow(state, row);
        return r < 0 ? r : 0;
    }
    const uint32_t version = DbColumnGetInt(major, row) * 256 + DbColumnGetInt(minor, row);
    if (DbColumnGetInt(major, row) > LIBRARY_VERSION_MAJOR)
        return ERR_NOTSUPPORTED;
    for (const FourCC id : {FCC("DICT"), FCC("PLST"), FCC("SRCS")})
        if (Node* table = DatabaseFindTable(database, id))
            LibraryNormalizePaths(AsTable(table), FCC("PATH"), version <= 256);
    // A feed's or cue sheet's items name where they came from as a path too.
    if (Node* table = DatabaseFindTable(database, FCC("DICT")))
        LibraryNormalizePaths(AsTable(table), FCC("MSRC"), false);
    DbColumnSetInt(major, row, LIBRARY_VERSION_MAJOR);
    DbColumnSetInt(minor, row, LIBRARY_VERSION_MINOR);
    return 0;
}

void LibraryNormalizePaths(DbTable* table, FourCC id, bool whole) {
    DbColumn* column = DbTableFindColumn(table, id);
    if (!column)
        return;
    for (uint32_t row = 1; row < table->RowCount; ++row) {
        if (!DbTableIsLive(table, row))
            continue;
        // Normalising may add a leading separator; a path that would then no longer fit a
        // cell is kept as it stands rather than cut. An empty cell names no path.
        WChar path[DB_TEXT_MAX + 2];
        DbColumnGetText(column, row, path, DB_TEXT_MAX);
        if (!path[0])
            continue;
        if (whole)
            PathNormalize(path, DB_TEXT_MAX + 2);
        else if (!PathFromBackslashForm(path))
            continue;
        char utf8[2 * DB_TEXT_MAX];
        if (DbWideToUtf8(path, utf8, sizeof(utf8)) < DB_TEXT_MAX && !LibraryCellIs(column, row, path, false))
            DbColumnSetText(column, row, path);
    }
}

void LibraryCreateDefaultLists(Node* database) {
    DbTable* lists = AsTable(DatabaseGetTable(database, FCC("LIVL"), 0));
    if (!lists)
        return;
    static const HostDefaultList kLists[] = {
        {u"#DBHS0200", FCC("PLYC"), false, {FCC("DTAD"), 1, 0, 0}, 0},
        {u"#DBHS0201", FCC("PLYC"), true, {FCC("PLYC"), 1, FCC("PLYD"), 0}, 50},
        {u"#DBHS0202", FCC("POPM"), false, {FCC("PLYD"), 1, 0, 0}, 0},
        {u"#DBHS0203", FCC("PLYD"), true, {FCC("PLYD"), 1, 0, 0}, 100},
    };
    for (const HostDefaultList& list : kLists) {
        Array program{};
        QueryAppendField(&program, list.Column);
        if (list.Not)
            QueryAppendToken(&program, FCC("NOT_"));
        QueryAppendToken(&program, FCC("EQ__"));
        QueryAppendInt(&program, 0);
        const size_t keys = list.Sort[2] ? 4 : 2;
        const uint32_t row = DbTableNewRow(lists, 0);
        if (row) {
            DbColumnSetText(DbTableFindColumn(lists, FCC("TIT2")), row, list.Title);
            DbColumnSetData(DbTableFindColumn(lists, FCC("QURY")), row, program.Begin, ArraySize(&program));
            DbColumnSetData(DbTableFindColumn(lists, FCC("QRST")), row, list.Sort, keys * 4);
            DbColumnSetInt(DbTableFindColumn(lists, FCC("QRMX")), row, list.Limit);
            if (DbTableCommitRow(lists, row, 1) < 0)
                DbTableDiscardRow(lists, row);
        }
        ArrayFree(&program);
    }
}

int DatabaseOpen(Node* database) {
    Database* db = AsDatabase(database);
    Context* ctx = NodeGetContext(database);
    if (db->Opened)
        return 0;
    if (db->Refused || !ctx->Database)
        return ERR_NOTSUPPORTED;
    WChar path[kHostPathChars];
    bool loaded = false;
    const int located = HostFilePath(path, kHostPathChars);
    if (located == ERR_INVALIDDATA || (located == 0 && HostLinkToNothing(path))) {
        HostRefuseFile(database);
        return ERR_NOTSUPPORTED;
    }
    if (located == 0 && FileExists(path)) {
        // A file that is there must load whole, or the library stays off and the file as it is.
        Node* stream = StreamOpenUrl(path, STREAM_READ | STREAM_SILENT | STREAM_BUFFERED);
        int r = stream ? DbRootLoad(database, stream) : ERR_READ;
        StreamRelease(stream);
        if (r == 0 && !HostFileComplete(database)) {
            HostDropTables(database);
            r = ERR_INVALIDDATA;
        }
        if (r < 0) {
            HostRefuseFile(database);
            return r;
        }
        loaded = true;
    }
    for (int i = 0; i < DB_TABLE_COUNT; ++i) {
        Node* table = DatabaseGetTable(database, DatabaseTableIds[i], 0);
        if (!table || DbTableCheckSchema(AsTable(table), DatabaseSchemas[i]) != 1)
            return ERR_OUTOFMEMORY;
    }
    const int r = LibraryCheckVersion(database);
    if (r == ERR_NOTSUPPORTED) {
        // A newer program's library: neither read nor written back in this layout.
        HostDropTables(database);
        HostRefuseFile(database);
        return r;
    }
    if (r < 0)
        return r;
    if (!loaded)
        LibraryCreateDefaultLists(database);
    db->Opened = 1;
    return 0;
}

void DatabaseTellRefusal(Node* database) {
    if (!database || !NodeIsA(database, CLASS_QYDB) || !AsDatabase(database)->RefusalUntold)
        return;
    AsDatabase(database)->RefusalUntold = 0;
    WChar name[kHostPathChars];
    HostFileName(name, kHostPathChars);
    ErrorReport(nullptr, CLASS_DBHS, kTextFileRefused, name);
}

namespace {

// Writes the file when it was opened here and the library is still on.
int HostWrite(Node* database, FileReplaceWriteFn write) {
    Database* db = AsDatabase(database);
    Context* ctx = NodeGetContext(database);
    if (!db->Opened || db->Refused || !ctx || !ctx->Database)
        return ERR_NOTSUPPORTED;
    WChar path[kHostPathChars];
    if (HostFilePath(path, kHostPathChars) != 0) {
        fprintf(stderr, "NuvoPlayer: no folder for the media library file; the library is not saved\n");
        return ERR_WRITE;
    }
    return FileReplace(ctx, path, write, nullptr, database);
}

}  // namespace

int DatabaseWriteNow(Node* database) { return database ? HostWrite(database, HostWriteUncompacted) : ERR_INVALIDPARAM; }

void DatabaseDelete(Node* database) { HostWrite(database, HostWriteDatabase); }
