// Node classes and a small widget tree for the path, expression and binding tests.
//
//   WIDG: a TREE node with a name and one parameter of every type an expression reads or
//         sets; Width (x unit) and Caption announce their changes.
//   PLAY: a singleton known as "Player" whose Volume, Position, Speed and Title announce
//         their changes; P_UNNAMED has no name.
//   TWNA, TWNB: two singletons under the one section name "Twin".
//   PLN_: a plain node (no TREE).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/node_tree.h"
#include "node_test_context.h"
#include "runtime/fraction.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace exprtest {

// Gives the tests real nodes to name, read, set and watch. kClasses ties each parameter id to a
// type and a struct member, and mostly to a name that expressions can use. Setting a parameter
// that has a change handler runs Announce, which passes the id on to the subscribers; this is how
// a binding learns of a change. ExprTestTree registers the table, installs a language text and
// builds the widgets, and its static helpers read and write through NodeGet and NodeSet.
constexpr FourCC kWidget = FCC("WIDG");
constexpr FourCC kPlayer = FCC("PLAY");
constexpr FourCC kTwinA = FCC("TWNA");
constexpr FourCC kTwinB = FCC("TWNB");
constexpr FourCC kPlain = FCC("PLN_");

constexpr uint32_t kUnitX = ParamUnit(12);
constexpr uint32_t kUnitY = ParamUnit(13);

enum WidgetParam : int {
    W_WIDTH = 0x20,
    W_HEIGHT = 0x21,
    W_VISIBLE = 0x22,
    W_CAPTION = 0x23,
    W_COLOR = 0x24,
    W_RATIO = 0x25,
    W_LINK = 0x26,
    W_SOURCE = 0x27,
    W_COUNT = 0x28,
    W_ENABLED = 0x29,
    W_TAG = 0x2a,
    W_POINTER = 0x2b,
};

// These ids overlap those of WidgetParam: P_VOLUME and W_WIDTH are both 0x20. An id has meaning
// only together with the class of its node, so a P_ id used on a widget reaches some other
// parameter.
enum PlayerParam : int {
    P_VOLUME = 0x20,
    P_POSITION = 0x21,
    P_SPEED = 0x22,
    P_TITLE = 0x23,
    P_MUTE = 0x24,
    P_UNNAMED = 0x12,
};

// The one parameter of TWNA (and so TWNB) and PLN_: "Value".
constexpr int PLAIN_VALUE = 0x20;

// Base stays first, so that a pointer to the node is also a pointer to the widget. It is a
// TreeNode because the class table names CLASS_TREE as the base of WIDG; Player and Plain derive
// from CLASS_NODE and start with a Node.
struct Widget {
    TreeNode Base;
    WChar Name[32];
    int Width;
    int Height;
    int Visible;
    WChar Caption[64];
    uint32_t Color;
    Fraction Ratio;
    Node* Link;
    ParamRef Source;
    int Count;
    uint32_t Flags;   // bit 0x4: Enabled
    uint32_t Tag;     // a FourCC: no expression reads or sets it
    void* Pointer;
};

struct Player {
    Node Base;
    int Volume;
    int Position;
    Fraction Speed;
    WChar Title[64];
    int Mute;
    int Unnamed;
};

// Serves TWNA, TWNB and PLN_. TWNB lists neither a size nor a parameter, since it takes both from
// its base, TWNA.
struct Plain {
    Node Base;
    int Value;
};

// The change handlers announce the new value to the subscribers.
template <int Id> int Announce(Node* node) {
    // There is one instance for each id, because the handler is given the node but not the
    // parameter that changed.
    NodeNotify(node, Id);
    return 0;
}

// NM_END_NEXT closes a class, names its base and lets another class follow; NM_END closes the last
// one, so new classes go before it. A parameter that announces its changes has both PFLAG_NOTIFY
// and an NM_ONCHANGE entry. Height and Mute have neither, so setting them tells no subscriber.
// NM_MAXSIZE is in bytes: the 32 units of Name make 64, terminator included.
inline const NodeMeta kClasses[] = {
    NM_CLASS(kWidget),
    NM_SIZE(sizeof(Widget)),
    NM_PARAM(NODE_PARAM_NAME, TYPE_STRING),
    NM_NAME(NODE_PARAM_NAME, u"Name"),
    NM_MAXSIZE(NODE_PARAM_NAME, sizeof(Widget::Name)),
    NM_STORE(NODE_PARAM_NAME, TYPE_STRING, Widget, Name),
    NM_PARAM(W_WIDTH, TYPE_INT | kUnitX | PFLAG_NOTIFY),
    NM_NAME(W_WIDTH, u"Width"),
    NM_STORE(W_WIDTH, TYPE_INT, Widget, Width),
    NM_ONCHANGE(W_WIDTH, Announce<W_WIDTH>),
    NM_PARAM(W_HEIGHT, TYPE_INT | kUnitY),
    NM_NAME(W_HEIGHT, u"Height"),
    NM_STORE(W_HEIGHT, TYPE_INT, Widget, Height),
    NM_PARAM(W_VISIBLE, TYPE_BOOL),
    NM_NAME(W_VISIBLE, u"Visible"),
    NM_STORE(W_VISIBLE, TYPE_BOOL, Widget, Visible),
    NM_PARAM(W_CAPTION, TYPE_STRING | PFLAG_NOTIFY),
    NM_NAME(W_CAPTION, u"Caption"),
    NM_MAXSIZE(W_CAPTION, sizeof(Widget::Caption)),
    NM_STORE(W_CAPTION, TYPE_STRING, Widget, Caption),
    NM_ONCHANGE(W_CAPTION, Announce<W_CAPTION>),
    NM_PARAM(W_COLOR, TYPE_COLOR),
    NM_NAME(W_COLOR, u"Color"),
    NM_STORE(W_COLOR, TYPE_COLOR, Widget, Color),
    NM_PARAM(W_RATIO, TYPE_FRACTION),
    NM_NAME(W_RATIO, u"Ratio"),
    NM_STORE(W_RATIO, TYPE_FRACTION, Widget, Ratio),
    NM_PARAM(W_LINK, TYPE_NODE),
    NM_NAME(W_LINK, u"Link"),
    NM_STORE(W_LINK, TYPE_NODE, Widget, Link),
    NM_PARAM(W_SOURCE, TYPE_PARAMREF),
    NM_NAME(W_SOURCE, u"Source"),
    NM_STORE(W_SOURCE, TYPE_PARAMREF, Widget, Source),
    NM_PARAM(W_COUNT, TYPE_INT),
    NM_NAME(W_COUNT, u"Count"),
    NM_STORE(W_COUNT, TYPE_INT, Widget, Count),
    NM_PARAM(W_ENABLED, TYPE_BIT),
    NM_NAME(W_ENABLED, u"Enabled"),
    NM_MASK(W_ENABLED, 0x4),
    NM_STORE(W_ENABLED, TYPE_BIT, Widget, Flags),
    NM_PARAM(W_TAG, TYPE_FOURCC),
    NM_NAME(W_TAG, u"Tag"),
    NM_STORE(W_TAG, TYPE_FOURCC, Widget, Tag),
    NM_PARAM(W_POINTER, TYPE_POINTER),
    NM_NAME(W_POINTER, u"Pointer"),
    NM_STORE(W_POINTER, TYPE_POINTER, Widget, Pointer),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(kPlayer),
    NM_SIZE(sizeof(Player)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Player"),
    NM_PARAM(P_VOLUME, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(P_VOLUME, u"Volume"),
    NM_STORE(P_VOLUME, TYPE_INT, Player, Volume),
    NM_ONCHANGE(P_VOLUME, Announce<P_VOLUME>),
    NM_PARAM(P_POSITION, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(P_POSITION, u"Position"),
    NM_STORE(P_POSITION, TYPE_INT, Player, Position),
    NM_ONCHANGE(P_POSITION, Announce<P_POSITION>),
    NM_PARAM(P_SPEED, TYPE_FRACTION | PFLAG_NOTIFY),
    NM_NAME(P_SPEED, u"Speed"),
    NM_STORE(P_SPEED, TYPE_FRACTION, Player, Speed),
    NM_ONCHANGE(P_SPEED, Announce<P_SPEED>),
    NM_PARAM(P_TITLE, TYPE_STRING | PFLAG_NOTIFY),
    NM_NAME(P_TITLE, u"Title"),
    NM_MAXSIZE(P_TITLE, sizeof(Player::Title)),
    NM_STORE(P_TITLE, TYPE_STRING, Player, Title),
    NM_ONCHANGE(P_TITLE, Announce<P_TITLE>),
    NM_PARAM(P_MUTE, TYPE_BOOL),
    NM_NAME(P_MUTE, u"Mute"),
    NM_STORE(P_MUTE, TYPE_BOOL, Player, Mute),
    NM_PARAM(P_UNNAMED, TYPE_INT),
    NM_STORE(P_UNNAMED, TYPE_INT, Player, Unnamed),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(kTwinA),
    NM_SIZE(sizeof(Plain)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Twin"),
    NM_PARAM(PLAIN_VALUE, TYPE_INT),
    NM_NAME(PLAIN_VALUE, u"Value"),
    NM_STORE(PLAIN_VALUE, TYPE_INT, Plain, Value),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kTwinB),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Twin"),
    NM_END_NEXT(kTwinA),

    NM_CLASS(kPlain),
    NM_SIZE(sizeof(Plain)),
    NM_PARAM(PLAIN_VALUE, TYPE_INT),
    NM_NAME(PLAIN_VALUE, u"Value"),
    NM_STORE(PLAIN_VALUE, TYPE_INT, Plain, Value),
    NM_END(CLASS_NODE),
};

// The context with the classes above, the language text "PLAT006C" "Error" and this tree:
//   root
//   +- panel
//   |  +- (a group without a name)
//   |  |  +- button
//   |  +- label
//   +- src
struct ExprTestTree {
    // TreeClassTable is registered first because WIDG derives from CLASS_TREE. Widgets can be made
    // only after both tables are in.
    ExprTestTree() {
        t.Register(TreeClassTable);
        t.Register(kClasses);
        TextTableInit(&Texts, 4096, 1);
        // An expression names this text as $#PLAT006C: the four letters, then the number 0x6c as
        // four hex digits.
        TextTableSet(&Texts, 0, FCC("PLAT"), 0x6c, u"Error");
        LangSetTable(&Texts);
        root = Make(nullptr, u"root");
        panel = Make(root, u"panel");
        group = Make(panel, u"");
        button = Make(group, u"button");
        label = Make(panel, u"label");
        src = Make(root, u"src");
        // PLAY is a singleton, so it is looked up here and not created with Make.
        player = NodeFind(kPlayer);
    }
    ~ExprTestTree() {
        // A test that deletes the tree itself must set root to null, or it would be deleted twice.
        if (root)
            NodeDelete(root);
        // Detached before the table is freed, so that no language lookup is left with a dead
        // table.
        LangSetTable(nullptr);
        TextTableDone(&Texts);
    }
    ExprTestTree(const ExprTestTree&) = delete;
    ExprTestTree& operator=(const ExprTestTree&) = delete;

    // With a null parent the node stays outside the tree, and the caller has to delete it.
    static Node* Make(Node* parent, const WChar* name) {
        Node* node = NodeCreate(kWidget);
        EXPECT_NE(node, nullptr);
        if (parent)
            TreeSetParent(node, parent, nullptr);
        NodeSet(node, NODE_PARAM_NAME, name, StrByteSize(name));
        return node;
    }
    static int Int(Node* node, int id) {
        // Starts at -1, so a failed read does not pass for a plain 0.
        int value = -1;
        EXPECT_EQ(NodeGet(node, id, &value, sizeof(value)), 0);
        return value;
    }
    static void SetInt(Node* node, int id, int value) {
        EXPECT_EQ(NodeSet(node, id, &value, sizeof(value)), 0);
    }
    static std::u16string Text(Node* node, int id) {
        // Larger than the longest string member here, 64 units; the result is a copy that outlives
        // the buffer.
        WChar text[260];
        EXPECT_EQ(NodeGet(node, id, text, sizeof(text)), 0);
        return text;
    }

    NodeTestContext t;
    TextTable Texts{};
    // The widget pointers are borrowed from the tree and dangle once root is deleted.
    Node* root;
    Node* panel;
    Node* group;
    Node* button;
    Node* label;
    Node* src;
    Node* player;
};

}  // namespace exprtest
