/*
 * Checks how text such as "panel.button.Width" is turned into a node and a parameter id, and how
 * both are written back as text. A name table maps names to nodes, a path is followed from a start
 * node through the tree, and a class FourCC serves when neither gives a node. The parsers advance
 * a cursor the caller owns, so the tests check how far it moved as well as the result. A failed
 * parse must leave a null node and the cursor where it was. Create mode is covered too, where a
 * missing node is made under the root.
 */
#include <gtest/gtest.h>

#include <string>

#include "expr_test_nodes.h"
#include "framework/node_path.h"

namespace {

using namespace exprtest;

// The name table holds pointers to nodes of the tree. The destructor body frees it while f still
// exists, because members are destroyed after the body has run.
struct NodePathTest : ::testing::Test {
    NodePathTest() { ParamTextContextIndexNodes(&text, f.t.Ctx); }
    ~NodePathTest() override { ParamTextContextFree(&text); }

    ExprTestTree f;
    ParamTextContext text{};
};

// Starts from an empty table instead of the fixture's indexed one, so that the counts and
// positions are exact.
TEST(ParamTextNames, SortedByFoldedNameAndASecondNodeMakesANameAmbiguous) {
    ExprTestTree f;
    ParamTextContext text{};
    EXPECT_EQ(ParamTextContextAddName(&text, f.panel, u"panel"), 1);
    EXPECT_EQ(ParamTextContextAddName(&text, f.src, u"Alpha"), 1);
    EXPECT_EQ(ParamTextContextAddName(&text, f.label, u"zeta"), 1);
    // A null or empty name adds no entry and gives 0, which is why the count below is 3 after five
    // calls.
    EXPECT_EQ(ParamTextContextAddName(&text, f.button, nullptr), 0);
    EXPECT_EQ(ParamTextContextAddName(&text, f.button, u""), 0);
    ASSERT_EQ(ArrayCount<ParamTextName>(&text.Names), 3u);
    // This pointer is used again after the fourth name is offered. That works because a repeated
    // name changes its entry in place and the count stays 3.
    const ParamTextName* names = ArrayBegin<ParamTextName>(&text.Names);
    EXPECT_EQ(std::u16string(names[0].Name), u"Alpha");
    EXPECT_EQ(std::u16string(names[1].Name), u"panel");
    EXPECT_EQ(std::u16string(names[2].Name), u"zeta");
    EXPECT_EQ(ParamTextContextHasName(&text, u"ALPHA"), 1);
    EXPECT_EQ(ParamTextContextHasName(&text, u"beta"), 0);
    EXPECT_EQ(ParamTextContextHasName(&text, u""), 0);
    EXPECT_EQ(ParamTextContextHasName(&text, nullptr), 0);

    // Names compare without case, so PANEL meets the entry of another node. The entry stays but
    // loses its target, so the name cannot quietly pick one of the two nodes.
    EXPECT_EQ(ParamTextContextAddName(&text, f.button, u"PANEL"), 0);
    EXPECT_EQ(ArrayCount<ParamTextName>(&text.Names), 3u);
    EXPECT_EQ(names[1].Target, nullptr);
    EXPECT_EQ(ParamTextContextHasName(&text, u"panel"), 1);   // held, resolving to nothing
    ParamTextContextFree(&text);
}

TEST_F(NodePathTest, SingletonsAreIndexedUnderTheirSectionNames) {
    EXPECT_EQ(ParamTextContextHasName(&text, u"Player"), 1);
    EXPECT_EQ(ParamTextContextHasName(&text, u"Platform"), 1);   // the context itself
    EXPECT_EQ(ParamTextContextHasName(&text, u"Twin"), 1);
    // HasName tells only whether a name is held, so the entries are scanned to see the targets.
    // The checks above make sure that both entries exist, otherwise the conditions in this loop
    // could pass without testing anything.
    for (size_t i = 0; i < ArrayCount<ParamTextName>(&text.Names); ++i) {
        const ParamTextName& name = ArrayBegin<ParamTextName>(&text.Names)[i];
        if (StrCompareNoCaseAscii(name.Name, u"Twin") == 0) {
            EXPECT_EQ(name.Target, nullptr);
        }
        if (StrCompareNoCaseAscii(name.Name, u"Player") == 0) {
            EXPECT_EQ(name.Target, f.player);
        }
    }
}

TEST(NodePathElement, KeepsThirtyOneIdentifierCharactersOrTheWholeRestInCreateMode) {
    WChar element[NODE_PATH_ELEMENT_CAPACITY];
    // The first element has 36 characters. The first 31 are kept, the other five are skipped
    // together with the dot, and the cursor lands on "next". The result is 1 when a dot ended the
    // element and 0 when it was the last one.
    const WChar* text = u"abcdefghijklmnopqrstuvwxyz0123456789.next";
    const WChar* cursor = text;
    EXPECT_EQ(NodePathReadElement(&cursor, 0, element), 1);
    EXPECT_EQ(std::u16string(element), u"abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(std::u16string(cursor), u"next");
    EXPECT_EQ(NodePathReadElement(&cursor, 0, element), 0);
    EXPECT_EQ(std::u16string(element), u"next");
    EXPECT_EQ(*cursor, 0);

    // Without create mode a space ends the element and the cursor stays on it. With create mode
    // the whole rest is one element, so the space and the dot become part of the name.
    cursor = u"a b.c";
    EXPECT_EQ(NodePathReadElement(&cursor, 0, element), 0);
    EXPECT_EQ(std::u16string(element), u"a");
    EXPECT_EQ(std::u16string(cursor), u" b.c");
    EXPECT_EQ(NodePathReadElement(&cursor, 1, element), 0);
    EXPECT_EQ(std::u16string(element), u" b.c");
    EXPECT_EQ(*cursor, 0);
}

// One reference to parse, with the state it starts from and the result it must give. A failing
// case has an empty Node, Id 0 and Consumed 0.
struct RefCase {
    const char* Why;
    const WChar* Text;
    int Start;          // 0 the root, 1 the button, 2 none
    // False leaves the name table empty, so the text has to resolve through the tree or by FourCC.
    bool UseNames;
    const char* Node;   // expected node: "player", "button", ... or "" for none
    int Id;
    // Characters the cursor moved, counted from the start of Text.
    size_t Consumed;
};

TEST_F(NodePathTest, ParameterReferencesResolveByNameTablePathOrFourCC) {
    // In "player.VOLUME+1" the reference is 6 + 1 + 6 = 13 characters, and the cursor must stop
    // before "+1" so that a surrounding expression can go on from there. An id after an underscore
    // is hexadecimal, so "_12" means 0x12. The group between panel and button has no name, and
    // "panel.button" finds the button although the group is not mentioned.
    const RefCase cases[] = {
        {"table name", u"Player.Volume", 0, true, "player", P_VOLUME, 13},
        {"table name, other case", u"player.VOLUME+1", 0, true, "player", P_VOLUME, 13},
        {"only the element before the last is looked up", u"x.Player.Volume", 0, true, "player",
         P_VOLUME, 15},
        {"table hit without that parameter", u"Player.Nothing", 0, true, "", 0, 0},
        {"FourCC when no tree level matches", u"PLAY.Volume", 0, false, "player", P_VOLUME, 11},
        {"FourCC from the first four letters", u"player.Volume", 0, false, "player", P_VOLUME, 13},
        {"an ambiguous name resolves to nothing", u"Twin.Value", 0, true, "", 0, 0},
        {"unnamed children are looked through", u"panel.button.Width", 0, true, "button",
         W_WIDTH, 18},
        {"a parameter of the start node", u"Height", 1, false, "button", W_HEIGHT, 6},
        {"climbing to an ancestor's child", u"src.Width", 1, false, "src", W_WIDTH, 9},
        {"parent", u"parent.label.Count", 1, false, "label", W_COUNT, 18},
        {"parent of the group", u"parent.parent.Width", 1, false, "panel", W_WIDTH, 19},
        {"unnamed parameter by hex id", u"PLAY._12", 2, false, "player", P_UNNAMED, 8},
        {"no such child", u"panel.nothing.Width", 0, true, "", 0, 0},
        {"a path needs a parameter at its end", u"panel.button", 0, true, "", 0, 0},
        {"no start node and no class", u"Width", 2, false, "", 0, 0},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.Why);
        ParamTextContext context{};
        // This copy is not freed here. The fixture's destructor releases the table through text.
        if (c.UseNames)
            context = text;
        context.Current = c.Start == 0 ? f.root : c.Start == 1 ? f.button : nullptr;
        const WChar* cursor = c.Text;
        // Filled with a real node and an odd id, so a failing parse passes only if it resets both
        // to null and 0.
        ParamRef ref{f.root, 99};
        ParamDesc desc{};
        int ok = ParamRefParse(&ref, &desc, &context, &cursor);
        std::string node = c.Node;
        // An empty name falls through to null, which also stands for "must fail" in the checks
        // below.
        Node* expected = node == "player"   ? f.player
                         : node == "button" ? f.button
                         : node == "src"    ? f.src
                         : node == "label"  ? f.label
                         : node == "panel"  ? f.panel
                                            : nullptr;
        EXPECT_EQ(ok, expected != nullptr);
        EXPECT_EQ(ref.Target, expected);
        EXPECT_EQ(ref.Id, c.Id);
        EXPECT_EQ(size_t(cursor - c.Text), c.Consumed);
        // The descriptor is compared only after a successful parse. What it holds after a failure
        // is left open.
        if (expected) {
            EXPECT_EQ(desc.Id, c.Id);
        }
    }
}

// The same context is reused with three settings of RequiredClass. With 0 any class is accepted,
// as the label and the player show.
TEST_F(NodePathTest, NodeReferencesCheckTheRequiredClass) {
    ParamTextContext context = text;
    context.Current = f.button;
    Node* node = nullptr;
    const WChar* cursor = u"label";
    EXPECT_EQ(NodeRefParse(&node, &context, 0, &cursor), 1);
    EXPECT_EQ(node, f.label);
    EXPECT_EQ(*cursor, 0);

    cursor = u"Player";
    EXPECT_EQ(NodeRefParse(&node, &context, 0, &cursor), 1);
    EXPECT_EQ(node, f.player);

    // The name still leads to the player, but the player is not a widget. The parse must then
    // clear the node left from the previous call and put the cursor back. "parent" passes because
    // the group is a widget.
    context.RequiredClass = kWidget;
    cursor = u"Player";
    EXPECT_EQ(NodeRefParse(&node, &context, 0, &cursor), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(std::u16string(cursor), u"Player");
    cursor = u"parent";
    EXPECT_EQ(NodeRefParse(&node, &context, 0, &cursor), 1);
    EXPECT_EQ(node, f.group);

    context.RequiredClass = kPlayer;
    cursor = u"label";
    EXPECT_EQ(NodeRefParse(&node, &context, 0, &cursor), 0);
    EXPECT_EQ(node, nullptr);
}

TEST_F(NodePathTest, CreateModeMakesTheMissingNodeFirstUnderTheRoot) {
    ParamTextContext context{};
    context.Current = f.button;
    context.RequiredClass = kWidget;
    Node* node = nullptr;
    // The space and the dot would end an element in a normal lookup. In create mode they belong to
    // the name of the new node.
    const WChar* cursor = u"new one.x";
    ASSERT_EQ(NodeRefParse(&node, &context, 1, &cursor), 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*cursor, 0);
    // The new node goes in front of panel, which was the first child until now.
    EXPECT_EQ(AsTree(f.root)->FirstChild, node);
    EXPECT_EQ(AsTree(node)->Next, f.panel);
    EXPECT_EQ(ExprTestTree::Text(node, NODE_PARAM_NAME), u"new one.x");

    // The next lookup of that name finds it instead of creating another.
    Node* again = nullptr;
    cursor = u"new one.x";
    ASSERT_EQ(NodeRefParse(&again, &context, 1, &cursor), 1);
    EXPECT_EQ(again, node);

    // Without a required class nothing is created.
    context.RequiredClass = 0;
    cursor = u"other";
    EXPECT_EQ(NodeRefParse(&again, &context, 1, &cursor), 0);
    EXPECT_EQ(AsTree(f.root)->FirstChild, node);
}

// The start node has no parent to climb to. Its own parameters and the FourCC lookup still work,
// while "panel.Width" fails because the name table is empty and no tree level can be searched.
TEST_F(NodePathTest, ClimbingStopsAtANodeOutsideTheTree) {
    Node* plain = NodeCreate(kPlain);
    ParamTextContext context{};
    context.Current = plain;
    const WChar* cursor = u"Value";
    ParamRef ref{};
    ParamDesc desc{};
    EXPECT_EQ(ParamRefParse(&ref, &desc, &context, &cursor), 1);
    EXPECT_EQ(ref.Target, plain);
    cursor = u"PLAY.Volume";
    EXPECT_EQ(ParamRefParse(&ref, &desc, &context, &cursor), 1);
    EXPECT_EQ(ref.Target, f.player);
    cursor = u"panel.Width";
    EXPECT_EQ(ParamRefParse(&ref, &desc, &context, &cursor), 0);
    NodeDelete(plain);
}

TEST_F(NodePathTest, ReferencesAsText) {
    struct Case {
        Node* Target;
        int Id;
        std::u16string NodeText;
        std::u16string ParamText;
    };
    // A null target gives empty text and still counts as success. The player is written by its
    // FourCC, the panel by its name. The group has neither form, so its parameter is written
    // alone, without a dot. A parameter without a name becomes an underscore and four hex digits.
    const Case cases[] = {
        {nullptr, 5, u"", u""},
        {f.player, P_UNNAMED, u"PLAY", u"PLAY._0012"},
        {f.player, P_VOLUME, u"PLAY", u"PLAY.Volume"},
        {f.panel, W_WIDTH, u"panel", u"panel.Width"},
        {f.group, W_WIDTH, u"", u"Width"},
    };
    for (const Case& c : cases) {
        WChar out[64];
        EXPECT_EQ(NodeRefToText(out, 64, c.Target), 1);
        EXPECT_EQ(std::u16string(out), c.NodeText);
        ParamRef ref{c.Target, c.Id};
        EXPECT_EQ(ParamRefToText(out, 64, &ref), 1);
        EXPECT_EQ(std::u16string(out), c.ParamText);
    }
    // Six characters hold five and the terminator, so "panel.Width" is cut to "panel".
    WChar small[6];
    ParamRef ref{f.panel, W_WIDTH};
    ParamRefToText(small, 6, &ref);
    EXPECT_EQ(std::u16string(small), u"panel");
}

}  // namespace
