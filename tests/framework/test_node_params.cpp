#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/meta_table_check.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "node_test_context.h"

namespace {

struct Holder {
    Node Base;
    int Count;          // 0x20, ONCHANGE
    int Level;          // 0x21, AFTERSET
    WChar Label[8];     // 0x22, 16-byte string
    uint32_t Flags;     // bits 0x24 (0x10) and 0x25 (0x20)
    int Hidden;         // 0x26, ACCESS
    int Late;           // 0x27, AVAILABLE
    int Fixed;          // 0x28, read-only storage
    Node* Peer;         // 0x29
    int Calls;          // handler calls
    int Result;         // handler result
    int Actions;
    int Volatile;       // 0x2b
    int Locked;         // 0x2c, read-only while Result is 5
};

Holder* H(Node* node) { return reinterpret_cast<Holder*>(node); }

int OnChange(Node* node) { H(node)->Calls++; return H(node)->Result; }
int Never(Node*, int) { return 0; }
int Act(Node* node) { H(node)->Actions++; return H(node)->Result; }
int LockedNow(Node* node, int) { return H(node)->Result == 5; }

constexpr FourCC kHolder = FCC("HOLD");
constexpr FourCC kOther = FCC("OTHE");

const NodeMeta kHolderTable[] = {
    NM_CLASS(kHolder), NM_SIZE(sizeof(Holder)),
    NM_PARAM(0x20, TYPE_INT), NM_NAME(0x20, u"Count"), NM_STORE(0x20, TYPE_INT, Holder, Count),
    NM_ONCHANGE(0x20, OnChange),
    NM_PARAM(0x21, TYPE_INT), NM_STORE(0x21, TYPE_INT, Holder, Level), NM_AFTERSET(0x21, OnChange),
    NM_PARAM(0x22, TYPE_STRING), NM_NAME(0x22, u"Label"), NM_MAXSIZE(0x22, sizeof(Holder::Label)),
    NM_STORE(0x22, TYPE_STRING, Holder, Label),
    NM_PARAM(0x23, TYPE_STRING | PFLAG_SAVE), NM_STORE_DATA(0x23, TYPE_STRING), NM_ONCHANGE(0x23, OnChange),
    NM_PARAM(0x24, TYPE_BIT), NM_MASK(0x24, 0x10), NM_STORE(0x24, TYPE_BIT, Holder, Flags),
    NM_PARAM(0x25, TYPE_BIT), NM_MASK(0x25, 0x20), NM_STORE(0x25, TYPE_BIT, Holder, Flags),
    NM_ONCHANGE(0x25, OnChange),
    NM_PARAM(0x26, TYPE_INT), NM_ACCESS(0x26, Never), NM_STORE(0x26, TYPE_INT, Holder, Hidden),
    NM_PARAM(0x27, TYPE_INT), NM_AVAILABLE(0x27, Never), NM_STORE(0x27, TYPE_INT, Holder, Late),
    NM_PARAM(0x28, TYPE_INT | PFLAG_READONLY), NM_STORE(0x28, TYPE_INT, Holder, Fixed), NM_READONLY(0x28),
    NM_PARAM(0x29, TYPE_NODE), NM_STORE(0x29, TYPE_NODE, Holder, Peer),
    NM_PARAM(0x2a, TYPE_EVENT | PFLAG_COMMAND), NM_ACTION(0x2a, Act),
    NM_PARAM(0x2b, TYPE_INT | PFLAG_VOLATILE), NM_STORE(0x2b, TYPE_INT, Holder, Volatile),
    NM_PARAM(0x2c, TYPE_INT), NM_STORE(0x2c, TYPE_INT, Holder, Locked), NM_READONLY_FN(0x2c, LockedNow),
    NM_PARAM(0x2d, TYPE_INT64), NM_STORE_DATA(0x2d, TYPE_INT64),
    NM_PARAM(0x2e, TYPE_EVENT),
    NM_PARAM(0x2f, TYPE_TICK | PFLAG_SAVE | PFLAG_NOTIFY | ParamUnit(3)),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kOther), NM_SIZE(sizeof(Holder)), NM_END(CLASS_NODE),
};

struct ParamTest : ::testing::Test {
    void SetUp() override {
        t.Register(kHolderTable);
        node = NodeCreate(kHolder);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override { NodeDelete(node); }
    int SetInt(int id, int value) { return NodeSet(node, id, &value, sizeof(value)); }
    int GetInt(int id, int* value) { return NodeGet(node, id, value, sizeof(*value)); }
    NodeTestContext t;
    Node* node = nullptr;
};

TEST_F(ParamTest, OnChangeRunsOnlyForANewValueAndGivesItsResult) {
    H(node)->Result = 3;
    EXPECT_EQ(SetInt(0x20, 0), 0);        // unchanged: no store, no call
    EXPECT_EQ(H(node)->Calls, 0);
    EXPECT_EQ(SetInt(0x20, 4), 3);
    EXPECT_EQ(H(node)->Count, 4);
    EXPECT_EQ(H(node)->Calls, 1);
    EXPECT_EQ(SetInt(0x21, 0), 3);        // AFTERSET runs after every store
    EXPECT_EQ(H(node)->Calls, 2);
    // In the data list as well, an absent entry reading as zeros.
    EXPECT_EQ(NodeSet(node, 0x23, u"", 2), 0);
    EXPECT_EQ(H(node)->Calls, 2);
    EXPECT_EQ(NodeSet(node, 0x23, u"abc", 8), 3);
    EXPECT_EQ(NodeSet(node, 0x23, u"abc", 8), 0);
    EXPECT_EQ(H(node)->Calls, 3);
    // A bit compares as 0/1 inside its word.
    EXPECT_EQ(SetInt(0x25, 0), 0);
    EXPECT_EQ(SetInt(0x25, 7), 3);
    EXPECT_EQ(H(node)->Flags, 0x20u);
    EXPECT_EQ(SetInt(0x25, 1), 0);
    EXPECT_EQ(H(node)->Calls, 4);
}

TEST_F(ParamTest, DataListDropsZeroValuesAndReadsAbsentOnesAsZero) {
    int64_t value = 0x123456789;
    EXPECT_EQ(NodeSet(node, 0x2d, &value, sizeof(value)), 0);
    EXPECT_NE(NodeDataFind(node, 0x2d, TYPE_INT64), nullptr);
    int64_t read = 0;
    EXPECT_EQ(NodeGet(node, 0x2d, &read, sizeof(read)), 0);
    EXPECT_EQ(read, value);
    int64_t zero = 0;
    EXPECT_EQ(NodeSet(node, 0x2d, &zero, sizeof(zero)), 0);
    EXPECT_EQ(NodeDataFind(node, 0x2d, TYPE_INT64), nullptr);
    EXPECT_EQ(node->Data, nullptr);
    read = -1;
    EXPECT_EQ(NodeGet(node, 0x2d, &read, sizeof(read)), 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(NodeSet(node, 0x2d, &value, 4), -3);   // the value does not fit the size given
    EXPECT_EQ(NodeSet(node, 0x2d, &value, sizeof(value)), 0);
    int small = 0;
    EXPECT_EQ(NodeGet(node, 0x2d, &small, sizeof(small)), -3);
    EXPECT_EQ(NodeDataGet(node, 0x2d, TYPE_INT64, &small, sizeof(small)), -4);
    EXPECT_EQ(NodeDataGet(node, 0x2d, TYPE_INT64, &read, sizeof(read)), 0);
    EXPECT_EQ(read, value);
    NodeDataRemove(node, 0x2d, TYPE_INT64);
    EXPECT_EQ(NodeDataGet(node, 0x2d, TYPE_INT64, &read, sizeof(read)), 0);
    EXPECT_EQ(read, 0);
}

TEST_F(ParamTest, GetChecksSizesAndBoundsStrings) {
    WChar text[8];
    ASSERT_EQ(NodeSet(node, 0x22, u"abcdefghij", 22), 0);
    EXPECT_EQ(std::u16string(H(node)->Label), u"abcdefg");   // the 16-byte buffer
    EXPECT_EQ(NodeGet(node, 0x22, text, 8), 0);
    EXPECT_EQ(std::u16string(text), u"abc");
    NodeSet(node, 0x23, u"longer text", 24);
    EXPECT_EQ(NodeGet(node, 0x23, text, 8), 0);
    EXPECT_EQ(std::u16string(text), u"lon");
    int64_t wide = 0;
    EXPECT_EQ(NodeGet(node, 0x20, &wide, sizeof(wide)), -3);
    EXPECT_EQ(NodeSet(node, 0x20, &wide, sizeof(wide)), -3);
    EXPECT_EQ(NodeGet(node, 0x99, &wide, sizeof(wide)), -4);
    EXPECT_EQ(NodeSet(node, 0x99, &wide, sizeof(wide)), -4);
}

TEST_F(ParamTest, AccessAvailabilityReadOnlyAndActions) {
    H(node)->Hidden = 5;
    H(node)->Late = 6;
    int value = 0;
    EXPECT_EQ(GetInt(0x26, &value), -3);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(GetInt(0x27, &value), -5);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(SetInt(0x28, 1), -4);
    EXPECT_EQ(H(node)->Fixed, 0);
    EXPECT_EQ(SetInt(0x2c, 1), 0);
    H(node)->Result = 5;
    EXPECT_EQ(SetInt(0x2c, 2), -4);
    EXPECT_EQ(H(node)->Locked, 1);
    H(node)->Result = 0;
    EXPECT_EQ(NodeSet(node, 0x2a, nullptr, 0), 0);
    EXPECT_EQ(H(node)->Actions, 1);
    H(node)->Result = -7;
    EXPECT_EQ(NodeSet(node, 0x2a, nullptr, 0), -7);
    EXPECT_EQ(NodeSet(node, 0x2e, nullptr, 0), -4);   // an event without a handler
}

TEST_F(ParamTest, BitParametersShareOneWord) {
    H(node)->Flags = 0x31;
    int value = 0;
    EXPECT_EQ(GetInt(0x24, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(SetInt(0x24, 0), 0);
    EXPECT_EQ(H(node)->Flags, 0x21u);
    EXPECT_EQ(NodeSet(node, 0x24, nullptr, 0), 0);
    EXPECT_EQ(NodeParamToggle(node, 0x24), 0);
    EXPECT_EQ(H(node)->Flags, 0x31u);
    int64_t wide = 0;
    EXPECT_EQ(NodeGet(node, 0x24, &wide, sizeof(wide)), -3);
}

TEST_F(ParamTest, NamesResolveByHexIdNameOrFourCC) {
    ParamDesc desc{};
    EXPECT_TRUE(NodeParamByName(node, u"_2C", &desc));
    EXPECT_EQ(desc.Id, 0x2c);
    EXPECT_EQ(desc.Type, uint32_t(TYPE_INT));
    EXPECT_TRUE(NodeParamByName(node, u"LABEL", &desc));
    EXPECT_EQ(desc.Id, 0x22);
    EXPECT_TRUE(NodeParamByName(node, u"count", &desc));
    EXPECT_EQ(desc.Id, 0x20);
    EXPECT_FALSE(NodeParamByName(node, u"_99", &desc));   // not declared
    EXPECT_FALSE(NodeParamByName(node, u"Nothing", &desc));
    WChar name[16];
    NodeParamName(node, 0x22, name, 16);
    EXPECT_EQ(std::u16string(name), u"Label");
    NodeParamName(node, 0x2c, name, 16);
    EXPECT_EQ(std::u16string(name), u"_002c");
    NodeParamName(node, int(FCC("abcd")), name, 16);
    EXPECT_EQ(std::u16string(name), u"abcd");
}

uintptr_t FourCCIds(Node* node, int id, int kind) {
    if (kind == META_PARAM && uint32_t(id) == FCC("_2G_"))
        return TYPE_INT;
    return NodeMetaLookup(node, id, kind);
}

const NodeMeta kFourCCIds[] = {
    NM_CLASS(FCC("FCID")), NM_SLOT(NodeVtable, GetMeta, FourCCIds), NM_END(CLASS_NODE),
};

TEST(NodeParamNames, UnderscoreWithoutHexDigitsIsAPaddedFourCC) {
    NodeTestContext t;
    t.Register(kFourCCIds);
    Node* node = NodeCreate(FCC("FCID"));
    ParamDesc desc{};
    EXPECT_TRUE(NodeParamByName(node, u"_2G", &desc));
    EXPECT_EQ(uint32_t(desc.Id), FCC("_2G_"));
    NodeDelete(node);
}

TEST(ParamTypes, SizeUsesOnlyTheTypeCodeBits) {
    EXPECT_EQ(ParamTypeSize(TYPE_TICK | PFLAG_SAVE | PFLAG_NOTIFY | ParamUnit(3)), 4u);
    EXPECT_EQ(ParamTypeSize(TYPE_STRING | PFLAG_READONLY | PFLAG_SETTINGS), 520u);
    EXPECT_EQ(ParamTypeSize(TYPE_NODE | PFLAG_OUTPUT), sizeof(Node*));
    EXPECT_EQ(ParamTypeSize(TYPE_ARRAY), sizeof(Array));
}

TEST(ParamTypes, EqualityByType) {
    struct Case {
        int Type;
        const void* A;
        const void* B;
        size_t Size;
        int Equal;
    };
    const int32_t half[2] = {1, 2}, quarters[2] = {2, 4}, zeros[2] = {0, 0};
    const Case cases[] = {
        {TYPE_FRACTION, half, quarters, 8, 1},
        {TYPE_INT, half, quarters, 8, 0},
        {TYPE_INT, nullptr, zeros, 8, 1},
        {TYPE_INT, half, nullptr, 8, 0},
        {TYPE_STRING, u"abc", u"abc", 520, 1},
        {TYPE_STRING, u"abc", u"ABC", 520, 0},
        {TYPE_STRING, nullptr, u"", 520, 1},
        {TYPE_RAWTEXT, u"a", u"ab", 520, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParamValueEqual(c.Type, c.A, c.B, c.Size), c.Equal) << "type " << c.Type;
    Array a{}, b{};
    int v[] = {1, 2};
    ArrayAppend(&a, v, sizeof(v), 0);
    EXPECT_FALSE(ParamValueEqual(TYPE_ARRAY, &a, &b, sizeof(Array)));
    ArrayAppend(&b, v, sizeof(v), 0);
    EXPECT_TRUE(ParamValueEqual(TYPE_ARRAY, &a, &b, sizeof(Array)));
    ArrayFree(&a);
    ArrayFree(&b);
}

TEST_F(ParamTest, EnumListsDeclaredIdsBaseFirstInTableOrder) {
    Array ids{};
    NodeEnum(node, &ids);
    std::vector<int> got(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    std::vector<int> want;
    for (int id = 0x20; id <= 0x2f; ++id)
        want.push_back(id);
    EXPECT_EQ(got, want);
    ArrayFree(&ids);
    Array descs{};
    NodeListParams(node, &descs);
    EXPECT_EQ(ArrayCount<ParamDesc>(&descs), want.size());
    EXPECT_EQ(ArrayBegin<ParamDesc>(&descs)[0].Type, uint32_t(TYPE_INT));
    ArrayFree(&descs);
    NodeListParams(nullptr, &descs);
    EXPECT_EQ(ArraySize(&descs), 0u);
}

TEST_F(ParamTest, CopyTakesWritableValuesAndRemapsNodes) {
    Node* copy = NodeCreate(kHolder);
    Node* other = NodeCreate(kOther);
    Node* peer = NodeCreate(kOther);
    Node* peerCopy = NodeCreate(kOther);
    H(node)->Count = 11;
    H(node)->Fixed = 12;
    H(node)->Volatile = 13;
    H(node)->Peer = peer;
    NodeSet(node, 0x23, u"text", 10);
    NodeDataAdd(node, 0x40, TYPE_RAWTEXT, u"raw");
    Array map{};
    Node* pair[2] = {peer, peerCopy};
    ArrayAppend(&map, pair, sizeof(pair), 0);

    H(copy)->Result = 0;
    EXPECT_EQ(NodeCopyParams(copy, node, &map), 0);
    EXPECT_EQ(H(copy)->Count, 11);
    EXPECT_EQ(H(copy)->Fixed, 0);
    EXPECT_EQ(H(copy)->Volatile, 0);
    EXPECT_EQ(H(copy)->Peer, peerCopy);
    WChar text[16];
    NodeGet(copy, 0x23, text, sizeof(text));
    EXPECT_EQ(std::u16string(text), u"text");
    ASSERT_NE(NodeDataFind(copy, 0x40, TYPE_RAWTEXT), nullptr);
    EXPECT_EQ(std::u16string(static_cast<WChar*>(NodeDataFind(copy, 0x40, TYPE_RAWTEXT))), u"raw");

    EXPECT_EQ(NodeCopyParams(other, node, &map), 0);   // another class: nothing
    EXPECT_EQ(H(other)->Count, 0);
    Node* unmapped = other;
    NodeRefRemap(&map, &unmapped);
    EXPECT_EQ(unmapped, other);
    ArrayFree(&map);
    for (Node* n : {copy, other, peer, peerCopy})
        NodeDelete(n);
}

constexpr FourCC kChoiceBase = FCC("CHBA");
const NodeMeta kChoiceTable[] = {
    NM_CLASS(kChoiceBase), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Holder)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("CHB1")), NM_STRING(CLASS_STRING_NAME, u"One"), NM_PRIORITY(1001), NM_END_NEXT(kChoiceBase),
    NM_CLASS(FCC("CHB2")), NM_STRING(CLASS_STRING_NAME, u"Two"), NM_PRIORITY(1002), NM_END_NEXT(kChoiceBase),
    NM_CLASS(FCC("CHSE")), NM_SIZE(sizeof(Holder)), NM_PARAM(0x50, TYPE_FOURCC),
    NM_CLASSFILTER(0x50, kChoiceBase), NM_GET(0x50 | PARAM_CHOICES, NodeChoicesFromClassesOrNone),
    NM_STORE(0x50, TYPE_FOURCC, Holder, Count), NM_END(CLASS_NODE),
};

std::vector<std::u16string> Names(const ChoiceList& list) {
    std::vector<std::u16string> out;
    for (const WChar* p = ArrayBegin<WChar>(&list.Names); p < ArrayEnd<WChar>(&list.Names); p += out.back().size() + 1)
        out.emplace_back(p);
    return out;
}

TEST(ParamChoices, ClassChoicesInPriorityOrderWithNone) {
    NodeTestContext t;
    t.Register(kChoiceTable);
    Node* node = NodeCreate(FCC("CHSE"));
    ChoiceList list{};
    ASSERT_EQ(NodeGet(node, 0x50 | PARAM_CHOICES, &list, sizeof(list)), 0);
    EXPECT_EQ(list.ElementSize, 4);
    std::vector<FourCC> values(ArrayBegin<FourCC>(&list.Values), ArrayEnd<FourCC>(&list.Values));
    EXPECT_EQ(values, (std::vector<FourCC>{FCC("CHB2"), FCC("CHB1"), 0}));
    // The last name is the language text of "Disabled", empty while no language is loaded.
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Two", u"One", u""}));
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);
    NodeDelete(node);
}

const NodeMeta kMisplacedOnChange[] = {
    NM_CLASS(FCC("MISP")), NM_SIZE(sizeof(Holder)), NM_PARAM(0x20, TYPE_INT),
    NM_STORE(0x20, TYPE_INT, Holder, Count), NM_NAME(0x20, u"Count"), NM_ONCHANGE(0x20, OnChange),
    NM_END(CLASS_NODE),
};

TEST(ParamOrder, OnChangeAwayFromItsStoreHasNoEffect) {
    NodeTestContext t;
    EXPECT_GE(MetaTableCheck(t.Ctx, kMisplacedOnChange), 0);
    MetaTableCheckEnable(0);
    t.Register(kMisplacedOnChange);
    MetaTableCheckEnable(1);
    Node* node = NodeCreate(FCC("MISP"));
    ASSERT_NE(node, nullptr);
    H(node)->Result = 9;
    int value = 3;
    EXPECT_EQ(NodeSet(node, 0x20, &value, sizeof(value)), 0);
    EXPECT_EQ(H(node)->Calls, 0);
    EXPECT_EQ(H(node)->Count, 3);
    NodeDelete(node);
}

}  // namespace
