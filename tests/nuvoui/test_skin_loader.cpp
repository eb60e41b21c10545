// The skin loader over the fixtures in skins/: plain documents and zip archives, both passes,
// names, templates, bitmaps of several sizes, and damaged input.
#include <gtest/gtest.h>

#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "skin_test_classes.h"

using namespace uitest;

namespace {

// One load of the fixture. Dpi has to be a multiple of 96, since the test takes the expected scale
// as Dpi / 96 in whole numbers: 192 gives 2, but 144 would give 1.
struct SkinLoaderRow {
    const char* What;
    bool Zipped;
    int Dpi;
    bool Mouse;
};

// Looks at the direct children of parent; tests that search a whole subtree pass 1 as the last
// argument instead. A cls of 0 accepts any class.
Node* SkinChild(Node* parent, const char16_t* name, FourCC cls = 0) {
    return WidgetFindChild(parent, name, cls, 0);
}

// The bitmap must not be null, as it is read at once; one without data gives (none).
std::string SkinDataName(Node* bitmap) {
    Node* data = reinterpret_cast<SkinBitmapNode*>(bitmap)->Data;
    return data ? NameOf(data) : std::string("(none)");
}

// Counts where a lookup would stop at the first match, so two nodes of one name left by a failed
// merge show up as 2. The buffer is cleared for each child, and its 64 units hold the longest name
// of 31 characters.
int SkinNamedChildren(Node* parent, const char16_t* name) {
    int n = 0;
    for (Node* c = WidgetFirstChild(parent); c; c = WidgetNext(c)) {
        WChar own[64] = {};
        NodeGet(c, UIGD_NAME, own, sizeof(own));
        n += StrCompareNoCaseAscii(own, name) == 0;
    }
    return n;
}

}  // namespace

TEST(SkinLoader, TheFixtureLoadsAsAPlainDocumentOrAnArchiveOnEachScreen) {
    const SkinLoaderRow rows[] = {
        {"plain, 96 dpi, pen", false, 96, true},
        {"plain, 192 dpi, pen", false, 192, true},
        {"archive, 96 dpi, no pen", true, 96, false},
        {"archive, 192 dpi, no pen", true, 192, false},
    };
    for (const SkinLoaderRow& row : rows) {
        SCOPED_TRACE(row.What);
        SkinContext s;
        s.SetDpi(row.Dpi);
        if (!row.Mouse)
            s.t.Ctx->Platform.Flags &= ~PLATFORM_MOUSE;
        TempFolder temp;
        // The archive carries both logo bitmaps and leaves the icon's out, so one load shows data
        // names with a member behind them and names without.
        const std::string path = row.Zipped
                                     ? ZipFixture(temp, "basic", {"skin.xml", "logo.bmp", "logo192.bmp"})
                                     : SkinFixture("basic") + "/skin.xml";
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(s.LoadFile(path), 1);
        const int scale = row.Dpi / 96;   // the document is drawn for 96 dpi

        // PANEL and GROUP of the name "main" are one node holding the children of both.
        Node* main = s.Find("main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(SkinNamedChildren(s.desktop, u"main"), 1);
        EXPECT_EQ(ChildNames(main), (std::vector<std::string>{"media", "first", "later"}));
        Node* media = s.Find("main.media");
        Node* first = s.Find("main.first");
        Node* later = s.Find("main.later");
        ASSERT_TRUE(media && first && later);
        // A forward reference resolves in the second pass.
        EXPECT_EQ(reinterpret_cast<SkinLeafNode*>(first)->Target, later);
        // A value that does not convert keeps the default.
        EXPECT_EQ(NodeGetInt(first, LEAF_COUNT, 0), kLeafCountDefault);
        EXPECT_EQ(NodeGetInt(media, LEAF_COUNT, 0), 3);
        // Lengths scale from the document's dpi (or the element's) to the screen's.
        EXPECT_EQ(NodeGetInt(media, LEAF_SIZE, 0), 10 * scale);
        EXPECT_EQ(NodeGetInt(later, LEAF_SIZE, 0), 10 * scale);

        // BASE="main" lets ACTION="openmedia" reach main's OpenMedia.
        Node* open = s.Find("menu.open");
        ASSERT_NE(open, nullptr);
        const ParamRef action = reinterpret_cast<SkinLeafNode*>(open)->Action;
        EXPECT_EQ(action.Target, main);
        EXPECT_EQ(action.Id, PANEL_OPENMEDIA);

        // SKIP="!platform.mouse": nothing of the subtree exists without a pen.
        EXPECT_EQ(s.Find("touch") != nullptr, row.Mouse);
        EXPECT_EQ(s.Find("touch.pen") != nullptr, row.Mouse);
        // Unknown elements go with their subtrees.
        EXPECT_EQ(WidgetFindChild(s.desktop, u"ignored", 0, 1), nullptr);
        EXPECT_EQ(WidgetFindChild(s.desktop, u"inside", 0, 1), nullptr);

        // Of two bitmaps of one name the exact size wins, in either order.
        EXPECT_EQ(SkinNamedChildren(s.desktop, u"logo"), 1);
        EXPECT_EQ(SkinNamedChildren(s.desktop, u"icon"), 1);
        // At 192 dpi logo192.bmp fits exactly and at 96 dpi logo.bmp does; the one that loses
        // leaves no node behind, as the counts above require.
        EXPECT_EQ(SkinDataName(SkinChild(s.desktop, u"logo", CLASS_UIBM)), row.Dpi == 192 ? "logo192.bmp" : "logo.bmp");
        EXPECT_EQ(SkinDataName(SkinChild(s.desktop, u"icon", CLASS_UIBM)), row.Dpi == 192 ? "icon192.bmp" : "icon.bmp");

        // Archive members are data nodes with their archive; other Data names are name-only.
        Node* logoData = SkinChild(s.desktop, u"logo.bmp", CLASS_UIDT);
        ASSERT_NE(logoData, nullptr);
        EXPECT_EQ(reinterpret_cast<SkinDataNode*>(logoData)->Archive != nullptr, row.Zipped);
        Node* iconData = SkinChild(s.desktop, row.Dpi == 192 ? u"icon192.bmp" : u"icon.bmp", CLASS_UIDT);
        ASSERT_NE(iconData, nullptr);
        // No row's archive has the icon files, so Archive is null for a zipped skin as well.
        EXPECT_EQ(reinterpret_cast<SkinDataNode*>(iconData)->Archive, nullptr);
        EXPECT_EQ(SkinChild(s.desktop, u"skin.xml"), nullptr);

        // SkinFinish drops the data nodes, so the checks that look at them come before it. The
        // tree made from the document stays.
        SkinFinish(s.desktop);
        EXPECT_EQ(WidgetFindByClass(s.desktop, CLASS_UIDT), nullptr);
        EXPECT_NE(s.Find("main.media"), nullptr);
    }
}

TEST(SkinLoader, TheLastXmlMemberIsTheDocumentAndTheOthersAreData) {
    // The same three members in two orders: if the name decided, both archives would load the same
    // document.
    const std::vector<std::vector<std::string>> orders = {
        {"first.xml", "notes.txt", "second.xml"},
        {"second.xml", "notes.txt", "first.xml"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.back());
        SkinContext s;
        TempFolder temp;
        const std::string path = ZipFixture(temp, "twoxml", order);
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(s.LoadFile(path), 1);
        const bool second = order.back() == "second.xml";
        EXPECT_EQ(s.Find("fromsecond") != nullptr, second);
        EXPECT_EQ(s.Find("fromfirst") != nullptr, !second);
        EXPECT_NE(SkinChild(s.desktop, u"notes.txt", CLASS_UIDT), nullptr);
    }
}

TEST(SkinLoader, NamesAndElementsMatchInAnyLetterCaseAndAreCutAt31Characters) {
    SkinContext s;
    ASSERT_EQ(s.LoadText(R"(<skin><GROUP NAME="a"><LeAf nAmE="b" cOuNt="5"/></GROUP>)"
                         R"(<group name="abcdefghijklmnopqrstuvwxyz0123456789"/></skin>)"),
              1);
    Node* b = s.Find("a.b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(NodeGetInt(b, LEAF_COUNT, 0), 5);
    // 26 letters and 5 digits make 31 characters. The name asked for below has 32, one more than
    // is kept, so it matches nothing.
    EXPECT_NE(SkinChild(s.desktop, u"abcdefghijklmnopqrstuvwxyz01234"), nullptr);
    EXPECT_EQ(SkinChild(s.desktop, u"abcdefghijklmnopqrstuvwxyz012345"), nullptr);
}

TEST(SkinLoader, ExistingChildrenOfTheParentAreReusedByName) {
    SkinContext s;
    // Comparing the parent of k with this pointer shows that the group is this very node and not a
    // second one of the same name.
    Node* kept = WidgetCreateChild(s.desktop, u"keys", CLASS_UIGD);
    ASSERT_EQ(s.LoadText(R"(<skin><group name="keys"><leaf name="k"/></group></skin>)"), 1);
    EXPECT_EQ(SkinNamedChildren(s.desktop, u"keys"), 1);
    EXPECT_EQ(s.Find("keys.k") != nullptr && WidgetParent(s.Find("keys.k")) == kept, true);
}

TEST(SkinLoader, TemplatesMakeElementsAndATemplateInsideATemplateIsIgnored) {
    SkinContext s;
    ASSERT_EQ(s.LoadText(R"(<skin>
        <group name="before"><ROW name="early"/></group>
        <template name="ROW" title="x">
          <leaf name="label" Text="$%title"/>
          <template name="INNER"><leaf name="deep"/></template>
        </template>
        <group name="after"><row name="r1" title="Hello"/><INNER name="i1"/></group>
      </skin>)"),
              1);
    Node* templ = s.Find("ROW");
    ASSERT_NE(templ, nullptr);
    EXPECT_TRUE(NodeIsA(templ, CLASS_UITE));
    // Its subtree is made under it, the nested template left out.
    EXPECT_EQ(ChildNames(templ), (std::vector<std::string>{"label"}));
    // The raw text stays until an instance compiles it.
    EXPECT_NE(NodeDataFind(s.Find("ROW.label"), LEAF_TEXT, TYPE_RAWTEXT), nullptr);
    // Before the template the name is no element; after it, an instance with its arguments.
    EXPECT_EQ(s.Find("before.early"), nullptr);
    Node* r1 = s.Find("after.r1");
    ASSERT_NE(r1, nullptr);
    EXPECT_TRUE(NodeIsA(r1, CLASS_UIIN));
    EXPECT_EQ(reinterpret_cast<InstanceNode*>(r1)->Template, templ);
    EXPECT_TRUE(WidgetHas(r1, WFLAG_SKIP));
    ASSERT_NE(NodeDataFind(r1, 0, TYPE_NODETEXT), nullptr);
    EXPECT_EQ(std::u16string(static_cast<const WChar*>(NodeDataFind(r1, 0, TYPE_NODETEXT))),
              u"title:Hello");
    // The nested template was left out, so its name is an unknown element even after the place
    // where it stood.
    EXPECT_EQ(s.Find("after.i1"), nullptr);
}

namespace {

// A memory stream whose document changes after the first pass: the second seek to the start
// (the third: the archive check seeks first) swaps its bytes.
struct SkinChangingDocument {
    // The buffer the stream reads from: it is attached, not copied, so a change here reaches the
    // second pass.
    std::string Bytes;
    // Must not be longer than Bytes, or the replacement would grow the string and could move its
    // buffer away from under the stream. Here it is Bytes with the two elements swapped and
    // without the closing skin tag, whose 7 characters stay in place behind it.
    std::string Second;
    int Seeks = 0;
};
// The Seek override gets no user pointer, so it reaches the document through this global. Null
// switches the counting off.
SkinChangingDocument* g_skinChanging = nullptr;

// Counts seeks to the very start. At the third the bytes are swapped before the base class seeks,
// so the second pass reads the new document from its first character.
FilePos SkinChangingSeek(Node* stream, FilePos position, int origin) {
    if (position == 0 && origin == 0 && g_skinChanging && ++g_skinChanging->Seeks == 3)
        g_skinChanging->Bytes.replace(0, g_skinChanging->Second.size(), g_skinChanging->Second);
    const auto* base = reinterpret_cast<const StreamVtable*>(NodeGetSuper(stream, FCC("TCHD")));
    return base->Seek(stream, position, origin);
}

const NodeMeta kSkinChangingStream[] = {
    NM_CLASS(FCC("TCHD")),
    NM_SLOT(StreamVtable, Seek, SkinChangingSeek),
    NM_END(CLASS_MEMS),
};

}  // namespace

TEST(SkinLoader, ADocumentChangedBetweenThePassesKeepsTheFirstPassNodes) {
    SkinContext s;
    s.t.Register(kSkinChangingStream);
    SkinChangingDocument doc;
    doc.Bytes = R"(<skin><group name="a"><leaf name="x" count="1"/></group><leaf name="y" count="2"/></skin>)";
    doc.Second = R"(<skin><leaf name="y" count="9"/><group name="a"><leaf name="x" count="8"/></group>)";
    g_skinChanging = &doc;
    Node* stream = NodeCreate(FCC("TCHD"));
    ASSERT_NE(stream, nullptr);
    NodeSet(stream, STREAM_ATTACH, doc.Bytes.data(), doc.Bytes.size());
    EXPECT_EQ(SkinParse(s.desktop, stream), 1);
    StreamRelease(stream);
    // The document is a local, so the global must not keep its address beyond the load.
    g_skinChanging = nullptr;
    EXPECT_EQ(doc.Seeks, 3);   // the archive check, then one for each pass
    // The nodes stay; the second pass stopped at the first element out of place.
    ASSERT_NE(s.Find("a.x"), nullptr);
    ASSERT_NE(s.Find("y"), nullptr);
    // Here y has neither 2 nor 9. Values are set in the second pass, and that one met the leaf y
    // where the first pass had made the group a, so it stopped before setting any.
    EXPECT_EQ(NodeGetInt(s.Find("y"), LEAF_COUNT, 0), kLeafCountDefault);
}

namespace {

std::string SkinFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string SkinDeepDocument(int levels) {
    std::string text = "<skin>";
    for (int i = 0; i < levels; ++i)
        text += "<group name=\"g" + std::to_string(i) + "\">";
    for (int i = 0; i < levels; ++i)
        text += "</group>";
    return text + "</skin>";
}

// A node without children has depth 0, and a child with a child of its own gives 2. The recursion
// is as deep as the tree, which the loader's limit keeps short.
int SkinTreeDepth(Node* node) {
    int deepest = 0;
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        deepest = std::max(deepest, 1 + SkinTreeDepth(c));
    return deepest;
}

}  // namespace

TEST(SkinLoader, DamagedInputLoadsWhatItCanOrNothing) {
    TempFolder temp;
    const std::string archive = ZipFixture(temp, "basic", {"skin.xml", "logo.bmp"});
    ASSERT_FALSE(archive.empty());
    const std::string zipped = SkinFileBytes(archive);
    // Bytes 54 to 237 are changed: 8 is the length of skin.xml, and the first 16 compressed bytes
    // are left alone. Each byte in the range really changes, since 7x + 13 equals x modulo 256
    // only if 6x + 13 is a multiple of 256, and that sum is odd.
    std::string garbage = zipped;
    // The document member's compressed bytes (after its 30-byte header and name) damaged.
    for (size_t i = 30 + 8 + 16; i < 30 + 8 + 200 && i < garbage.size(); ++i)
        garbage[i] = char(garbage[i] * 7 + 13);
    const std::string onlyData = ZipFixture(temp, "basic", {"logo.bmp"}, "data.vsk");
    ASSERT_FALSE(onlyData.empty());

    struct Row {
        const char* What;
        std::string Bytes;
        int MostNodes;   // at most this many nodes under the desktop afterwards (-1: any)
    };
    const Row rows[] = {
        {"truncated archive", zipped.substr(0, zipped.size() / 2), 0},
        {"archive without xml", SkinFileBytes(onlyData), 0},
        {"deflated garbage", garbage, -1},
        {"unterminated element", R"(<skin><group name="a"><leaf name="b" count="4")", -1},
        {"100-KB attribute", "<skin><leaf name=\"big\" Text=\"" + std::string(100000, 'x') + "\"/></skin>", 1},
        {"10,000-deep nesting", SkinDeepDocument(10000), 1},
        {"not XML", std::string("\x01\x02PK\x03\x04 nothing"), 0},
        {"empty", std::string(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        SkinContext s;
        s.LoadText(row.Bytes);
        if (row.MostNodes >= 0) {
            // ChildCount takes direct children: the deep document makes a chain of 64 groups and
            // still counts as 1.
            EXPECT_LE(ChildCount(s.desktop), row.MostNodes);
        }
        SkinFinish(s.desktop);
    }
    {
        SkinContext s;
        EXPECT_EQ(s.LoadText(SkinDeepDocument(10000)), 1);
        // Levels 1-64 are made, the rest skipped with the loader going on.
        EXPECT_EQ(SkinTreeDepth(s.desktop), SKIN_MAX_DEPTH);
    }
    {
        SkinContext s;
        // Neither the leaf nor the group is closed, yet the load succeeds and both nodes are kept.
        EXPECT_EQ(s.LoadText(R"(<skin><group name="a"><leaf name="b" count="4")"), 1);
        EXPECT_NE(s.Find("a.b"), nullptr);
    }
}

TEST(SkinLoader, BitmapKeysRankExactThenHalfOrDoubleThenSmallest) {
    // The argument is a ratio with 0x10000 for 1.0, and the lower key wins. An exact fit gets
    // -0x100000; half and double have 0x100000 subtracted, giving -0xF8000 and -0xE0000; 0x18000,
    // one and a half, stays positive. So double beats 0xC000, though 0xC000 is the smaller number.
    EXPECT_EQ(SkinBitmapDpiKey(0x10000), -0x100000);
    EXPECT_EQ(SkinBitmapDpiKey(0x8000), 0x8000 - 0x100000);
    EXPECT_EQ(SkinBitmapDpiKey(0x20000), 0x20000 - 0x100000);
    EXPECT_EQ(SkinBitmapDpiKey(0x18000), 0x18000);
    EXPECT_LT(SkinBitmapDpiKey(0x10000), SkinBitmapDpiKey(0x8000));
    EXPECT_LT(SkinBitmapDpiKey(0x20000), SkinBitmapDpiKey(0xC000));
}

TEST(SkinLoader, TheInputMethodNodeReadsZeroInASkinExpression) {
    SkinContext s;
    ASSERT_EQ(s.LoadText(R"(<skin><leaf name="m" count="fep.Mode + 5"/><leaf name="a" count="fep.active ? 3 : 4"/></skin>)"), 1);
    // Bound expressions run once their widgets are attached.
    BindingsEnable(s.Find("m"));
    BindingsEnable(s.Find("a"));
    // Both fep values read 0: 0 + 5 gives 5, and a condition of 0 takes the second branch, 4.
    EXPECT_EQ(NodeGetInt(s.Find("m"), LEAF_COUNT, 0), 5);
    EXPECT_EQ(NodeGetInt(s.Find("a"), LEAF_COUNT, 0), 4);
}

namespace {

struct SkinHeard {
    int Kind;
    std::string Element;
    std::string Attribute;
    std::string Value;
    bool operator==(const SkinHeard&) const = default;
};

// The hook, with the vector given to SkinSetDiagnostics as user. The texts are copied, so a report
// does not depend on the loader's memory after the call. A null text becomes an empty string, and
// the cast to char is enough for the ASCII used here.
void SkinHear(void* user, const SkinDiagnostic* d) {
    auto narrow = [](const WChar* text) {
        std::string out;
        for (; text && *text; ++text)
            out += char(*text);
        return out;
    };
    static_cast<std::vector<SkinHeard>*>(user)->push_back(
        {d->Kind, narrow(d->ElementName), narrow(d->Attribute), narrow(d->Value)});
}

}  // namespace

// The diagnostics hook hears what the loader passes over in silence; the load itself is the
// same with the hook as without it.
TEST(SkinLoader, TheDiagnosticsHookHearsWhatTheLoaderPassesOver) {
    const std::string document = R"(<skin>
        <group name="g" Colour="1"><leaf name="a" Count="many" Size="4" Text="#ABCD0102"/></group>
        <nosuchthing name="w"/>
        <leaf name="b" Target="nowhere" Action="nothing.Page" BASE="missing" Count="2"/>
        <template name="T"><leaf Count="%n"/></template>
      </skin>)";
    std::vector<SkinHeard> heard;
    SkinContext quiet;
    ASSERT_EQ(quiet.LoadText(document), 1);
    SkinContext s;
    SkinSetDiagnostics(SkinHear, &heard);
    const int loaded = s.LoadText(document);
    // The hook is taken off before the result is asserted: a failing ASSERT leaves the test, and
    // later loads would then write into heard after it is gone.
    SkinSetDiagnostics(nullptr, nullptr);
    ASSERT_EQ(loaded, 1);
    EXPECT_EQ(ChildNames(s.desktop), ChildNames(quiet.desktop));
    // Count stands last on an element with three bad references and is still set.
    EXPECT_EQ(NodeGetInt(s.Find("b"), LEAF_COUNT, 0), 2);

    // The order shows the two passes. The unknown element comes first, though the group with
    // Colour stands before it, because elements are matched in the first pass and attributes read
    // in the second. Size converts and is not reported, nor is the template's Count, whose value
    // is an argument still to be filled in.
    const std::vector<SkinHeard> expected = {
        {SKIN_DIAG_ELEMENT, "nosuchthing", "", ""},
        {SKIN_DIAG_ATTRIBUTE, "group", "Colour", ""},
        {SKIN_DIAG_VALUE, "leaf", "Count", "many"},
        {SKIN_DIAG_TEXT, "leaf", "Text", "#ABCD0102"},
        {SKIN_DIAG_REFERENCE, "leaf", "Target", "nowhere"},
        {SKIN_DIAG_REFERENCE, "leaf", "Action", "nothing.Page"},
        {SKIN_DIAG_REFERENCE, "leaf", "BASE", "missing"},
    };
    EXPECT_EQ(heard, expected);
}
