// The context from ContextCreate to ContextDestroy: registration order, the marker file,
// the settings file and the change flags.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/builtin_tables.h"
#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/cpu_flags.h"
#include "runtime/context_global.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "runtime/text_table.h"
#include "tests/host/config_home_fixture.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string FourCCText(FourCC id) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((id >> shift) & 0xff);
    return text;
}

// Where a class stands in the built-in list; -1 for classes outside it.
int BuiltinIndex(FourCC id) {
    std::string name = FourCCText(id);
    for (size_t i = 0; i < BUILTIN_TABLE_COUNT; ++i) {
        std::string classes = BuiltinTables[i].Classes;
        for (size_t at = 0; at <= classes.size(); at += 5)
            if (classes.compare(at, 4, name) == 0)
                return static_cast<int>(i);
    }
    return -1;
}

class ContextStartup : public host::ConfigHome {
protected:
    void TearDown() override {
        Destroy();
        host::ConfigHome::TearDown();
    }

    Context* Start() {
        Ctx = ContextCreate(nullptr);
        EXPECT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), 0x100, name, sizeof(name));
        EXPECT_EQ(ContextInit(Ctx, nullptr), 0);
        return Ctx;
    }
    void Destroy() {
        ContextDestroy(Ctx);
        Ctx = nullptr;
    }
    std::string LockFile() const { return DataFolder() + "/player.lock"; }
    std::string ConfigFile() const { return DataFolder() + "/config.xml"; }

    std::vector<FourCC> Singletons() {
        std::vector<FourCC> ids;
        Node* node = nullptr;
        for (size_t i = 0; ContextGetNode(Ctx, i, &node); ++i)
            if (node)
                ids.push_back(NodeGetClassId(node));
        return ids;
    }

    Context* Ctx = nullptr;
};

TEST_F(ContextStartup, CreatesTheGlobalContextWithItsStreamClasses) {
    Start();
    EXPECT_EQ(ContextGetGlobal(), Ctx);
    EXPECT_EQ(Ctx->Version, CONTEXT_VERSION);
    EXPECT_EQ(Ctx->RotationCache, -1);
    EXPECT_NE(Ctx->Texts, nullptr);
    for (FourCC id : {FCC("FMTM"), FCC("STRM"), FCC("STRP"), FCC("MEMS"), FCC("BUFS"),
                      FCC("FILE"), FCC("RESS"), FCC("UZIP")})
        EXPECT_NE(ClassFind(Ctx, id), nullptr) << FourCCText(id);
    Destroy();
    EXPECT_EQ(ContextGetGlobal(), nullptr);
}

TEST_F(ContextStartup, RoutineSetsAreThoseOfTheIdentifiedCore) {
    // Whatever the store held before, start-up replaces it.
    CpuSetFlags(CPU_FLAG_ALL);
    Start();
    EXPECT_EQ(CpuGetFlags(), CpuFlagsFromCaps(Ctx->CPUCaps));
}

TEST_F(ContextStartup, SingletonsComeInTheBuiltinOrder) {
    Start();
    int last = -1;
    size_t builtins = 0;
    for (FourCC id : Singletons()) {
        int index = BuiltinIndex(id);
        if (index < 0)
            continue;
        ++builtins;
        EXPECT_GE(index, last) << FourCCText(id);
        last = index;
    }
    EXPECT_GE(builtins, 1u);
    EXPECT_NE(ClassFind(Ctx, FCC("ASSO")), nullptr);
}

TEST_F(ContextStartup, WrongVersionRegistersNothing) {
    Start();
    Ctx->Version = 0x211;
    EXPECT_EQ(ClassRegisterBuiltins(Ctx), ERR_INCOMPATIBLEPLUGIN);
    Ctx->Version = CONTEXT_VERSION;
}

TEST_F(ContextStartup, ConfigElementsFollowSingletonOrder) {
    Start();
    std::vector<FourCC> order = Singletons();
    Destroy();
    std::string config = ReadFile(ConfigFile());
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(system(("xmllint --noout " + ConfigFile()).c_str()), 0);
    // Each element of the root names a class; they appear in instance-list order.
    size_t from = 0;
    for (FourCC id : order) {
        size_t at = config.find("<" + FourCCText(id) + " ");
        if (at == std::string::npos)
            at = config.find("<" + FourCCText(id) + "/");
        if (at == std::string::npos)
            continue;
        EXPECT_GE(at, from) << FourCCText(id);
        from = at;
    }
}

TEST_F(ContextStartup, MarkerFileTellsAnUncleanRun) {
    Start();
    EXPECT_EQ(Ctx->PreviousRunUnclean, 0);
    EXPECT_TRUE(std::filesystem::exists(LockFile()));
    Destroy();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));

    std::filesystem::create_directories(DataFolder());
    std::ofstream(LockFile()).put('x');
    Start();
    EXPECT_EQ(Ctx->PreviousRunUnclean, 1);
    EXPECT_TRUE(std::filesystem::exists(LockFile()));
    Destroy();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

TEST_F(ContextStartup, DisabledDatabaseTakesEffectAtTheNextStart) {
    Start();
    EXPECT_EQ(Ctx->Database, 1);
    int one = 1;
    NodeSet(ContextNode(Ctx), 0x2f, &one, sizeof(one));
    EXPECT_EQ(Ctx->Database, 1);
    Destroy();
    Start();
    EXPECT_EQ(Ctx->DisableDB, 1);
    EXPECT_EQ(Ctx->Database, 0);
    int zero = 0;
    NodeSet(ContextNode(Ctx), 0x2f, &zero, sizeof(zero));
    EXPECT_EQ(Ctx->Database, 0);
}

TEST_F(ContextStartup, LanguageChangeSetsTheRestartFlag) {
    Start();
    EXPECT_EQ(Ctx->ChangeFlags, 0u);
    FourCC lang = FCC("DEU ");
    NodeSet(ContextNode(Ctx), 0x10, &lang, sizeof(lang));
    EXPECT_TRUE(Ctx->ChangeFlags & CHANGE_RESTART);
}

TEST_F(ContextStartup, BuiltInEnglishTextsAreLoaded) {
    Start();
    int found = 0;
    TextTableFind(Ctx->Texts, FCC("PLAT"), 0x11, &found);
    EXPECT_TRUE(found);
}

}  // namespace
