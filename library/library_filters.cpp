// The filters, sort keys and limits a view's listeners set, and the queries that combine them:
// a field's distinct values, the items, stored playlists, live lists and scan sources that
// pass every listener.
#include "library/library_host.h"

#include "library/library_host_internal.h"

#include <cstring>
#include <vector>

#include "library/db_internal.h"
#include "runtime/errors.h"
#include "runtime/sync.h"

namespace {

// Null and empty arrays are equal, and the n == 0 test keeps memcmp away from their Begin
// pointers.
bool HostSameArray(const Array* a, const Array* b) {
    const size_t n = a ? ArraySize(a) : 0, m = b ? ArraySize(b) : 0;
    return n == m && (n == 0 || memcmp(a->Begin, b->Begin, n) == 0);
}

// The target is cleared first, so `from` must not be the same array. A null or empty source leaves
// the target empty and succeeds.
int HostSetArray(Array* to, const Array* from) {
    ArrayClear(to);
    if (from && ArraySize(from) && !ArrayAppend(to, from->Begin, ArraySize(from), 0))
        return ERR_OUTOFMEMORY;
    return 0;
}

// A filter counts when it is not empty and does not begin with ALL_.
bool HostFilterCounts(const Array* filter) {
    // Sizes are in bytes: 4 is one token. A filter of NONE still counts, since only a leading ALL_
    // is left out.
    return filter && ArraySize(filter) >= 4 && ArrayBegin<uint32_t>(filter)[0] != FCC("ALL_");
}

// The listeners' combined program (entry `id` with `replacement`), their sort keys and the
// smallest limit; false when no filter counts (the program is then ALL_).
bool ViewCombine(Node* view, int id, const Array* replacement, Array* program, Array* keys, uint32_t* limit) {
    LibraryView* v = LibraryAsView(view);
    // Held until the program is built, because `counted` and `filters` point into the listeners'
    // own storage.
    LockHolder hold(v->ListLock);
    std::vector<const LibraryListener*> counted;
    std::vector<const Array*> filters;
    *limit = 0;
    for (const LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l) {
        // Sort keys are gathered from every listener in list order, even one whose filter is
        // replaced or does not count.
        if (keys)
            ArrayAppend(keys, l->Sort.Begin, ArraySize(&l->Sort), 0);
        // The stored filter of listener `id` is never read. A null or empty replacement therefore
        // leaves that listener out of the program, while its sort keys and limit still apply.
        const Array* filter = l->Id == id ? replacement : &l->Filter;
        if (HostFilterCounts(filter)) {
            counted.push_back(l);
            filters.push_back(filter);
        }
        // 0 means no limit and must not win as the smallest: limits 0, 50 and 20 combine to 20.
        if (l->Limit && (!*limit || l->Limit < *limit))
            *limit = l->Limit;
    }
    ArrayClear(program);
    if (counted.empty()) {
        QueryAppendToken(program, FCC("ALL_"));
        return false;
    }
    // Two filters A and B become SAND A B SEND; a single one goes in bare.
    if (counted.size() > 1)
        QueryAppendToken(program, FCC("SAND"));
    for (size_t i = 0; i < counted.size(); ++i) {
        // Column is what marks a filter as written for KWDS. LibraryViewSetFilter sets it, while
        // LibraryViewSetListenerQuery zeroes it, so its filters are never wrapped.
        if (counted[i]->Column == FCC("KEYW")) {
            // A keyword filter speaks of KWDS: the items whose keywords pass it.
            QueryAppendField(program, FCC("KEYW"));
            QueryAppendToken(program, FCC("SELE"));
        }
        ArrayAppend(program, filters[i]->Begin, ArraySize(filters[i]), 32);
    }
    if (counted.size() > 1)
        QueryAppendToken(program, FCC("SEND"));
    return true;
}

void HostSortWithEnd(DbTable* table, Array* rows, const Array* keys) {
    // One key is a pair of 4-byte words, column and flags, so under 8 bytes there is nothing to
    // sort by and the rows keep their order.
    if (!keys || ArraySize(keys) < 8)
        return;
    std::vector<uint32_t> pairs(ArrayBegin<uint32_t>(keys), ArrayEnd<uint32_t>(keys));
    // An odd last word is dropped before the ending zero pair is added: 5 words become 4, then 6
    // with the end.
    pairs.resize(pairs.size() / 2 * 2);
    pairs.push_back(0);
    pairs.push_back(0);
    DbTableSortRows(table, rows, pairs.data());
}

int ViewQueryTable(Node* view, FourCC id, const Array* program, const uint32_t* sortKeys, Array* rows) {
    ArrayClear(rows);
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    DbTable* table = LibraryViewTable(view, id);
    if (!table)
        return ERR_INVALIDPARAM;
    return DbTableQuery(table, rows, program, sortKeys);
}

}  // namespace

int LibraryViewSetFilter(Node* view, int id, FourCC column, int numeric, const WChar* const* values, size_t count) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    {
        // This early look only avoids building a filter for an unknown id. The lock is let go
        // afterwards, so the listener is looked up again before it is changed.
        LockHolder hold(LibraryAsView(view)->ListLock);
        if (!LibraryViewListener(view, id))
            return 0;
    }
    Array filter{};
    FourCC filtered = 0;
    // Null `values` skips all this and leaves an empty filter with column 0, which clears the
    // listener's filter. An array without any usable value is different: it yields NONE.
    if (values) {
        DbTable* items = LibraryViewTable(view, FCC("DICT"));
        if (!items || !DbTableFindColumn(items, column))
            return ERR_INVALIDPARAM;
        filtered = column;
        // A keyword filter is written against the keyword's title, TIT2; ViewCombine later puts
        // the KEYW selection around it.
        QueryAppendField(&filter, column == FCC("KEYW") ? FCC("TIT2") : column);
        size_t given = 0;
        // Null entries are skipped below, so they must not be counted: numeric values "3", null,
        // "5" give OR__, EQ__ 3, EQ__ 5, END_, while "3" and null give just EQ__ 3.
        for (size_t i = 0; i < count; ++i)
            given += values[i] != nullptr;
        if (given == 0)
            QueryAppendToken(&filter, FCC("NONE"));
        if (given > 1)
            QueryAppendToken(&filter, FCC("OR__"));
        for (size_t i = 0; i < count; ++i) {
            if (!values[i])
                continue;
            if (numeric) {
                uint32_t n = 0;
                LibraryParseDecimal(values[i], &n);
                QueryAppendToken(&filter, FCC("EQ__"));
                QueryAppendInt(&filter, n);
            } else {
                QueryAppendToken(&filter, FCC("IS__"));
                QueryAppendText(&filter, values[i]);
            }
        }
        if (given > 1)
            QueryAppendToken(&filter, FCC("END_"));
    }
    bool changed = false;
    {
        LockHolder hold(LibraryAsView(view)->ListLock);
        LibraryListener* l = LibraryViewListener(view, id);
        if (!l) {
            ArrayFree(&filter);
            return 0;
        }
        l->Column = filtered;
        // Setting a filter here also drops a limit and sort keys left by
        // LibraryViewSetListenerQuery, so their presence counts as a change even when the filter
        // is the same.
        if (!HostSameArray(&l->Filter, &filter) || l->Limit || ArraySize(&l->Sort)) {
            ArrayFree(&l->Filter);
            l->Filter = filter;
            // The listener now owns the storage; emptying the local keeps the ArrayFree below from
            // releasing it.
            filter = Array{};
            l->Limit = 0;
            ArrayFree(&l->Sort);
            changed = true;
        }
    }
    ArrayFree(&filter);
    // The event goes out after the ListLock scope has closed, but still under the library lock.
    if (changed)
        LibraryCallListeners(view, id, LIBRARY_EVENT_FILTER);
    return 0;
}

int LibraryViewSetListenerQuery(Node* view, int id, const Array* filter, const Array* sortKeys, uint32_t limit) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    bool changed = false;
    {
        LockHolder hold(LibraryAsView(view)->ListLock);
        LibraryListener* l = LibraryViewListener(view, id);
        if (!l)
            return 0;
        l->Column = 0;
        if (!HostSameArray(&l->Filter, filter) || !HostSameArray(&l->Sort, sortKeys) || l->Limit != limit) {
            // Both arrays are copied, so the caller keeps ownership of its own.
            if (HostSetArray(&l->Filter, filter) < 0 || HostSetArray(&l->Sort, sortKeys) < 0)
                return ERR_OUTOFMEMORY;
            l->Limit = limit;
            changed = true;
        }
    }
    if (changed)
        LibraryCallListeners(view, id, LIBRARY_EVENT_FILTER);
    return 0;
}

int LibraryViewResetFilters(Node* view) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    {
        LibraryView* v = LibraryAsView(view);
        LockHolder hold(v->ListLock);
        // Column may stay as it is: ViewCombine reads it only for a filter that counts, and an
        // empty one does not.
        for (LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l) {
            ArrayFree(&l->Filter);
            ArrayFree(&l->Sort);
            l->Limit = 0;
        }
    }
    // Sent even when no listener had anything set, with id 0 in place of a listener's.
    LibraryCallListeners(view, 0, LIBRARY_EVENT_RESET);
    return 0;
}

int LibraryViewQuery(Node* view, FourCC tableId, int id, const Array* filter, Array* rows) {
    LibraryLockScope lock(LibraryViewHost(view));
    ArrayClear(rows);
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    DbTable* table = LibraryViewTable(view, tableId);
    if (!table)
        return ERR_INVALIDPARAM;
    Array program{}, keys{};
    uint32_t limit = 0;
    // With id -1 the given filter stands alone: no listener's filter, sort keys or limit apply,
    // and a null or empty filter becomes ALL_.
    if (id == -1) {
        if (HostSetArray(&program, filter) < 0 || (!ArraySize(&program) && !QueryAppendToken(&program, FCC("ALL_")))) {
            ArrayFree(&program);
            return ERR_OUTOFMEMORY;
        }
    } else {
        // The result can be ignored, since the program is ALL_ when no filter counts.
        ViewCombine(view, id, filter, &program, &keys, &limit);
    }
    // No sort keys are passed here because the gathered ones lack the ending zero pair, which
    // HostSortWithEnd adds.
    int r = DbTableQuery(table, rows, &program, nullptr);
    if (r == 0) {
        HostSortWithEnd(table, rows, &keys);
        // Cut only after sorting, so the limit keeps the first rows in sorted order; the size is
        // in bytes, so a limit of 20 sets 80.
        if (limit && ArrayCount<uint32_t>(rows) > limit)
            ArraySetSize(rows, size_t(limit) * 4, 0);
    }
    ArrayFree(&program);
    ArrayFree(&keys);
    return r;
}

int LibraryViewQueryItems(Node* view, int id, const Array* filter, Array* rows) {
    // LibraryViewQuery takes the same lock again, so it has to allow nesting on one thread.
    LibraryLockScope lock(LibraryViewHost(view));
    return LibraryViewQuery(view, FCC("DICT"), id, filter, rows);
}

int LibraryViewGetFieldRows(Node* view, int id, Array* rows, FourCC column, int descending) {
    LibraryLockScope lock(LibraryViewHost(view));
    const Array none{};
    // The empty filter takes listener `id` out of the program, so its field's values are narrowed
    // by the other listeners but not by its own choice.
    int r = LibraryViewQuery(view, FCC("DICT"), id, &none, rows);
    if (r < 0)
        return r;
    // The flags are 2, or 3 when descending.
    const uint32_t flags = 2u | (descending ? 1u : 0u);
    if (column != FCC("KEYW")) {
        const uint32_t keys[4] = {column, flags, 0, 0};
        DbTableSortRows(LibraryViewTable(view, FCC("DICT")), rows, keys);
        return 0;
    }
    // Keyword rows: every keyword the rows carry, one row per distinct title.
    DbColumn* keywords = LibraryViewColumn(view, FCC("DICT"), FCC("KEYW"));
    DbTable* words = LibraryViewTable(view, FCC("KWDS"));
    Array all{};
    // If the KEYW column or the KWDS table is missing the loop never runs, and the result is
    // empty.
    for (const uint32_t* row = ArrayBegin<uint32_t>(rows); keywords && words && row != ArrayEnd<uint32_t>(rows); ++row) {
        size_t length = 0;
        const uint8_t* data = DbColumnGetData(keywords, *row, &length);
        // The cell is read as 4-byte little-endian ids; leftover bytes are ignored, so 10 bytes
        // give two ids.
        for (size_t i = 0; i + 4 <= length; i += 4) {
            // Only live keyword rows: a cell set by hand may name any id.
            const uint32_t id = DbLoadLE(data + i, 4);
            if (DbTableIsLive(words, id) && !ArrayAppend(&all, &id, 4, 0)) {
                ArrayFree(&all);
                return ERR_OUTOFMEMORY;
            }
        }
    }
    // From here `rows` holds KWDS row numbers, not DICT ones, and owns the storage of `all`.
    ArrayFree(rows);
    *rows = all;
    const uint32_t keys[4] = {FCC("TIT2"), flags, 0, 0};
    if (words)
        DbTableSortRows(words, rows, keys);
    return 0;
}

int LibraryViewGetCombinedFilter(Node* view, Array* program, Array* sortKeys) {
    LibraryLockScope lock(LibraryViewHost(view));
    // Both outputs are freed before the view is checked, so they must come in as valid arrays and
    // are empty after an error.
    if (program)
        ArrayFree(program);
    if (sortKeys)
        ArrayFree(sortKeys);
    if (!LibraryIsView(view))
        return ERR_INVALIDPARAM;
    Array words{};
    // ViewCombine needs somewhere to put the limit; it is not handed to the caller.
    uint32_t limit = 0;
    // The sort keys come also when no filter counts, as a query sorts by them then too.
    ViewCombine(view, -2, nullptr, &words, sortKeys, &limit);
    if (program)
        *program = words;
    else
        ArrayFree(&words);
    return 0;
}

void LibraryViewSortItems(Node* view, Array* rows, const Array* sortKeys) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!LibraryIsView(view))
        return;
    if (DbTable* items = LibraryViewTable(view, FCC("DICT")))
        HostSortWithEnd(items, rows, sortKeys);
}

int LibraryViewQueryLists(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(LibraryViewHost(view));
    // The caller's program and keys go to the table as given: listeners' filters, sort keys and
    // limits play no part here, nor in the two queries below.
    return ViewQueryTable(view, FCC("PLST"), program, sortKeys, rows);
}

int LibraryViewQueryLive(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(LibraryViewHost(view));
    return ViewQueryTable(view, FCC("LIVL"), program, sortKeys, rows);
}

int LibraryViewQuerySources(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(LibraryViewHost(view));
    return ViewQueryTable(view, FCC("SRCS"), program, sortKeys, rows);
}
