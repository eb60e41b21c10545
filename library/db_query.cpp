// The query language: token programs evaluated into sorted row-id sets, predicates compiled
// into flat steps, sorting by keys. Every read of a program is checked against its end, a
// LIST count against the words left, a text against 512 bytes, and nesting against a depth.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "library/db.h"
#include "library/db_internal.h"
#include "platform/folders.h"
#include "runtime/errors.h"

namespace {

constexpr FourCC kSAND = FCC("SAND"), kSOR = FCC("SOR_"), kSEND = FCC("SEND"), kNONE = FCC("NONE"),
                 kALL = FCC("ALL_"), kLIST = FCC("LIST"), kFLD = FCC("FLD_"), kJOIN = FCC("JOIN"),
                 kTRUE = FCC("1___"), kFALSE = FCC("0___"), kAND = FCC("AND_"), kOR = FCC("OR__"),
                 kEND = FCC("END_"), kNOT = FCC("NOT_"), kEQ = FCC("EQ__"), kLS = FCC("LS__"),
                 kGT = FCC("GT__"), kINT = FCC("INT_"), kNOW = FCC("NOW_"), kIS = FCC("IS__"),
                 kSTAR = FCC("STAR"), kCONT = FCC("CONT"), kSTR = FCC("STR_"), kSELE = FCC("SELE");

constexpr int kQueryMaxDepth = 64;
constexpr size_t kQueryTextWords = DB_TEXT_MAX / 4;

// Compiled steps: an opcode word, then its operands.
enum : uint32_t {
    kOpGroupEnd = 0,   // closes a group
    kOpTrue,
    kOpFalse,
    kOpAnd,            // members, then kOpGroupEnd
    kOpOr,
    kOpNot,            // one member
    kOpEq,             // value
    kOpLess,
    kOpGreater,
    kOpIs,             // length in units, then the upper-cased UTF-16 text, two units a word
    kOpStarts,
    kOpContains,
    kOpSelect,         // count, then sorted ids
    kOpNonZero,
};

// What a step tests: a number, an upper-cased text or a list of ids.
struct QryValue {
    uint32_t Number = 0;
    std::u16string_view Text;
    const uint8_t* Ids = nullptr;   // u32 little-endian
    size_t IdCount = 0;
};

// Runs one step; returns the position after it.
size_t QryRun(const std::vector<uint32_t>& s, size_t at, const QryValue& v, bool* result) {
    const uint32_t op = s[at++];
    switch (op) {
    case kOpTrue: *result = true; return at;
    case kOpFalse: *result = false; return at;
    case kOpAnd:
    case kOpOr: {
        bool all = true, any = false;
        while (s[at] != kOpGroupEnd) {
            bool r = false;
            at = QryRun(s, at, v, &r);
            all = all && r;
            any = any || r;
        }
        *result = op == kOpAnd ? all : any;
        return at + 1;
    }
    case kOpNot: {
        bool r = false;
        at = QryRun(s, at, v, &r);
        *result = !r;
        return at;
    }
    case kOpEq: *result = v.Number == s[at]; return at + 1;
    case kOpLess: *result = v.Number < s[at]; return at + 1;
    case kOpGreater: *result = v.Number > s[at]; return at + 1;
    case kOpIs:
    case kOpStarts:
    case kOpContains: {
        const uint32_t length = s[at++];
        std::u16string_view operand(reinterpret_cast<const char16_t*>(&s[at]), length);
        at += (length + 1) / 2;
        if (op == kOpIs)
            *result = v.Text == operand;
        else if (op == kOpStarts)
            *result = v.Text.substr(0, length) == operand;
        else
            *result = v.Text.find(operand) != std::u16string_view::npos;
        return at;
    }
    case kOpSelect: {
        const uint32_t count = s[at++];
        const uint32_t* ids = &s[at];
        *result = false;
        for (size_t i = 0; i < v.IdCount && !*result; ++i) {
            const uint32_t id = DbLoadLE(v.Ids + 4 * i, 4);
            size_t lo = 0, hi = count;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (ids[mid] < id)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            *result = lo < count && ids[lo] == id;
        }
        return at + count;
    }
    case kOpNonZero: {
        *result = false;
        for (size_t i = 0; i < v.IdCount && !*result; ++i)
            *result = DbLoadLE(v.Ids + 4 * i, 4) != 0;
        return at;
    }
    default:
        *result = false;
        return at;
    }
}

int QryCompareIds(void*, const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y;
}

int QryAppend(Array* a, uint32_t word) { return ArrayAppend(a, &word, 4, 32); }

struct QryCursor {
    const uint32_t* At;
    const uint32_t* End;
    bool Take(uint32_t* word) {
        if (At >= End)
            return false;
        *word = *At++;
        return true;
    }
};

// Reads a STR_ operand's text (the token already taken) into UTF-8.
bool QryTakeText(QryCursor* c, char* out) {
    size_t n = 0;
    for (size_t w = 0; w < kQueryTextWords; ++w) {
        uint32_t word = 0;
        if (!c->Take(&word))
            return false;
        for (int k = 0; k < 4; ++k) {
            const char ch = char(word >> (8 * k));
            out[n++] = ch;
            if (ch == 0)
                return true;
        }
    }
    return false;
}

int QryEvaluate(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth);

bool QryCompile(DbColumn* column, QryCursor* c, std::vector<uint32_t>* steps, int depth, int* error);

// AND or OR ... END: the group's predicates (none: false for AND, true for OR).
bool QryCompileGroup(DbColumn* column, QryCursor* c, uint32_t token, std::vector<uint32_t>* steps, int depth,
                     int* error) {
    if (c->At < c->End && *c->At == kEND) {
        ++c->At;
        steps->push_back(token == kAND ? kOpFalse : kOpTrue);
        return true;
    }
    steps->push_back(token == kAND ? kOpAnd : kOpOr);
    for (;;) {
        if (c->At >= c->End)
            return false;
        if (*c->At == kEND) {
            ++c->At;
            steps->push_back(kOpGroupEnd);
            return true;
        }
        if (!QryCompile(column, c, steps, depth + 1, error))
            return false;
    }
}

// EQ, LS or GT against INT n or NOW, on a number of 1, 2 or 4 bytes.
bool QryCompileCompare(const DbColumn* column, QryCursor* c, uint32_t token, std::vector<uint32_t>* steps) {
    if (column->ValueSize != 1 && column->ValueSize != 2 && column->ValueSize != 4)
        return false;
    uint32_t operand = 0, value = 0;
    if (!c->Take(&operand))
        return false;
    if (operand == kINT) {
        if (!c->Take(&value))
            return false;
    } else if (operand == kNOW) {
        value = uint32_t(DateNow());
    } else {
        return false;
    }
    steps->push_back(token == kEQ ? kOpEq : token == kLS ? kOpLess : kOpGreater);
    steps->push_back(value);
    return true;
}

// IS, STAR or CONT against STR text, on a text column: the text upper-cased, two units a word.
bool QryCompileText(const DbColumn* column, QryCursor* c, uint32_t token, std::vector<uint32_t>* steps) {
    uint32_t operand = 0;
    char utf8[DB_TEXT_MAX];
    if ((column->Type & 0x3f) != DBTYPE_TEXT || !c->Take(&operand) || operand != kSTR || !QryTakeText(c, utf8))
        return false;
    WChar wide[DB_TEXT_MAX], upper[DB_TEXT_MAX];
    DbUtf8ToWide(utf8, wide, DB_TEXT_MAX);
    StrCopyUpper(upper, DB_TEXT_MAX, wide);
    const uint32_t length = uint32_t(StrLen(upper));
    steps->push_back(token == kIS ? kOpIs : token == kSTAR ? kOpStarts : kOpContains);
    steps->push_back(length);
    for (uint32_t i = 0; i < length; i += 2)
        steps->push_back(uint32_t(upper[i]) | (i + 1 < length ? uint32_t(upper[i + 1]) << 16 : 0));
    return true;
}

// SELE ALL (any reference) or SELE program: the ids of the target table's rows that pass it.
bool QryCompileSelect(DbColumn* column, QryCursor* c, std::vector<uint32_t>* steps, int depth, int* error) {
    if (!(column->Base.Flags & DBFLAG_REF))
        return false;
    if (c->At < c->End && *c->At == kALL) {
        ++c->At;
        steps->push_back(kOpNonZero);
        return true;
    }
    DbTable* target = DbColumnTarget(column);
    if (!target)
        return false;
    Array ids{};
    const int r = QryEvaluate(target, &ids, c, 0, depth + 1);
    if (r < 0) {
        ArrayFree(&ids);
        if (r != ERR_INVALIDPARAM)
            *error = r;
        return false;
    }
    steps->push_back(kOpSelect);
    steps->push_back(uint32_t(ArrayCount<uint32_t>(&ids)));
    steps->insert(steps->end(), ArrayBegin<uint32_t>(&ids), ArrayEnd<uint32_t>(&ids));
    ArrayFree(&ids);
    return true;
}

// Compiles one predicate for the column into steps; false when it does not fit.
bool QryCompile(DbColumn* column, QryCursor* c, std::vector<uint32_t>* steps, int depth, int* error) {
    if (depth > kQueryMaxDepth)
        return false;
    uint32_t token = 0;
    if (!c->Take(&token))
        return false;
    switch (token) {
    case kTRUE: steps->push_back(kOpTrue); return true;
    case kFALSE:
    case kNONE: steps->push_back(kOpFalse); return true;
    case kAND:
    case kOR:
        return QryCompileGroup(column, c, token, steps, depth, error);
    case kNOT:
        steps->push_back(kOpNot);
        return QryCompile(column, c, steps, depth + 1, error);
    case kEQ:
    case kLS:
    case kGT:
        return QryCompileCompare(column, c, token, steps);
    case kIS:
    case kSTAR:
    case kCONT:
        return QryCompileText(column, c, token, steps);
    case kSELE:
        return QryCompileSelect(column, c, steps, depth, error);
    default:
        return false;
    }
}

// The texts of an exact lookup: IS__ STR_ with a text, or OR__ groups of only those.
bool QryExactTexts(QryCursor c, std::vector<std::string>* texts, QryCursor* after, int depth) {
    if (depth > kQueryMaxDepth)
        return false;
    uint32_t token = 0;
    if (!c.Take(&token))
        return false;
    if (token == kIS) {
        uint32_t operand = 0;
        char utf8[DB_TEXT_MAX];
        if (!c.Take(&operand) || operand != kSTR || !QryTakeText(&c, utf8) || !utf8[0])
            return false;
        texts->push_back(utf8);
        *after = c;
        return true;
    }
    if (token != kOR || (c.At < c.End && *c.At == kEND))
        return false;
    for (;;) {
        if (c.At >= c.End)
            return false;
        if (*c.At == kEND) {
            ++c.At;
            *after = c;
            return true;
        }
        if (!QryExactTexts(c, texts, &c, depth + 1))
            return false;
    }
}

// Appends the pool indexes of the text and its case variants (none when absent).
int QryFindVariants(DbColumn* column, const std::string& text, std::vector<uint32_t>* hits) {
    return DbTextFindVariants(column, text.c_str(), hits);
}

// The pool entries an exact lookup found, sorted: a cell matches when it holds one of them.
struct QryHits {
    std::vector<uint32_t> Entries;
    bool Has(uint32_t index) const { return std::binary_search(Entries.begin(), Entries.end(), index); }
};

// CharUpper of an ASCII unit, from a table CharUpper itself fills.
WChar QryAsciiUpper(uint8_t c) {
    static const auto table = [] {
        std::array<WChar, 128> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = CharUpper(WChar(i));
        return t;
    }();
    return table[c];
}

// Whether a cell's value passes the steps: a text upper-cased (ASCII through the table,
// other text decoded), an array's ids, or a number (a reference's also as its id).
bool QryTestCell(const DbColumn* column, const std::vector<uint32_t>& steps, const uint8_t* data, size_t length) {
    QryValue v;
    WChar wide[DB_TEXT_MAX], upper[DB_TEXT_MAX];
    uint8_t id[4];
    if (column->Kind == DBKIND_TEXT) {
        const auto* text = reinterpret_cast<const uint8_t*>(data);
        size_t n = 0;
        while (text[n] && text[n] < 0x80 && n + 1 < DB_TEXT_MAX) {
            upper[n] = QryAsciiUpper(text[n]);
            ++n;
        }
        if (text[n] && n + 1 < DB_TEXT_MAX) {
            n = DbUtf8ToWide(reinterpret_cast<const char*>(data), wide, DB_TEXT_MAX);
            for (size_t i = 0; i < n; ++i)
                upper[i] = CharUpper(wide[i]);
        }
        upper[n] = 0;
        v.Text = std::u16string_view(upper, n);
    } else if (column->Kind == DBKIND_ARRAY) {
        v.Ids = data;
        v.IdCount = length / 4;
    } else {
        v.Number = column->ValueSize ? DbLoadLE(data, column->ValueSize) : 0;
        DbStoreLE(id, 4, v.Number);
        v.Ids = id;
        v.IdCount = (column->Type & 0x3f) == DBTYPE_REF ? 1 : 0;
    }
    bool result = false;
    QryRun(steps, 0, v, &result);
    return result;
}

// A row's match against the steps or the looked-up entries; a pooled column's entries are
// each tested once, when first needed (0 unknown, 1 false, 2 true).
struct QryRowMatch {
    DbColumn* Column;
    const std::vector<uint32_t>* Steps;
    const QryHits* Exact;
    bool Pooled;
    bool Sparse;
    std::vector<uint8_t> Entry;
    int DefaultMatch = -1;

    bool Test(const uint8_t* data, size_t length) const { return QryTestCell(Column, *Steps, data, length); }

    // The pool entry at an index, read at a storage position holding it.
    bool PoolEntry(uint32_t index, uint32_t position) {
        if (!Entry[index]) {
            size_t length = 0;
            const uint8_t* data = DbKindGet(Column, position, &length);
            Entry[index] = Test(data, length) ? 2 : 1;
        }
        return Entry[index] == 2;
    }

    bool Position(uint32_t position) {
        if (!Pooled) {
            size_t length = 0;
            const uint8_t* data = DbKindGet(Column, position, &length);
            return Test(data, length);
        }
        const uint32_t index = DbCellAt(Column, position);
        return Exact ? Exact->Has(index) : PoolEntry(index, position);
    }

    bool Row(uint32_t row) {
        if (row >= Column->RowCount)
            return false;
        if (Column->Kind == DBKIND_BIT) {
            const uint8_t bit[4] = {uint8_t((Column->BitBytes->Begin[row] & Column->BitMask) ? 1 : 0), 0, 0, 0};
            return Test(bit, 1);
        }
        if (!Sparse)
            return Position(row);
        int found = 0;
        const uint32_t position = DbSparseFind(Column, row, &found);
        if (found)
            return Position(position);
        if (DefaultMatch < 0)
            DefaultMatch = Exact ? Exact->Has(0) : Test(Column->Default, 0);
        return DefaultMatch != 0;
    }
};

// Restricts the rows (empty: every row) to those whose cell passes the steps.
int QryFilter(DbColumn* column, Array* rows, const std::vector<uint32_t>* steps,
              const QryHits* exact) {
    const uint32_t count = column->RowCount;
    const bool pooled = column->Kind == DBKIND_NUMPOOL || column->Kind == DBKIND_TEXT || column->Kind == DBKIND_ARRAY;
    QryRowMatch match{column, steps, exact, pooled, (column->Base.Flags & DBFLAG_SPARSE) != 0, {}, -1};
    if (pooled && !exact)
        match.Entry.assign(DbPoolUnits(column), 0);
    Array out{};
    bool full = false;
    auto keep = [&](uint32_t row) {
        full = full || ArrayAppend(&out, &row, 4, 0) == 0;
        return !full;
    };
    if ((exact || pooled) && !match.Sparse && ArraySize(rows) == 0) {
        // Every row against the looked-up entries, or each entry of a pooled column tested
        // once: a plain walk over the cells.
        const uint32_t width = column->Width;
        const uint8_t* cell = column->Cells.Begin;
        for (uint32_t row = 0; row < count && !full; ++row, cell += width) {
            const uint32_t index = DbLoadLE(cell, width);
            if (exact ? exact->Has(index) : match.PoolEntry(index, row))
                keep(row);
        }
    } else if (ArraySize(rows) == 0) {
        for (uint32_t row = 0; row < count && !full; ++row)
            if (match.Row(row))
                keep(row);
    } else {
        for (const uint32_t* r = ArrayBegin<uint32_t>(rows); r != ArrayEnd<uint32_t>(rows) && !full; ++r)
            if (match.Row(*r))
                keep(*r);
    }
    if (full) {
        ArrayFree(&out);
        return ERR_OUTOFMEMORY;
    }
    ArrayFree(rows);
    *rows = out;
    return 0;
}

// Every row of the column holding one of the keys (pool indexes of an exact text lookup,
// or the ids a SELE names on an array column), through the column's index. 1 when done, 0
// when there is no index and the rows must be walked.
int QryIndexLookup(DbColumn* column, Array* rows, const uint32_t* keys, size_t count) {
    std::vector<uint32_t> found;
    if (count) {
        const DbColumnIndex* index = DbColumnGetIndex(column);
        if (!index)
            return 0;
        for (size_t i = 0; i < count; ++i)
            DbIndexAppendRows(index, keys[i], &found);
        if (count > 1) {
            // Text entries hold disjoint rows; an array's row may hold several of the ids.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
        }
    }
    if (!ArraySetSize(rows, found.size() * 4, 0))
        return ERR_OUTOFMEMORY;
    if (!found.empty())
        memcpy(rows->Begin, found.data(), found.size() * 4);
    return 1;
}

int QryField(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth) {
    uint32_t id = 0;
    if (!c->Take(&id))
        return ERR_INVALIDPARAM;
    DbColumn* column = DbTableFindColumn(table, id);
    if (!column)
        return ERR_INVALIDPARAM;
    std::vector<uint32_t> steps;
    std::vector<uint32_t> hits;
    std::vector<std::string> texts;
    QryCursor after = *c;
    const bool lookup = column->Kind == DBKIND_TEXT && QryExactTexts(*c, &texts, &after, depth + 1);
    if (lookup) {
        *c = after;
        for (const std::string& text : texts)
            if (const int r = QryFindVariants(column, text, &hits); r < 0)
                return r;
        // A lookup's keys go to the index in ascending order, as they went while the pool
        // gave them in its own order.
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    } else {
        int error = 0;
        if (!QryCompile(column, c, &steps, depth + 1, &error))
            return error ? error : ERR_INVALIDPARAM;
    }
    if (restrict && ArraySize(rows) == 0)
        return 0;
    if (!restrict)
        ArrayClear(rows);
    if (ArraySize(rows) == 0) {
        // Every row is asked about: a lookup of whole values goes through the index. The
        // rows without a stored cell hold the empty text or array, which neither route matches.
        int r = 0;
        if (lookup)
            r = QryIndexLookup(column, rows, hits.data(), hits.size());
        else if (column->Kind == DBKIND_ARRAY && steps.size() >= 2 && steps[0] == kOpSelect &&
                 steps.size() == 2 + size_t(steps[1]))
            r = QryIndexLookup(column, rows, steps.data() + 2, steps[1]);
        if (r != 0)
            return r < 0 ? r : 0;
    }
    QryHits exact;
    if (lookup)
        exact.Entries = std::move(hits);
    return QryFilter(column, rows, lookup ? nullptr : &steps, lookup ? &exact : nullptr);
}

// SAND ... SEND: each operand narrows the rows the ones before it left (none: no rows).
int QryEvalAnd(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth) {
    if (c->At < c->End && *c->At == kSEND) {
        ++c->At;
        ArrayClear(rows);
        return 0;
    }
    int r = QryEvaluate(table, rows, c, restrict, depth + 1);
    while (r == 0) {
        if (c->At >= c->End)
            return ERR_INVALIDPARAM;
        if (*c->At == kSEND) {
            ++c->At;
            return 0;
        }
        r = QryEvaluate(table, rows, c, 1, depth + 1);
    }
    return r;
}

// SOR ... SEND: the union of the operands, each asked about the rows coming in (none: every
// row, or the rows coming in).
int QryEvalOr(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth) {
    Array incoming{};
    if (restrict && !ArrayCopy(&incoming, rows))
        return ERR_OUTOFMEMORY;
    int r = 0;
    if (c->At < c->End && *c->At == kSEND) {
        ++c->At;
        if (!restrict) {
            QryCursor all{&kALL, &kALL + 1};
            r = QryEvaluate(table, rows, &all, 0, depth + 1);
        }
        ArrayFree(&incoming);
        return r;
    }
    r = QryEvaluate(table, rows, c, restrict, depth + 1);
    Array scratch{};
    while (r == 0) {
        if (c->At >= c->End) {
            r = ERR_INVALIDPARAM;
            break;
        }
        if (*c->At == kSEND) {
            ++c->At;
            break;
        }
        if (!ArrayCopy(&scratch, &incoming)) {
            r = ERR_OUTOFMEMORY;
            break;
        }
        r = QryEvaluate(table, &scratch, c, restrict, depth + 1);
        if (r == 0)
            r = RowSetUnion(rows, &scratch);
    }
    ArrayFree(&scratch);
    ArrayFree(&incoming);
    return r;
}

// The rows in `found` (taken over), or those of the rows coming in that are among them.
int QryKeepRows(Array* rows, Array* found, int restrict) {
    if (!restrict) {
        ArrayFree(rows);
        *rows = *found;
        *found = Array{};
        return 0;
    }
    const int r = RowSetIntersect(rows, found);
    ArrayFree(found);
    return r;
}

// LIST n ids: the ids below the table's row count, in order.
int QryEvalList(DbTable* table, Array* rows, QryCursor* c, int restrict) {
    uint32_t n = 0;
    if (!c->Take(&n) || n > size_t(c->End - c->At))
        return ERR_INVALIDPARAM;
    Array list{};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = *c->At++;
        if (id < table->RowCount && !ArrayAppend(&list, &id, 4, 0)) {
            ArrayFree(&list);
            return ERR_OUTOFMEMORY;
        }
    }
    ArraySort(&list, -1, 4, QryCompareIds, nullptr, 1);
    return QryKeepRows(rows, &list, restrict);
}

// JOIN table column program: the rows of this table the column of the other table's rows
// that pass the program refers to.
int QryEvalJoin(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth) {
    uint32_t tableId = 0, columnId = 0;
    if (!c->Take(&tableId) || !c->Take(&columnId))
        return ERR_INVALIDPARAM;
    Node* database = DbTableDatabase(table);
    Node* other = database ? DatabaseFindTable(database, tableId) : nullptr;
    DbColumn* column = other ? DbTableFindColumn(AsTable(other), columnId) : nullptr;
    if (!column || !(column->Base.Flags & DBFLAG_REF) || column->RefTable != table->Base.Id)
        return ERR_INVALIDPARAM;
    Array inner{}, ids{};
    int r = QryEvaluate(AsTable(other), &inner, c, 0, depth + 1);
    if (r == 0)
        r = DbColumnCollectRefs(column, &ids, &inner);
    ArrayFree(&inner);
    if (r == 0) {
        // Ids held by the column lie below this table's row count (the loader saw to it).
        size_t kept = 0;
        for (uint32_t id : std::vector<uint32_t>(ArrayBegin<uint32_t>(&ids), ArrayEnd<uint32_t>(&ids)))
            if (id < table->RowCount)
                ArrayBegin<uint32_t>(&ids)[kept++] = id;
        ArraySetSize(&ids, kept * 4, 0);
        r = QryKeepRows(rows, &ids, restrict);
    }
    ArrayFree(&ids);
    return r;
}

int QryEvaluate(DbTable* table, Array* rows, QryCursor* c, int restrict, int depth) {
    if (depth > kQueryMaxDepth)
        return ERR_INVALIDPARAM;
    uint32_t token = 0;
    if (!c->Take(&token))
        return ERR_INVALIDPARAM;
    switch (token) {
    case kSAND:
        return QryEvalAnd(table, rows, c, restrict, depth);
    case kSOR:
        return QryEvalOr(table, rows, c, restrict, depth);
    case kNONE:
        ArrayClear(rows);
        return 0;
    case kALL:
        if (restrict)
            return 0;
        if (!ArraySetSize(rows, size_t(table->RowCount) * 4, 0))
            return ERR_OUTOFMEMORY;
        for (uint32_t i = 0; i < table->RowCount; ++i)
            ArrayBegin<uint32_t>(rows)[i] = i;
        return 0;
    case kLIST:
        return QryEvalList(table, rows, c, restrict);
    case kJOIN:
        return QryEvalJoin(table, rows, c, restrict, depth);
    case kFLD:
        return QryField(table, rows, c, restrict, depth);
    default:
        return ERR_INVALIDPARAM;
    }
}

struct QrySortKey {
    DbColumn* Column;
    bool Descending;
    std::vector<uint32_t> Rank;   // per row, when the column's order is a number's
};

// Each row's place in the column's order as one number: values, bits, references, and for
// texts the first entry of the run of case variants the row's entry belongs to. Absent
// sparse rows take 0, below every stored value (a stored cell is never the default).
bool QryRanks(DbColumn* column, std::vector<uint32_t>* rank) {
    if (column->Kind == DBKIND_ARRAY)
        return false;
    rank->assign(column->RowCount, 0);
    if (column->Kind == DBKIND_BIT) {
        for (uint32_t row = 0; row < column->RowCount; ++row)
            (*rank)[row] = (column->BitBytes->Begin[row] & column->BitMask) ? 1 : 0;
        return true;
    }
    std::vector<uint32_t> runStart;
    if (column->Kind == DBKIND_TEXT) {
        const uint32_t units = DbPoolUnits(column);
        runStart.assign(units, 0);
        uint32_t run = 0;
        for (uint32_t i = 1; i < units; i += uint32_t(strlen(DbTextAt(column, i)) + 5) / 4) {
            if (!(*DbTextFlag(column, i) & 1))
                run = i;
            runStart[i] = run;
        }
    }
    auto value = [&](uint32_t position) -> uint32_t {
        if (column->Kind == DBKIND_TEXT)
            return runStart[DbCellAt(column, position)];
        size_t length = 0;
        return DbLoadLE(DbKindGet(column, position, &length), column->ValueSize);
    };
    if (column->Base.Flags & DBFLAG_SPARSE) {
        for (uint32_t i = 0; i < DbSparseCount(column); ++i)
            (*rank)[DbSparseId(column, i)] = value(i);
    } else {
        for (uint32_t row = 0; row < column->RowCount; ++row)
            (*rank)[row] = value(row);
    }
    return true;
}

// The rows a sort on one text key keeps once per value: each row goes to the bucket of its
// rank (the first entry of its run of case variants), the lowest row of each bucket stays, and
// the buckets come in the pool's order, no comparison needed. False when the rows are no
// rows of the column.
bool QryDistinctTexts(Array* rows, const QrySortKey& key) {
    const uint32_t units = DbPoolUnits(key.Column);
    std::vector<uint32_t> first(units, UINT32_MAX);
    for (const uint32_t* r = ArrayBegin<uint32_t>(rows); r != ArrayEnd<uint32_t>(rows); ++r) {
        if (*r >= key.Rank.size() || key.Rank[*r] >= units)
            return false;
        uint32_t& kept = first[key.Rank[*r]];
        kept = std::min(kept, *r);
    }
    uint32_t* out = ArrayBegin<uint32_t>(rows);
    size_t n = 0;
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t row = first[key.Descending ? units - 1 - i : i];
        if (row != UINT32_MAX)
            out[n++] = row;
    }
    ArraySetSize(rows, n * 4, 0);
    return true;
}

int QryCompareRows(void* context, const void* a, const void* b) {
    const auto* keys = static_cast<const std::vector<QrySortKey>*>(context);
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    for (const QrySortKey& k : *keys) {
        int c;
        if (!k.Rank.empty())
            c = k.Rank[x] < k.Rank[y] ? -1 : k.Rank[x] > k.Rank[y];
        else
            c = DbColumnCompareRows(k.Column, x, y);
        if (c)
            return k.Descending ? -c : c;
    }
    return 0;
}

}  // namespace

int QueryAppendToken(Array* program, FourCC token) { return QryAppend(program, token); }

int QueryAppendField(Array* program, FourCC column) {
    return QryAppend(program, kFLD) && QryAppend(program, column);
}

int QueryAppendInt(Array* program, uint32_t n) { return QryAppend(program, kINT) && QryAppend(program, n); }

int QueryAppendText(Array* program, const WChar* text) {
    char utf8[DB_TEXT_MAX] = {};
    DbWideToUtf8(text ? text : u"", utf8, DB_TEXT_MAX);
    const size_t words = strlen(utf8) / 4 + 1;
    uint8_t padded[DB_TEXT_MAX] = {};
    memcpy(padded, utf8, strlen(utf8));
    return QryAppend(program, kSTR) && ArrayAppend(program, padded, words * 4, 32);
}

int QueryAppendList(Array* program, uint32_t id) {
    return QryAppend(program, kLIST) && QryAppend(program, 1) && QryAppend(program, id);
}

int RowSetUnion(Array* a, const Array* b) {
    std::vector<uint32_t> merged;
    const uint32_t *x = ArrayBegin<uint32_t>(a), *xe = ArrayEnd<uint32_t>(a);
    const uint32_t *y = ArrayBegin<uint32_t>(b), *ye = ArrayEnd<uint32_t>(b);
    while (x != xe || y != ye) {
        if (y == ye || (x != xe && *x < *y))
            merged.push_back(*x++);
        else if (x == xe || *y < *x)
            merged.push_back(*y++);
        else {
            merged.push_back(*x++);
            ++y;
        }
    }
    if (!ArraySetSize(a, merged.size() * 4, 0))
        return ERR_OUTOFMEMORY;
    if (!merged.empty())
        memcpy(a->Begin, merged.data(), merged.size() * 4);
    return 0;
}

int RowSetIntersect(Array* a, const Array* b) {
    uint32_t* out = ArrayBegin<uint32_t>(a);
    const uint32_t *x = ArrayBegin<uint32_t>(a), *xe = ArrayEnd<uint32_t>(a);
    const uint32_t *y = ArrayBegin<uint32_t>(b), *ye = ArrayEnd<uint32_t>(b);
    size_t kept = 0;
    while (x != xe && y != ye) {
        if (*x < *y)
            ++x;
        else if (*y < *x)
            ++y;
        else {
            out[kept++] = *x++;
            ++y;
        }
    }
    ArraySetSize(a, kept * 4, 0);
    return 0;
}

int DbQueryEvaluate(DbTable* table, Array* rows, const uint32_t** cursor, const uint32_t* end,
                    int restrict, int depth) {
    QryCursor c{*cursor, end};
    const int r = QryEvaluate(table, rows, &c, restrict, depth);
    *cursor = c.At;
    return r;
}

void DbTableSortRows(DbTable* table, Array* rows, const uint32_t* sortKeys) {
    std::vector<QrySortKey> keys;
    for (const uint32_t* k = sortKeys; k && k[0]; k += 2) {
        DbColumn* column = DbTableFindColumn(table, k[0]);
        if (!column)
            break;
        // A text column's order is its pool's: settled first.
        DbColumnSettle(column);
        keys.push_back({column, (k[1] & 1) != 0, {}});
        if (!QryRanks(column, &keys.back().Rank))
            keys.back().Rank.clear();
    }
    if (keys.empty())
        return;
    const bool distinct = (sortKeys[1] & 2) != 0;
    if (distinct && keys.size() == 1 && keys[0].Column->Kind == DBKIND_TEXT && !keys[0].Rank.empty() &&
        QryDistinctTexts(rows, keys[0]))
        return;
    ArraySort(rows, -1, 4, QryCompareRows, &keys, distinct);
}

int DbTableQuery(DbTable* table, Array* rows, const Array* program, const uint32_t* sortKeys) {
    ArrayClear(rows);
    static const uint32_t kAllProgram[1] = {kALL};
    const uint32_t* begin = program ? ArrayBegin<uint32_t>(program) : kAllProgram;
    const uint32_t* end = program ? begin + ArrayCount<uint32_t>(program) : kAllProgram + 1;
    int r = DbQueryEvaluate(table, rows, &begin, end, 0, 0);
    if (r < 0)
        return r;
    size_t kept = 0;
    for (uint32_t row : std::vector<uint32_t>(ArrayBegin<uint32_t>(rows), ArrayEnd<uint32_t>(rows)))
        if (DbTableIsLive(table, row))
            ArrayBegin<uint32_t>(rows)[kept++] = row;
    ArraySetSize(rows, kept * 4, 0);
    if (sortKeys)
        DbTableSortRows(table, rows, sortKeys);
    return 0;
}
