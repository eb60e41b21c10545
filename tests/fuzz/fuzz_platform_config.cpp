// Arbitrary documents as "config.xml": read at start-up (root attributes, then the elements
// applied to the singletons, tree children created), then saved and opened again. No
// crash, hang or leak, and what the program writes always loads whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/node_tree.h"
#include "framework/param_text.h"
#include "host/device/shell_folders.h"
#include "platform/config.h"
#include "platform/platform_init.h"
#include "runtime/fraction.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

constexpr FourCC CLASS_FSET = FCC("FSET");
constexpr FourCC CLASS_FTRE = FCC("FTRE");
constexpr FourCC CLASS_FITM = FCC("FITM");
constexpr uint32_t S = PFLAG_SAVE;

struct FuzzSettings {
    Node Base;
    int Int, Percent, Key, Mode;
    Fraction Ratio;
    WChar Text[40];
    uint32_t Colour, Code, Hex;
    uint8_t Blob[4];
    int16_t Small;
    uint8_t Tiny;
    int Time;
};

struct FuzzItem {
    TreeNode Base;
    int Value;
    WChar Text[16];
};

const NodeMeta FuzzTables[] = {
    NM_CLASS(CLASS_FSET),
    NM_SIZE(sizeof(FuzzSettings)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Int"), NM_STORE(0x20, TYPE_INT, FuzzSettings, Int),
    NM_PARAM(0x21, TYPE_INT | S | ParamUnit(UNIT_PERCENT)), NM_NAME(0x21, u"Percent"),
    NM_STORE(0x21, TYPE_INT, FuzzSettings, Percent),
    NM_PARAM(0x22, TYPE_INT | S | ParamUnit(UNIT_HOTKEY)), NM_NAME(0x22, u"Key"),
    NM_STORE(0x22, TYPE_INT, FuzzSettings, Key),
    NM_PARAM(0x23, TYPE_INT | S | ParamUnit(UNIT_CHOICES)), NM_NAME(0x23, u"Mode"),
    NM_VALUENAMES(0x23, u"Off,On,Auto"), NM_STORE(0x23, TYPE_INT, FuzzSettings, Mode),
    NM_PARAM(0x24, TYPE_FRACTION | S), NM_NAME(0x24, u"Ratio"),
    NM_STORE(0x24, TYPE_FRACTION, FuzzSettings, Ratio),
    NM_PARAM(0x25, TYPE_STRING | S), NM_NAME(0x25, u"Text"), NM_MAXSIZE(0x25, sizeof(FuzzSettings::Text)),
    NM_STORE(0x25, TYPE_STRING, FuzzSettings, Text),
    NM_PARAM(0x26, TYPE_COLOR | S), NM_NAME(0x26, u"Colour"), NM_STORE(0x26, TYPE_COLOR, FuzzSettings, Colour),
    NM_PARAM(0x27, TYPE_FOURCC | S), NM_NAME(0x27, u"Code"), NM_STORE(0x27, TYPE_FOURCC, FuzzSettings, Code),
    NM_PARAM(0x28, TYPE_UINT | S | ParamUnit(UNIT_HEX)), NM_NAME(0x28, u"Hex"),
    NM_STORE(0x28, TYPE_UINT, FuzzSettings, Hex),
    NM_PARAM(0x29, TYPE_BINARY | S), NM_NAME(0x29, u"Blob"), NM_MAXSIZE(0x29, 4),
    NM_STORE(0x29, TYPE_BINARY, FuzzSettings, Blob),
    NM_PARAM(0x2a, TYPE_SHORT | S), NM_STORE(0x2a, TYPE_SHORT, FuzzSettings, Small),
    NM_PARAM(0x2b, TYPE_BYTE | S), NM_NAME(0x2b, u"Tiny"), NM_STORE(0x2b, TYPE_BYTE, FuzzSettings, Tiny),
    NM_PARAM(0x2c, TYPE_TICK | S), NM_NAME(0x2c, u"Time"), NM_STORE(0x2c, TYPE_TICK, FuzzSettings, Time),
    NM_PARAM(0x2d, TYPE_INT64 | S), NM_NAME(0x2d, u"Big"), NM_STORE_DATA(0x2d, TYPE_INT64),
    NM_PARAM(0x2e, TYPE_NODE | S), NM_NAME(0x2e, u"Peer"), NM_STORE_DATA(0x2e, TYPE_NODE),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_FTRE),
    NM_SIZE(sizeof(FuzzItem)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, FuzzItem, Value),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_FITM),
    NM_SIZE(sizeof(FuzzItem)),
    NM_FLAGS(CFLAG_SAVE),
    NM_PARAM(0x20, TYPE_INT | S), NM_NAME(0x20, u"Value"), NM_STORE(0x20, TYPE_INT, FuzzItem, Value),
    NM_PARAM(0x21, TYPE_STRING | S), NM_NAME(0x21, u"Text"), NM_MAXSIZE(0x21, sizeof(FuzzItem::Text)),
    NM_STORE(0x21, TYPE_STRING, FuzzItem, Text),
    NM_END(CLASS_TREE),
};

std::string& ConfigPath() {
    static std::string path;
    return path;
}

std::string& Folder() {
    static std::string folder;
    return folder;
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

Context* Setup() {
    static Context* ctx = [] {
        // In memory when the system has such a folder: every save syncs its file.
        char shm[] = "/dev/shm/nuvo-fuzz-config-XXXXXX";
        char tmp[] = "/tmp/nuvo-fuzz-config-XXXXXX";
        char* folder = mkdtemp(shm);
        if (!folder)
            folder = mkdtemp(tmp);
        if (!folder)
            abort();
        Folder() = folder;
        atexit(RemoveFolder);
        setenv("XDG_CONFIG_HOME", folder, 1);
        host::MakeFolders(host::DataFolderPath());
        ConfigPath() = host::DataFolderPath() + "/config.xml";
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Context* c = FuzzContext();
        NodeSet(ContextNode(c), 0x100, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        ClassRegisterTable(ContextNode(c), TreeClassTable);
        ClassRegisterTable(ContextNode(c), FuzzTables);
        return c;
    }();
    return ctx;
}

void ClearTree(Node* tree) {
    while (Node* child = AsTree(tree)->FirstChild) {
        NodeDelete(child);
        if (AsTree(tree)->FirstChild == child)
            TreeSetParent(child, nullptr, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Context* ctx = Setup();
    FILE* file = fopen(ConfigPath().c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    ctx->ConfigSaveBlocked = 0;
    ctx->ConfigDamaged = 0;
    XmlReader reader{};
    int opened = ConfigOpen(ctx, &reader);
    ConfigApply(ctx, &reader);
    if (opened) {
        // What the program writes always loads again, whole.
        if (ConfigSave(ctx) != 0)
            abort();
        if (!ConfigOpen(ctx, &reader))
            abort();
        ConfigApply(ctx, &reader);
        if (ctx->ConfigDamaged)
            abort();
    }
    ClearTree(ContextFindNode(ctx, CLASS_FTRE));
    unlink(ConfigPath().c_str());
    unlink((ConfigPath() + ".bad").c_str());
    return 0;
}
