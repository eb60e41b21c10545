// Bindings: programs kept as TYPE_EXPR data entries of their target node, re-run through
// the subscriptions of their watched reads.
#include <cstddef>

#include "framework/context.h"
#include "framework/expr_program.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

namespace {

Node* SourceNode(const uint8_t* source) {
    return ExprLoad<Node*>(source + offsetof(ParamRef, Target));
}
void SetSourceNode(uint8_t* source, Node* node) {
    ExprPut(source + offsetof(ParamRef, Target), node);
}

// The n-th binding of the node, found anew each time: running a binding may change the
// node's data list.
uint8_t* NthBinding(Node* node, size_t n) {
    for (NodeData* entry = node->Data; entry; entry = entry->Next) {
        if (int(entry->Key & 0xff) == TYPE_EXPR && n-- == 0)
            return NodeDataValue(entry);
    }
    return nullptr;
}

// Points a leading EXPR_STORE at (node, id).
void RetargetStore(uint8_t* program, Node* node, int id) {
    if ((ExprHeader(program) & EXPR_LENGTH_MASK) < EXPR_HEADER_BYTES + EXPR_ENTRY_BYTES)
        return;
    uint8_t* op = program + EXPR_HEADER_BYTES;
    if (ExprEntryAt(op) != &ExprOpTable[EXPR_STORE])
        return;
    uint8_t* target = op + EXPR_ENTRY_BYTES;
    ExprPut(target + offsetof(ExprStoreTarget, Target), node);
    ExprPut(target + offsetof(ExprStoreTarget, Id), int32_t(id));
}

}  // namespace

uint32_t ExprProgramLength(const void* program) { return ExprHeader(program) & EXPR_LENGTH_MASK; }

namespace {

// The bindings running on this thread, innermost last. A binding whose store changes one of
// its own sources (directly or through other bindings) is not run again inside itself, and a
// chain of different bindings stops at a fixed depth, so a skin's feedback loop ends instead
// of exhausting the stack.
constexpr int BINDING_DEPTH_LIMIT = 64;
thread_local void* t_running[BINDING_DEPTH_LIMIT];
thread_local int t_depth;

}  // namespace

int ExprOnSourceChanged(void* binding) {
    if (t_depth == BINDING_DEPTH_LIMIT)
        return 0;
    for (int i = 0; i < t_depth; ++i)
        if (t_running[i] == binding)
            return 0;
    t_running[t_depth++] = binding;
    alignas(8) uint8_t unused[EXPR_VALUE_BYTES];
    int result = ExprRun(binding, unused) ? 0 : ERR_INVALIDDATA;
    --t_depth;
    return result;
}

namespace {

// Every attached binding records each node it reads under this id, watched or not and
// enabled or not, so a node being destroyed finds all bindings that would read it. Nothing
// notifies this id.
constexpr int SOURCE_RECORD_ID = -1;

int ExprSourceRecord(void*) { return 0; }

void RecordSources(uint8_t* binding, int on) {
    ExprForEachRead(binding, [&](uint8_t* source) {
        Node* node = SourceNode(source);
        if (!node)
            return;
        if (!on)
            NodeUnsubscribe(node, SOURCE_RECORD_ID, ExprSourceRecord, binding);
        else if (!NodeSubscribe(node, SOURCE_RECORD_ID, ExprSourceRecord, binding))
            SetSourceNode(source, nullptr);   // an unrecorded read could outlive its node
    });
}

}  // namespace

void ExprProgramWatch(void* binding, int on) {
    ExprForEachWatchedRead(static_cast<uint8_t*>(binding), [&](uint8_t* source) {
        ParamRef ref = ExprLoad<ParamRef>(source);
        if (!ref.Target)
            return;
        if (on)
            NodeSubscribe(ref.Target, ref.Id, ExprOnSourceChanged, binding);
        else
            NodeUnsubscribe(ref.Target, ref.Id, ExprOnSourceChanged, binding);
    });
}

void ExprProgramUnwatch(void* binding) {
    if (ExprHeader(binding) & EXPR_ACTIVE)
        ExprProgramWatch(binding, 0);
    RecordSources(static_cast<uint8_t*>(binding), 0);
}

int ExprProgramAttach(const void* program, Node* node, int id, const Array* nodeMap) {
    if (!program || !node)
        return ERR_OUTOFMEMORY;
    auto* stored = static_cast<uint8_t*>(NodeDataSet(node, id, TYPE_EXPR, program));
    if (!stored)
        return ERR_OUTOFMEMORY;
    RetargetStore(stored, node, id);
    if (nodeMap) {
        ExprForEachWatchedRead(stored, [&](uint8_t* source) {
            Node* read = SourceNode(source);
            NodeRefRemap(nodeMap, &read);
            SetSourceNode(source, read);
        });
    }
    RecordSources(stored, 1);
    if (ExprHeader(stored) & EXPR_ACTIVE)
        ExprProgramWatch(stored, 1);
    ExprOnSourceChanged(stored);
    return 0;
}

void ExprSourceDestroyed(Node* node) {
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    for (NodeData* entry = node->Data; entry; entry = entry->Next) {
        if (int(entry->Key & 0xff) != TYPE_NOTIFY)
            continue;
        Subscription sub = ExprLoad<Subscription>(NodeDataValue(entry));
        if (sub.Fn != ExprSourceRecord)
            continue;
        ExprForEachRead(static_cast<uint8_t*>(sub.User), [&](uint8_t* source) {
            if (SourceNode(source) == node)
                SetSourceNode(source, nullptr);
        });
    }
    LockLeave(ctx->RegistryLock);
}

void BindingsRun(Node* node) {
    for (size_t n = 0; uint8_t* binding = NthBinding(node, n); ++n)
        ExprOnSourceChanged(binding);
}

void BindingsEnable(Node* node) {
    for (size_t n = 0; uint8_t* binding = NthBinding(node, n); ++n) {
        uint32_t header = ExprHeader(binding);
        if (header & EXPR_ACTIVE)
            continue;
        ExprSetHeader(binding, header | EXPR_ACTIVE);
        ExprProgramWatch(binding, 1);
        ExprOnSourceChanged(binding);
    }
}

void BindingsDisable(Node* node) {
    for (size_t n = 0; uint8_t* binding = NthBinding(node, n); ++n) {
        uint32_t header = ExprHeader(binding);
        if (!(header & EXPR_ACTIVE))
            continue;
        ExprSetHeader(binding, header & ~EXPR_ACTIVE);
        ExprProgramWatch(binding, 0);
    }
}
