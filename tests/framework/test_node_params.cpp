/*
 * Checks how node parameters declared in class tables are stored, read, compared, named, listed
 * and copied. The main table ties ids to Holder fields or to the node's data list, and NodeSet and
 * NodeGet follow its entries, with permission checks and handlers on the way. Tests also touch
 * Holder fields directly, to look behind that interface and to steer what the handlers answer.
 * Smaller tables cover FourCC ids, class choices and a misplaced entry. A table must be registered
 * before its nodes are created, and the nodes are deleted while the context still exists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/meta_table_check.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "node_test_context.h"
#include "runtime/errors.h"

namespace {

// Parameters of the test class HOLD.
enum : int {
    // The ids from HOLD_COUNT to HOLD_TICK run without gaps from 0x20 to 0x2f, in the order of
    // kHolderTable. The listing test counts through this range, so a new id there needs a
    // declaration at the matching place in the table.
    HOLD_COUNT = 0x20,      // Count, ONCHANGE
    HOLD_LEVEL = 0x21,      // Level, AFTERSET
    HOLD_LABEL = 0x22,      // Label, a 16-byte string
    HOLD_TEXT = 0x23,       // a saved string in the data list, ONCHANGE
    HOLD_BIT10 = 0x24,      // bit 0x10 of Flags
    HOLD_BIT20 = 0x25,      // bit 0x20 of Flags, ONCHANGE
    HOLD_HIDDEN = 0x26,     // Hidden, never accessible
    HOLD_LATE = 0x27,       // Late, never available
    HOLD_FIXED = 0x28,      // Fixed, read-only storage
    HOLD_PEER = 0x29,       // Peer
    HOLD_ACTION = 0x2a,     // an event whose action answers Result
    HOLD_VOLATILE = 0x2b,   // Volatile
    HOLD_LOCKED = 0x2c,     // Locked, read-only while Result is 5
    HOLD_BIG = 0x2d,        // a 64-bit int in the data list
    HOLD_EVENT = 0x2e,      // an event without a handler
    HOLD_TICK = 0x2f,       // a saved, notifying tick
    HOLD_RAW = 0x40,        // undeclared raw text in the data list
    UNDECLARED = 0x99,
    CHSE_CLASS = 0x50,      // CHSE: a class id chosen among the classes of CHBA
};

// Base must stay first because H casts a Node* straight to a Holder*. Calls, Result and Actions
// are not parameters: they are the tests' own view of the handlers. Other classes in these tests
// use the same struct for their size.
struct Holder {
    Node Base;
    int Count;
    int Level;
    WChar Label[8];
    uint32_t Flags;
    int Hidden;
    int Late;
    int Fixed;
    Node* Peer;
    int Calls;          // handler calls
    int Result;         // handler result
    int Actions;
    int Volatile;
    int Locked;
};

Holder* H(Node* node) { return reinterpret_cast<Holder*>(node); }

// Counts its runs and answers Result, so a test can see both that the handler ran and that its
// answer came back through NodeSet.
int OnChange(Node* node) { H(node)->Calls++; return H(node)->Result; }
// Serves both as the access check of HOLD_HIDDEN and as the availability check of HOLD_LATE; 0
// means no in both roles.
int Never(Node*, int) { return 0; }
int Act(Node* node) { H(node)->Actions++; return H(node)->Result; }
// Result has a second role here: the value 5 locks HOLD_LOCKED, and other values leave it
// writable.
int LockedNow(Node* node, int) { return H(node)->Result == 5; }

constexpr FourCC kHolder = FCC("HOLD");
constexpr FourCC kOther = FCC("OTHE");

// An NM_ONCHANGE entry must come directly after the store entry of its parameter, or it has no
// effect. NM_END_NEXT closes one class with another following in the same array; NM_END closes the
// last. The second class declares no parameters, which the copy test relies on.
const NodeMeta kHolderTable[] = {
    NM_CLASS(kHolder), NM_SIZE(sizeof(Holder)),
    NM_PARAM(HOLD_COUNT, TYPE_INT), NM_NAME(HOLD_COUNT, u"Count"),
    NM_STORE(HOLD_COUNT, TYPE_INT, Holder, Count), NM_ONCHANGE(HOLD_COUNT, OnChange),
    NM_PARAM(HOLD_LEVEL, TYPE_INT), NM_STORE(HOLD_LEVEL, TYPE_INT, Holder, Level),
    NM_AFTERSET(HOLD_LEVEL, OnChange),
    NM_PARAM(HOLD_LABEL, TYPE_STRING), NM_NAME(HOLD_LABEL, u"Label"),
    NM_MAXSIZE(HOLD_LABEL, sizeof(Holder::Label)), NM_STORE(HOLD_LABEL, TYPE_STRING, Holder, Label),
    NM_PARAM(HOLD_TEXT, TYPE_STRING | PFLAG_SAVE), NM_STORE_DATA(HOLD_TEXT, TYPE_STRING),
    NM_ONCHANGE(HOLD_TEXT, OnChange),
    NM_PARAM(HOLD_BIT10, TYPE_BIT), NM_MASK(HOLD_BIT10, 0x10),
    NM_STORE(HOLD_BIT10, TYPE_BIT, Holder, Flags),
    NM_PARAM(HOLD_BIT20, TYPE_BIT), NM_MASK(HOLD_BIT20, 0x20),
    NM_STORE(HOLD_BIT20, TYPE_BIT, Holder, Flags), NM_ONCHANGE(HOLD_BIT20, OnChange),
    NM_PARAM(HOLD_HIDDEN, TYPE_INT), NM_ACCESS(HOLD_HIDDEN, Never),
    NM_STORE(HOLD_HIDDEN, TYPE_INT, Holder, Hidden),
    NM_PARAM(HOLD_LATE, TYPE_INT), NM_AVAILABLE(HOLD_LATE, Never),
    NM_STORE(HOLD_LATE, TYPE_INT, Holder, Late),
    NM_PARAM(HOLD_FIXED, TYPE_INT | PFLAG_READONLY), NM_STORE(HOLD_FIXED, TYPE_INT, Holder, Fixed),
    NM_READONLY(HOLD_FIXED),
    NM_PARAM(HOLD_PEER, TYPE_NODE), NM_STORE(HOLD_PEER, TYPE_NODE, Holder, Peer),
    NM_PARAM(HOLD_ACTION, TYPE_EVENT | PFLAG_COMMAND), NM_ACTION(HOLD_ACTION, Act),
    NM_PARAM(HOLD_VOLATILE, TYPE_INT | PFLAG_VOLATILE),
    NM_STORE(HOLD_VOLATILE, TYPE_INT, Holder, Volatile),
    NM_PARAM(HOLD_LOCKED, TYPE_INT), NM_STORE(HOLD_LOCKED, TYPE_INT, Holder, Locked),
    NM_READONLY_FN(HOLD_LOCKED, LockedNow),
    NM_PARAM(HOLD_BIG, TYPE_INT64), NM_STORE_DATA(HOLD_BIG, TYPE_INT64),
    NM_PARAM(HOLD_EVENT, TYPE_EVENT),
    NM_PARAM(HOLD_TICK, TYPE_TICK | PFLAG_SAVE | PFLAG_NOTIFY | ParamUnit(3)),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kOther), NM_SIZE(sizeof(Holder)), NM_END(CLASS_NODE),
};

struct ParamTest : ::testing::Test {
    void SetUp() override {
        t.Register(kHolderTable);
        node = NodeCreate(kHolder);
        ASSERT_NE(node, nullptr);
    }
    // TearDown runs before the member t is destroyed, so the node is deleted while its context
    // still exists.
    void TearDown() override { NodeDelete(node); }
    // Passes exactly the four bytes of an int; NodeSet refuses an int parameter given with another
    // size.
    int SetInt(int id, int value) { return NodeSet(node, id, &value, sizeof(value)); }
    int GetInt(int id, int* value) { return NodeGet(node, id, value, sizeof(*value)); }
    NodeTestContext t;
    Node* node = nullptr;
};

TEST_F(ParamTest, OnChangeRunsOnlyForANewValueAndGivesItsResult) {
    // A nonzero answer lets the checks tell a handler's result, 3, from the plain 0 of a set that
    // ran no handler.
    H(node)->Result = 3;
    EXPECT_EQ(SetInt(HOLD_COUNT, 0), 0);        // unchanged: no store, no call
    EXPECT_EQ(H(node)->Calls, 0);
    EXPECT_EQ(SetInt(HOLD_COUNT, 4), 3);
    EXPECT_EQ(H(node)->Count, 4);
    EXPECT_EQ(H(node)->Calls, 1);
    EXPECT_EQ(SetInt(HOLD_LEVEL, 0), 3);        // AFTERSET runs after every store
    EXPECT_EQ(H(node)->Calls, 2);
    // In the data list as well, an absent entry reading as zeros.
    EXPECT_EQ(NodeSet(node, HOLD_TEXT, u"", 2), 0);
    EXPECT_EQ(H(node)->Calls, 2);
    // The 8 bytes are three letters and the terminator at 2 bytes each. Setting the same text
    // again finds it equal, so the handler is not run and the answer is 0.
    EXPECT_EQ(NodeSet(node, HOLD_TEXT, u"abc", 8), 3);
    EXPECT_EQ(NodeSet(node, HOLD_TEXT, u"abc", 8), 0);
    EXPECT_EQ(H(node)->Calls, 3);
    // A bit compares as 0/1 inside its word.
    EXPECT_EQ(SetInt(HOLD_BIT20, 0), 0);
    // A nonzero value counts as 1, so 7 sets bit 0x20 and nothing else. The following set to 1 is
    // then no change and leaves Calls at 4.
    EXPECT_EQ(SetInt(HOLD_BIT20, 7), 3);
    EXPECT_EQ(H(node)->Flags, 0x20u);
    EXPECT_EQ(SetInt(HOLD_BIT20, 1), 0);
    EXPECT_EQ(H(node)->Calls, 4);
}

TEST_F(ParamTest, DataListDropsZeroValuesAndReadsAbsentOnesAsZero) {
    // Needs more than 32 bits, so a value cut to an int on the way in or out would not compare
    // equal.
    int64_t value = 0x123456789;
    EXPECT_EQ(NodeSet(node, HOLD_BIG, &value, sizeof(value)), 0);
    EXPECT_NE(NodeDataFind(node, HOLD_BIG, TYPE_INT64), nullptr);
    int64_t read = 0;
    EXPECT_EQ(NodeGet(node, HOLD_BIG, &read, sizeof(read)), 0);
    EXPECT_EQ(read, value);
    int64_t zero = 0;
    EXPECT_EQ(NodeSet(node, HOLD_BIG, &zero, sizeof(zero)), 0);
    EXPECT_EQ(NodeDataFind(node, HOLD_BIG, TYPE_INT64), nullptr);
    // The dropped entry was the only one, so the list itself is gone and not left as an empty
    // block.
    EXPECT_EQ(node->Data, nullptr);
    // Filled with a nonzero pattern so that the 0 read below must have been written by NodeGet.
    read = -1;
    EXPECT_EQ(NodeGet(node, HOLD_BIG, &read, sizeof(read)), 0);
    EXPECT_EQ(read, 0);
    // The value does not fit the size given.
    EXPECT_EQ(NodeSet(node, HOLD_BIG, &value, 4), ERR_INVALIDDATA);
    EXPECT_EQ(NodeSet(node, HOLD_BIG, &value, sizeof(value)), 0);
    // Both readers refuse a 4-byte buffer for a 64-bit value, but with different codes:
    // ERR_INVALIDDATA from NodeGet, ERR_INVALIDPARAM from NodeDataGet.
    int small = 0;
    EXPECT_EQ(NodeGet(node, HOLD_BIG, &small, sizeof(small)), ERR_INVALIDDATA);
    EXPECT_EQ(NodeDataGet(node, HOLD_BIG, TYPE_INT64, &small, sizeof(small)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeDataGet(node, HOLD_BIG, TYPE_INT64, &read, sizeof(read)), 0);
    EXPECT_EQ(read, value);
    NodeDataRemove(node, HOLD_BIG, TYPE_INT64);
    EXPECT_EQ(NodeDataGet(node, HOLD_BIG, TYPE_INT64, &read, sizeof(read)), 0);
    EXPECT_EQ(read, 0);
}

TEST_F(ParamTest, GetChecksSizesAndBoundsStrings) {
    WChar text[8];
    // Ten letters and the terminator make 22 bytes. The field holds 16 bytes, that is 8
    // characters, so seven letters and a terminator remain.
    ASSERT_EQ(NodeSet(node, HOLD_LABEL, u"abcdefghij", 22), 0);
    EXPECT_EQ(std::u16string(H(node)->Label), u"abcdefg");   // the 16-byte buffer
    // The size is in bytes: 8 bytes hold three letters and the terminator, so the text comes back
    // as "abc". A longer string in the data list is cut in the same way, to "lon".
    EXPECT_EQ(NodeGet(node, HOLD_LABEL, text, 8), 0);
    EXPECT_EQ(std::u16string(text), u"abc");
    NodeSet(node, HOLD_TEXT, u"longer text", 24);
    EXPECT_EQ(NodeGet(node, HOLD_TEXT, text, 8), 0);
    EXPECT_EQ(std::u16string(text), u"lon");
    // A string is cut to fit, but a number must have its exact size: 8 bytes for an int give
    // ERR_INVALIDDATA both ways. An undeclared id gives ERR_INVALIDPARAM instead.
    int64_t wide = 0;
    EXPECT_EQ(NodeGet(node, HOLD_COUNT, &wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(NodeSet(node, HOLD_COUNT, &wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(NodeGet(node, UNDECLARED, &wide, sizeof(wide)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(node, UNDECLARED, &wide, sizeof(wide)), ERR_INVALIDPARAM);
}

TEST_F(ParamTest, AccessAvailabilityReadOnlyAndActions) {
    H(node)->Hidden = 5;
    H(node)->Late = 6;
    int value = 0;
    // A refused access leaves the caller's variable untouched, so the stored 5 does not appear. An
    // unavailable parameter reports ERR_NOTSUPPORTED yet still delivers its value, 6.
    EXPECT_EQ(GetInt(HOLD_HIDDEN, &value), ERR_INVALIDDATA);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(GetInt(HOLD_LATE, &value), ERR_NOTSUPPORTED);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(SetInt(HOLD_FIXED, 1), ERR_INVALIDPARAM);
    EXPECT_EQ(H(node)->Fixed, 0);
    // Result is 0 at this point, so LockedNow permits the write. With Result at 5 the next write
    // is refused and the stored 1 stays.
    EXPECT_EQ(SetInt(HOLD_LOCKED, 1), 0);
    H(node)->Result = 5;
    EXPECT_EQ(SetInt(HOLD_LOCKED, 2), ERR_INVALIDPARAM);
    EXPECT_EQ(H(node)->Locked, 1);
    // Result is also what Act answers, so it must be 0 again before the action is expected to
    // succeed.
    H(node)->Result = 0;
    EXPECT_EQ(NodeSet(node, HOLD_ACTION, nullptr, 0), 0);
    EXPECT_EQ(H(node)->Actions, 1);
    H(node)->Result = ERR_DEVICEERROR;
    EXPECT_EQ(NodeSet(node, HOLD_ACTION, nullptr, 0), ERR_DEVICEERROR);
    EXPECT_EQ(NodeSet(node, HOLD_EVENT, nullptr, 0), ERR_INVALIDPARAM);   // no handler
}

TEST_F(ParamTest, BitParametersShareOneWord) {
    // 0x31 holds the bits 0x20, 0x10 and 0x01. Clearing HOLD_BIT10 gives 0x21, so the neighbouring
    // bits must survive a write.
    H(node)->Flags = 0x31;
    int value = 0;
    EXPECT_EQ(GetInt(HOLD_BIT10, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(SetInt(HOLD_BIT10, 0), 0);
    EXPECT_EQ(H(node)->Flags, 0x21u);
    // A null value counts as zero for a bit. The bit was already clear, so the toggle after it
    // must set it and give 0x31; had null set the bit, the result would be 0x21.
    EXPECT_EQ(NodeSet(node, HOLD_BIT10, nullptr, 0), 0);
    EXPECT_EQ(NodeParamToggle(node, HOLD_BIT10), 0);
    EXPECT_EQ(H(node)->Flags, 0x31u);
    int64_t wide = 0;
    EXPECT_EQ(NodeGet(node, HOLD_BIT10, &wide, sizeof(wide)), ERR_INVALIDDATA);
}

TEST_F(ParamTest, NamesResolveByHexIdNameOrFourCC) {
    ParamDesc desc{};
    // An underscore followed by hex digits is read as an id, so "_2C" means 0x2c. Declared names
    // match without regard to case, as "LABEL" and "count" show.
    EXPECT_TRUE(NodeParamByName(node, u"_2C", &desc));
    EXPECT_EQ(desc.Id, HOLD_LOCKED);
    EXPECT_EQ(desc.Type, uint32_t(TYPE_INT));
    EXPECT_TRUE(NodeParamByName(node, u"LABEL", &desc));
    EXPECT_EQ(desc.Id, HOLD_LABEL);
    EXPECT_TRUE(NodeParamByName(node, u"count", &desc));
    EXPECT_EQ(desc.Id, HOLD_COUNT);
    EXPECT_FALSE(NodeParamByName(node, u"_99", &desc));   // not declared
    EXPECT_FALSE(NodeParamByName(node, u"Nothing", &desc));
    WChar name[16];
    NodeParamName(node, HOLD_LABEL, name, 16);
    EXPECT_EQ(std::u16string(name), u"Label");
    // HOLD_LOCKED has no NM_NAME, so its name is made from the id as an underscore and four hex
    // digits. An id made of four letters is written as those letters.
    NodeParamName(node, HOLD_LOCKED, name, 16);
    EXPECT_EQ(std::u16string(name), u"_002c");
    NodeParamName(node, int(FCC("abcd")), name, 16);
    EXPECT_EQ(std::u16string(name), u"abcd");
}

// Declares one parameter by code instead of by a table entry: the id "_2G_" answers TYPE_INT, and
// other queries go to the normal table lookup.
uintptr_t FourCCIds(Node* node, int id, int kind) {
    if (kind == META_PARAM && uint32_t(id) == FCC("_2G_"))
        return TYPE_INT;
    return NodeMetaLookup(node, id, kind);
}

const NodeMeta kFourCCIds[] = {
    NM_CLASS(FCC("FCID")), NM_SLOT(NodeVtable, GetMeta, FourCCIds), NM_END(CLASS_NODE),
};

// G is not a hex digit, so "_2G" cannot be a numeric id. It is filled up with an underscore to the
// four characters "_2G_", which FourCCIds declares.
TEST(NodeParamNames, UnderscoreWithoutHexDigitsIsAPaddedFourCC) {
    NodeTestContext t;
    t.Register(kFourCCIds);
    Node* node = NodeCreate(FCC("FCID"));
    ParamDesc desc{};
    EXPECT_TRUE(NodeParamByName(node, u"_2G", &desc));
    EXPECT_EQ(uint32_t(desc.Id), FCC("_2G_"));
    NodeDelete(node);
}

// Flags and unit share one word with the type code. A size lookup that did not mask them off would
// find no matching type for these values.
TEST(ParamTypes, SizeUsesOnlyTheTypeCodeBits) {
    EXPECT_EQ(ParamTypeSize(TYPE_TICK | PFLAG_SAVE | PFLAG_NOTIFY | ParamUnit(3)), 4u);
    EXPECT_EQ(ParamTypeSize(TYPE_STRING | PFLAG_READONLY | PFLAG_SETTINGS), 520u);
    EXPECT_EQ(ParamTypeSize(TYPE_NODE | PFLAG_OUTPUT), sizeof(Node*));
    EXPECT_EQ(ParamTypeSize(TYPE_ARRAY), sizeof(Array));
}

// A fraction compares by value, so 1/2 equals 2/4 because 1*4 is 2*2, while the same bytes taken
// as ints differ. Null stands for zeros or for an empty string. The string size of 520 is an upper
// bound: the comparison must stop at the terminator, since the literals are much shorter.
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
    // Arrays compare by content. The two hold separate copies of the same ints and are equal once
    // both are filled, whereas filled against empty is not.
    Array a{}, b{};
    int v[] = {1, 2};
    ArrayAppend(&a, v, sizeof(v), 0);
    EXPECT_FALSE(ParamValueEqual(TYPE_ARRAY, &a, &b, sizeof(Array)));
    ArrayAppend(&b, v, sizeof(v), 0);
    EXPECT_TRUE(ParamValueEqual(TYPE_ARRAY, &a, &b, sizeof(Array)));
    ArrayFree(&a);
    ArrayFree(&b);
}

// Listing goes by declaration alone: the hidden and unavailable parameters and the event without a
// handler are included, while the undeclared HOLD_RAW is not.
TEST_F(ParamTest, EnumListsDeclaredIdsBaseFirstInTableOrder) {
    Array ids{};
    NodeEnum(node, &ids);
    std::vector<int> got(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    std::vector<int> want;
    for (int id = HOLD_COUNT; id <= HOLD_TICK; ++id)
        want.push_back(id);
    EXPECT_EQ(got, want);
    ArrayFree(&ids);
    Array descs{};
    NodeListParams(node, &descs);
    EXPECT_EQ(ArrayCount<ParamDesc>(&descs), want.size());
    EXPECT_EQ(ArrayBegin<ParamDesc>(&descs)[0].Type, uint32_t(TYPE_INT));
    ArrayFree(&descs);
    // A null node gives an empty list, so the caller needs no separate check before reading the
    // size.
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
    NodeSet(node, HOLD_TEXT, u"text", 10);
    NodeDataAdd(node, HOLD_RAW, TYPE_RAWTEXT, u"raw");
    // The map is a flat array of node pointers in pairs, the original followed by its copy. It
    // makes Peer in the copied node point to peerCopy instead of peer.
    Array map{};
    Node* pair[2] = {peer, peerCopy};
    ArrayAppend(&map, pair, sizeof(pair), 0);

    H(copy)->Result = 0;
    // Read-only and volatile parameters are skipped, so Fixed and Volatile stay 0 in the copy. The
    // raw text is carried over from the data list although the class does not declare its id.
    EXPECT_EQ(NodeCopyParams(copy, node, &map), 0);
    EXPECT_EQ(H(copy)->Count, 11);
    EXPECT_EQ(H(copy)->Fixed, 0);
    EXPECT_EQ(H(copy)->Volatile, 0);
    EXPECT_EQ(H(copy)->Peer, peerCopy);
    WChar text[16];
    NodeGet(copy, HOLD_TEXT, text, sizeof(text));
    EXPECT_EQ(std::u16string(text), u"text");
    ASSERT_NE(NodeDataFind(copy, HOLD_RAW, TYPE_RAWTEXT), nullptr);
    EXPECT_EQ(std::u16string(static_cast<WChar*>(NodeDataFind(copy, HOLD_RAW, TYPE_RAWTEXT))),
              u"raw");

    EXPECT_EQ(NodeCopyParams(other, node, &map), 0);   // another class: nothing
    EXPECT_EQ(H(other)->Count, 0);
    // A pointer that is not in the map is left as it is, so references to nodes outside the copied
    // set keep their target.
    Node* unmapped = other;
    NodeRefRemap(&map, &unmapped);
    EXPECT_EQ(unmapped, other);
    ArrayFree(&map);
    for (Node* n : {copy, other, peer, peerCopy})
        NodeDelete(n);
}

constexpr FourCC kChoiceBase = FCC("CHBA");
// Two classes derive from an abstract base, and CHSE offers them as values. The class filter names
// the base, and a get with PARAM_CHOICES added to the id builds the list. The chosen class id is
// stored in Holder's Count.
const NodeMeta kChoiceTable[] = {
    NM_CLASS(kChoiceBase), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Holder)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("CHB1")), NM_STRING(CLASS_STRING_NAME, u"One"), NM_PRIORITY(1001), NM_END_NEXT(kChoiceBase),
    NM_CLASS(FCC("CHB2")), NM_STRING(CLASS_STRING_NAME, u"Two"), NM_PRIORITY(1002), NM_END_NEXT(kChoiceBase),
    NM_CLASS(FCC("CHSE")), NM_SIZE(sizeof(Holder)), NM_PARAM(CHSE_CLASS, TYPE_FOURCC),
    NM_CLASSFILTER(CHSE_CLASS, kChoiceBase),
    NM_GET(CHSE_CLASS | PARAM_CHOICES, NodeChoicesFromClassesOrNone),
    NM_STORE(CHSE_CLASS, TYPE_FOURCC, Holder, Count), NM_END(CLASS_NODE),
};

// The names lie one after another, each with its terminator. The step uses the string just added:
// "Two", "One" and an empty name advance by 4, 4 and 1 characters, so an empty name is kept and
// the loop still moves on.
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
    ASSERT_EQ(NodeGet(node, CHSE_CLASS | PARAM_CHOICES, &list, sizeof(list)), 0);
    EXPECT_EQ(list.ElementSize, 4);
    std::vector<FourCC> values(ArrayBegin<FourCC>(&list.Values), ArrayEnd<FourCC>(&list.Values));
    // The higher priority comes first, so CHB2 with 1002 precedes CHB1 with 1001. The abstract
    // base is not offered, and the closing 0 is the choice of no class.
    EXPECT_EQ(values, (std::vector<FourCC>{FCC("CHB2"), FCC("CHB1"), 0}));
    // The last name is the language text of "Disabled", empty while no language is loaded.
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Two", u"One", u""}));
    // The caller owns both arrays of the list and has to free them separately.
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);
    NodeDelete(node);
}

// The name entry stands between the store and NM_ONCHANGE, which breaks the rule that the two must
// be adjacent.
const NodeMeta kMisplacedOnChange[] = {
    NM_CLASS(FCC("MISP")), NM_SIZE(sizeof(Holder)), NM_PARAM(HOLD_COUNT, TYPE_INT),
    NM_STORE(HOLD_COUNT, TYPE_INT, Holder, Count), NM_NAME(HOLD_COUNT, u"Count"),
    NM_ONCHANGE(HOLD_COUNT, OnChange),
    NM_END(CLASS_NODE),
};

TEST(ParamOrder, OnChangeAwayFromItsStoreHasNoEffect) {
    NodeTestContext t;
    // A result of 0 or more means that the check found a misplaced entry in the table.
    EXPECT_GE(MetaTableCheck(t.Ctx, kMisplacedOnChange), 0);
    // The check is switched off just for this registration, so that the faulty table can be tried
    // out, and on again for whatever is registered later.
    MetaTableCheckEnable(0);
    t.Register(kMisplacedOnChange);
    MetaTableCheckEnable(1);
    Node* node = NodeCreate(FCC("MISP"));
    ASSERT_NE(node, nullptr);
    // If the handler did run, the set would answer 9. The 0 below, with Calls at 0 and Count at 3,
    // shows that the value was stored and the handler passed over.
    H(node)->Result = 9;
    int value = 3;
    EXPECT_EQ(NodeSet(node, HOLD_COUNT, &value, sizeof(value)), 0);
    EXPECT_EQ(H(node)->Calls, 0);
    EXPECT_EQ(H(node)->Count, 3);
    NodeDelete(node);
}

}  // namespace
