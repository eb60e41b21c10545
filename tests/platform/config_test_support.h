// Settings tests: a context in a temporary data folder with the stream and tree classes and a
// small set of fixture classes: TSET (a saved singleton with one parameter of each saved
// type), TTRE (a saved tree singleton) with TITM children (saved) and TTMP children (not
// saved), TNOS (a singleton that is not saved) and TDMP (a class left out of dumps).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "framework/param_text.h"
#include "host/os/text.h"
#include "platform/config.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "platform/xml_reader.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"
#include "runtime/pixel_format.h"
#include "runtime/tick.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "tests/support/test_files.h"

namespace config_test {

inline constexpr FourCC CLASS_TSET = FCC("TSET");
inline constexpr FourCC CLASS_TTRE = FCC("TTRE");
inline constexpr FourCC CLASS_TITM = FCC("TITM");
inline constexpr FourCC CLASS_TTMP = FCC("TTMP");
inline constexpr FourCC CLASS_TNOS = FCC("TNOS");
inline constexpr FourCC CLASS_TDMP = FCC("TDMP");

// Parameters of TSET.
enum : int {
    // Each id needs a parameter row and a storage row in SettingsTable. Ids count per class, which
    // is why the tree fixtures can start at 0x20 again.
    TSET_FLAG = 0x20,
    TSET_VOLUME = 0x21,     // percent
    TSET_SPEED = 0x22,      // percent
    TSET_ASPECT = 0x23,
    TSET_TITLE = 0x24,
    TSET_BACK = 0x25,
    TSET_CODEC = 0x26,
    TSET_KEY = 0x27,        // hot key
    TSET_BLOB = 0x28,
    TSET_POS = 0x29,
    TSET_BIG = 0x2a,        // in the data list
    TSET_COUNT = 0x2b,      // hex
    TSET_UNNAMED = 0x2c,
    TSET_SMALL = 0x2d,
    TSET_TINY = 0x2e,
    TSET_HIDDEN = 0x2f,     // omitted while 0
    TSET_BUSY = 0x30,       // answers ERR_NOTSUPPORTED
    TSET_FIXED = 0x31,      // read-only
    TSET_VOLATILE = 0x32,
    TSET_PLAIN = 0x33,      // not saved
    TSET_SECRET = 0x34,     // private
    TSET_MODE = 0x35,       // named values
};

// Parameters of the tree fixtures: TTRE's "Label", the "Value" of TITM, TTMP, TNOS and TDMP
// and TITM's "Text".
enum : int { TTRE_LABEL = 0x20, FIXTURE_VALUE = 0x20, TITM_TEXT = 0x21 };

// The instance layout of TSET. Base comes first so that a Node pointer and a Settings pointer can
// be cast into each other. Field widths follow the types in the table, such as int16_t for
// TYPE_SHORT and uint8_t for TYPE_BYTE. TSET_BIG has no field here because its row uses
// NM_STORE_DATA.
struct Settings {
    Node Base;
    int Flag;
    int Volume;
    Fraction Speed;
    Fraction Aspect;
    // The table gives the limit in bytes, not characters: 64 units of 2 bytes are 128, which
    // leaves room for 63 characters and the terminator.
    WChar Title[64];
    Rgba Back;
    FourCC Codec;
    int Key;
    // The table repeats this size as a literal 3, so the two have to change together.
    uint8_t Blob[3];
    Tick Pos;
    uint32_t Count;
    int Unnamed;
    int16_t Small;
    uint8_t Tiny;
    int Hidden;
    int Busy;
    int Fixed;
    int Volatile;
    int Plain;
    int Secret;
    int Mode;
};

// Availability hook of TSET_BUSY: it returns 0 for whatever node and id it gets, so the parameter
// is never available although it is declared, named and stored.
inline int NotNow(Node*, int) { return 0; }

// Shorthand that keeps the table rows short. Within TSET, Plain and Secret are the rows without
// it.
inline constexpr uint32_t S = PFLAG_SAVE;

// Each parameter has a declaring row, then rows for its name, limits or hooks, and one for its
// storage. TSET_UNNAMED has no name row on purpose of its id, and TSET_FIXED is marked saved and
// read-only at once. NM_END names the parent class, CLASS_NODE, whose struct Settings begins with.
inline const NodeMeta SettingsTable[] = {
    NM_CLASS(CLASS_TSET),
    NM_SIZE(sizeof(Settings)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(TSET_FLAG, TYPE_BOOL | S), NM_NAME(TSET_FLAG, u"Flag"),
    NM_STORE(TSET_FLAG, TYPE_BOOL, Settings, Flag),
    NM_PARAM(TSET_VOLUME, TYPE_INT | S | ParamUnit(UNIT_PERCENT)), NM_NAME(TSET_VOLUME, u"Volume"),
    NM_STORE(TSET_VOLUME, TYPE_INT, Settings, Volume),
    NM_PARAM(TSET_SPEED, TYPE_FRACTION | S | ParamUnit(UNIT_PERCENT)),
    NM_NAME(TSET_SPEED, u"Speed"),
    NM_STORE(TSET_SPEED, TYPE_FRACTION, Settings, Speed),
    NM_PARAM(TSET_ASPECT, TYPE_FRACTION | S), NM_NAME(TSET_ASPECT, u"Aspect"),
    NM_STORE(TSET_ASPECT, TYPE_FRACTION, Settings, Aspect),
    NM_PARAM(TSET_TITLE, TYPE_STRING | S), NM_NAME(TSET_TITLE, u"Title"),
    NM_MAXSIZE(TSET_TITLE, sizeof(Settings::Title)),
    NM_STORE(TSET_TITLE, TYPE_STRING, Settings, Title),
    NM_PARAM(TSET_BACK, TYPE_COLOR | S), NM_NAME(TSET_BACK, u"Back"),
    NM_STORE(TSET_BACK, TYPE_COLOR, Settings, Back),
    NM_PARAM(TSET_CODEC, TYPE_FOURCC | S), NM_NAME(TSET_CODEC, u"Codec"),
    NM_STORE(TSET_CODEC, TYPE_FOURCC, Settings, Codec),
    NM_PARAM(TSET_KEY, TYPE_INT | S | ParamUnit(UNIT_HOTKEY)), NM_NAME(TSET_KEY, u"Key"),
    NM_STORE(TSET_KEY, TYPE_INT, Settings, Key),
    NM_PARAM(TSET_BLOB, TYPE_BINARY | S), NM_NAME(TSET_BLOB, u"Blob"), NM_MAXSIZE(TSET_BLOB, 3),
    NM_STORE(TSET_BLOB, TYPE_BINARY, Settings, Blob),
    NM_PARAM(TSET_POS, TYPE_TICK | S), NM_NAME(TSET_POS, u"Pos"),
    NM_STORE(TSET_POS, TYPE_TICK, Settings, Pos),
    NM_PARAM(TSET_BIG, TYPE_INT64 | S), NM_NAME(TSET_BIG, u"Big"),
    NM_STORE_DATA(TSET_BIG, TYPE_INT64),
    NM_PARAM(TSET_COUNT, TYPE_UINT | S | ParamUnit(UNIT_HEX)), NM_NAME(TSET_COUNT, u"Count"),
    NM_STORE(TSET_COUNT, TYPE_UINT, Settings, Count),
    NM_PARAM(TSET_UNNAMED, TYPE_INT | S), NM_STORE(TSET_UNNAMED, TYPE_INT, Settings, Unnamed),
    NM_PARAM(TSET_SMALL, TYPE_SHORT | S), NM_NAME(TSET_SMALL, u"Small"),
    NM_STORE(TSET_SMALL, TYPE_SHORT, Settings, Small),
    NM_PARAM(TSET_TINY, TYPE_BYTE | S), NM_NAME(TSET_TINY, u"Tiny"),
    NM_STORE(TSET_TINY, TYPE_BYTE, Settings, Tiny),
    NM_PARAM(TSET_HIDDEN, TYPE_INT | S | PFLAG_OMITZERO), NM_NAME(TSET_HIDDEN, u"Hidden"),
    NM_STORE(TSET_HIDDEN, TYPE_INT, Settings, Hidden),
    NM_PARAM(TSET_BUSY, TYPE_INT | S), NM_NAME(TSET_BUSY, u"Busy"), NM_AVAILABLE(TSET_BUSY, NotNow),
    NM_STORE(TSET_BUSY, TYPE_INT, Settings, Busy),
    NM_PARAM(TSET_FIXED, TYPE_INT | S | PFLAG_READONLY), NM_NAME(TSET_FIXED, u"Fixed"),
    NM_STORE(TSET_FIXED, TYPE_INT, Settings, Fixed), NM_READONLY(TSET_FIXED),
    NM_PARAM(TSET_VOLATILE, TYPE_INT | S | PFLAG_VOLATILE), NM_NAME(TSET_VOLATILE, u"Volatile"),
    NM_STORE(TSET_VOLATILE, TYPE_INT, Settings, Volatile),
    NM_PARAM(TSET_PLAIN, TYPE_INT), NM_NAME(TSET_PLAIN, u"Plain"),
    NM_STORE(TSET_PLAIN, TYPE_INT, Settings, Plain),
    NM_PARAM(TSET_SECRET, TYPE_INT | PFLAG_PRIVATE), NM_NAME(TSET_SECRET, u"Secret"),
    NM_STORE(TSET_SECRET, TYPE_INT, Settings, Secret),
    NM_PARAM(TSET_MODE, TYPE_INT | S | ParamUnit(UNIT_CHOICES)), NM_NAME(TSET_MODE, u"Mode"),
    NM_VALUENAMES(TSET_MODE, u"Off,On,Auto"), NM_STORE(TSET_MODE, TYPE_INT, Settings, Mode),
    NM_END(CLASS_NODE),
};

// Begins with TreeNode rather than Node because the class ends in CLASS_TREE; the first member has
// to match the parent class.
struct TreeRoot {
    TreeNode Base;
    WChar Label[32];
};

// Shared by TITM and TTMP. TTMP declares no Text parameter, so in its nodes that field is not
// reachable by id.
struct TreeItem {
    TreeNode Base;
    int Value;
    WChar Text[32];
};

// Storage for both TNOS and TDMP, which differ only in their class and parameter flags.
struct Unsaved {
    Node Base;
    int Value;
};

// Several classes in one table: NM_END_NEXT closes a class and lets another follow, while NM_END
// closes the last one. Value carries the save flag in TTMP and TNOS too, so it is the missing
// CFLAG_SAVE on the class, not the parameter, that sets them apart from TITM and TTRE.
inline const NodeMeta TreeFixtureTable[] = {
    NM_CLASS(CLASS_TTRE),
    NM_SIZE(sizeof(TreeRoot)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(TTRE_LABEL, TYPE_STRING | S), NM_NAME(TTRE_LABEL, u"Label"),
    NM_MAXSIZE(TTRE_LABEL, sizeof(TreeRoot::Label)),
    NM_STORE(TTRE_LABEL, TYPE_STRING, TreeRoot, Label),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TITM),
    NM_SIZE(sizeof(TreeItem)),
    NM_FLAGS(CFLAG_SAVE),
    NM_PARAM(FIXTURE_VALUE, TYPE_INT | S), NM_NAME(FIXTURE_VALUE, u"Value"),
    NM_STORE(FIXTURE_VALUE, TYPE_INT, TreeItem, Value),
    NM_PARAM(TITM_TEXT, TYPE_STRING | S), NM_NAME(TITM_TEXT, u"Text"),
    NM_MAXSIZE(TITM_TEXT, sizeof(TreeItem::Text)),
    NM_STORE(TITM_TEXT, TYPE_STRING, TreeItem, Text),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TTMP),
    NM_SIZE(sizeof(TreeItem)),
    NM_PARAM(FIXTURE_VALUE, TYPE_INT | S), NM_NAME(FIXTURE_VALUE, u"Value"),
    NM_STORE(FIXTURE_VALUE, TYPE_INT, TreeItem, Value),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TNOS),
    NM_SIZE(sizeof(Unsaved)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(FIXTURE_VALUE, TYPE_INT | S), NM_NAME(FIXTURE_VALUE, u"Value"),
    NM_STORE(FIXTURE_VALUE, TYPE_INT, Unsaved, Value),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_TDMP),
    NM_SIZE(sizeof(Unsaved)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_NODUMP),
    NM_PARAM(FIXTURE_VALUE, TYPE_INT), NM_NAME(FIXTURE_VALUE, u"Value"),
    NM_STORE(FIXTURE_VALUE, TYPE_INT, Unsaved, Value),
    NM_END(CLASS_NODE),
};

// An unchecked cast, valid only for a TSET node. Null stays null, so a failed lookup can still be
// tested afterwards.
inline Settings* AsSettings(Node* node) { return reinterpret_cast<Settings*>(node); }

// A stream that keeps what is written in a string; FailFrom makes the n-th and later writes
// fail (ERR_WRITE) without taking anything.
inline constexpr FourCC CLASS_TCAP = FCC("TCAP");

// Lives outside the node, so a test can still look at the bytes after the stream is gone.
struct Capture {
    std::string Bytes;
    // Counts refused writes as well as accepted ones.
    int Writes = 0;
    // Counted from 1, and 0 means no failure: with 3, the first two writes are kept and the third
    // and later ones are refused.
    int FailFrom = 0;
};

// Target is borrowed, not owned. It has to be set before the first write, because CaptureWrite
// follows it without a check, and the Capture must outlive the stream.
struct CaptureStream {
    Node Base;
    Capture* Target;
};

inline int CaptureWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    Capture* c = reinterpret_cast<CaptureStream*>(node)->Target;
    // Counted before the test below, so that FailFrom = 1 already refuses the first write.
    ++c->Writes;
    if (c->FailFrom && c->Writes >= c->FailFrom) {
        // The count is optional for the caller, but when asked for it is set on failure too, so no
        // old value is taken for progress.
        if (written)
            *written = 0;
        return ERR_WRITE;
    }
    c->Bytes.append(static_cast<const char*>(buffer), count);
    if (written)
        *written = count;
    return 0;
}

// Only Write is supplied here; the class derives from CLASS_STRM for everything else.
inline const NodeMeta CaptureStreamTable[] = {
    NM_CLASS(CLASS_TCAP),
    NM_SIZE(sizeof(CaptureStream)),
    NM_SLOT(StreamVtable, Write, CaptureWrite),
    NM_END(CLASS_STRM),
};

// Needs CaptureStreamTable registered, which ConfigTest::Start does. Returns null when the node
// can't be created; otherwise the caller has to release the stream and keep the target alive until
// then.
inline Node* CaptureOpen(Capture* target) {
    Node* stream = NodeCreate(CLASS_TCAP);
    if (stream)
        reinterpret_cast<CaptureStream*>(stream)->Target = target;
    return stream;
}

inline std::string ReadFileBytes(const std::string& path) {
    return test_support::FileText(path);
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the next line reads them. Binary mode keeps line ends as given, and an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// xmllint's verdict on a document the tests wrote: true when it is well-formed.
inline bool XmlWellFormed(const std::string& path) {
    // The path is quoted for the shell so that spaces in it do no harm. A machine without xmllint
    // also gives a non-zero status, which then reads as "not well-formed".
    std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Uses the same file name each time, so a second call with the same folder replaces the earlier
// document.
inline bool XmlWellFormedText(const std::string& folder, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/document.xml";
    WriteFileBytes(path, bytes);
    return XmlWellFormed(path);
}

// A context with the fixture classes in a temporary data folder; Restart() ends it and makes
// a fresh one over the same folder, as a new run of the program would.
class ConfigTest : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        // The data folder comes from the shell function that platform start-up binds.
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Start();
    }
    void TearDown() override {
        // The context goes first, while the shell function and the data folder it may use are
        // still in place; the rest is undone in the reverse order of SetUp.
        node.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }

    void Start(bool withFixtures = true) {
        // Assigning to a live node would build the new context before destroying the old one,
        // which is why Restart resets it first.
        node = std::make_unique<NodeTestContext>();
        // A failed assertion leaves only Start, not the test that called it.
        ASSERT_EQ(node->Result, 0);
        StreamRegisterTables(node->Self());
        // The size is in bytes and includes the terminator: 11 units of 2 bytes, so 22.
        NodeSet(node->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        // Parents before children: the stream classes are registered above the capture stream, and
        // the tree class above the fixtures that end in CLASS_TREE.
        node->Register(TreeClassTable);
        node->Register(CaptureStreamTable);
        // Without the fixtures a test can load settings whose classes this run does not know.
        // Set() and AddItem() are of no use then, since their singletons do not exist.
        if (withFixtures) {
            node->Register(SettingsTable);
            node->Register(TreeFixtureTable);
        }
    }
    void Restart(bool withFixtures = true) {
        // Node pointers taken earlier are invalid from here on; only what was written to the data
        // folder survives.
        node.reset();
        Start(withFixtures);
    }

    Context* Ctx() { return node->Ctx; }
    Node* Find(FourCC id) { return ContextFindNode(Ctx(), id); }
    // Looked up on each call, because Restart replaces the singleton.
    Settings* Set() { return AsSettings(Find(CLASS_TSET)); }

    std::string ConfigPath() const { return DataFolder() + "/config.xml"; }
    std::string ConfigText() const { return ReadFileBytes(ConfigPath()); }
    void WriteConfig(const std::string& text) const {
        // An output stream does not create missing folders, and a test may write its settings
        // before anything else has made this one.
        std::filesystem::create_directories(DataFolder());
        WriteFileBytes(ConfigPath(), text);
    }
    // ConfigOpen and ConfigApply, as start-up runs them.
    void Load() {
        // The same reader goes through both calls, zeroed first. Their results are not looked at,
        // so tests of a missing or damaged file judge by the settings afterwards.
        XmlReader reader{};
        ConfigOpen(Ctx(), &reader);
        ConfigApply(Ctx(), &reader);
    }

    // A TITM child appended to the tree singleton.
    Node* AddItem(int value, const std::u16string& text, FourCC cls = CLASS_TITM) {
        Node* item = NodeCreate(cls);
        EXPECT_NE(item, nullptr);
        NodeSet(item, FIXTURE_VALUE, &value, sizeof(value));
        // TTMP has no Text parameter, so for it the text argument is ignored. The size counts the
        // terminator: u"ab" is sent as 3 units, 6 bytes.
        if (cls == CLASS_TITM)
            NodeSet(item, TITM_TEXT, text.c_str(), (text.size() + 1) * sizeof(WChar));
        // Needs the TTRE singleton, so the fixtures must be registered.
        TreeSetParent(item, Find(CLASS_TTRE), nullptr);
        return item;
    }

    std::unique_ptr<NodeTestContext> node;
};

// A document read from memory, positioned in its root's start tag (attributes pending).
struct MemoryDocument {
    // Text is a copy held by the object, because the stream is given a pointer into it. The object
    // must therefore stay where it was built for as long as the stream is in use.
    MemoryDocument(const std::string& text, const WChar* root = u"ROOT") : Text(text) {
        Stream = NodeCreate(CLASS_MEMS);
        NodeSet(Stream, STREAM_ATTACH, Text.data(), Text.size());
        // Uses the global context, so one must exist before a document is made. The result is kept
        // in Open for the test to check, as a constructor can't return it.
        Open = XmlOpenDocument(&Reader, Stream, ContextGetGlobal(), root, 1);
    }
    ~MemoryDocument() {
        // The reader is taken off the stream before the stream is released, so it is not left
        // holding a dead pointer.
        TextReaderOpen(&Reader, nullptr, nullptr);
        StreamRelease(Stream);
    }
    std::string Text;
    Node* Stream;
    TextReader Reader{};
    int Open;
};

}  // namespace config_test
