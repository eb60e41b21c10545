// The program's context from creation to destruction.
#include "app/context_startup.h"

#include <atomic>
#include <new>

#include "app/builtin_tables.h"
#include "framework/class_registry.h"
#include "framework/context_charsets.h"
#include "framework/node_notify.h"
#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/test_fault.h"
#include "host/os/time.h"
#include "host/window/window.h"
#include "nuvoui/desktop.h"
#include "platform/associations.h"
#include "platform/config.h"
#include "platform/cpu_flags.h"
#include "platform/cpu_identify.h"
#include "platform/folders.h"
#include "platform/lang_file.h"
#include "platform/memory_info.h"
#include "platform/phone_monitor.h"
#include "platform/phys_memory.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/codegen.h"
#include "runtime/context_global.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/net/network.h"
#include "video_out/color_profile.h"
#include "video_out/frame_install.h"
#include "video_out/gapi_output.h"
#include "video_out/imageon.h"
#include "video_out/intel2700.h"
#include "video_out/qtv_output.h"
#include "video_out/raw_frame_buffer.h"

namespace {

// Below this much available memory the device counts as small.
constexpr uint64_t SMALL_MEMORY_LIMIT = 0xc0000;
constexpr size_t TEXT_INDEX_BYTES = 4096;
const WChar LOCK_FILE[] = u"player.lock";
// Paths are not cut at the old 260-character limit.
constexpr size_t PATH_CHARS = 1024;

// The context and its language texts live and die together.
struct ContextBlock {
    Context Ctx;
    TextTable Texts;
};

ContextBlock* BlockOf(Context* ctx) { return reinterpret_cast<ContextBlock*>(ctx); }

// The marker file that tells the next start whether this run ended cleanly.
void LockFileCreate(Context* ctx) {
    WChar path[PATH_CHARS];
    if (FolderMakeUserPath(path, PATH_CHARS, LOCK_FILE) != 0)
        return;
    ctx->PreviousRunUnclean = host::GetFileAttributesW(path) != host::INVALID_FILE_ATTRIBUTES;
    if (!ctx->PreviousRunUnclean) {
        if (host::HANDLE file = host::CreateFileW(path, host::GENERIC_WRITE, 0, host::OPEN_ALWAYS))
            host::CloseHandle(file);
    }
}


void RegisterTable(Context* ctx, const NodeMeta* table) {
    if (table)
        ClassRegisterTable(ContextNode(ctx), table);
}

// The window has gone: settings are saved while every node still lives.
void MainWindowGone(Context* ctx) {
    ConfigSave(ctx);
    PhoneMonitorSet(ctx, 0);
}

void WindowChanged(Context* ctx) {
    NodeBroadcastSettings();
    NodeNotify(ContextNode(ctx), PLAT_WINDOW_CHANGED);
}

}  // namespace

Context* ContextCreate(void* argument) {
    ContextBlock* block = new (std::nothrow) ContextBlock();
    if (!block)
        return nullptr;
    Context* ctx = &block->Ctx;
    ctx->Version = CONTEXT_VERSION;
    uint64_t available = MemoryGetAvailable();
    ctx->AvailableMemory = available > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(available);
    ctx->SmallMemory = available < SMALL_MEMORY_LIMIT;
    ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};
    ctx->RotationCache = -1;
    ctx->CreateArg = argument;

    ctx->StartTick = host::GetTickCount();
    RandomSeed(ctx->StartTick);

    CpuInfo cpu{};
    CpuIdentify(&cpu);
    ctx->CPUCaps = cpu.CPUCaps;
    CpuSetFlags(CpuFlagsFromCaps(cpu.CPUCaps));
    ctx->CpuBaseName = cpu.BaseName;
    CpuFormatText(&cpu, ctx->CpuText, sizeof(ctx->CpuText) / sizeof(ctx->CpuText[0]));

    ContextSetGlobal(ctx);
    PhysMemInit();
    ContextInitCharsets(ctx);
    TextTableInit(&block->Texts, TEXT_INDEX_BYTES, 1);
    LangSetTable(&block->Texts);
    CodeGenInit();
    PlatformInit(&ctx->Platform);

    ContextInitNodes(ctx, PlatformClassTable);
    StreamRegisterTables(ContextNode(ctx));
    return ctx;
}

int ClassRegisterBuiltins(Context* ctx) {
    if (ctx->Version != CONTEXT_VERSION)
        return ERR_INCOMPATIBLEPLUGIN;
    for (size_t i = 0; i < BUILTIN_TABLE_COUNT; ++i) {
        if (i == BUILTIN_NETWORK_START)
            ContextNetworkInit(ctx);
        RegisterTable(ctx, BuiltinTables[i].Table);
        RegisterTable(ctx, BuiltinTables[i].Next);
    }
    return 0;
}

int ContextInit(Context* ctx, ContextRegistrarFn registrar) {
    ctx->IdentityFixed = 1;
    LockFileCreate(ctx);

    XmlReader config{};
    ConfigOpen(ctx, &config);
    ctx->Database = ctx->DisableDB ? 0 : 1;

    if (Node* texts = StreamOpenProgramFile(ContextNode(ctx), u"lang.zip")) {
        LangLoadZip(texts);
        StreamRelease(texts);
    }
    LangLoadProgramFolder();

    ClassRegisterBuiltins(ctx);
    // The display classes register once the video output exists: on a Smartphone the
    // game-API output comes first, elsewhere the raw frame-buffer output (each refuses beside
    // the other as its own rule says).
    if (ctx->Platform.Type == PLATFORM_TYPE_SMARTPHONE) {
        RegisterTable(ctx, GapiOutputClassTable);
        RegisterTable(ctx, RawFrameBufferClassTable);
    } else {
        RegisterTable(ctx, RawFrameBufferClassTable);
        RegisterTable(ctx, GapiOutputClassTable);
    }
    if (registrar && registrar != ClassRegisterBuiltins)
        registrar(ctx);
    RegisterTable(ctx, ASSOClassTable);
    // Decoders copy, rescale and turn frames through the blitter from their first packet on.
    BlitterInstallFrames(ctx);
    // Overlay planes in YUV are shown by the screen model with the blitter's arithmetic.
    BlitterInstallPlaneConverter();
    // The 2700G and Imageon chip models reconstruct macroblocks with the software IDCT's
    // transform.
    Intel2700InstallChipTransform();
    ImageonInstallChipTransform();
    RegisterTable(ctx, ColorClassTable);
    RegisterTable(ctx, PlayerTables);

    ConfigApply(ctx, &config);
    DesktopSettingsLoaded(ctx);
    ctx->ChangeFlags = 0;
    return 0;
}

void ContextSetWindow(Context* ctx, void* window) {
    if (!ctx || ContextGetMainWindow(ctx) == window)
        return;
    // The player's threads read the window to post their notifications.
    std::atomic_ref<void*>(ctx->MainWindow).store(window);
    if (window)
        PhoneMonitorSet(ctx, 1);
    WindowChanged(ctx);
    // Saved once the nodes have been told: the player's threads, which look classes up
    // under the player's locks, have ended before the writer reads the player under the
    // registry lock.
    if (!window)
        MainWindowGone(ctx);
}

void ContextDestroy(Context* ctx) {
    if (!ctx)
        return;
    // The marker goes last, once the context is gone: a run killed during the final save or
    // the teardown still counts as unclean at the next start. Its path needs the context.
    WChar lockPath[PATH_CHARS];
    const bool marked = FolderMakeUserPath(lockPath, PATH_CHARS, LOCK_FILE) == 0;
    if (ContextGetMainWindow(ctx)) {
        std::atomic_ref<void*>(ctx->MainWindow).store(nullptr);
        WindowChanged(ctx);
        MainWindowGone(ctx);
    }
    ContextNetworkDone(ctx);
    ConfigSave(ctx);

    ContextDone(ctx);
    PlatformDone();
    CodeGenDone();
    ContextBlock* block = BlockOf(ctx);
    LangSetTable(nullptr);
    TextTableDone(&block->Texts);
    PhysMemDone();
    if (ContextGetGlobal() == ctx)
        ContextSetGlobal(nullptr);
    delete block;
    // Saved and torn down: a watchdog that ends the program from here on removes the marker.
    host::ProgramEndSaved(marked ? lockPath : nullptr);
    host::TestFaultPoint("end");
    if (marked)
        host::DeleteFileW(lockPath);
    host::ProgramEndMarkerRemoved();
}

void ContextNetworkInit(Context*) { NetworkStartup(); }

void ContextNetworkDone(Context*) { NetworkCleanup(); }
