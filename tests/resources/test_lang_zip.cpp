// The built-in LANG.ZIP: present as a resource, packed reproducibly, and loaded into the
// language table with the English texts as written.
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/module.h"
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"
#include "platform/advanced.h"
#include "platform/associations.h"
#include "platform/crash_report.h"
#include "platform/lang_file.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "runtime/errors.h"
#include "tests/platform/text_test_support.h"
#include "tests/support/test_files.h"

namespace {

// Checks the built-in language archive both through the program's loader and as plain files. The
// fixture empties the text table and selects English before each test, so a lookup finds only what
// that test loaded. Three tests open the resource, pass the stream to LangLoadZip and release it,
// then read texts from the table, from class strings or through nodes of classes registered after
// the load. The other two leave the table alone: one scans the English source for repeated keys,
// one packs the sources again and compares bytes.
struct LangZipTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        // Cleared after the base set-up, so that nothing left by it can satisfy a lookup.
        TextTableClear(&texts);
        node.Ctx->Platform.Lang = FCC("EN__");
    }
    std::u16string Text(FourCC cls, int number) {
        // Copied into a string so that EXPECT_EQ compares characters and not pointers.
        return TextTableFind(&texts, cls, number, nullptr);
    }
};

TEST_F(LangZipTest, ResourceLoadsTheEnglishTexts) {
    Node* stream = StreamOpenUrl(u"res://lang.zip", STREAM_READ);
    ASSERT_NE(stream, nullptr);
    LangLoadZip(stream);
    StreamRelease(stream);
    // A language's name is filed under LANG with the language's own code as the number. Selecting
    // English does not translate it: DE__ still gives "Deutsch".
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("DE__"))), u"Deutsch");
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("ES__"))), u"Espa\u00f1ol");
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("TR__"))), u"T\u00fcrk\u00e7e");
    EXPECT_EQ(Text(FCC("LANG"), int(FCC("CHS_"))), u"Chinese S.");
    // The table must hold a real line feed and an unexpanded %s, since the text is a format
    // string.
    EXPECT_EQ(Text(FCC("ERR_"), ERR_FILENOTFOUND), u"File not found!\n%s");
    EXPECT_EQ(Text(FCC("ERR_"), ERR_NONE), u"No error");
    EXPECT_EQ(Text(FCC("ERR_"), ERR_PROTOCOLNOTSUPPORTED), u"%s protocol not supported!");
    // The space at the end is part of the text; a loader that trimmed its lines would fail here.
    EXPECT_EQ(Text(FCC("PLAT"), 0x68), u"All information is dumped to ");
    EXPECT_EQ(Text(FCC("PLAT"), CRASH_TEXT_NOTICE),
              u"Unexpected program failure. Please send \"crash.txt\" to the developers. "
              u"Program will now exit.");
    EXPECT_EQ(Text(CLASS_STRM, STREAM_URL), u"URL");
    EXPECT_EQ(Text(FCC("FMTM"), 0x56), u"Video files (all types)");
    EXPECT_EQ(Text(CLASS_ADVP, ADVP_AVOFS), u"Manual A/V offset +/-");
    EXPECT_EQ(Text(CLASS_ASSO, ASSOC_ASSOCIATE_ALL), u"Associate all");
    EXPECT_EQ(Text(CLASS_ASSO, ASSOC_RELEASE_ALL), u"Release all");
    EXPECT_EQ(Text(FCC("NULA"), 0), u"Null Audio");
    EXPECT_EQ(Text(CLASS_TCP_, 0), u"TCP protocol");
    EXPECT_EQ(Text(CLASS_UDP_, 0), u"UDP protocol");
    EXPECT_EQ(Text(FCC("NULV"), 0), u"Null Video");
    EXPECT_EQ(Text(FCC("XVID"), CODEC_NAME_TEXT), u"MPEG-4 Video");
    // The class code is the four characters "0055", not a number.
    EXPECT_EQ(Text(FCC("0055"), CODEC_NAME_TEXT), u"MPEG Layer-3");
}

// Every settings page must show a name and a text for each setting it lists: walk the
// registered classes with the built-in texts loaded.
TEST_F(LangZipTest, SettingsPagesHaveTheirTexts) {
    Node* stream = StreamOpenUrl(u"res://lang.zip", STREAM_READ);
    ASSERT_NE(stream, nullptr);
    LangLoadZip(stream);
    StreamRelease(stream);
    // The walk below sees only registered classes, so a further settings page is covered once its
    // class table is registered here.
    node.Register(ASSOClassTable);
    node.Register(ADVPClassTable);
    node.Register(NETWClassTable);

    int pages = 0;
    // Iterates over a copy, so the loop stays valid even if creating a node changes the class
    // array.
    for (NodeClass* cls : std::vector<NodeClass*>(ArrayBegin<NodeClass*>(&node.Ctx->Classes),
                                                  ArrayEnd<NodeClass*>(&node.Ctx->Classes))) {
        if (cls->State != CLASS_READY || !(cls->Flags & CFLAG_SETTINGSPAGE))
            continue;
        ++pages;
        const FourCC id = cls->Vtable.Class;
        EXPECT_NE(std::u16string(ClassGetString(cls, CLASS_STRING_NAME)), u"") << std::hex << id;
        // A node that already exists is used as it is. Only one created here is deleted at the end
        // of the round, as a found one belongs to somebody else.
        Node* page = NodeFind(id);
        const bool created = page == nullptr;
        if (created)
            page = NodeCreate(id);
        ASSERT_NE(page, nullptr) << std::hex << id;
        Array ids{};
        NodeEnum(page, &ids);   // what the page lists, its own enumeration included
        for (int param : std::vector<int>(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids))) {
            // NodeGetMeta returns an integer whose meaning depends on the request: flags and type
            // in one word here, a string pointer for META_STRING below.
            const uint32_t type = uint32_t(NodeGetMeta(page, param, META_PARAM));
            if (!(type & PFLAG_SETTINGS) || int(type & TYPE_MASK) == TYPE_NONE)
                continue;
            // The text belongs to the class that declares the setting or one of its bases.
            bool found = false;
            // Climbs from the page's class to its bases and stops at the first text that is not
            // empty.
            for (const NodeClass* c = cls; c && !found; c = c->Parent)
                found = *LangGetText(c->Vtable.Class, param) != 0;
            // A page may label a setting itself: the association page names each media class.
            auto label = reinterpret_cast<const WChar*>(NodeGetMeta(page, param, META_STRING));
            found = found || (label && *label);
            // An expectation, not an assertion, so one run reports every missing text. std::hex
            // stays in force, so the parameter is printed in hexadecimal too.
            EXPECT_TRUE(found) << std::hex << id << " parameter " << param;
        }
        ArrayFree(&ids);
        if (created)
            NodeDelete(page);
    }
    // Without this the test would pass if the filter skipped every class.
    EXPECT_GT(pages, 0);
}

// The network settings offer their speeds and proxy modes by name, in order.
TEST_F(LangZipTest, NetworkChoicesAreNamedByTheLanguage) {
    Node* stream = StreamOpenUrl(u"res://lang.zip", STREAM_READ);
    ASSERT_NE(stream, nullptr);
    LangLoadZip(stream);
    StreamRelease(stream);
    node.Register(NETWClassTable);
    Node* settings = NodeCreate(CLASS_NETW);
    ASSERT_NE(settings, nullptr);
    struct Case {
        int Id;
        std::vector<std::u16string> Names;
    };
    const Case cases[] = {
        {NETW_TYPE, {u"28.8/36.6 Kbps Modem", u"56 Kbps Modem/ISDN", u"112 Kbps Dual ISDN",
                     u"384 Kbps DSL", u"512 Kbps DSL", u"768 Kbps DSL", u"1.5 Mbps T1",
                     u"Internet/Lan"}},
        {NETW_PROXY, {u"Direct connection to Internet", u"Auto-detect proxy settings",
                      u"Manual proxy configuration"}},
    };
    for (const Case& c : cases) {
        ChoiceList list{};
        // PARAM_CHOICES asks for the choices of the setting instead of its value. The two arrays
        // filled in are freed at the end of the round.
        ASSERT_EQ(NodeGet(settings, c.Id | PARAM_CHOICES, &list, sizeof(list)), 0);
        // The names lie back to back, each ended by a zero: after "Internet/Lan" (12 characters)
        // the walk moves on 13. The array's end stops it, not an empty name.
        std::vector<std::u16string> names;
        for (const WChar* name = ArrayBegin<WChar>(&list.Names);
             name < ArrayEnd<WChar>(&list.Names); name += StrLen(name) + 1)
            names.emplace_back(name);
        EXPECT_EQ(names, c.Names) << c.Id;
        // Must stop the test on a mismatch, because the loop below indexes Values by the expected
        // count.
        ASSERT_EQ(ArrayCount<int>(&list.Values), c.Names.size());
        // Each value equals its position, so "Manual proxy configuration" must be 2.
        for (size_t i = 0; i < c.Names.size(); ++i)
            EXPECT_EQ(ArrayBegin<int>(&list.Values)[i], int(i));
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
    EXPECT_EQ(std::u16string(ClassGetString(NodeGetClass(settings), CLASS_STRING_NAME)), u"Network");
    EXPECT_EQ(Text(CLASS_NETW, NETW_ENABLED), u"Network Access Enabled");
    NodeDelete(settings);
}

// A key written twice is a fault: the first English text wins and the second is dead, so a
// later correction would silently change nothing.
TEST_F(LangZipTest, EnglishFileHasEachKeyOnce) {
    std::istringstream lines(test_support::FileText(NUVO_RESOURCES_DIR "/lang_en.txt"));
    std::map<std::string, int> seen;
    std::vector<std::string> twice;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const size_t equals = line.find('=');
        // Section headings are skipped, so a key must be unique in the whole file and not just in
        // its section.
        if (line.empty() || line[0] == ';' || line[0] == '[' || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        // Keys differing only in case count as the same. The cast is needed because toupper is
        // undefined for negative char values.
        for (char& c : key)
            c = char(toupper(static_cast<unsigned char>(c)));
        // emplace keeps the existing entry, so a third occurrence is also reported against the
        // first line.
        if (auto [at, added] = seen.emplace(key, number); !added)
            twice.push_back(key + " (lines " + std::to_string(at->second) + " and " +
                            std::to_string(number) + ")");
    }
    // Guards against an unread or nearly empty file, which would have no duplicates either.
    EXPECT_GT(seen.size(), 500u);
    EXPECT_TRUE(twice.empty()) << ::testing::PrintToString(twice);
}

// The same commands as the build give the same bytes.
TEST_F(LangZipTest, ArchiveIsByteReproducible) {
    host::HRSRC resource = host::FindResourceW(1000, u"lang.zip");
    ASSERT_NE(resource, nullptr);
    // Built with an explicit size, as archive bytes include zeros that would cut a C string short.
    const std::string embedded(static_cast<const char*>(host::LoadResource(resource)),
                               host::SizeofResource(resource));
    const std::string stage = Path("stage");
    // Whatever zip records besides the contents is pinned: file mode, time stamp and time zone,
    // entry order, no extra attributes (-X) and no directory entries (-D). Changing one of these
    // in the build alone makes the comparison fail.
    ASSERT_EQ(Shell("mkdir -p " + stage + " && cp " NUVO_RESOURCES_DIR "/lang_std.txt " NUVO_RESOURCES_DIR
                    "/lang_en.txt " + stage + " && cd " + stage +
                    " && chmod 644 lang_std.txt lang_en.txt"
                    " && TZ=UTC touch -d '2001-01-01 00:00:00' lang_std.txt lang_en.txt"
                    " && TZ=UTC zip -q -X -D ../again.zip lang_std.txt lang_en.txt"),
              0);
    EXPECT_EQ(test_support::FileText(Path("again.zip")), embedded);
    EXPECT_EQ(ShellOutput("unzip -Z1 " + Path("again.zip")), "lang_std.txt\nlang_en.txt\n");
}

}  // namespace
