// The item editor over an in-memory library, driven through its parameters as its editors
// would: the keyword choices, keywords typed in (case-only duplicates ignored, new ids -2,
// -3 ...), Apply writing the rating and the keywords, a skin without a keyword editor keeping
// the keywords, an empty selection removing them, and closing without Apply changing nothing.
#include "nuvoui/item_editor.h"
#include "sources_browser_fixture.h"

namespace sbtest {
namespace {

// SetUp gives the library a known state and leaves the editor unstarted, so each test calls
// WidgetStart itself. The item has Rock, Jazz and the rating 2; Pop belongs to the other item
// only, which makes it a choice that is not ticked.
struct ItemEditorTest : SourcesTest {
    void RegisterMore() override { ctx->Register(DialogClassTable); }
    void SetUp() override {
        SourcesTest::SetUp();
        item = Item("song");
        other = Item("other");
        rock = LibraryViewFindKeyword(view, u"Rock", 1);
        jazz = LibraryViewFindKeyword(view, u"Jazz", 1);
        pop = LibraryViewFindKeyword(view, u"Pop", 1);
        SetKeywords(item, {rock, jazz});
        SetKeywords(other, {pop});
        DbColumnSetInt(Column("DICT", FCC("POPM")), uint32_t(item), 2);
        editor = WidgetCreate(desktop, u"ContentEdit", CLASS_UIED, nullptr);
        ASSERT_NE(editor, nullptr);
        NodeSetInt(editor, UIED_ITEM, item);
    }
    void TearDown() override {
        // The editor is null when SetUp stopped at its assertion, and TearDown still runs then. It
        // is deleted before the base class takes down the rest of the fixture.
        if (editor) {
            WidgetStop(editor);
            NodeDelete(editor);
        }
        SourcesTest::TearDown();
    }
    void SetKeywords(int row, const std::vector<int>& ids) {
        Array a = ToArray(ids);
        LibraryViewSetItemArray(view, row, FCC("KEYW"), &a);
        ArrayFree(&a);
    }
    // The ids are sorted because their stored order is not under test. Expected lists of several
    // ids are sorted too, since the tests do not assume which keyword has the lower row.
    std::vector<int> Keywords(int row) {
        Array a{};
        DbColumnGetArray(Column("DICT", FCC("KEYW")), uint32_t(row), &a);
        std::vector<int> out = Rows(&a);
        ArrayFree(&a);
        std::sort(out.begin(), out.end());
        return out;
    }
    int Rating() { return int(DbColumnGetInt(Column("DICT", FCC("POPM")), uint32_t(item))); }
    struct Choices {
        std::vector<std::u16string> Names;
        std::vector<int> Values;
    };
    // Names comes back as one buffer of zero-terminated strings laid end to end, so each step is
    // the length plus one, and Values runs parallel to it. The caller owns both arrays and must
    // free them.
    Choices Get(int id) {
        ChoiceList list{};
        EXPECT_EQ(NodeGet(editor, id | PARAM_CHOICES, &list, sizeof(list)), 0);
        Choices out;
        for (const WChar* t = ArrayBegin<WChar>(&list.Names); t < ArrayEnd<WChar>(&list.Names); t += StrLen(t) + 1)
            out.Names.push_back(t);
        out.Values = Rows(&list.Values);
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
        return out;
    }
    // The size is in bytes and includes the terminator: "Blues" is 6 characters of 2 bytes, 12 in
    // all.
    int Add(const std::u16string& text) {
        return NodeSet(editor, UIED_TAGLIST | PARAM_CHOICES, text.c_str(), (text.size() + 1) * sizeof(WChar));
    }
    // Replaces the whole set of ticked ids. Negative ids stand for typed keywords that have no row
    // in the library yet.
    void SetTags(const std::vector<int>& ids) {
        Array a = ToArray(ids);
        EXPECT_EQ(NodeSet(editor, UIED_TAGS, &a, sizeof(a)), 0);
        ArrayFree(&a);
    }
    void Apply() { EXPECT_EQ(NodeSet(editor, UIDG_APPLY, nullptr, 0), 0); }

    Node* editor = nullptr;
    int item = 0, other = 0, rock = 0, jazz = 0, pop = 0;
};

TEST_F(ItemEditorTest, TheChoicesAreEveryKeywordAndTheItemsOwnAreTicked) {
    WidgetStart(editor);
    WChar path[ITEM_EDITOR_URL_CHARS];
    LibraryViewGetItemPath(view, item, path, ITEM_EDITOR_URL_CHARS);
    EXPECT_EQ(Text(editor, UIED_URL), path);
    EXPECT_NE(path[0], 0);
    EXPECT_EQ(NodeGetInt(editor, UIED_RATING, -1), 2);
    const Choices all = Get(UIED_TAGLIST);
    EXPECT_EQ(all.Names, (std::vector<std::u16string>{u"Jazz", u"Pop", u"Rock"}));
    EXPECT_EQ(all.Values, (std::vector<int>{jazz, pop, rock}));
    Choices own = Get(UIED_TAGS);
    std::sort(own.Values.begin(), own.Values.end());
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(own.Values, expect);
}

TEST_F(ItemEditorTest, TypedKeywordsGetNewIdsAndBecomeRowsOnOkEvenUnticked) {
    WidgetStart(editor);
    EXPECT_EQ(Add(u"rOCK"), 0);   // a case-only duplicate adds nothing
    EXPECT_EQ(Add(u"Blues"), 0);
    EXPECT_EQ(Add(u"Metal"), 0);
    EXPECT_EQ(Add(u"blues"), 0);
    const Choices all = Get(UIED_TAGLIST);
    EXPECT_EQ(all.Names, (std::vector<std::u16string>{u"Jazz", u"Pop", u"Rock", u"Blues", u"Metal"}));
    // The two duplicates use up no id, and typed words follow the library's own in the order they
    // were typed.
    EXPECT_EQ(std::vector<int>(all.Values.begin() + 3, all.Values.end()), (std::vector<int>{-2, -3}));
    SetTags({jazz, -3});
    NodeSetInt(editor, UIED_RATING, 5);
    Apply();
    const int blues = LibraryViewFindKeyword(view, u"Blues", 0);
    const int metal = LibraryViewFindKeyword(view, u"Metal", 0);
    EXPECT_GT(blues, 0);
    EXPECT_GT(metal, 0);
    // Apply makes rows for both typed words and stores Metal's real row in place of the temporary
    // -3. Blues gets a row although the item does not carry it.
    std::vector<int> expect{jazz, metal};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
    EXPECT_EQ(Rating(), 5);
    EXPECT_EQ(Keywords(other), std::vector<int>{pop});
}

TEST_F(ItemEditorTest, WithoutAKeywordEditorOnlyTheRatingChanges) {
    WidgetStart(editor);
    // UIED_TAGS is never set in this test, and that is what makes Apply leave the keywords alone.
    NodeSetInt(editor, UIED_RATING, 4);
    Apply();
    EXPECT_EQ(Rating(), 4);
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
}

TEST_F(ItemEditorTest, RemovingEveryKeywordLeavesNone) {
    WidgetStart(editor);
    // An empty set that was explicitly given differs from one never given: Apply takes it as the
    // new selection and clears the keywords.
    SetTags({});
    Apply();
    EXPECT_EQ(Keywords(item), std::vector<int>{});
    EXPECT_EQ(Rating(), 2);
}

TEST_F(ItemEditorTest, ClosingWithoutApplyChangesNothingAndMakesNoKeyword) {
    WidgetStart(editor);
    Add(u"Funk");
    SetTags({pop});
    NodeSetInt(editor, UIED_RATING, 1);
    WidgetStop(editor);
    EXPECT_EQ(Rating(), 2);
    // With 0 as the last argument a missing keyword gives -1 and no row is made, so the check does
    // not create Funk itself.
    EXPECT_EQ(LibraryViewFindKeyword(view, u"Funk", 0), -1);
    std::vector<int> expect{rock, jazz};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Keywords(item), expect);
    // A new run starts from the library again.
    WidgetStart(editor);
    EXPECT_EQ(NodeGetInt(editor, UIED_RATING, -1), 2);
    // Only Jazz, Pop and Rock are left, so the typed word went with the stopped run.
    EXPECT_EQ(Get(UIED_TAGLIST).Names.size(), 3u);
}

TEST_F(ItemEditorTest, AKeywordOfAnyLengthReachesTheLibraryWhole) {
    WidgetStart(editor);
    std::u16string longWord(400, u'k');
    // The word is now 403 characters long, and the different ending makes a cut anywhere visible
    // in the final comparison.
    longWord += u"END";
    EXPECT_EQ(Add(longWord), 0);
    SetTags({-2});
    Apply();
    const int row = LibraryViewFindKeyword(view, longWord.c_str(), 0);
    ASSERT_GT(row, 0);
    EXPECT_EQ(Keywords(item), std::vector<int>{row});
    WChar text[ITEM_EDITOR_KEYWORD_CHARS];
    LibraryViewGetItemText(view, row, FCC("KEYW"), text, ITEM_EDITOR_KEYWORD_CHARS);
    EXPECT_EQ(std::u16string(text), longWord);
}

}  // namespace
}  // namespace sbtest
