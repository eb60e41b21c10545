// Arbitrary text through the expression compiler: without a target node (evaluated at once)
// and for a node (bound, enabled, run on changes, with a source deleted under it). No crash,
// overread, leak or runaway recursion.
//
// Input: byte 0 picks the target type and the text context's options, byte 1 the scale; the
// rest is the text.
#include <cstdint>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "runtime/fraction.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/fuzz/wide_input.h"

namespace {

constexpr FourCC kItem = FCC("FZEX");
constexpr FourCC kSingle = FCC("FZSG");

struct Item {
    TreeNode Base;
    WChar Name[16];
    int Value;
    int Flag;
    Fraction Ratio;
    WChar Text[32];
    uint32_t Color;
    Node* Link;
    ParamRef Ref;
};

template <int Id> int Announce(Node* node) {
    NodeNotify(node, Id);
    return 0;
}

const NodeMeta kTable[] = {
    NM_CLASS(kItem),
    NM_SIZE(sizeof(Item)),
    NM_PARAM(6, TYPE_STRING),
    NM_NAME(6, u"Name"),
    NM_MAXSIZE(6, sizeof(Item::Name)),
    NM_STORE(6, TYPE_STRING, Item, Name),
    NM_PARAM(0x20, TYPE_INT | ParamUnit(12) | PFLAG_NOTIFY),
    NM_NAME(0x20, u"Value"),
    NM_STORE(0x20, TYPE_INT, Item, Value),
    NM_ONCHANGE(0x20, Announce<0x20>),
    NM_PARAM(0x21, TYPE_BOOL),
    NM_NAME(0x21, u"Flag"),
    NM_STORE(0x21, TYPE_BOOL, Item, Flag),
    NM_PARAM(0x22, TYPE_FRACTION | PFLAG_NOTIFY),
    NM_NAME(0x22, u"Ratio"),
    NM_STORE(0x22, TYPE_FRACTION, Item, Ratio),
    NM_ONCHANGE(0x22, Announce<0x22>),
    NM_PARAM(0x23, TYPE_STRING | PFLAG_NOTIFY),
    NM_NAME(0x23, u"Text"),
    NM_MAXSIZE(0x23, sizeof(Item::Text)),
    NM_STORE(0x23, TYPE_STRING, Item, Text),
    NM_ONCHANGE(0x23, Announce<0x23>),
    NM_PARAM(0x24, TYPE_COLOR),
    NM_NAME(0x24, u"Color"),
    NM_STORE(0x24, TYPE_COLOR, Item, Color),
    NM_PARAM(0x25, TYPE_NODE),
    NM_NAME(0x25, u"Link"),
    NM_STORE(0x25, TYPE_NODE, Item, Link),
    NM_PARAM(0x26, TYPE_PARAMREF),
    NM_NAME(0x26, u"Ref"),
    NM_STORE(0x26, TYPE_PARAMREF, Item, Ref),
    NM_END_NEXT(CLASS_TREE),
    NM_CLASS(kSingle),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(6, u"Single"),
    NM_END(kItem),
};

struct Target {
    int Id;
    uint32_t Type;
};
const Target kTargets[] = {
    {0x20, TYPE_INT | ParamUnit(12) | PFLAG_NOTIFY}, {0x21, TYPE_BOOL}, {0x22, TYPE_FRACTION},
    {0x23, TYPE_STRING}, {0x24, TYPE_COLOR}, {0x25, TYPE_NODE}, {0x26, TYPE_PARAMREF},
    {0x21, TYPE_BIT}, {0x23, TYPE_FOURCC},
};

Node* Make(Node* parent, const WChar* name) {
    Node* node = NodeCreate(kItem);
    if (node && parent)
        TreeSetParent(node, parent, nullptr);
    if (node)
        NodeSet(node, 6, name, StrByteSize(name));
    return node;
}

struct World {
    World() {
        ctx = new Context();
        ContextSetGlobal(ctx);
        ContextInitNodes(ctx, nullptr);
        TextTableInit(&texts, 4096, 1);
        TextTableSet(&texts, 0, FCC("PLAT"), 0x6c, u"Error");
        LangSetTable(&texts);
        ClassRegisterTable(ContextNode(ctx), TreeClassTable);
        ClassRegisterTable(ContextNode(ctx), kTable);
        root = Make(nullptr, u"root");
        Node* group = Make(root, u"");
        leaf = Make(group, u"b");
        Make(root, u"a");
        aliases = Make(nullptr, u"aliases");
        NodeDataAdd(aliases, 1, TYPE_NODETEXT, u"x:a.Value");
        NodeDataAdd(aliases, 2, TYPE_NODETEXT, u"y:%x * 2");
        NodeDataAdd(aliases, 3, TYPE_NODETEXT, u"z:%z");
        ParamTextContextIndexNodes(&names, ctx);
    }
    Context* ctx;
    TextTable texts{};
    Node* root;
    Node* leaf;
    Node* aliases;
    ParamTextContext names{};
};

World& TheWorld() {
    static World world;
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    World& w = TheWorld();
    const uint8_t options = data[0];
    const Target& target = kTargets[(options & 0x0f) % (sizeof(kTargets) / sizeof(kTargets[0]))];
    auto text = WideText(data + 2, size - 2);

    ParamTextContext context{};
    if (options & 0x10)
        context = w.names;
    context.Current = options & 0x20 ? w.leaf : nullptr;
    context.AliasA = options & 0x40 ? w.aliases : nullptr;
    context.ScaleX = data[1] << 10;
    context.ScaleY = data[1] << 8;

    ParamDesc desc{target.Id, target.Type};
    alignas(8) uint8_t out[EXPR_VALUE_BYTES];
    ExprCompile(nullptr, &desc, &context, text.get(), out);

    if (options & 0x80) {
        Node* source = Make(w.root, u"s");
        Node* node = Make(w.root, u"t");
        if (source && node) {
            ExprCompile(node, &desc, &context, text.get(), nullptr);
            BindingsEnable(node);
            int value = size & 0xff;
            NodeSet(NodeFind(kSingle), 0x20, &value, sizeof(value));
            NodeSet(source, 0x20, &value, sizeof(value));
            NodeDelete(source);
            source = nullptr;
            BindingsRun(node);
            BindingsDisable(node);
            BindingsEnable(node);
        }
        NodeDelete(source);
        NodeDelete(node);
    }
    return 0;
}
