// The context from ContextCreate to ContextDestroy: registration order, the marker file,
// the settings file and the change flags.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/builtin_tables.h"
#include "app/context_startup.h"
#include "engine/wave_output.h"
#include "engine/audio_output.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/audio/wave_out.h"
#include "platform/advanced.h"
#include "platform/cpu_flags.h"
#include "platform/stream.h"
#include "runtime/context_global.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "tests/host/config_home_fixture.h"
#include "player/player.h"
#include "video_out/frame_install.h"
#include "video_out/gdi_output.h"
#include "tests/support/test_files.h"

namespace {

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

// The element name a class is saved under: its FourCC without the "_" padding.
std::string ElementName(FourCC id) {
    std::string name = FourCCText(id);
    return name.substr(0, name.find_last_not_of('_') + 1);
}

// The names of the root's child elements in a document written with two spaces per level.
std::vector<std::string> RootElements(const std::string& document) {
    std::vector<std::string> names;
    const std::string start = "\r\n  <";
    for (size_t at = document.find(start); at != std::string::npos;
         at = document.find(start, at + 1)) {
        size_t name = at + start.size();
        if (document[name] != '/' && document[name] != ' ')
            names.push_back(document.substr(name, document.find_first_of(" />", name) - name));
    }
    return names;
}

class ContextStartup : public host::ConfigHome {
protected:
    void TearDown() override {
        Destroy();
        host::ConfigHome::TearDown();
    }

    Context* Start(ContextRegistrarFn registrar = nullptr) {
        Ctx = ContextCreate(nullptr);
        EXPECT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), PLAT_PROJNAME, name, sizeof(name));
        EXPECT_EQ(ContextInit(Ctx, registrar), 0);
        return Ctx;
    }
    void Destroy() {
        ContextDestroy(Ctx);
        Ctx = nullptr;
    }
    std::string LockFile() const { return DataFolder() + "/player.lock"; }
    std::string ConfigFile() const { return DataFolder() + "/config.xml"; }

    // The live nodes whose class has every one of the flags, in instance-list order.
    std::vector<FourCC> NodesWithFlags(uint8_t flags) {
        std::vector<FourCC> ids;
        Node* node = nullptr;
        for (size_t i = 0; ContextGetNode(Ctx, i, &node); ++i)
            if (node && (NodeGetClassFlags(node) & flags) == flags)
                ids.push_back(NodeGetClassId(node));
        return ids;
    }

    Context* Ctx = nullptr;
};

TEST_F(ContextStartup, CreatesTheGlobalContextWithItsStreamClasses) {
    Ctx = ContextCreate(nullptr);
    ASSERT_NE(Ctx, nullptr);
    // Nobody has asked for the display rotation yet (the player does at ContextInit).
    EXPECT_EQ(Ctx->RotationCache, -1);
    EXPECT_EQ(ContextInit(Ctx, nullptr), 0);
    EXPECT_EQ(ContextGetGlobal(), Ctx);
    EXPECT_EQ(Ctx->Version, CONTEXT_VERSION);
    EXPECT_NE(LangGetTable(), nullptr);
    for (FourCC id : {FCC("FMTM"), FCC("STRM"), FCC("STRP"), FCC("MEMS"), FCC("BUFS"),
                      FCC("FILE"), FCC("RESS"), FCC("UZIP")})
        EXPECT_NE(ClassFind(Ctx, id), nullptr) << FourCCText(id);
    Destroy();
    EXPECT_EQ(ContextGetGlobal(), nullptr);
}

TEST_F(ContextStartup, TheNetworkRunsFromTheBuiltInClassesToTheEnd) {
    Start();
    EXPECT_EQ(NetworkStarted(), 1);
    struct Case {
        const WChar* Url;
        FourCC Class;
    };
    for (const Case& c : {Case{u"udp://@127.0.0.1:0", CLASS_UDP_},
                          Case{u"tcpserver://127.0.0.1:0", CLASS_SRVT}}) {
        Node* stream = StreamOpenUrl(c.Url, STREAM_READ);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(NodeGetClassId(stream), c.Class) << FourCCText(c.Class);
        StreamRelease(stream);
    }
    EXPECT_NE(NodeFind(CLASS_NETW), nullptr);
    Destroy();
    EXPECT_EQ(NetworkStarted(), 0);
    const std::vector<std::string> saved = RootElements(test_support::FileText(ConfigFile()));
    EXPECT_NE(std::find(saved.begin(), saved.end(), "NETW"), saved.end());
}

TEST_F(ContextStartup, RoutineSetsAreThoseOfTheIdentifiedCore) {
    // Whatever the store held before, start-up replaces it.
    CpuSetFlags(CPU_FLAG_ALL);
    Start();
    EXPECT_EQ(CpuGetFlags(), CpuFlagsFromCaps(Ctx->CPUCaps));
}

TEST_F(ContextStartup, SingletonsComeInTheBuiltinOrder) {
    Start();
    // Each built-in singleton class that makes its own node, in the order of the built-in list;
    // a class whose ancestor is declared further down the list is made when that one registers.
    std::vector<std::pair<int, std::string>> ready;
    for (size_t i = 0; i < BUILTIN_TABLE_COUNT; ++i) {
        std::string classes = BuiltinTables[i].Classes;
        for (size_t at = 0; at < classes.size(); at += 5) {
            NodeClass* cls = ClassFind(
                Ctx, MakeFourCC(classes[at], classes[at + 1], classes[at + 2], classes[at + 3]));
            if (!cls || !(cls->Flags & CFLAG_SINGLETON) || (cls->Flags & CFLAG_CALLERMEMORY))
                continue;
            int entry = static_cast<int>(i);
            for (NodeClass* up = cls->Parent; up; up = up->Parent)
                entry = std::max(entry, BuiltinIndex(up->Vtable.Class));
            ready.emplace_back(entry, classes.substr(at, 4));
        }
    }
    std::stable_sort(ready.begin(), ready.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected;
    for (const auto& entry : ready)
        expected.push_back(entry.second);
    ASSERT_GE(expected.size(), 2u);
    const std::vector<FourCC> singletons = NodesWithFlags(CFLAG_SINGLETON);
    std::vector<std::string> builtins;
    for (FourCC id : singletons)
        if (BuiltinIndex(id) >= 0)
            builtins.push_back(FourCCText(id));
    EXPECT_EQ(builtins, expected);
    // The association node, the colour profile and then the player with its pages register
    // after the built-in list.
    const std::vector<std::string> last = {"ASSO", "COLO", "PLAY", "PLAB", "AUDI", "VIDE"};
    ASSERT_GE(singletons.size(), last.size());
    std::vector<std::string> tail;
    for (size_t i = singletons.size() - last.size(); i < singletons.size(); ++i)
        tail.push_back(FourCCText(singletons[i]));
    EXPECT_EQ(tail, last);
}

TEST_F(ContextStartup, WrongVersionRegistersNothing) {
    Start();
    Ctx->Version = 0x211;
    EXPECT_EQ(ClassRegisterBuiltins(Ctx), ERR_INCOMPATIBLEPLUGIN);
    Ctx->Version = CONTEXT_VERSION;
}

TEST_F(ContextStartup, ConfigElementsFollowSingletonOrder) {
    Start();
    std::vector<std::string> saved;
    for (FourCC id : NodesWithFlags(CFLAG_SINGLETON | CFLAG_SAVE))
        saved.push_back(ElementName(id));
    Destroy();
    ASSERT_FALSE(saved.empty());
    std::string config = test_support::FileText(ConfigFile());
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(system(("xmllint --noout " + ConfigFile()).c_str()), 0);
    // One element of the root per saved singleton, in instance-list order.
    EXPECT_EQ(RootElements(config), saved);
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

// What a singleton saw of the data folder when the teardown destroyed it.
struct TeardownView {
    std::string LockFile;
    std::string ConfigFile;
    bool SawMarker = false;
    bool SawSettings = false;
};
TeardownView g_teardown;

void LookAtTheFolder(Node*) {
    g_teardown.SawMarker = std::filesystem::exists(g_teardown.LockFile);
    g_teardown.SawSettings = std::filesystem::exists(g_teardown.ConfigFile);
}

const NodeMeta kWitness[] = {
    NM_CLASS(FCC("WTNS")), NM_FLAGS(CFLAG_SINGLETON), NM_DELETE(LookAtTheFolder),
    NM_END(CLASS_NODE),
};

int RegisterWitness(Context* ctx) {
    ClassRegisterTable(ContextNode(ctx), kWitness);
    return 0;
}

// A kill during the final save or the teardown must leave the marker for the next start.
TEST_F(ContextStartup, MarkerIsRemovedAfterTheFinalSaveAndTheTeardown) {
    g_teardown = TeardownView{LockFile(), ConfigFile()};
    Start(RegisterWitness);
    ASSERT_NE(ClassFind(Ctx, FCC("WTNS")), nullptr);
    Destroy();
    EXPECT_TRUE(g_teardown.SawSettings) << "the final save came before the teardown";
    EXPECT_TRUE(g_teardown.SawMarker);
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

TEST_F(ContextStartup, DisabledDatabaseTakesEffectAtTheNextStart) {
    Start();
    EXPECT_EQ(Ctx->Database, 1);
    int one = 1;
    NodeSet(ContextNode(Ctx), PLAT_DISABLEDB, &one, sizeof(one));
    EXPECT_EQ(Ctx->Database, 1);
    Destroy();
    Start();
    EXPECT_EQ(Ctx->DisableDB, 1);
    EXPECT_EQ(Ctx->Database, 0);
    int zero = 0;
    NodeSet(ContextNode(Ctx), PLAT_DISABLEDB, &zero, sizeof(zero));
    EXPECT_EQ(Ctx->Database, 0);
}

// The wave output's volume is a setting: a set volume is on the device again at the next
// start, whether the system's mixer or the output's own gain carries it; without a saved
// value the device keeps the volume it has. Each start begins with the device at a level a
// new process would not have been given by this one.
TEST_F(ContextStartup, TheWaveOutputVolumeIsKeptAcrossRuns) {
    struct Case {
        const char* Name;
        int SystemVolume;  // the "SysVol" setting
        host::DWORD Restored;  // the device after the second start
    };
    constexpr host::DWORD kUntouched = 0x80004000;
    const host::DWORD forty = (40u * 0xFFFF / 100) * 0x10001u;
    const Case cases[] = {
        {"system volume", 1, forty},
        {"software volume", 0, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(ConfigFile());
        host::waveOutSetVolume(nullptr, kUntouched);
        Start();
        Node* wave = ContextFindNode(Ctx, CLASS_WAVE);
        ASSERT_NE(wave, nullptr);
        host::DWORD device = 0;
        host::waveOutGetVolume(nullptr, &device);
        EXPECT_EQ(device, kUntouched) << "nothing saved: the device keeps its volume";
        ASSERT_EQ(NodeSetInt(ContextFindNode(Ctx, CLASS_ADVP), ADVP_SYSVOL, c.SystemVolume), 0);
        ASSERT_EQ(NodeSetInt(wave, AOUT_VOL, 40), 0);
        Destroy();
        EXPECT_NE(test_support::FileText(ConfigFile()).find("<WAVE Vol=\"40\""), std::string::npos);

        host::waveOutSetVolume(nullptr, kUntouched);
        Start();
        wave = ContextFindNode(Ctx, CLASS_WAVE);
        ASSERT_NE(wave, nullptr);
        host::waveOutGetVolume(nullptr, &device);
        EXPECT_EQ(device, c.Restored);
        EXPECT_EQ(NodeGetInt(wave, AOUT_VOL, -1), 40);
        Destroy();
    }
    host::waveOutSetVolume(nullptr, 0xFFFFFFFF);
}

// The settings an earlier version saved hold paths with backslashes: the playlist's entries
// read as the POSIX paths of their files, and the next save writes those.
TEST_F(ContextStartup, PlaylistEntriesSavedWithBackslashesReadAsPosixPaths) {
    const std::string file = Root + "/music/a b.wav";
    std::filesystem::create_directories(Root + "/music");
    std::ofstream(file) << "RIFF";
    const std::u16string posix(file.begin(), file.end());
    Start();
    Node* player = ContextFindNode(Ctx, CLASS_PLAY);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(NodeSet(player, PLAY_ENTRY_PATH, posix.c_str(), (posix.size() + 1) * sizeof(WChar)), 0);
    Destroy();
    std::string saved = test_support::FileText(ConfigFile());
    std::string backslashed = file;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const size_t at = saved.find(file);
    ASSERT_NE(at, std::string::npos) << saved;
    saved.replace(at, file.size(), backslashed);
    std::ofstream(ConfigFile(), std::ios::binary | std::ios::trunc) << saved;

    Start();
    player = ContextFindNode(Ctx, CLASS_PLAY);
    ASSERT_NE(player, nullptr);
    std::vector<WChar> path(PLAY_PATH_CHARS, 0);
    ASSERT_EQ(NodeGet(player, PLAY_ENTRY_PATH, path.data(), path.size() * sizeof(WChar)), 0);
    EXPECT_EQ(std::u16string(path.data()), posix);
    Destroy();
    EXPECT_NE(test_support::FileText(ConfigFile()).find(file), std::string::npos);
}

TEST_F(ContextStartup, LanguageChangeSetsTheRestartFlag) {
    Start();
    EXPECT_EQ(Ctx->ChangeFlags, 0u);
    FourCC lang = FCC("DEU ");
    NodeSet(ContextNode(Ctx), PLAT_LANG, &lang, sizeof(lang));
    EXPECT_TRUE(Ctx->ChangeFlags & CHANGE_RESTART);
}

TEST_F(ContextStartup, TheEngineConvertsFramesThroughTheBlitter) {
    Start();
    const FrameServices* frames = FrameServicesGet(Ctx);
    ASSERT_EQ(frames, &BlitterFrameServices);
    // A 4:2:0 frame turned into its transpose: the luma sample at (x, y) moves to (y, x).
    VideoFormat format{};
    format.Width = 32;
    format.Height = 16;
    format.PixelFormat.Flags = PF_YUV420;
    VideoFormatSetPitch(&format);
    VideoFormat turned = format;
    turned.Width = format.Height;
    turned.Height = format.Width;
    VideoFormatSetPitch(&turned);
    PlaneSet src, dst;
    ASSERT_EQ(frames->PlaneSetAlloc(&src, &format), 0);
    ASSERT_EQ(frames->PlaneSetAlloc(&dst, &turned), 0);
    for (int y = 0; y < format.Height; ++y)
        for (int x = 0; x < format.Width; ++x)
            src.Plane[0][y * format.Pitch + x] = uint8_t(y * 13 + x * 7);
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = DIR_SWAPXY;
    EXPECT_EQ(frames->ConvertFrame(&format, &turned, &src, &dst, &fx), 0);
    int moved = 0;
    for (int y = 0; y < format.Height; ++y)
        for (int x = 0; x < format.Width; ++x)
            moved += dst.Plane[0][x * turned.Pitch + y] == src.Plane[0][y * format.Pitch + x];
    EXPECT_EQ(moved, format.Width * format.Height);
    frames->PlaneSetFree(&src);
    frames->PlaneSetFree(&dst);
    EXPECT_EQ(src.Plane[0], nullptr);
}

TEST_F(ContextStartup, ThePlayerShowsVideoThroughGdi) {
    Start();
    EXPECT_EQ(ClassListDerived(ContextNode(Ctx), nullptr, CLASS_VOUT), CLASS_GDI);
    Node* video = ContextFindNode(Ctx, CLASS_VIDE);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(FourCC(NodeGetInt(video, PLAY_VOUT, 0)), CLASS_GDI);
}

TEST_F(ContextStartup, BuiltInEnglishTextsAreLoaded) {
    Start();
    int found = 0;
    TextTableFind(LangGetTable(), FCC("PLAT"), 0x11, &found);
    EXPECT_TRUE(found);
}

}  // namespace
