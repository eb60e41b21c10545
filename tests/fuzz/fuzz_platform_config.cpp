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

// Writes the input to config.xml in a private temporary folder, opens and applies it, and, if it
// opened, saves the result and requires that it opens and applies again without damage. The class
// table gives the configuration code something to fill: a settings singleton with many parameter
// types, and a singleton tree whose items can be created from the document. Folder, context and
// singletons last for the whole process, so each call resets the damage flags, empties the tree
// and removes its files.
constexpr FourCC CLASS_FSET = FCC("FSET");
constexpr FourCC CLASS_FTRE = FCC("FTRE");
constexpr FourCC CLASS_FITM = FCC("FITM");
// ORed into the type of every parameter in FuzzTables, which marks each of them for saving.
constexpr uint32_t S = PFLAG_SAVE;

// Parameters of FSET: one of each saved type.
enum : int {
    FSET_INT = 0x20,
    FSET_PERCENT = 0x21,
    FSET_KEY = 0x22,
    FSET_MODE = 0x23,
    FSET_RATIO = 0x24,
    FSET_TEXT = 0x25,
    FSET_COLOUR = 0x26,
    FSET_CODE = 0x27,
    FSET_HEX = 0x28,
    FSET_BLOB = 0x29,
    FSET_SMALL = 0x2a,   // without a name
    FSET_TINY = 0x2b,
    FSET_TIME = 0x2c,
    FSET_BIG = 0x2d,
    FSET_PEER = 0x2e,
};
// Parameters of FTRE and FITM.
enum : int { FUZZ_ITEM_VALUE = 0x20, FUZZ_ITEM_TEXT = 0x21 };

// Base comes first so that a Node pointer can address the whole struct. FSET_BIG and FSET_PEER
// have no field here: their table entries use NM_STORE_DATA instead of an offset.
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

// Shared by FTRE and FITM, but only FITM declares a parameter for Text; in the tree node itself
// that field stays unused.
struct FuzzItem {
    TreeNode Base;
    int Value;
    WChar Text[16];
};

// FSET and FTRE are singletons, while FITM is not, so that a document can hold many items.
// NM_MAXSIZE takes bytes, not characters: the 40 characters of FuzzSettings::Text give 80.
const NodeMeta FuzzTables[] = {
    NM_CLASS(CLASS_FSET),
    NM_SIZE(sizeof(FuzzSettings)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(FSET_INT, TYPE_INT | S), NM_NAME(FSET_INT, u"Int"),
    NM_STORE(FSET_INT, TYPE_INT, FuzzSettings, Int),
    NM_PARAM(FSET_PERCENT, TYPE_INT | S | ParamUnit(UNIT_PERCENT)),
    NM_NAME(FSET_PERCENT, u"Percent"),
    NM_STORE(FSET_PERCENT, TYPE_INT, FuzzSettings, Percent),
    NM_PARAM(FSET_KEY, TYPE_INT | S | ParamUnit(UNIT_HOTKEY)), NM_NAME(FSET_KEY, u"Key"),
    NM_STORE(FSET_KEY, TYPE_INT, FuzzSettings, Key),
    NM_PARAM(FSET_MODE, TYPE_INT | S | ParamUnit(UNIT_CHOICES)), NM_NAME(FSET_MODE, u"Mode"),
    NM_VALUENAMES(FSET_MODE, u"Off,On,Auto"), NM_STORE(FSET_MODE, TYPE_INT, FuzzSettings, Mode),
    NM_PARAM(FSET_RATIO, TYPE_FRACTION | S), NM_NAME(FSET_RATIO, u"Ratio"),
    NM_STORE(FSET_RATIO, TYPE_FRACTION, FuzzSettings, Ratio),
    NM_PARAM(FSET_TEXT, TYPE_STRING | S), NM_NAME(FSET_TEXT, u"Text"),
    NM_MAXSIZE(FSET_TEXT, sizeof(FuzzSettings::Text)),
    NM_STORE(FSET_TEXT, TYPE_STRING, FuzzSettings, Text),
    NM_PARAM(FSET_COLOUR, TYPE_COLOR | S), NM_NAME(FSET_COLOUR, u"Colour"),
    NM_STORE(FSET_COLOUR, TYPE_COLOR, FuzzSettings, Colour),
    NM_PARAM(FSET_CODE, TYPE_FOURCC | S), NM_NAME(FSET_CODE, u"Code"),
    NM_STORE(FSET_CODE, TYPE_FOURCC, FuzzSettings, Code),
    NM_PARAM(FSET_HEX, TYPE_UINT | S | ParamUnit(UNIT_HEX)), NM_NAME(FSET_HEX, u"Hex"),
    NM_STORE(FSET_HEX, TYPE_UINT, FuzzSettings, Hex),
    NM_PARAM(FSET_BLOB, TYPE_BINARY | S), NM_NAME(FSET_BLOB, u"Blob"), NM_MAXSIZE(FSET_BLOB, 4),
    NM_STORE(FSET_BLOB, TYPE_BINARY, FuzzSettings, Blob),
    NM_PARAM(FSET_SMALL, TYPE_SHORT | S), NM_STORE(FSET_SMALL, TYPE_SHORT, FuzzSettings, Small),
    NM_PARAM(FSET_TINY, TYPE_BYTE | S), NM_NAME(FSET_TINY, u"Tiny"),
    NM_STORE(FSET_TINY, TYPE_BYTE, FuzzSettings, Tiny),
    NM_PARAM(FSET_TIME, TYPE_TICK | S), NM_NAME(FSET_TIME, u"Time"),
    NM_STORE(FSET_TIME, TYPE_TICK, FuzzSettings, Time),
    NM_PARAM(FSET_BIG, TYPE_INT64 | S), NM_NAME(FSET_BIG, u"Big"),
    NM_STORE_DATA(FSET_BIG, TYPE_INT64),
    NM_PARAM(FSET_PEER, TYPE_NODE | S), NM_NAME(FSET_PEER, u"Peer"),
    NM_STORE_DATA(FSET_PEER, TYPE_NODE),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_FTRE),
    NM_SIZE(sizeof(FuzzItem)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PARAM(FUZZ_ITEM_VALUE, TYPE_INT | S), NM_NAME(FUZZ_ITEM_VALUE, u"Value"),
    NM_STORE(FUZZ_ITEM_VALUE, TYPE_INT, FuzzItem, Value),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_FITM),
    NM_SIZE(sizeof(FuzzItem)),
    NM_FLAGS(CFLAG_SAVE),
    NM_PARAM(FUZZ_ITEM_VALUE, TYPE_INT | S), NM_NAME(FUZZ_ITEM_VALUE, u"Value"),
    NM_STORE(FUZZ_ITEM_VALUE, TYPE_INT, FuzzItem, Value),
    NM_PARAM(FUZZ_ITEM_TEXT, TYPE_STRING | S), NM_NAME(FUZZ_ITEM_TEXT, u"Text"),
    NM_MAXSIZE(FUZZ_ITEM_TEXT, sizeof(FuzzItem::Text)),
    NM_STORE(FUZZ_ITEM_TEXT, TYPE_STRING, FuzzItem, Text),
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

// The error_code overload keeps a failed removal from throwing while the process exits.
void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

Context* Setup() {
    static Context* ctx = [] {
        // In memory when the system has such a folder: every save syncs its file.
        char shm[] = "/dev/shm/nuvo-fuzz-config-XXXXXX";
        // mkdtemp writes the final name over the XXXXXX, so both templates must be writable arrays
        // rather than string literals.
        char tmp[] = "/tmp/nuvo-fuzz-config-XXXXXX";
        char* folder = mkdtemp(shm);
        // A null result means the first folder could not be made, for instance where /dev/shm does
        // not exist.
        if (!folder)
            folder = mkdtemp(tmp);
        if (!folder)
            abort();
        Folder() = folder;
        // Registered after Folder() has built its static string. Exit work runs in reverse order,
        // so the string is still alive when RemoveFolder reads it.
        atexit(RemoveFolder);
        // Set before DataFolderPath is called below, so that a path derived from this variable
        // falls inside the temporary folder and not in the user's own settings.
        setenv("XDG_CONFIG_HOME", folder, 1);
        host::MakeFolders(host::DataFolderPath());
        ConfigPath() = host::DataFolderPath() + "/config.xml";
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Context* c = FuzzContext();
        // sizeof counts the terminator as well: eleven characters of two bytes, 22 in all.
        NodeSet(ContextNode(c), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        // FuzzTables names CLASS_TREE as a base, so the tree classes are registered ahead of it.
        ClassRegisterTable(ContextNode(c), TreeClassTable);
        ClassRegisterTable(ContextNode(c), FuzzTables);
        return c;
    }();
    return ctx;
}

void ClearTree(Node* tree) {
    while (Node* child = AsTree(tree)->FirstChild) {
        NodeDelete(child);
        // A child that is still first after NodeDelete is unlinked by hand; otherwise the loop
        // would pick the same child for ever.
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
    // Closing flushes the buffered bytes, which must be in the file before ConfigOpen reads it.
    fclose(file);

    // The context outlives the input, so marks left by an earlier document are cleared; a stale
    // ConfigDamaged could otherwise trip the check after the reload.
    ctx->ConfigSaveBlocked = 0;
    ctx->ConfigDamaged = 0;
    XmlReader reader{};
    int opened = ConfigOpen(ctx, &reader);
    // Runs even when ConfigOpen returned 0, so that applying after a failed open is exercised too.
    // Only a document that opened goes on to the save and reload.
    ConfigApply(ctx, &reader);
    if (opened) {
        // What the program writes always loads again, whole.
        if (ConfigSave(ctx) != 0)
            abort();
        if (!ConfigOpen(ctx, &reader))
            abort();
        ConfigApply(ctx, &reader);
        // Tested after ConfigApply, so that damage found while the elements are read counts as
        // well as damage found on opening.
        if (ctx->ConfigDamaged)
            abort();
    }
    // The tree is a singleton that stays in the context, so its items are removed here; left in
    // place, they would pile up from input to input.
    ClearTree(ContextFindNode(ctx, CLASS_FTRE));
    unlink(ConfigPath().c_str());
    // Covers a copy set aside under this name; when there is none, unlink merely fails.
    unlink((ConfigPath() + ".bad").c_str());
    return 0;
}
