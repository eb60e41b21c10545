// PRF_ through a small subclass with three bytes of live settings, and the PAYL class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/profiles.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"
#include "runtime/errors.h"

namespace {

// Serves as the class id and also as the key under which the text table keeps this node's profile
// names.
constexpr FourCC CLASS_TPRF = FCC("TPRF");
constexpr int LIVE_SIZE = 3;

// Base has to stay the first member: the framework and the PRF_ code see the same address as a
// Node or ProfileNode, and AsTest casts it back. LiveSets counts successful writes through the
// parameter, which lets a test prove that none took place.
struct TestProfile {
    ProfileNode Base;
    uint8_t Live[LIVE_SIZE];
    int LiveSets;
};

// Valid only for nodes created from CLASS_TPRF, whose table reserves sizeof(TestProfile) bytes.
TestProfile* AsTest(Node* node) { return reinterpret_cast<TestProfile*>(node); }

// Tells the base class how many bytes one profile has. It must be set at creation, before any
// profile is stored, read or compared.
int TestProfileCreate(Node* node) {
    AsProfile(node)->ProfileSize = LIVE_SIZE;
    return 0;
}

int TestProfileGetLive(Node* node, int, void* out, size_t size) {
    // The size must match exactly; a shorter or longer buffer is refused before anything is
    // copied.
    if (size != LIVE_SIZE)
        return ERR_INVALIDDATA;
    memcpy(out, AsTest(node)->Live, LIVE_SIZE);
    return 0;
}

int TestProfileSetLive(Node* node, int, const void* value, size_t size) {
    if (size != LIVE_SIZE)
        return ERR_INVALIDDATA;
    memcpy(AsTest(node)->Live, value, LIVE_SIZE);
    // Reached only after the size check, so refused writes are not counted.
    ++AsTest(node)->LiveSets;
    return 0;
}

// The subclass adds just the live settings and inherits the rest from CLASS_PRF, named in the last
// entry. PROFILE_SETTINGS is the way the base class reaches the live bytes, both to read them for
// saving and comparing and to write them when a profile is selected.
const NodeMeta TestProfileTable[] = {
    NM_CLASS(CLASS_TPRF),
    NM_SIZE(sizeof(TestProfile)),
    NM_CREATE(TestProfileCreate),
    NM_PARAM(PROFILE_SETTINGS, TYPE_BINARY),
    NM_MAXSIZE(PROFILE_SETTINGS, LIVE_SIZE),
    NM_GET(PROFILE_SETTINGS, TestProfileGetLive),
    NM_SET(PROFILE_SETTINGS, TestProfileSetLive),
    NM_END(CLASS_PRF),
};

using Bytes = std::vector<uint8_t>;

// The payload callback is a lambda without captures, so it hands what it received to the test
// through these two globals.
void* g_payloadObject = nullptr;
std::vector<intptr_t> g_payloadArgs;

// Holds one TPRF node with its own text table. The table becomes the current one for language
// texts, since profile names are stored there and not in the node.
struct ProfileTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        TextTableInit(&texts, 1024, 1);
        LangSetTable(&texts);
        // The parent class is registered before the subclass that names it.
        node.Register(PRF_ClassTable);
        node.Register(PAYLClassTable);
        node.Register(TestProfileTable);
        prf = NodeCreate(CLASS_TPRF);
        ASSERT_NE(prf, nullptr);
    }
    void TearDown() override {
        // The node goes first, while the text table holding its names still exists; the table is
        // then detached before its memory is released.
        NodeDelete(prf);
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }

    // Writes the bytes directly, past the parameter's setter, so LiveSets stays untouched. The
    // vector must hold at least LIVE_SIZE bytes.
    void SetLive(const Bytes& bytes) { memcpy(AsTest(prf)->Live, bytes.data(), LIVE_SIZE); }
    Bytes Live() const { return Bytes(AsTest(prf)->Live, AsTest(prf)->Live + LIVE_SIZE); }
    int Count() {
        int count = -1;
        EXPECT_EQ(NodeGet(prf, PROFILE_COUNT, &count, sizeof(count)), 0);
        return count;
    }
    int SetInt(int id, int value) { return NodeSet(prf, id, &value, sizeof(value)); }
    int Current() {
        // Cannot be confused with a real answer, as -1 and -2 both have a meaning here.
        int current = -99;
        EXPECT_EQ(NodeGet(prf, PROFILE_CURRENT, &current, sizeof(current)), 0);
        return current;
    }
    int Save(const std::u16string& name) {
        // The size is in bytes and includes the terminator: "New" is passed as 8 bytes.
        return NodeSet(prf, PROFILE_SAVE, name.c_str(), (name.size() + 1) * sizeof(WChar));
    }
    Bytes Data(int index) {
        // Filled with 0xee so that zeros in the result must have been written by the read.
        Bytes bytes(LIVE_SIZE, 0xee);
        EXPECT_EQ(NodeGet(prf, PROFILE_DATA + index, bytes.data(), bytes.size()), 0);
        return bytes;
    }
    std::u16string Name(int index) {
        // Starts as "#" so that an empty name has to be written, not just left alone.
        WChar name[PROFILE_NAME_BYTES / 2] = {u'#', 0};
        EXPECT_EQ(NodeGet(prf, PROFILE_NAME + index, name, sizeof(name)), 0);
        return name;
    }
    // Fills the store: one profile per entry, named unless the name is empty.
    void Store(const std::vector<std::pair<std::u16string, Bytes>>& profiles) {
        // The count comes first, because data and name ids at or beyond it are refused.
        ASSERT_EQ(SetInt(PROFILE_COUNT, int(profiles.size())), 0);
        for (size_t i = 0; i < profiles.size(); ++i) {
            const std::u16string& name = profiles[i].first;
            ASSERT_EQ(NodeSet(prf, PROFILE_DATA + int(i), profiles[i].second.data(), LIVE_SIZE), 0);
            ASSERT_EQ(NodeSet(prf, PROFILE_NAME + int(i), name.c_str(), (name.size() + 1) * 2), 0);
        }
    }
    // The choices of a parameter as (name, value) pairs, the value an int or a 520-byte name.
    struct Choices {
        // Decides which of the two value lists is filled: Indices when it is the size of an int,
        // TextValues otherwise.
        int ElementSize = 0;
        std::vector<std::u16string> Names;
        std::vector<int> Indices;
        std::vector<std::u16string> TextValues;
    };
    Choices ChoicesOf(int id) {
        ChoiceList list{};
        Choices out;
        // Adding PARAM_CHOICES to the id asks for the list of allowed values instead of the
        // current value.
        EXPECT_EQ(NodeGet(prf, id | PARAM_CHOICES, &list, sizeof(list)), 0);
        out.ElementSize = list.ElementSize;
        // The names lie back to back, each with its own terminator. "A" and "bc" take five
        // characters, and the pointer moves by 2 and then by 3 to reach the end.
        for (const WChar* p = ArrayBegin<WChar>(&list.Names); p < ArrayEnd<WChar>(&list.Names);
             p += std::char_traits<char16_t>::length(p) + 1)
            out.Names.push_back(p);
        if (list.ElementSize == sizeof(int)) {
            out.Indices.assign(ArrayBegin<int>(&list.Values), ArrayEnd<int>(&list.Values));
        } else {
            // Text values are blocks of fixed size, so the step is ElementSize and not the length
            // of the text. The whole block is copied, which lets a test look at the bytes after
            // the name.
            for (const uint8_t* v = list.Values.Begin; v < list.Values.End; v += list.ElementSize) {
                std::u16string text(PROFILE_NAME_BYTES / 2, 0);
                memcpy(text.data(), v, PROFILE_NAME_BYTES);
                out.TextValues.push_back(text);
            }
        }
        // Both arrays belong to the caller and are released once their contents have been copied.
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
        return out;
    }

    NodeTestContext node;
    TextTable texts{};
    Node* prf = nullptr;
};

TEST_F(ProfileTest, ClassesAndParameterDeclarations) {
    NodeClass* base = ClassFind(node.Ctx, CLASS_PRF);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->State, CLASS_READY);
    EXPECT_EQ(base->Flags, CFLAG_ABSTRACT);
    // An abstract class can be found in the registry, but no node can be made from it directly.
    EXPECT_EQ(NodeCreate(CLASS_PRF), nullptr);

    EXPECT_EQ(NodeGetMeta(prf, PROFILE_COUNT, META_PARAM), uintptr_t(TYPE_INT | PFLAG_SAVE));
    EXPECT_EQ(NodeGetMeta(prf, PROFILE_CURRENT, META_PARAM),
              uintptr_t(TYPE_INT | PFLAG_COMMAND | ParamUnit(UNIT_CHOICES)));
    EXPECT_EQ(NodeGetMeta(prf, PROFILE_DELETE, META_PARAM), uintptr_t(TYPE_INT | ParamUnit(UNIT_CHOICES)));
    EXPECT_EQ(NodeGetMeta(prf, PROFILE_SAVE, META_PARAM),
              uintptr_t(TYPE_STRING | PFLAG_NOTIFY | ParamUnit(UNIT_CHOICES)));
    // Every id of the two ranges is declared, stored profile or not.
    for (int id : {int(PROFILE_DATA), PROFILE_DATA + 5, PROFILE_DATA + PROFILE_ID_RANGE - 1}) {
        EXPECT_EQ(NodeGetMeta(prf, id, META_PARAM), 0x510u) << std::hex << id;
        EXPECT_EQ(NodeGetMeta(prf, id, META_MAXSIZE), uintptr_t(LIVE_SIZE));
        EXPECT_EQ(NodeGetMeta(prf, id, META_NAME), 0u);
        EXPECT_EQ(NodeParamSize(prf, id, 0x510), size_t(LIVE_SIZE));
    }
    for (int id : {int(PROFILE_NAME), PROFILE_NAME + PROFILE_ID_RANGE - 1}) {
        EXPECT_EQ(NodeGetMeta(prf, id, META_PARAM), 0x404u) << std::hex << id;
        EXPECT_EQ(NodeGetMeta(prf, id, META_MAXSIZE), 0u);
    }
    // The first id after the range has no declaration, which marks the upper limit as exclusive.
    EXPECT_EQ(NodeGetMeta(prf, PROFILE_NAME + PROFILE_ID_RANGE, META_PARAM), 0u);
    EXPECT_EQ(NodeGetMeta(prf, PROFILE_SETTINGS, META_MAXSIZE), uintptr_t(LIVE_SIZE));
    WChar name[16];
    // Profile ids have no declared name, so one is made from the id in hexadecimal: PROFILE_DATA
    // is 0x1000, and 0x1000 + 0x2a gives "_102a".
    NodeParamName(prf, PROFILE_DATA + 0x2a, name, 16);
    EXPECT_EQ(std::u16string(name), u"_102a");
}

TEST_F(ProfileTest, CountComesFirstAndProfilesFollowInPairs) {
    Store({{u"One", {1, 0, 0}}, {u"", {2, 0, 0}}});
    Array ids{};
    NodeEnum(prf, &ids);
    const std::vector<int> listed(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    ArrayFree(&ids);
    // Data and name ids alternate by profile instead of forming two blocks, and the unnamed second
    // profile is listed like the first.
    const std::vector<int> expected = {PROFILE_COUNT,    PROFILE_CURRENT, PROFILE_DELETE,
                                       PROFILE_SAVE,     PROFILE_SETTINGS, PROFILE_DATA,
                                       PROFILE_NAME,     PROFILE_DATA + 1, PROFILE_NAME + 1};
    EXPECT_EQ(listed, expected);
}

TEST_F(ProfileTest, CountResizesWithZeroedProfiles) {
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(SetInt(PROFILE_COUNT, 2), 0);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Data(1), Bytes(LIVE_SIZE, 0));
    const Bytes value{9, 8, 7};
    EXPECT_EQ(NodeSet(prf, PROFILE_DATA + 1, value.data(), LIVE_SIZE), 0);
    // Shrinking and growing again is what could bring the bytes 9, 8, 7 back if the new space were
    // not cleared.
    EXPECT_EQ(SetInt(PROFILE_COUNT, 1), 0);
    EXPECT_EQ(SetInt(PROFILE_COUNT, 3), 0);
    EXPECT_EQ(Data(1), Bytes(LIVE_SIZE, 0));   // grown again: zero, not the old bytes
    EXPECT_EQ(Data(2), Bytes(LIVE_SIZE, 0));

    // Counts the ids cannot address, or wrongly sized values, change nothing.
    for (int bad : {-1, PROFILE_ID_RANGE + 1, 0x7fffffff})
        EXPECT_EQ(SetInt(PROFILE_COUNT, bad), ERR_INVALIDDATA) << bad;
    // The value 1 would be a fine count; it is the eight-byte size that gets it refused.
    int64_t wide = 1;
    EXPECT_EQ(NodeSet(prf, PROFILE_COUNT, &wide, sizeof(wide)), ERR_INVALIDDATA);
    EXPECT_EQ(Count(), 3);
    // The largest count the ids can address is still accepted; one more was refused above.
    EXPECT_EQ(SetInt(PROFILE_COUNT, PROFILE_ID_RANGE), 0);
    EXPECT_EQ(Count(), PROFILE_ID_RANGE);
}

TEST_F(ProfileTest, ProfileIdsBeyondCountGoToTheBase) {
    Store({{u"Only", {1, 2, 3}}});
    Bytes bytes(LIVE_SIZE);
    WChar text[8];
    // With one profile stored, index 1 is the first invalid one. The error differs from the
    // ERR_INVALIDDATA that an existing profile gives for a wrong size.
    EXPECT_EQ(NodeGet(prf, PROFILE_DATA + 1, bytes.data(), LIVE_SIZE), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(prf, PROFILE_DATA + 1, bytes.data(), LIVE_SIZE), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeGet(prf, PROFILE_NAME + 1, text, sizeof(text)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(prf, PROFILE_NAME + 1, u"x", 4), ERR_INVALIDPARAM);
    // Too small a buffer or value for a profile is refused.
    EXPECT_EQ(NodeGet(prf, PROFILE_DATA, bytes.data(), LIVE_SIZE - 1), ERR_INVALIDDATA);
    EXPECT_EQ(NodeSet(prf, PROFILE_DATA, bytes.data(), LIVE_SIZE - 1), ERR_INVALIDDATA);
    // The refused write must not have changed part of the profile.
    EXPECT_EQ(Data(0), (Bytes{1, 2, 3}));
    // A name is bounded by the buffer.
    EXPECT_EQ(NodeGet(prf, PROFILE_NAME, text, 6), 0);
    // Six bytes hold three characters, so "Only" is cut to two and a terminator.
    EXPECT_EQ(std::u16string(text), u"On");
}

TEST_F(ProfileTest, NamesLiveInTheTextTableUnderTheSubclass) {
    Store({{u"Rock", {1, 1, 1}}, {u"Jazz", {2, 2, 2}}});
    EXPECT_EQ(std::u16string(TextTableFind(&texts, CLASS_TPRF, PROFILE_NAME, nullptr)), u"Rock");
    EXPECT_EQ(std::u16string(TextTableFind(&texts, CLASS_TPRF, PROFILE_NAME + 1, nullptr)),
              u"Jazz");
    // A language text under the same key names a profile as well.
    TextTableSet(&texts, 1, CLASS_TPRF, PROFILE_NAME + 1, u"English");
    // The text added above does not displace the name given to the profile.
    EXPECT_EQ(Name(1), u"Jazz");
    // Writing an empty name removes the entry. Since found starts at 1, the lookup itself must
    // clear it to report that nothing is left under the key.
    EXPECT_EQ(NodeSet(prf, PROFILE_NAME + 1, u"", 2), 0);
    int found = 1;
    TextTableFind(&texts, CLASS_TPRF, PROFILE_NAME + 1, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Name(1), u"");
}

TEST_F(ProfileTest, CurrentProfileIsTheFirstEqualOne) {
    // Live settings that are all zero read as -1, while other settings that match no profile read
    // as -2.
    SetLive({0, 0, 0});
    EXPECT_EQ(Current(), -1);
    SetLive({0, 4, 0});
    EXPECT_EQ(Current(), -2);
    Store({{u"A", {1, 2, 3}}, {u"B", {0, 4, 0}}, {u"C", {0, 4, 0}}});
    // Profiles 1 and 2 hold the same bytes, and the lower index wins.
    EXPECT_EQ(Current(), 1);
    // Reading PROFILE_DELETE gives the current profile too, so the choice offered for deletion is
    // the active one.
    int deleteReads = -99;
    EXPECT_EQ(NodeGet(prf, PROFILE_DELETE, &deleteReads, sizeof(deleteReads)), 0);
    EXPECT_EQ(deleteReads, 1);
    SetLive({1, 2, 3});
    EXPECT_EQ(Current(), 0);
    SetLive({0, 0, 0});
    EXPECT_EQ(Current(), -1);   // no profile is all zero
    int64_t wide;
    EXPECT_EQ(NodeGet(prf, PROFILE_CURRENT, &wide, sizeof(wide)), ERR_INVALIDDATA);
}

TEST_F(ProfileTest, SelectingLoadsAProfileOrClears) {
    Store({{u"A", {1, 2, 3}}, {u"B", {4, 5, 6}}});
    struct Case {
        int Index;
        Bytes Live;
    };
    // Both -1 and 2, the first index past the two profiles, clear the live settings and still
    // report success.
    const Case cases[] = {{1, {4, 5, 6}}, {0, {1, 2, 3}}, {-1, {0, 0, 0}}, {2, {0, 0, 0}}};
    for (const Case& c : cases) {
        // These bytes match neither a profile nor the cleared state, so each row proves that a
        // write took place.
        SetLive({9, 9, 9});
        EXPECT_EQ(SetInt(PROFILE_CURRENT, c.Index), 0) << c.Index;
        EXPECT_EQ(Live(), c.Live) << c.Index;
    }
}

TEST_F(ProfileTest, SavingReusesTheFirstUnnamedSlotOrAppends) {
    // Slot 1 counts as free because it has no name, even though its data is not zero.
    Store({{u"A", {1, 0, 0}}, {u"", {2, 0, 0}}, {u"C", {3, 0, 0}}});
    SetLive({7, 7, 7});
    EXPECT_EQ(Save(u"New"), 0);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Data(1), (Bytes{7, 7, 7}));
    EXPECT_EQ(Name(1), u"New");

    SetLive({8, 8, 8});
    EXPECT_EQ(Save(u"New"), 0);   // the same name again: a second profile
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(Data(3), (Bytes{8, 8, 8}));
    EXPECT_EQ(Name(3), u"New");
    EXPECT_EQ(Name(1), u"New");
    // The live bytes 8, 8, 8 equal only the profile just appended, so it becomes the current one
    // without being selected.
    EXPECT_EQ(Current(), 3);
    // The live settings are only read.
    EXPECT_EQ(AsTest(prf)->LiveSets, 0);
}

TEST_F(ProfileTest, SavedNameIsBoundedByItsValueSize) {
    const std::u16string name = u"Unterminated";
    // Only five characters are passed and no terminator among them, so the value's size alone must
    // end the name.
    EXPECT_EQ(NodeSet(prf, PROFILE_SAVE, name.data(), 5 * sizeof(WChar)), 0);
    EXPECT_EQ(Name(0), u"Unter");
    const std::u16string longName(400, u'x');
    EXPECT_EQ(Save(longName), 0);
    // A name takes at most 520 bytes, which is 260 characters with the terminator, so 259 of the
    // 400 remain.
    EXPECT_EQ(Name(1), std::u16string(PROFILE_NAME_BYTES / 2 - 1, u'x'));
}

TEST_F(ProfileTest, DeletingClearsTheSlotForTheNextSave) {
    Store({{u"A", {1, 0, 0}}, {u"B", {2, 0, 0}}, {u"C", {3, 0, 0}}});
    EXPECT_EQ(SetInt(PROFILE_DELETE, 1), 0);
    // Deleting does not move the later profiles: "C" keeps index 2, so indices held elsewhere stay
    // valid.
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Data(1), Bytes(LIVE_SIZE, 0));
    EXPECT_EQ(Name(1), u"");
    EXPECT_EQ(ChoicesOf(PROFILE_CURRENT).Indices, (std::vector<int>{0, 2}));
    // Out of range: nothing happens.
    EXPECT_EQ(SetInt(PROFILE_DELETE, 3), 0);
    EXPECT_EQ(SetInt(PROFILE_DELETE, -1), 0);
    EXPECT_EQ(Count(), 3);

    SetLive({5, 5, 5});
    // The emptied slot has no name, which makes it the first free one, and the count does not
    // grow.
    EXPECT_EQ(Save(u"D"), 0);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Name(1), u"D");
    EXPECT_EQ(Data(1), (Bytes{5, 5, 5}));
}

TEST_F(ProfileTest, NamedProfilesAreListedByNameIgnoringCase) {
    Store({{u"beta", {1, 0, 0}},
           {u"", {2, 0, 0}},
           {u"Alpha", {3, 0, 0}},
           {u"gamma", {4, 0, 0}},
           {u"ALPHA", {5, 0, 0}}});
    Array listed{};
    EXPECT_EQ(ProfileListNamed(prf, &listed, CLASS_TPRF), 0);
    // "Alpha" and "ALPHA" are equal when case is ignored and stay in index order, 2 before 4. The
    // unnamed profile 1 is left out.
    EXPECT_EQ(std::vector<int>(ArrayBegin<int>(&listed), ArrayEnd<int>(&listed)),
              (std::vector<int>{2, 4, 0, 3}));
    // Names kept under another class id are not this node's.
    EXPECT_EQ(ProfileListNamed(prf, &listed, FCC("XXXX")), 0);
    // The array still held four entries from the first call, so the function must replace its
    // contents and not append to them.
    EXPECT_EQ(ArraySize(&listed), 0u);
    ArrayFree(&listed);

    for (int id : {PROFILE_CURRENT, PROFILE_DELETE}) {
        Choices choices = ChoicesOf(id);
        EXPECT_EQ(choices.ElementSize, 4);
        EXPECT_EQ(choices.Indices, (std::vector<int>{2, 4, 0, 3}));
        EXPECT_EQ(choices.Names, (std::vector<std::u16string>{u"Alpha", u"ALPHA", u"beta", u"gamma"}));
    }
    // Saving takes a name and not an index, so its choices carry the names as values, in the same
    // order.
    Choices save = ChoicesOf(PROFILE_SAVE);
    EXPECT_EQ(save.ElementSize, PROFILE_NAME_BYTES);
    EXPECT_EQ(save.Names, (std::vector<std::u16string>{u"Alpha", u"ALPHA", u"beta", u"gamma"}));
    ASSERT_EQ(save.TextValues.size(), 4u);
    EXPECT_EQ(std::u16string(save.TextValues[2].c_str()), u"beta");
    // The value is the whole 520-byte block, zero after the name.
    EXPECT_EQ(save.TextValues[2].find_first_not_of(u'\0', 4), std::u16string::npos);
}

TEST_F(ProfileTest, PayloadClassSlots) {
    NodeClass* cls = ClassFind(node.Ctx, CLASS_PAYL);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->State, CLASS_READY);
    EXPECT_EQ(cls->ParentId, CLASS_NODE);
    EXPECT_EQ(cls->VtableSize, sizeof(PayloadVtable));
    // The function table is stored inside the class record, so the cast takes the address of the
    // member. The slots are called with a null node below, as these defaults do not need one.
    auto* vt = reinterpret_cast<PayloadVtable*>(&cls->Vtable);
    EXPECT_EQ(vt->Slot6(nullptr), ERR_NOTSUPPORTED);
    EXPECT_EQ(vt->Slot7(nullptr), 0);
    EXPECT_EQ(vt->Slot9(nullptr), 0);

    PayloadCallback callback{[](void* object, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        g_payloadObject = object;
        g_payloadArgs = {a, b, c, d};
        return 55;
    }};
    // The callback returns 55, but Invoke still reports 0, so the callback's result is dropped.
    EXPECT_EQ(vt->Invoke(nullptr, 3, -4, &callback), 0);
    // The callback receives the address of its own record as the object, then the two arguments,
    // with zeros for the remaining two.
    EXPECT_EQ(g_payloadObject, &callback);
    EXPECT_EQ(g_payloadArgs, (std::vector<intptr_t>{3, -4, 0, 0}));
    // Without a callback there is nothing to call, and that is not an error.
    EXPECT_EQ(vt->Invoke(nullptr, 1, 2, nullptr), 0);
}

}  // namespace
