// Checks the entry order rules of meta tables before they are registered.
#include "framework/meta_table_check.h"

#include <atomic>

#include "framework/class_registry.h"

namespace {

#ifdef NDEBUG
// Walks a meta table class by class and gives the index of the first entry that stands in the
// wrong place or declares a parameter twice. MetaTableCheck finds the bounds of each class level
// and tests its entries in order, while the helpers search one level or follow parent ids, first
// through the same table and then through the classes of the context. The switch is a separate
// atomic flag that the check itself does not read.
std::atomic<int> g_checkTables{0};
#else
std::atomic<int> g_checkTables{1};
#endif

bool IsStore(int kind) { return MetaKindGroup(kind) == META_STORE; }

// With a null end only META_END stops the scan, which serves parent levels whose length is not
// known.
bool LevelHas(const NodeMeta* begin, const NodeMeta* end, int id, int kind) {
    for (const NodeMeta* e = begin; e != end && MetaKind(e->Key) != META_END; ++e)
        if (MetaId(e->Key) == id && MetaKind(e->Key) == kind)
            return true;
    return false;
}

bool LevelHasStore(const NodeMeta* begin, const NodeMeta* end, int id) {
    for (const NodeMeta* e = begin; e != end; ++e)
        if (MetaId(e->Key) == id && IsStore(MetaKind(e->Key)))
            return true;
    return false;
}

// First entry of a class declared in the table before `limit`, else null.
const NodeMeta* TableClass(const NodeMeta* table, const NodeMeta* limit, FourCC id) {
    for (const NodeMeta* e = table; e < limit; ++e) {
        if (MetaKind(e->Key) == META_CLASS && FourCC(e->Data) == id)
            return e + 1;
    }
    return nullptr;
}

FourCC LevelParent(const NodeMeta* begin) {
    while (MetaKind(begin->Key) != META_END)
        ++begin;
    return FourCC(begin->Data);
}

bool ParentsDeclare(Context* ctx, const NodeMeta* table, const NodeMeta* limit, FourCC parent,
                    int id) {
    // The depth cap ends the walk when parent ids in the table form a cycle.
    for (int depth = 0; parent && depth < 64; ++depth) {
        const NodeMeta* level = TableClass(table, limit, parent);
        if (!level)
            break;
        if (LevelHas(level, nullptr, id, META_PARAM))
            return true;
        parent = LevelParent(level);
    }
    // A parent id left over here is not declared earlier in the table, so the rest of the chain
    // comes from the context.
    if (!parent || !ctx)
        return false;
    for (const NodeClass* cls = ClassFind(ctx, parent); cls; cls = cls->Parent)
        if (cls->Meta && LevelHas(cls->Meta, nullptr, id, META_PARAM))
            return true;
    return false;
}

}  // namespace

int MetaTableCheck(Context* ctx, const NodeMeta* table) {
    const NodeMeta* e = table;
    for (;;) {
        if (MetaKind(e->Key) != META_CLASS)
            return int(e - table);
        const NodeMeta* begin = e + 1;
        const NodeMeta* end = begin;
        while (MetaKind(end->Key) != META_END)
            ++end;
        for (const NodeMeta* p = begin; p != end; ++p) {
            int kind = MetaKind(p->Key), id = MetaId(p->Key);
            bool bad = false;
            switch (kind) {
            case META_ONCHANGE:
            case META_AFTERSET:
            case META_READONLY:
                // The test for the first entry comes first, so p[-1] never reaches back to
                // META_CLASS.
                bad = p == begin || !IsStore(MetaKind(p[-1].Key)) || MetaId(p[-1].Key) != id;
                break;
            case META_AVAILABLE:
            case META_ACCESS:
                bad = LevelHasStore(begin, p, id);
                break;
            case META_PARAM:
                bad = LevelHas(begin, p, id, META_PARAM) ||
                      ParentsDeclare(ctx, table, e, LevelParent(begin), id);
                break;
            default:
                break;
            }
            if (bad)
                return int(p - table);
        }
        // The id of an END entry tells whether the table goes on: 0 closes it, 1 (NM_END_NEXT)
        // promises another META_CLASS.
        if (MetaId(end->Key) == 0)
            return -1;
        e = end + 1;
    }
}

void MetaTableCheckEnable(int on) { g_checkTables.store(on); }

int MetaTableCheckEnabled() { return g_checkTables.load(); }
