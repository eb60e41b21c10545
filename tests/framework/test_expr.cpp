/*
 * Compiles expression texts against a small tree of test nodes and checks the results, the
 * programs made from them and the texts that are refused. Without a node, ExprCompile evaluates
 * into the caller's buffer; with one, it sets the node's parameter and keeps a program as a
 * binding if the expression reads a watched parameter. ParamTextContext supplies what names
 * resolve against: the indexed nodes, the current node, the aliases and the scales. The fixture
 * fills the nodes with fixed values, on which the expected numbers rest.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "expr_test_nodes.h"
#include "framework/expr.h"
#include "framework/expr_program.h"
#include "runtime/errors.h"

namespace {

using namespace exprtest;

// Marks a result that was not written; no case expects it as a computed value.
constexpr int kUnchanged = 0x5a5a5a5a;
// The id of the targets compiled without a node.
constexpr int kTarget = 0x99;

// Indexes the tree's nodes for name lookup and makes the button the current node, so that a bare
// name such as Count means the button's. Parameters that are not set here keep the tree's own
// values.
struct ExprTest : ::testing::Test {
    ExprTest() {
        ParamTextContextIndexNodes(&text, f.t.Ctx);
        text.Current = f.button;
        Player* p = reinterpret_cast<Player*>(f.player);
        p->Volume = 50;
        p->Position = 3;
        p->Speed = Fraction{1, 2};
        StrCopy(p->Title, 64, u"Song");
        Widget* w = reinterpret_cast<Widget*>(f.button);
        w->Width = 40;
        w->Count = 7;
        w->Ratio = Fraction{65536, 1};
        w->Visible = 1;
    }
    // Runs before the members are destroyed, so the index is freed while the tree it refers to
    // still exists.
    ~ExprTest() override { ParamTextContextFree(&text); }

    // Compiles without a node into an int; the value is kUnchanged when nothing was written.
    int Eval(const WChar* source, uint32_t type, int* result, int scale = 0) {
        // Works on a copy, so the scales of one case do not reach the next. The y scale is twice
        // the x scale, which lets a result show which of them was applied.
        ParamTextContext context = text;
        context.ScaleX = scale;
        context.ScaleY = scale ? scale * 2 : 0;
        ParamDesc desc{kTarget, type};
        *result = kUnchanged;
        return ExprCompile(nullptr, &desc, &context, source, result);
    }

    // The opcodes of the node's binding for the id, in program order.
    static std::vector<int> Opcodes(Node* node, int id) {
        // Steps over each op by its entry size plus the operand bytes that its table entry gives.
        // The list is empty when the parameter has no binding, and ends early at an op that has no
        // entry.
        std::vector<int> ops;
        auto* program = static_cast<const uint8_t*>(NodeDataFind(node, id, TYPE_EXPR));
        if (!program)
            return ops;
        const uint8_t* end = program + ExprProgramLength(program);
        for (const uint8_t* op = ExprFirstOp(program); op < end;) {
            const ExprOp* entry = ExprEntryAt(op);
            if (!entry)
                break;
            ops.push_back(ExprOpcodeOf(entry));
            op += EXPR_ENTRY_BYTES + size_t(entry->OperandBytes);
        }
        return ops;
    }

    ExprTestTree f;
    ParamTextContext text{};
};

// Result is the return code and Value what was written. The two are separate because
// ERR_EXPR_WATCHED comes with a valid value: it tells that the expression reads a parameter that
// can change, which cannot be bound without a node.
struct IntCase {
    const WChar* Text;
    uint32_t Type;
    int Scale;
    int Result;
    int Value;
};

TEST_F(ExprTest, IntLikeTargetsEvaluateWithoutANode) {
    const uint32_t kBool = TYPE_BOOL, kInt = TYPE_INT, kColor = TYPE_COLOR, kBit = TYPE_BIT;
    // Scales are 16.16 fixed point, so 0x18000 is 1.5 for x and the y scale becomes 3. Chains
    // group to the right: 10 - (3 - 2) is 9 and 8 / (4 / 2) is 4. In a comparison the left side
    // sets the type: "Player.Speed > 1" takes the 1 as a fraction, while "1 == Player.Speed" is
    // refused. Division by zero compiles with result 0 but writes nothing. Colours are written as
    // RGB and stored with the bytes reversed.
    const IntCase cases[] = {
        {u"1 + 2 * 3", kInt, 0, 0, 7},
        {u"10 - 3 - 2", kInt, 0, 0, 9},   // the chain groups to the right
        {u"8 / 4 / 2", kInt, 0, 0, 4},
        {u"!0 + 1", kInt, 0, 0, 2},
        {u"(1 + 2) * 3", kInt, 0, 0, 9},
        {u"2 * 3 + 1", kInt, 0, 0, 7},
        {u"7 / -2", kInt, 0, 0, -3},
        {u"3 - -2", kInt, 0, 0, 5},
        {u"0x1F + 1", kInt, 0, 0, 32},
        {u"-0x10", kInt, 0, 0, -16},
        {u"2147483647 + 1", kInt, 0, 0, INT_MIN},
        {u"-2147483648 / -1", kInt, 0, 0, INT_MIN},
        {u"65536 * 65536", kInt, 0, 0, 0},
        {u"1 / 0", kInt, 0, 0, kUnchanged},
        {u"3 > 2", kBool, 0, 0, 1},
        {u"2 <= 2", kBool, 0, 0, 1},
        {u"2 >= 3", kBool, 0, 0, 0},
        {u"2 != 3", kBit, 0, 0, 1},
        {u"2 == 3", kBool, 0, 0, 0},
        {u"1 && 0 || 1", kBool, 0, 0, 1},
        {u"0 || 1 && 0", kBool, 0, 0, 0},
        {u"0 ? 1 : 2", kInt, 0, 0, 2},
        {u"1 ? 1 2", kInt, 0, 0, 1},   // the ":" may be left out
        {u"(!Visible || Player.Mute)?-26:-36", kInt, 0, 0, -36},
        {u"Count >= 5", kBool, 0, 0, 1},
        {u"Count * 2 + Height", kInt, 0, 0, 14},
        {u"#FF0000", kColor, 0, 0, 0x0000FF},
        {u"#11223344", kColor, 0, 0, 0x44332211},
        {u"Enabled", kBool, 0, 0, 0},
        {u"10 - 4", kInt | kUnitX, 0x18000, 0, 9},   // 15 - 6 after scaling
        {u"10 - 4", kInt | kUnitY, 0x18000, 0, 18},  // the y scale is twice the x one here
        {u"10", kInt, 0x18000, 0, 10},               // no unit, no scaling
        {u"Height + 10", kInt, 0x18000, 0, 30},      // y unit of the read: 10 scaled by 3
        {u"(Height) + 10", kInt, 0x18000, 0, 10},    // the unit stays inside the brackets
        {u"Height < 5 ? #FF0000 : 0", kColor, 0x18000, 0, 0x0000FF},   // colours never scale
        {u"Ratio > 1:65536", kBool, 0, 0, 1},   // products beyond 32 bits
        {u"Ratio < 1:65536", kBool, 0, 0, 0},
        {u"Player.Speed == 2:4", kBool, 0, ERR_EXPR_WATCHED, 1},
        {u"Player.Speed > 1", kBool, 0, ERR_EXPR_WATCHED, 0},
        {u"Player.Volume / 5", kInt, 0, ERR_EXPR_WATCHED, 10},
        {u"1 + 2 extra text", kInt, 0, 0, 3},
        {u"", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"1 +", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"(1", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"1 ? 2", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"Nothing.Here", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"Player.Speed", kInt, 0, ERR_INVALIDDATA, kUnchanged},   // a fraction for an int
        {u"Player.Title", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"Tag", kInt, 0, ERR_INVALIDDATA, kUnchanged},     // a FourCC is not read
        {u"1 == Player.Speed", kBool, 0, ERR_INVALIDDATA, kUnchanged},
        {u"!Player.Speed", kBool, 0, ERR_INVALIDDATA, kUnchanged},
        {u"%nothing", kInt, 0, ERR_INVALIDDATA, kUnchanged},
        {u"1", TYPE_FOURCC, 0, ERR_INVALIDDATA, kUnchanged},
        {u"@", kInt, 0, ERR_INVALIDDATA, kUnchanged},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text, c.Text + StrLen(c.Text)));
        int value;
        EXPECT_EQ(Eval(c.Text, c.Type, &value, c.Scale), c.Result);
        EXPECT_EQ(value, c.Value);
    }
}

TEST_F(ExprTest, FractionAndTextTargets) {
    ParamDesc fraction{kTarget, TYPE_FRACTION};
    Fraction f{};
    EXPECT_EQ(ExprCompile(nullptr, &fraction, &text, u"3:4", &f), 0);
    EXPECT_EQ(f.Num, 3);
    EXPECT_EQ(f.Den, 4);
    // A whole number becomes a fraction over 1, but only as a literal: reading the integer
    // parameter Count into a fraction is refused below.
    EXPECT_EQ(ExprCompile(nullptr, &fraction, &text, u"2", &f), 0);
    EXPECT_EQ(f.Num, 2);
    EXPECT_EQ(f.Den, 1);
    EXPECT_EQ(ExprCompile(nullptr, &fraction, &text, u"Player.Speed", &f), ERR_EXPR_WATCHED);
    EXPECT_EQ(f.Num, 1);
    EXPECT_EQ(f.Den, 2);
    EXPECT_EQ(ExprCompile(nullptr, &fraction, &text, u"Count", &f), ERR_INVALIDDATA);

    ParamDesc string{kTarget, TYPE_STRING};
    WChar out[260];
    // The "$" asks for the parameter's value as text; numbers are formatted and strings copied.
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"$Player.Volume", out), ERR_EXPR_WATCHED);
    EXPECT_EQ(std::u16string(out), u"50");
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"$ Count", out), 0);
    EXPECT_EQ(std::u16string(out), u"7");
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"$Player.Title", out), ERR_EXPR_WATCHED);
    EXPECT_EQ(std::u16string(out), u"Song");
    // A text key is a "#", four characters of class and four hex digits of number.
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"$#PLAT006C", out), 0);
    EXPECT_EQ(std::u16string(out), u"Error");
    // Plain and language texts are set directly: without a node there is nothing to set.
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"plain", out), ERR_INVALIDDATA);
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"#PLAT006C", out), ERR_INVALIDDATA);
    EXPECT_EQ(ExprCompile(nullptr, &string, &text, u"$Count + 1", out), 0);   // text, then ignored
    EXPECT_EQ(std::u16string(out), u"7");
}

TEST_F(ExprTest, TextTargetsOfANodeTakePlainAndLanguageTexts) {
    ParamDesc caption{W_CAPTION, TYPE_STRING | PFLAG_NOTIFY};
    struct Case {
        const WChar* Text;
        std::u16string Value;
    };
    // Without a "$" the text is taken literally, even if it looks like a parameter name. Whatever
    // follows a complete key is appended, so "abc" in the third case is not read as more digits.
    const Case cases[] = {
        {u"#PLAT006C", u"Error"},
        {u"#PLAT006Cxyz", u"Errorxyz"},
        {u"#PLAT006Cabc", u"Errorabc"},   // the key has exactly four hex digits
        {u"#PLAT0FFF", u""},              // no such text
        {u"#short", u"#short"},           // too short for a key: a plain text
        {u"Player.Volume", u"Player.Volume"},
        {u"$Count", u"7"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text, c.Text + StrLen(c.Text)));
        EXPECT_EQ(ExprCompile(f.label, &caption, &text, c.Text, nullptr), 0);
        EXPECT_EQ(ExprTestTree::Text(f.label, W_CAPTION), c.Value);
    }
    // The last case left the caption empty, and the refused expression puts no text into it.
    EXPECT_EQ(ExprCompile(f.label, &caption, &text, u"$Nothing", nullptr), ERR_INVALIDDATA);
    EXPECT_EQ(ExprTestTree::Text(f.label, W_CAPTION), u"");
}

TEST_F(ExprTest, AliasesExpandInPlaceWithTheDottedNamesAfterThem) {
    Node* aliasA = ExprTestTree::Make(nullptr, u"a");
    Node* aliasB = ExprTestTree::Make(nullptr, u"b");
    // An alias is stored as its name, a colon and the text it stands for.
    NodeDataAdd(aliasA, 1, TYPE_NODETEXT, u"box:panel.button");
    NodeDataAdd(aliasA, 2, TYPE_NODETEXT, u"half:panel.button.Count / 2");
    NodeDataAdd(aliasB, 1, TYPE_NODETEXT, u"half:100");
    NodeDataAdd(aliasB, 2, TYPE_NODETEXT, u"more:%half + 1");
    NodeDataAdd(aliasB, 3, TYPE_NODETEXT, u"loop:%loop");
    text.AliasA = aliasA;
    text.AliasB = aliasB;
    // The aliases name their nodes from the root, so the root has to be the current node for
    // "panel.button" to resolve.
    text.Current = f.root;
    reinterpret_cast<Widget*>(f.button)->Count = 8;
    struct Case {
        const WChar* Text;
        int Result;
        int Value;
    };
    // Both nodes define half; the one of AliasA wins, also inside the text of an alias from
    // AliasB, so "%more" is 8 / 2 + 1 = 5. Alias and parameter names ignore case. An alias that
    // expands to itself has to end with an error instead of recursing forever.
    const Case cases[] = {
        {u"%box.Count - 1", 0, 7},
        {u"%half * 3", 0, 12},   // A before B; the alias is one operand: (8 / 2) * 3
        {u"%more", 0, 5},
        {u"%box.Width", ERR_EXPR_WATCHED, 40},
        {u"%BOX.count", 0, 8},
        {u"%loop", ERR_INVALIDDATA, kUnchanged},
        {u"%", ERR_INVALIDDATA, kUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text, c.Text + StrLen(c.Text)));
        int value;
        EXPECT_EQ(Eval(c.Text, TYPE_INT, &value), c.Result);
        EXPECT_EQ(value, c.Value);
    }
    NodeDelete(aliasA);
    NodeDelete(aliasB);
}

TEST_F(ExprTest, NodeAndReferenceTargets) {
    // For a node target the text is a node's name, and the node itself is stored. An unknown name
    // is refused.
    ParamDesc link{W_LINK, TYPE_NODE};
    EXPECT_EQ(ExprCompile(f.label, &link, &text, u"panel", nullptr), 0);
    Node* node = nullptr;
    ASSERT_EQ(NodeGet(f.label, W_LINK, &node, sizeof(node)), 0);
    EXPECT_EQ(node, f.panel);
    EXPECT_EQ(ExprCompile(f.label, &link, &text, u"Player", nullptr), 0);
    NodeGet(f.label, W_LINK, &node, sizeof(node));
    EXPECT_EQ(node, f.player);
    EXPECT_EQ(ExprCompile(f.label, &link, &text, u"nowhere", nullptr), ERR_INVALIDDATA);

    // Stores which parameter of which node is meant, not its value.
    ParamDesc source{W_SOURCE, TYPE_PARAMREF};
    EXPECT_EQ(ExprCompile(f.label, &source, &text, u"Player.Volume", nullptr), 0);
    ParamRef ref{};
    ASSERT_EQ(NodeGet(f.label, W_SOURCE, &ref, sizeof(ref)), 0);
    EXPECT_EQ(ref.Target, f.player);
    EXPECT_EQ(ref.Id, P_VOLUME);
    // A reference is stored, not read: no binding is made.
    EXPECT_EQ(NodeDataFind(f.label, W_SOURCE, TYPE_EXPR), nullptr);
}

TEST_F(ExprTest, ProgramsArePrefixOrderedWithTheirConversions) {
    ParamDesc visible{W_VISIBLE, TYPE_BOOL};
    // There is no op for ">=": it becomes the negation of "less", so 40 >= 5 is computed as not
    // (40 < 5). Each op stands before its operands, with the store and the conversion to the
    // target's type in front.
    ASSERT_EQ(ExprCompile(f.label, &visible, &text, u"button.Width >= 5", nullptr), 0);
    EXPECT_EQ(Opcodes(f.label, W_VISIBLE),
              (std::vector<int>{EXPR_STORE, EXPR_TO_BOOL, EXPR_NOT, EXPR_INT_LESS, EXPR_WATCH_INT,
                                EXPR_INT_CONST}));
    ParamDesc count{W_COUNT, TYPE_INT};
    // The select op is followed by the condition, the value for true and the value for false. "!="
    // is likewise the negation of "equal". Only Player.Position is read with a watching op; Count
    // uses a plain read.
    ASSERT_EQ(ExprCompile(f.label, &count, &text, u"Player.Position ? 1 : Count != 2", nullptr), 0);
    EXPECT_EQ(Opcodes(f.label, W_COUNT),
              (std::vector<int>{EXPR_STORE, EXPR_TO_INT, EXPR_SELECT, EXPR_WATCH_INT,
                                EXPR_INT_CONST, EXPR_NOT, EXPR_INT_EQUAL, EXPR_READ_INT,
                                EXPR_INT_CONST}));
    ParamDesc caption{W_CAPTION, TYPE_STRING};
    ASSERT_EQ(ExprCompile(f.label, &caption, &text, u"$Player.Volume", nullptr), 0);
    EXPECT_EQ(Opcodes(f.label, W_CAPTION),
              (std::vector<int>{EXPR_STORE, EXPR_WATCH_INT_TEXT}));
    EXPECT_EQ(ExprTestTree::Text(f.label, W_CAPTION), u"50");

    // The stored binding is inactive, and its length covers exactly its ops.
    auto* program = static_cast<const uint8_t*>(NodeDataFind(f.label, W_VISIBLE, TYPE_EXPR));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(ExprHeader(program) & EXPR_ACTIVE, 0u);
    // Of the six ops only three carry operands: the store its target, the watched read its
    // parameter reference and the constant its 32-bit value.
    size_t expected = EXPR_HEADER_BYTES + 6 * EXPR_ENTRY_BYTES + sizeof(ExprStoreTarget) +
                      sizeof(ParamRef) + sizeof(int32_t);
    EXPECT_EQ(ExprProgramLength(program), expected);
    // A program without watched reads runs once and is not kept.
    ASSERT_EQ(ExprCompile(f.label, &count, &text, u"Count + 1", nullptr), 0);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 8);   // Count of the current node, + 1
}

// Brackets nest the parser directly. A chain of "+" nests it too, because each operator takes the
// rest of the chain as its right side, so both need the same limit.
TEST_F(ExprTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::u16string deep(5000, u'(');
    deep += u"1";
    deep += std::u16string(5000, u')');
    int value;
    EXPECT_EQ(Eval(deep.c_str(), TYPE_INT, &value), ERR_INVALIDDATA);
    std::u16string chain = u"1";
    for (int i = 0; i < 5000; ++i)
        chain += u"+1";
    EXPECT_EQ(Eval(chain.c_str(), TYPE_INT, &value), ERR_INVALIDDATA);
    // 40 operators must still be accepted. Nested to the right, the result alternates between 1
    // and 0 with the number of terms: one term gives 1, two give 0, and the odd count of 41 gives
    // 1.
    std::u16string modest = u"1";
    for (int i = 0; i < 40; ++i)
        modest += u" - 1";
    EXPECT_EQ(Eval(modest.c_str(), TYPE_INT, &value), 0);
    EXPECT_EQ(value, 1);   // 1 - (1 - (1 - ...)) over 41 terms
}

}  // namespace
