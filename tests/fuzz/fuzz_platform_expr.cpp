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
#include "framework/node_path.h"
#include "framework/node_tree.h"
#include "runtime/fraction.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/fuzz/wide_input.h"

namespace {

// Compiles the input text as an expression, first without a node, so that the value lands in a
// local buffer, and then, if the top option bit is set, as a binding on a fresh node whose
// possible sources are changed and deleted. A small lasting world of named nodes, aliases and one
// singleton gives the text something to refer to. Each call adds at most two nodes to that world
// and deletes them before it returns.
constexpr FourCC kItem = FCC("FZEX");
constexpr FourCC kSingle = FCC("FZSG");

// Parameters of FZEX (and so FZSG) besides its name.
enum : int {
    FZEX_VALUE = 0x20,
    FZEX_FLAG = 0x21,
    FZEX_RATIO = 0x22,
    FZEX_TEXT = 0x23,
    FZEX_COLOR = 0x24,
    FZEX_LINK = 0x25,
    FZEX_REF = 0x26,
};

// TreeNode comes first so that the same pointer serves as node, tree node and Item. The singleton
// class derives from kItem and uses this layout too.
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

// A change handler receives only the node, so the parameter's id is baked in as a template
// argument, giving each notifying parameter its own function.
template <int Id> int Announce(Node* node) {
    NodeNotify(node, Id);
    return 0;
}

// Value, Ratio and Text announce their changes; Flag, Color, Link and Ref have no handler. kSingle
// adds no parameters and inherits those of kItem, which is why FZEX_VALUE can be set on it.
const NodeMeta kTable[] = {
    NM_CLASS(kItem),
    NM_SIZE(sizeof(Item)),
    NM_PARAM(NODE_PARAM_NAME, TYPE_STRING),
    NM_NAME(NODE_PARAM_NAME, u"Name"),
    NM_MAXSIZE(NODE_PARAM_NAME, sizeof(Item::Name)),
    NM_STORE(NODE_PARAM_NAME, TYPE_STRING, Item, Name),
    NM_PARAM(FZEX_VALUE, TYPE_INT | ParamUnit(12) | PFLAG_NOTIFY),
    NM_NAME(FZEX_VALUE, u"Value"),
    NM_STORE(FZEX_VALUE, TYPE_INT, Item, Value),
    NM_ONCHANGE(FZEX_VALUE, Announce<FZEX_VALUE>),
    NM_PARAM(FZEX_FLAG, TYPE_BOOL),
    NM_NAME(FZEX_FLAG, u"Flag"),
    NM_STORE(FZEX_FLAG, TYPE_BOOL, Item, Flag),
    NM_PARAM(FZEX_RATIO, TYPE_FRACTION | PFLAG_NOTIFY),
    NM_NAME(FZEX_RATIO, u"Ratio"),
    NM_STORE(FZEX_RATIO, TYPE_FRACTION, Item, Ratio),
    NM_ONCHANGE(FZEX_RATIO, Announce<FZEX_RATIO>),
    NM_PARAM(FZEX_TEXT, TYPE_STRING | PFLAG_NOTIFY),
    NM_NAME(FZEX_TEXT, u"Text"),
    NM_MAXSIZE(FZEX_TEXT, sizeof(Item::Text)),
    NM_STORE(FZEX_TEXT, TYPE_STRING, Item, Text),
    NM_ONCHANGE(FZEX_TEXT, Announce<FZEX_TEXT>),
    NM_PARAM(FZEX_COLOR, TYPE_COLOR),
    NM_NAME(FZEX_COLOR, u"Color"),
    NM_STORE(FZEX_COLOR, TYPE_COLOR, Item, Color),
    NM_PARAM(FZEX_LINK, TYPE_NODE),
    NM_NAME(FZEX_LINK, u"Link"),
    NM_STORE(FZEX_LINK, TYPE_NODE, Item, Link),
    NM_PARAM(FZEX_REF, TYPE_PARAMREF),
    NM_NAME(FZEX_REF, u"Ref"),
    NM_STORE(FZEX_REF, TYPE_PARAMREF, Item, Ref),
    NM_END_NEXT(CLASS_TREE),
    NM_CLASS(kSingle),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Single"),
    NM_END(kItem),
};

struct Target {
    int Id;
    uint32_t Type;
};
// The last two entries pair Flag and Text with types other than their declared ones, so that
// conversion to TYPE_BIT and TYPE_FOURCC is reached as well.
const Target kTargets[] = {
    {FZEX_VALUE, TYPE_INT | ParamUnit(12) | PFLAG_NOTIFY},
    {FZEX_FLAG, TYPE_BOOL},
    {FZEX_RATIO, TYPE_FRACTION},
    {FZEX_TEXT, TYPE_STRING},
    {FZEX_COLOR, TYPE_COLOR},
    {FZEX_LINK, TYPE_NODE},
    {FZEX_REF, TYPE_PARAMREF},
    {FZEX_FLAG, TYPE_BIT},
    {FZEX_TEXT, TYPE_FOURCC},
};

// A null parent leaves the node outside any tree, as for root and aliases. The result is null if
// creation fails.
Node* Make(Node* parent, const WChar* name) {
    Node* node = NodeCreate(kItem);
    if (node && parent)
        TreeSetParent(node, parent, nullptr);
    if (node)
        NodeSet(node, NODE_PARAM_NAME, name, StrByteSize(name));
    return node;
}

// Builds a root with two children, "a" and a group with an empty name that holds "b", plus a
// separate node for the aliases. The context must be global and have its nodes before classes are
// registered and nodes created.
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
        // Each alias is a name, a colon and its text. The text of y uses x, and that of z uses z
        // itself, so that expansion without a bound would never end.
        NodeDataAdd(aliases, 1, TYPE_NODETEXT, u"x:a.Value");
        NodeDataAdd(aliases, 2, TYPE_NODETEXT, u"y:%x * 2");
        NodeDataAdd(aliases, 3, TYPE_NODETEXT, u"z:%z");
        // Indexed last, once the named nodes exist; the "s" and "t" nodes made for each input come
        // later.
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
    // The modulo folds the 16 values of the low four bits onto the nine targets: 8 picks the last
    // entry, 9 the first again and 15 the one at index 6.
    const Target& target = kTargets[(options & 0x0f) % (sizeof(kTargets) / sizeof(kTargets[0]))];
    auto text = WideText(data + 2, size - 2);

    ParamTextContext context{};
    // Works on a copy, so that the fields set below do not change the shared names context.
    if (options & 0x10)
        context = w.names;
    context.Current = options & 0x20 ? w.leaf : nullptr;
    context.AliasA = options & 0x40 ? w.aliases : nullptr;
    // One byte drives both scales, with X four times Y: 64 gives 65536 and 16384, and 0 makes both
    // zero.
    context.ScaleX = data[1] << 10;
    context.ScaleY = data[1] << 8;

    ParamDesc desc{target.Id, target.Type};
    alignas(8) uint8_t out[EXPR_VALUE_BYTES];
    // With no node the value goes to out, which has the same fixed size for every target type.
    ExprCompile(nullptr, &desc, &context, text.get(), out);

    if (options & 0x80) {
        Node* source = Make(w.root, u"s");
        Node* node = Make(w.root, u"t");
        if (source && node) {
            // The reverse of the call above: a node to bind and no output buffer.
            ExprCompile(node, &desc, &context, text.get(), nullptr);
            BindingsEnable(node);
            // Taken from the input's length, so no byte is lost to the text: 300 bytes give 44.
            int value = size & 0xff;
            // Bindings are already enabled here, so an expression that reads the singleton or "s"
            // sees its source change.
            NodeSet(NodeFind(kSingle), FZEX_VALUE, &value, sizeof(value));
            NodeSet(source, FZEX_VALUE, &value, sizeof(value));
            // Deleted while the bindings are live, so that the run and the second enable below
            // work with a source that is gone.
            NodeDelete(source);
            // Cleared so that the cleanup below does not delete the same node twice.
            source = nullptr;
            BindingsRun(node);
            BindingsDisable(node);
            // Enabled again and left so, which means that the node is deleted with its bindings
            // active.
            BindingsEnable(node);
        }
        NodeDelete(source);
        NodeDelete(node);
    }
    return 0;
}
