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

#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "framework/param_text.h"
#include "host/os/text.h"
#include "platform/config.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "platform/xml_reader.h"
#include "runtime/fraction.h"
#include "runtime/pixel_format.h"
#include "runtime/tick.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"

namespace config_test {

inline constexpr FourCC CLASS_TSET = FCC("TSET");
inline constexpr FourCC CLASS_TTRE = FCC("TTRE");
inline constexpr FourCC CLASS_TITM = FCC("TITM");
inline constexpr FourCC CLASS_TTMP = FCC("TTMP");
inline constexpr FourCC CLASS_TNOS = FCC("TNOS");
inline constexpr FourCC CLASS_TDMP = FCC("TDMP");

struct Settings {
    Node Base;
    int Flag;          // 0x20
    int Volume;        // 0x21 percent
    Fraction Speed;    // 0x22 percent
    Fraction Aspect;   // 0x23
    WChar Title[64];   // 0x24
    Rgba Back;         // 0x25
    FourCC Codec;      // 0x26
    int Key;           // 0x27 hot key
    uint8_t Blob[3];   // 0x28
    Tick Pos;          // 0x29
    uint32_t Count;    // 0x2b hex
    int Unnamed;       // 0x2c
    int16_t Small;     // 0x2d
    uint8_t Tiny;      // 0x2e
    int Hidden;        // 0x2f omitted while 0
    int Busy;          // 0x30 answers -5
    int Fixed;         // 0x31 read-only
    int Volatile;      // 0x32
    int Plain;         // 0x33 not saved
    int Secret;        // 0x34 private
    int Mode;          // 0x35 named values
};

inline int NotNow(Node*, int) { return 0; }

inline constexpr uint32_t S = PFLAG_SAVE;

inline const NodeMeta SettingsTable[] = {
    NM_CLASS(CLASS_TSET),
    NM_SIZE(sizeof(Settings)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_BOOL | S), NM_NAME(0x20, u"Flag"), NM_STORE(0x20, TYPE_BOOL, Settings, Flag),
    NM_PARAM(0x21, TYPE_INT | S | ParamUnit(UNIT_PERCENT)), NM_NAME(0x21, u"Volume"),
    NM_STORE(0x21, TYPE_INT, Settings, Volume),
    NM_PARAM(0x22, TYPE_FRACTION | S | ParamUnit(UNIT_PERCENT)), NM_NAME(0x22, u"Speed"),
    NM_STORE(0x22, TYPE_FRACTION, Settings, Speed),
    NM_PARAM(0x23, TYPE_FRACTION | S), NM_NAME(0x23, u"Aspect"),
    NM_STORE(0x23, TYPE_FRACTION, Settings, Aspect),
    NM_PARAM(0x24, TYPE_STRING | S), NM_NAME(0x24, u"Title"), NM_MAXSIZE(0x24, sizeof(Settings::Title)),
    NM_STORE(0x24, TYPE_STRING, Settings, Title),
    NM_PARAM(0x25, TYPE_COLOR | S), NM_NAME(0x25, u"Back"), NM_STORE(0x25, TYPE_COLOR, Settings, Back),
    NM_PARAM(0x26, TYPE_FOURCC | S), NM_NAME(0x26, u"Codec"), NM_STORE(0x26, TYPE_FOURCC, Settings, Codec),
    NM_PARAM(0x27, TYPE_INT | S | ParamUnit(UNIT_HOTKEY)), NM_NAME(0x27, u"Key"),
    NM_STORE(0x27, TYPE_INT, Settings, Key),
    NM_PARAM(0x28, TYPE_BINARY | S), NM_NAME(0x28, u"Blob"), NM_MAXSIZE(0x28, 3),
    NM_STORE(0x28, TYPE_BINARY, Settings, Blob),
    NM_PARAM(0x29, TYPE_TICK | S), NM_NAME(0x29, u"Pos"), NM_STORE(0x29, TYPE_TICK, Settings, Pos),
    NM_PARAM(0x2a, TYPE_INT64 | S), NM_NAME(0x2a, u"Big"), NM_STORE_DATA(0x2a, TYPE_INT64),
    NM_PARAM(0x2b, TYPE_UINT | S | ParamUnit(UNIT_HEX)), NM_NAME(0x2b, u"Count"),
    NM_STORE(0x2b, TYPE_UINT, Settings, Count),
    NM_PARAM(0x2c, TYPE_INT | S), NM_STORE(0x2c, TYPE_INT, Settings, Unnamed),
    NM_PARAM(0x2d, TYPE_SHORT | S), NM_NAME(0x2d, u"Small"), NM_STORE(0x2d, TYPE_SHORT, Settings, Small),
    NM_PARAM(0x2e, TYPE_BYTE | S), NM_NAME(0x2e, u"Tiny"), NM_STORE(0x2e, TYPE_BYTE, Settings, Tiny),
    NM_PARAM(0x2f, TYPE_INT | S | PFLAG_OMITZERO), NM_NAME(0x2f, u"Hidden"),
    NM_STORE(0x2f, TYPE_INT, Settings, Hidden),
    NM_PARAM(0x30, TYPE_INT | S), NM_NAME(0x30, u"Busy"), NM_AVAILABLE(0x30, NotNow),
    NM_STORE(0x30, TYPE_INT, Settings, Busy),
    NM_PARAM(0x31, TYPE_INT | S | PFLAG_READONLY), NM_NAME(0x31, u"Fixed"),
    NM_STORE(0x31, TYPE_INT, Settings, Fixed), NM_READONLY(0x31),
    NM_PARAM(0x32, TYPE_INT | S | PFLAG_VOLATILE), NM_NAME(0x32, u"Volatile"),
    NM_STORE(0x32, TYPE_INT, Settings, Volatile),
    NM_PARAM(0x33, TYPE_INT), NM_NAME(0x33, u"Plain"), NM_STORE(0x33, TYPE_INT, Settings, Plain),
    NM_PARAM(0x34, TYPE_INT | PFLAG_PRIVATE), NM_NAME(0x34, u"Secret"),
    NM_STORE(0x34, TYPE_INT, Settings, Secret),
    NM_PARAM(0x35, TYPE_INT | S | ParamUnit(UNIT_CHOICES)), NM_NAME(0x35, u"Mode"),
    NM_VALUENAMES(0x35, u"Off,On,Auto"), NM_STORE(0x35, TYPE_INT, Settings, Mode),
    NM_END(CLASS_NODE),
};

struct TreeRoot {
    TreeNode Base;
    WChar Label[32];
};

struct TreeItem {
    TreeNode Base;
    int Value;
    WChar Text[32];
};

struct Unsaved {
    Node Base;
    int Value;
};

inline const NodeMeta TreeFixtureTable[] = {
    NM_CLASS(CLASS_TTRE),
    NM_SIZE(sizeof(TreeRoot)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_STRING | S), NM_NAME(0x20, u"Label"), NM_MAXSIZE(0x20, sizeof(TreeRoot::Label)),
    NM_STORE(0x20, TYPE_STRING, TreeRoot, Label),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TITM),
    NM_SIZE(sizeof(TreeItem)),
    NM_FLAGS(CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, TreeItem, Value),
    NM_PARAM(0x21, TYPE_STRING | S), NM_NAME(0x21, u"Text"), NM_MAXSIZE(0x21, sizeof(TreeItem::Text)),
    NM_STORE(0x21, TYPE_STRING, TreeItem, Text),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TTMP),
    NM_SIZE(sizeof(TreeItem)),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, TreeItem, Value),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_TNOS),
    NM_SIZE(sizeof(Unsaved)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, Unsaved, Value),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_TDMP),
    NM_SIZE(sizeof(Unsaved)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_NODUMP),
    NM_PARAM(0x20, TYPE_INT), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, Unsaved, Value),
    NM_END(CLASS_NODE),
};

inline Settings* AsSettings(Node* node) { return reinterpret_cast<Settings*>(node); }

// A stream that keeps what is written in a string; FailFrom makes the n-th and later writes
// fail (-22) without taking anything.
inline constexpr FourCC CLASS_TCAP = FCC("TCAP");

struct Capture {
    std::string Bytes;
    int Writes = 0;
    int FailFrom = 0;
};

struct CaptureStream {
    Node Base;
    Capture* Target;
};

inline int CaptureWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    Capture* c = reinterpret_cast<CaptureStream*>(node)->Target;
    ++c->Writes;
    if (c->FailFrom && c->Writes >= c->FailFrom) {
        if (written)
            *written = 0;
        return -22;
    }
    c->Bytes.append(static_cast<const char*>(buffer), count);
    if (written)
        *written = count;
    return 0;
}

inline const NodeMeta CaptureStreamTable[] = {
    NM_CLASS(CLASS_TCAP),
    NM_SIZE(sizeof(CaptureStream)),
    NM_SLOT(StreamVtable, Write, CaptureWrite),
    NM_END(CLASS_STRM),
};

inline Node* CaptureOpen(Capture* target) {
    Node* stream = NodeCreate(CLASS_TCAP);
    if (stream)
        reinterpret_cast<CaptureStream*>(stream)->Target = target;
    return stream;
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// xmllint's verdict on a document the tests wrote: true when it is well-formed.
inline bool XmlWellFormed(const std::string& path) {
    std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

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
        node.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }

    void Start(bool withFixtures = true) {
        node = std::make_unique<NodeTestContext>();
        ASSERT_EQ(node->Result, 0);
        StreamRegisterTables(node->Self());
        NodeSet(node->Self(), 0x100, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        node->Register(TreeClassTable);
        node->Register(CaptureStreamTable);
        if (withFixtures) {
            node->Register(SettingsTable);
            node->Register(TreeFixtureTable);
        }
    }
    void Restart(bool withFixtures = true) {
        node.reset();
        Start(withFixtures);
    }

    Context* Ctx() { return node->Ctx; }
    Node* Find(FourCC id) { return ContextFindNode(Ctx(), id); }
    Settings* Set() { return AsSettings(Find(CLASS_TSET)); }

    std::string ConfigPath() const { return DataFolder() + "/config.xml"; }
    std::string ConfigText() const { return ReadFileBytes(ConfigPath()); }
    void WriteConfig(const std::string& text) const {
        std::filesystem::create_directories(DataFolder());
        WriteFileBytes(ConfigPath(), text);
    }
    // ConfigOpen and ConfigApply, as start-up runs them.
    void Load() {
        XmlReader reader{};
        ConfigOpen(Ctx(), &reader);
        ConfigApply(Ctx(), &reader);
    }

    // A TITM child appended to the tree singleton.
    Node* AddItem(int value, const std::u16string& text, FourCC cls = CLASS_TITM) {
        Node* item = NodeCreate(cls);
        EXPECT_NE(item, nullptr);
        NodeSet(item, 0x20, &value, sizeof(value));
        if (cls == CLASS_TITM)
            NodeSet(item, 0x21, text.c_str(), (text.size() + 1) * sizeof(WChar));
        TreeSetParent(item, Find(CLASS_TTRE), nullptr);
        return item;
    }

    std::unique_ptr<NodeTestContext> node;
};

// A document read from memory, positioned in its root's start tag (attributes pending).
struct MemoryDocument {
    MemoryDocument(const std::string& text, const WChar* root = u"ROOT") : Text(text) {
        Stream = NodeCreate(CLASS_MEMS);
        NodeSet(Stream, STREAM_ATTACH, Text.data(), Text.size());
        Open = XmlOpenDocument(&Reader, Stream, ContextGetGlobal(), root, 1);
    }
    ~MemoryDocument() {
        TextReaderOpen(&Reader, nullptr, nullptr);
        StreamRelease(Stream);
    }
    std::string Text;
    Node* Stream;
    TextReader Reader{};
    int Open;
};

}  // namespace config_test
