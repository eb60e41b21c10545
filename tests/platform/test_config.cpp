/*
 * Saves, reloads and damages the settings file, then checks both the text on disk and the values
 * that reach the live nodes. Loading has two steps: ConfigOpen takes the root's attributes and
 * leaves a reader, and ConfigApply hands the elements below to the nodes and closes it. The
 * context keeps the outcome for the later ConfigSave: a file that could not be read blocks the
 * save, and a damaged one is first kept aside as .bad. Tests that run several cases therefore call
 * Restart before each, so that no outcome carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/platform/config_test_support.h"
#include "tests/support/test_files.h"
#include "platform/xml_params.h"
#include "runtime/errors.h"

namespace config_test {
namespace {

// Every saved type set to a value that is not its default.
void FillSettings(Node* node) {
    // A volume is stored as a percentage of 1024: 25.0 in a file loads as 256, and 512 is written
    // as 50.0. 338 is about 33.008 percent, so its round trip depends on rounding.
    int flag = 1, volume = 338, key = 0x20041, count = 0xAB, unnamed = -7, busy = 5, mode = 2;
    Fraction speed{3, 2}, aspect{16, 9};
    // Holds the five characters that XML has entities for, so both escaping and unescaping are
    // exercised.
    const WChar title[] = u"Say \"hi\" & <go>'";
    Rgba back = 0x00FF00;
    FourCC codec = FCC("MP3_");
    uint8_t blob[3] = {0x01, 0xAB, 0xFF};
    Tick pos = 16384 * 3723 + 4096;
    // Needs 41 bits, so handling it as a 4-byte value anywhere would lose the top.
    int64_t big = 0x123456789AB;
    // Needs both a sign and more than one byte.
    int16_t small = -300;
    // Above 127, so reading the byte as signed would turn it into -6.
    uint8_t tiny = 250;
    ASSERT_EQ(NodeSet(node, TSET_FLAG, &flag, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_VOLUME, &volume, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_SPEED, &speed, 8), 0);
    ASSERT_EQ(NodeSet(node, TSET_ASPECT, &aspect, 8), 0);
    // The size of the array counts the terminating zero as well.
    ASSERT_EQ(NodeSet(node, TSET_TITLE, title, sizeof(title)), 0);
    ASSERT_EQ(NodeSet(node, TSET_BACK, &back, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_CODEC, &codec, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_KEY, &key, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_BLOB, blob, 3), 0);
    ASSERT_EQ(NodeSet(node, TSET_POS, &pos, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_BIG, &big, 8), 0);
    ASSERT_EQ(NodeSet(node, TSET_COUNT, &count, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_UNNAMED, &unnamed, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_SMALL, &small, 2), 0);
    ASSERT_EQ(NodeSet(node, TSET_TINY, &tiny, 1), 0);
    ASSERT_EQ(NodeSet(node, TSET_BUSY, &busy, 4), 0);
    ASSERT_EQ(NodeSet(node, TSET_MODE, &mode, 4), 0);
    // These three go straight into the node's fields. They must not survive a save, and the reload
    // test expects them back at 0.
    AsSettings(node)->Fixed = 11;
    AsSettings(node)->Volatile = 12;
    AsSettings(node)->Plain = 13;
}

// Returns the raw bytes of a parameter, sized by its described type, so that parameters of
// different types can be compared in one loop.
std::vector<uint8_t> Value(Node* node, int id) {
    ParamDesc desc{};
    EXPECT_TRUE(NodeParamInfo(node, id, &desc));
    std::vector<uint8_t> value(NodeParamSize(node, id, desc.Type));
    int result = NodeGet(node, id, value.data(), value.size());
    EXPECT_TRUE(result == 0 || result == ERR_NOTSUPPORTED) << "id " << id;
    return value;
}

// Lists the direct children in order; to see a deeper level, call it again with a child.
std::vector<std::pair<int, std::u16string>> Items(Node* tree) {
    std::vector<std::pair<int, std::u16string>> items;
    for (Node* child = AsTree(tree)->FirstChild; child; child = AsTree(child)->Next) {
        int value = 0;
        WChar text[32] = {};
        NodeGet(child, FIXTURE_VALUE, &value, sizeof(value));
        // Children of another class are not asked for a text and appear with an empty one.
        if (NodeGetClassId(child) == CLASS_TITM)
            NodeGet(child, TITM_TEXT, text, sizeof(text));
        items.emplace_back(value, text);
    }
    return items;
}

using ConfigFile = ConfigTest;

TEST_F(ConfigFile, MatchesTheGoldenDocument) {
    FillSettings(Find(CLASS_TSET));
    NodeSet(Find(CLASS_TTRE), TTRE_LABEL, u"root", sizeof(u"root"));
    AddItem(1, u"one");
    AddItem(9, u"", CLASS_TTMP);
    Node* two = AddItem(2, u"two & more");
    Node* nested = NodeCreate(CLASS_TITM);
    // Puts a child below "two & more", so the expected document also fixes how a second tree level
    // is written.
    TreeSetParent(nested, two, nullptr);
    int value = 3;
    NodeSet(nested, FIXTURE_VALUE, &value, sizeof(value));
    FourCC lang = FCC("DE__");
    NodeSet(node->Self(), PLAT_LANG, &lang, sizeof(lang));
    reinterpret_cast<Unsaved*>(Find(CLASS_TNOS))->Value = 4;

    ASSERT_EQ(ConfigSave(Ctx()), 0);
    const std::string golden = ReadFileBytes(NUVO_CONFIG_TEST_DATA "/golden_config.xml");
    // An unreadable expected file would otherwise show up as a confusing difference in the next
    // check.
    ASSERT_FALSE(golden.empty());
    // The comparison is byte for byte, so order, indentation and line ends count as much as the
    // values.
    EXPECT_EQ(ConfigText(), golden);
    EXPECT_TRUE(XmlWellFormed(ConfigPath()));
    // A finished save must leave no temporary file behind.
    EXPECT_TRUE(test_support::TemporaryFilesOf(ConfigPath()).empty());
}

TEST_F(ConfigFile, EveryValueSurvivesASaveAndANewStart) {
    FillSettings(Find(CLASS_TSET));
    AddItem(5, u"first");
    AddItem(6, u"second \"quoted\"");
    FourCC lang = FCC("FR__");
    NodeSet(node->Self(), PLAT_LANG, &lang, sizeof(lang));
    std::vector<std::vector<uint8_t>> before;
    const int saved[] = {TSET_FLAG,  TSET_VOLUME, TSET_SPEED, TSET_ASPECT,  TSET_TITLE, TSET_BACK,
                         TSET_CODEC, TSET_KEY,    TSET_BLOB,  TSET_POS,     TSET_BIG,   TSET_COUNT,
                         TSET_UNNAMED, TSET_SMALL, TSET_TINY, TSET_BUSY, TSET_MODE};
    for (int id : saved)
        before.push_back(Value(Find(CLASS_TSET), id));
    ASSERT_EQ(ConfigSave(Ctx()), 0);
    EXPECT_TRUE(XmlWellFormed(ConfigPath()));

    Restart();
    // Proves that the restart really gave fresh nodes; without it the loop below could pass on old
    // values. Index 1 is TSET_VOLUME in the list above, so the two have to stay in step.
    EXPECT_NE(Value(Find(CLASS_TSET), TSET_VOLUME), before[1]);
    Load();
    for (size_t i = 0; i < std::size(saved); ++i) {
        std::vector<uint8_t> after = Value(Find(CLASS_TSET), saved[i]);
        if (saved[i] == TSET_SPEED) {
            // A percent fraction comes back as the same number in other terms.
            Fraction a, b;
            memcpy(&a, after.data(), sizeof(a));
            memcpy(&b, before[i].data(), sizeof(b));
            // 3/2 and 150/100 are the same speed but differ in their bytes, which is why this type
            // is left out of the plain comparison.
            EXPECT_TRUE(FractionEqual(&a, &b)) << a.Num << "/" << a.Den;
            continue;
        }
        EXPECT_EQ(after, before[i]) << "id " << saved[i];
    }
    EXPECT_EQ(Ctx()->Platform.Lang, FCC("FR__"));
    using Item = std::pair<int, std::u16string>;
    EXPECT_EQ(Items(Find(CLASS_TTRE)),
              (std::vector<Item>{{5, u"first"}, {6, u"second \"quoted\""}}));
    // Read-only, volatile and unsaved parameters keep their defaults.
    EXPECT_EQ(Set()->Fixed, 0);
    EXPECT_EQ(Set()->Volatile, 0);
    EXPECT_EQ(Set()->Plain, 0);
}

TEST_F(ConfigFile, RootAttributesComeBeforeTheElements) {
    WriteConfig("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<CONFIG Lang=\"IT\" DisableDB=\"1\">\n  <TSET Flag=\"1\"/>\n</CONFIG>\n");
    XmlReader reader{};
    // A result of 1 means there is a document to apply. The reader stays open between the two
    // steps.
    EXPECT_EQ(ConfigOpen(Ctx(), &reader), 1);
    // Shorter codes are filled up with underscores to four characters.
    EXPECT_EQ(Ctx()->Platform.Lang, FCC("IT__"));
    EXPECT_EQ(Ctx()->DisableDB, 1);
    // Opening must not touch the nodes yet; the element waits for ConfigApply.
    EXPECT_EQ(Set()->Flag, 0);
    ConfigApply(Ctx(), &reader);
    EXPECT_EQ(Set()->Flag, 1);
    // Applying closes the stream, and the null pointer is how a second call can tell.
    EXPECT_EQ(reader.Stream, nullptr);
    // A second apply of a closed reader does nothing.
    ConfigApply(Ctx(), &reader);
}

TEST_F(ConfigFile, NamesAndValuesThatDoNotFitAreSkippedOneByOne) {
    WriteConfig("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n"
                "  <NONE Flag=\"1\"><TITM Value=\"1\"/></NONE>\n"
                "  <tset Flag=\"1\"/>\n"
                "  <TSETX Volume=\"25.0\"/>\n"
                "  <TSET FLAG=\"1\" Nothing=\"3\" _002c=\"44\" Rect=\"1,2\" Small=\"-2\" Mode=\"auto\">\n"
                "    <TITM Value=\"8\"/>\n"
                "  </TSET>\n"
                "  <TNOS Value=\"6\"/>\n"
                "</CONFIG>\n");
    Load();
    EXPECT_EQ(Set()->Flag, 1);              // attribute names ignore case
    EXPECT_EQ(Set()->Volume, 256);          // the first four characters name the class
    // The attribute name _002c stands for id 0x2C, while the 44 expected here is the attribute's
    // value; that 0x2C is also 44 in decimal is a coincidence.
    EXPECT_EQ(Set()->Unnamed, 44);          // "_" and hex digits name an id
    EXPECT_EQ(Set()->Small, -2);
    EXPECT_EQ(Set()->Mode, 2);
    // An item inside TSET has no tree to join, so it must not end up in the one of TTRE.
    EXPECT_EQ(AsTree(Find(CLASS_TTRE))->FirstChild, nullptr);
    // Any live singleton receives its element, saved class or not.
    EXPECT_EQ(reinterpret_cast<Unsaved*>(Find(CLASS_TNOS))->Value, 6);
    // Catches nodes created for the items inside NONE and TSET and then left behind.
    EXPECT_EQ(node->LiveNodes(), 5u);       // PLAT and the four fixture singletons
}

TEST_F(ConfigFile, TreeChildrenAreCreatedAndAppendedInFileOrder) {
    // Present before the load, to show that a file adds to the tree instead of replacing what is
    // there.
    AddItem(1, u"old");
    WriteConfig("<CONFIG>\n"
                "  <TTRE Label=\"x\">\n"
                "    <TITM Value=\"1\" Text=\"a\"><TITM Value=\"11\"/></TITM>\n"
                "    <NOPE Value=\"5\"/>\n"
                "    <TSET Flag=\"1\"/>\n"
                "    <TTRE Label=\"self\"/>\n"
                "    <TTMP Value=\"2\"/>\n"
                "  </TTRE>\n"
                "</CONFIG>\n");
    Load();
    using Item = std::pair<int, std::u16string>;
    Node* tree = Find(CLASS_TTRE);
    EXPECT_EQ(Items(tree), (std::vector<Item>{{1, u"old"}, {1, u"a"}, {2, u""}}));
    // The first child is "old", so its neighbour is the item "a" from the file.
    Node* first = AsTree(AsTree(tree)->FirstChild)->Next;
    EXPECT_EQ(Items(first), (std::vector<Item>{{11, u""}}));
    // A singleton that is no tree node is applied but not hung into the tree; the tree
    // itself is not made its own child.
    EXPECT_EQ(Set()->Flag, 1);
    EXPECT_EQ(AsTree(tree)->Parent, nullptr);
    WChar label[32];
    NodeGet(tree, TTRE_LABEL, label, sizeof(label));
    // The inner TTRE element reaches the same singleton as the outer one and comes later, so
    // "self" replaces "x".
    EXPECT_EQ(std::u16string(label), u"self");
}

TEST_F(ConfigFile, DeepNestingIsCut) {
    std::string text = "<CONFIG><TTRE>";
    const int depth = 200;
    for (int i = 0; i < depth; ++i)
        text += "<TITM Value=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < depth; ++i)
        text += "</TITM>";
    text += "</TTRE><TSET Flag=\"1\"/></CONFIG>";
    WriteConfig(text);
    Load();
    int levels = 0;
    // Follows the first child down from the tree; each item has at most one child here, so the
    // steps give the depth.
    for (Node* n = AsTree(Find(CLASS_TTRE))->FirstChild; n; n = AsTree(n)->FirstChild)
        ++levels;
    // The exact limit is left open: more than 10 levels must be kept and fewer than the 200 in the
    // file.
    EXPECT_GT(levels, 10);
    EXPECT_LT(levels, depth);
    // The rest of the file still applies.
    EXPECT_EQ(Set()->Flag, 1);
}

TEST_F(ConfigFile, SingletonsRegisteredAfterTheFileWasReadKeepTheirDefaults) {
    WriteConfig("<CONFIG><TSET Flag=\"1\"/></CONFIG>");
    // Starts without the settings classes, which are registered by hand after the load.
    Restart(false);
    Load();
    node->Register(SettingsTable);
    // Registration does not go back to the file, so tables have to be registered before
    // ConfigApply for their values to arrive.
    EXPECT_EQ(Set()->Flag, 0);
}

TEST_F(ConfigFile, AMissingFileLeavesDefaultsAndIsWrittenAtSave) {
    XmlReader reader{};
    // A missing file gives 0 and, unlike an unreadable one, does not block the save. Applying the
    // unopened reader has no effect.
    EXPECT_EQ(ConfigOpen(Ctx(), &reader), 0);
    ConfigApply(Ctx(), &reader);
    EXPECT_EQ(Ctx()->ConfigSaveBlocked, 0);
    Set()->Flag = 1;
    EXPECT_EQ(ConfigSave(Ctx()), 0);
    EXPECT_NE(ConfigText().find("<TSET Flag=\"1\""), std::string::npos);
    EXPECT_TRUE(XmlWellFormed(ConfigPath()));
}

TEST_F(ConfigFile, AFileThatDidNotLoadIsNeverOverwritten) {
    struct Case {
        const char* What;
        std::string Text;
    };
    const Case cases[] = {
        {"other root", "<?xml version=\"1.0\"?><SETTINGS><TSET Flag=\"1\"/></SETTINGS>"},
        {"empty", ""},
        {"not xml", "\x01\x02garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The block on saving belongs to the context, so without a new start the first case would
        // decide the following ones.
        Restart();
        WriteConfig(c.Text);
        testing::internal::CaptureStderr();
        Load();
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(ConfigPath()), std::string::npos) << messages;
        // One line break means one message, and the check before makes sure that it names the
        // file.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        // The first case has a valid TSET element, but under another root it must not be applied.
        EXPECT_EQ(Set()->Flag, 0);
        Set()->Flag = 1;
        EXPECT_EQ(ConfigSave(Ctx()), ERR_NOTNOW);
        // The refused save must leave the old bytes exactly as they were.
        EXPECT_EQ(ConfigText(), c.Text);
    }
    // A folder in the file's place cannot be read either.
    Restart();
    std::filesystem::remove(ConfigPath());
    std::filesystem::create_directories(ConfigPath());
    testing::internal::CaptureStderr();
    Load();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(ConfigPath()), std::string::npos);
    EXPECT_EQ(ConfigSave(Ctx()), ERR_NOTNOW);
    EXPECT_TRUE(std::filesystem::is_directory(ConfigPath()));
}

TEST_F(ConfigFile, ADamagedFileAppliesWhatWasReadAndIsKeptAsBadAtTheSave) {
    using namespace std::string_literals;
    struct Case {
        const char* What;
        std::string Text;
    };
    // The s suffix keeps the 0 byte inside the string; a plain literal would end there when
    // converted. The damage comes after Flag in each text, so Flag is expected to load.
    const Case cases[] = {
        {"unclosed root", "<CONFIG><TSET Flag=\"1\"/>\n"},
        {"cut inside an element", "<CONFIG><TSET Flag=\"1\"/><TTRE Label=\"x"},
        {"trailing junk", "<CONFIG><TSET Flag=\"1\"/></CONFIG>\njunk"},
        {"another end tag", "<CONFIG><TSET Flag=\"1\"/></SETTINGS>"},
        {"0 byte in a value", "<CONFIG><TSET Flag=\"1\" Title=\"a\0b\"/></CONFIG>"s},
        {"0 byte after the root", "<CONFIG><TSET Flag=\"1\"/></CONFIG>\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Restart();
        // A copy left by the previous case could otherwise satisfy the check after the save.
        std::filesystem::remove(ConfigPath() + ".bad");
        WriteConfig(c.Text);
        testing::internal::CaptureStderr();
        Load();
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Set()->Flag, 1);
        EXPECT_NE(messages.find(ConfigPath()), std::string::npos) << messages;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        // Here the save goes through, unlike after a file that did not load, because the damaged
        // bytes are moved aside first.
        ASSERT_EQ(ConfigSave(Ctx()), 0);
        EXPECT_EQ(ReadFileBytes(ConfigPath() + ".bad"), c.Text);
        EXPECT_TRUE(XmlWellFormed(ConfigPath()));
        // Only the damaged file is kept aside: the next save replaces the new one.
        ASSERT_EQ(ConfigSave(Ctx()), 0);
        EXPECT_EQ(ReadFileBytes(ConfigPath() + ".bad"), c.Text);
    }
}

TEST_F(ConfigFile, AWholeDocumentLoadsWithoutComplaint) {
    // Covers an empty root, both kinds of line end, names in other cases with a blank in the end
    // tag, and comments or instructions after the root. None of these may count as damage.
    const std::string cases[] = {
        "<CONFIG Lang=\"EN\"/>",
        "<?xml version=\"1.0\"?>\r\n<CONFIG>\r\n  <TSET Flag=\"1\"/>\r\n</CONFIG>\r\n",
        "<config><TSET/></Config >",
        "<CONFIG></CONFIG>\n<!-- a comment -->\n<?pi done?>\n",
        ReadFileBytes(NUVO_CONFIG_TEST_DATA "/golden_config.xml"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        Restart();
        WriteConfig(text);
        testing::internal::CaptureStderr();
        Load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(ConfigSave(Ctx()), 0);
        // A .bad file would mean that the load had taken a whole document for a damaged one.
        EXPECT_FALSE(std::filesystem::exists(ConfigPath() + ".bad"));
    }
}

TEST_F(ConfigFile, ALinkedFileIsWrittenThroughAndStaysALink) {
    namespace fs = std::filesystem;
    const std::string elsewhere = DataFolder() + "/elsewhere";
    struct Case {
        const char* What;
        std::string Link;        // what config.xml links to
        std::string Target;      // the file the settings reach
        std::string Between;     // a second link on the way, when set
    };
    const Case cases[] = {
        {"absolute", elsewhere + "/settings.xml", elsewhere + "/settings.xml", ""},
        {"relative", "elsewhere/settings.xml", elsewhere + "/settings.xml", ""},
        {"to a link", "middle.xml", elsewhere + "/settings.xml", DataFolder() + "/middle.xml"},
        {"to nothing yet", elsewhere + "/new.xml", elsewhere + "/new.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Restart();
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        // Removing a link takes away the link itself and not the file it points to, so the target
        // folder is cleared separately.
        fs::remove(ConfigPath());
        fs::remove(DataFolder() + "/middle.xml");
        // In the last case the target is left out on purpose: the link dangles until the save
        // creates the file.
        if (c.Target.find("settings.xml") != std::string::npos)
            WriteFileBytes(c.Target, "<CONFIG><TSET Volume=\"10\"/></CONFIG>");
        if (!c.Between.empty())
            fs::create_symlink("elsewhere/settings.xml", c.Between);
        // A relative link is resolved from the folder it lies in, not from the working directory.
        fs::create_symlink(c.Link, ConfigPath());
        Load();
        Set()->Flag = 1;
        ASSERT_EQ(ConfigSave(Ctx()), 0);
        EXPECT_TRUE(fs::is_symlink(ConfigPath()));
        // The link must keep its own text too, so a relative one is not rewritten as an absolute
        // path.
        EXPECT_EQ(fs::read_symlink(ConfigPath()), c.Link);
        EXPECT_NE(ReadFileBytes(c.Target).find("<TSET Flag=\"1\""), std::string::npos);
        // Neither the link's folder nor the target's may keep a temporary file.
        EXPECT_TRUE(test_support::TemporaryFilesOf(ConfigPath()).empty());
        EXPECT_TRUE(test_support::TemporaryFilesOf(c.Target).empty());
    }
}

TEST_F(ConfigFile, AFileThatLoadedIsReplacedWhole) {
    WriteConfig("<CONFIG Lang=\"EN\"><TSET Flag=\"1\" Volume=\"10\"/></CONFIG>");
    Load();
    int volume = 512;
    NodeSet(Find(CLASS_TSET), TSET_VOLUME, &volume, sizeof(volume));
    ASSERT_EQ(ConfigSave(Ctx()), 0);
    std::string text = ConfigText();
    // A reverse search limited to position 0 is a "starts with" check. The declaration was not in
    // the loaded text, so it shows that the file was written anew.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG Lang=\"EN\">", 0), 0u);
    // 512 of 1024 is 50.0 percent; Flag was not changed after the load and still has to be
    // written.
    EXPECT_NE(text.find(" Flag=\"1\" Volume=\"50.0\""), std::string::npos);
    EXPECT_TRUE(XmlWellFormed(ConfigPath()));
}

TEST_F(ConfigFile, WithoutAProductNameNothingIsReadOrWritten) {
    node.reset();
    // The new context gets no product name, so the file written below is not found although it
    // exists.
    node = std::make_unique<NodeTestContext>();
    StreamRegisterTables(node->Self());
    WriteConfig("<CONFIG Lang=\"IT\"/>");
    XmlReader reader{};
    EXPECT_EQ(ConfigOpen(Ctx(), &reader), 0);
    EXPECT_NE(Ctx()->Platform.Lang, FCC("IT__"));
    // The save must report an error here, not just do nothing.
    EXPECT_NE(ConfigSave(Ctx()), 0);
    EXPECT_EQ(ConfigText(), "<CONFIG Lang=\"IT\"/>");
}

TEST_F(ConfigFile, NodeDumpIsFlatWithAddressesAndWithoutPrivateValues) {
    Set()->Secret = 77;
    Set()->Plain = 13;
    // A child of TTRE, so that a dump following the tree would write it one level deeper.
    Node* item = AddItem(5, u"five");
    std::string path = DataFolder() + "/dump.xml";
    std::filesystem::create_directories(DataFolder());
    Node* stream = StreamOpenUrl(host::Utf8ToUtf16(path).c_str(),
                                 STREAM_WRITE | STREAM_CREATE | STREAM_BUFFERED);
    ASSERT_NE(stream, nullptr);
    XmlWriter writer{};
    writer.Stream = stream;
    XmlWriteBegin(&writer, u"DUMP");
    NodeDumpAll(&writer);
    XmlWriteEnd(&writer);
    // The stream is buffered, so it has to be released before the file is read back.
    StreamRelease(stream);

    std::string text = ReadFileBytes(path);
    EXPECT_TRUE(XmlWellFormed(path));
    WChar address[24];
    // The address is turned into text with the library's own helper, so its format is not repeated
    // here.
    PointerToText(address, 24, reinterpret_cast<uintptr_t>(item));
    std::string itemAddress = host::Utf16ToUtf8(address);
    EXPECT_NE(text.find("  <TITM Addr=\"" + itemAddress + "\""), std::string::npos);
    EXPECT_NE(text.find("<TSET Addr="), std::string::npos);
    // Unlike the settings file, the dump shows parameters that are not saved.
    EXPECT_NE(text.find(" Plain=\"13\""), std::string::npos);
    // Not even the name of the private parameter may appear, let alone its 77.
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_EQ(text.find("TDMP"), std::string::npos);
    EXPECT_NE(text.find("<TNOS Addr="), std::string::npos);
    // Flat: every element is a child of the root.
    EXPECT_EQ(text.find("\r\n    <"), std::string::npos);
}

}  // namespace
}  // namespace config_test
