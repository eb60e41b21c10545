// The kit over FluidSynth: one synthesizer and one MIDI player per instance, the sound bank
// read from the caller's bytes through a sound-font loader of our own, the song checked by our
// scanner (which also gives its length and the ms <-> tick map), rendering driving the song.
//
// The kit over FluidSynth (built where FluidSynth is found): the bank read from memory through a
// sound-font loader, the player timed by rendering, 1024-frame blocks, reverb and chorus off.
#include <fluidsynth.h>

#include <cinttypes>
#include <cstdio>
#include <new>

#include "host/device/smf_scan.h"
#include "host/device/synth_kit.h"
#include "host/os/debug_log.h"

namespace host {
namespace {

constexpr int kAllChannels = -1;
constexpr uint64_t kMsPerSecond = 1000;
// How long a song may sound on after its last event. FluidSynth's player reports its end only
// 2 s after the last voice falls silent, so a note never released would play for ever.
constexpr uint64_t kTailMs = 2000;
// The bank's name for FluidSynth: the address of its record, which the loader reads back.
constexpr const char* kBankNameFormat = "melo-bank:%p";
constexpr size_t kBankNameChars = 48;

struct FluidKit {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    fluid_player_t* Player = nullptr;
    const uint8_t* Bank = nullptr;
    size_t BankBytes = 0;
    SmfSong Song;
    int HaveSong = 0;
    uint64_t Rendered = 0;  // sample frames since the song's start
};

// An open bank: the kit whose bytes are read, and the read position.
struct BankCursor {
    const FluidKit* Kit;
    size_t Position;
};

FluidKit* AsKit(SynthHandle synth) { return static_cast<FluidKit*>(synth); }

void LogToDebug(int, const char* message, void*) { OutputDebugLine(message); }

void RouteLog() {
    static const bool routed = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, LogToDebug, nullptr);
        return true;
    }();
    (void)routed;
}

void* BankOpen(const char* name) {
    void* address = nullptr;
    if (sscanf(name, kBankNameFormat, &address) != 1 || !address)
        return nullptr;
    void* block = SynthHost.Allocate(sizeof(BankCursor));
    if (!block)
        return nullptr;
    return new (block) BankCursor{static_cast<const FluidKit*>(address), 0};
}

int BankRead(void* buffer, fluid_long_long_t count, void* handle) {
    auto* cursor = static_cast<BankCursor*>(handle);
    const size_t left = cursor->Kit->BankBytes - cursor->Position;
    if (count < 0 || uint64_t(count) > left)
        return FLUID_FAILED;
    SynthHost.Copy(buffer, cursor->Kit->Bank + cursor->Position, size_t(count));
    cursor->Position += size_t(count);
    return FLUID_OK;
}

int BankSeek(void* handle, fluid_long_long_t offset, int origin) {
    auto* cursor = static_cast<BankCursor*>(handle);
    const auto size = fluid_long_long_t(cursor->Kit->BankBytes);
    fluid_long_long_t base = 0;
    if (origin == SEEK_CUR)
        base = fluid_long_long_t(cursor->Position);
    else if (origin == SEEK_END)
        base = size;
    else if (origin != SEEK_SET)
        return FLUID_FAILED;
    if (offset < -base || offset > size - base)
        return FLUID_FAILED;
    cursor->Position = size_t(base + offset);
    return FLUID_OK;
}

fluid_long_long_t BankTell(void* handle) { return fluid_long_long_t(static_cast<BankCursor*>(handle)->Position); }

int BankClose(void* handle) {
    SynthHost.Free(handle);
    return FLUID_OK;
}

void ReleaseKit(FluidKit* kit) {
    if (kit->Player)
        delete_fluid_player(kit->Player);
    if (kit->Synth)
        delete_fluid_synth(kit->Synth);
    if (kit->Settings)
        delete_fluid_settings(kit->Settings);
    kit->~FluidKit();
    SynthHost.Free(kit);
}

// Settings pinned so that a render depends on nothing but the song and the bank: one thread,
// the sample clock driving the player, no reverb or chorus.
fluid_settings_t* MakeSettings() {
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    if (fluid_settings_setnum(settings, "synth.sample-rate", SYNTH_KIT_RATE) != FLUID_OK ||
        fluid_settings_setint(settings, "synth.cpu-cores", 1) != FLUID_OK ||
        fluid_settings_setint(settings, "synth.reverb.active", 0) != FLUID_OK ||
        fluid_settings_setint(settings, "synth.chorus.active", 0) != FLUID_OK ||
        fluid_settings_setstr(settings, "player.timing-source", "sample") != FLUID_OK) {
        delete_fluid_settings(settings);
        return nullptr;
    }
    return settings;
}

int FluidCreate(SynthHandle* synth, const SynthConfig* config) {
    *synth = nullptr;
    if (!config)
        return SYNTH_ERR_PARAM;
    if (config->SampleRate != SYNTH_KIT_RATE || config->Bits != SYNTH_KIT_BITS ||
        config->Channels != SYNTH_KIT_CHANNELS)
        return SYNTH_ERR_CONFIG;
    RouteLog();
    void* block = SynthHost.Allocate(sizeof(FluidKit));
    if (!block)
        return SYNTH_ERR_NOMEMORY;
    auto* kit = new (block) FluidKit;
    kit->Settings = MakeSettings();
    kit->Synth = kit->Settings ? new_fluid_synth(kit->Settings) : nullptr;
    kit->Player = kit->Synth ? new_fluid_player(kit->Synth) : nullptr;
    if (!kit->Player) {
        ReleaseKit(kit);
        return SYNTH_ERR_NOMEMORY;
    }
    *synth = kit;
    return SYNTH_OK;
}

int FluidDestroy(SynthHandle synth) {
    if (!synth)
        return SYNTH_ERR_PARAM;
    ReleaseKit(AsKit(synth));
    return SYNTH_OK;
}

int FluidBlockSize(SynthHandle synth, int32_t* frames) {
    if (!synth || !frames)
        return SYNTH_ERR_PARAM;
    *frames = SYNTH_KIT_BLOCK_FRAMES;
    return SYNTH_OK;
}

int FluidLoadBank(SynthHandle synth, const void* bytes, size_t count) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !bytes)
        return SYNTH_ERR_PARAM;
    fluid_sfloader_t* loader = new_fluid_defsfloader(kit->Settings);
    if (!loader)
        return SYNTH_ERR_NOMEMORY;
    fluid_sfloader_set_callbacks(loader, BankOpen, BankRead, BankSeek, BankTell, BankClose);
    // The synthesizer owns the loader from here on.
    fluid_synth_add_sfloader(kit->Synth, loader);
    kit->Bank = static_cast<const uint8_t*>(bytes);
    kit->BankBytes = count;
    char name[kBankNameChars];
    snprintf(name, sizeof(name), kBankNameFormat, SynthHost.Identity(kit));
    return fluid_synth_sfload(kit->Synth, name, 1) == FLUID_FAILED ? SYNTH_ERR_BANK : SYNTH_OK;
}

int FluidLoadSong(SynthHandle synth, const void* bytes, size_t count) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !bytes)
        return SYNTH_ERR_PARAM;
    if (kit->HaveSong || SmfScan(static_cast<const uint8_t*>(bytes), count, &kit->Song) != 0)
        return SYNTH_ERR_SONG;
    if (fluid_player_add_mem(kit->Player, bytes, count) != FLUID_OK ||
        fluid_player_play(kit->Player) != FLUID_OK)
        return SYNTH_ERR_SONG;
    kit->HaveSong = 1;
    kit->Rendered = 0;
    return SYNTH_OK;
}

int FluidDuration(SynthHandle synth, uint32_t* ms) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !ms)
        return SYNTH_ERR_PARAM;
    if (!kit->HaveSong || !kit->Song.HasEvents)
        return SYNTH_ERR_SONG;
    *ms = SmfDurationMs(kit->Song);
    return SYNTH_OK;
}

// Plays on from the tick, nothing sounding. A seek while the player runs would wait for its
// next step, and a second one before it would fail; stopped, the player takes it at once and
// starts its clock afresh, also after it has finished.
bool MovePlayer(FluidKit* kit, uint32_t tick) {
    fluid_player_stop(kit->Player);
    if (fluid_player_seek(kit->Player, int(tick)) != FLUID_OK || fluid_player_play(kit->Player) != FLUID_OK)
        return false;
    fluid_synth_all_sounds_off(kit->Synth, kAllChannels);
    return true;
}

int FluidSeek(SynthHandle synth, uint32_t ms) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !kit->HaveSong)
        return SYNTH_ERR_PARAM;
    const uint32_t tick = SmfMsToTick(kit->Song, ms);
    if (!MovePlayer(kit, tick))
        return SYNTH_ERR_ENGINE;
    kit->Rendered = SmfTickToUs(kit->Song, tick) * SYNTH_KIT_RATE / (kMsPerSecond * kMsPerSecond);
    return SYNTH_OK;
}

int FluidRender(SynthHandle synth, int16_t* out) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !out)
        return SYNTH_ERR_PARAM;
    if (fluid_synth_write_s16(kit->Synth, SYNTH_KIT_BLOCK_FRAMES, out, 0, 2, out, 1, 2) != FLUID_OK)
        return SYNTH_ERR_ENGINE;
    kit->Rendered += SYNTH_KIT_BLOCK_FRAMES;
    return SYNTH_OK;
}

// The song plays until the player is done or, sooner, until the rendering has passed its last
// event and no voice sounds any more (the player itself stops only later), and at most for
// the tail after its last event.
int FluidIsPlaying(SynthHandle synth) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !kit->HaveSong || fluid_player_get_status(kit->Player) == FLUID_PLAYER_DONE)
        return 0;
    const uint64_t endUs = SmfTickToUs(kit->Song, kit->Song.EndTick);
    const uint64_t renderedUs = kit->Rendered * kMsPerSecond * kMsPerSecond / SYNTH_KIT_RATE;
    if (renderedUs > endUs + kTailMs * kMsPerSecond)
        return 0;
    return !(renderedUs > endUs && fluid_synth_get_active_voice_count(kit->Synth) == 0);
}

int FluidRewind(SynthHandle synth) {
    FluidKit* kit = AsKit(synth);
    if (!kit || !kit->HaveSong)
        return SYNTH_ERR_PARAM;
    if (!MovePlayer(kit, 0))
        return SYNTH_ERR_ENGINE;
    kit->Rendered = 0;
    return SYNTH_OK;
}

}  // namespace

void SynthKitBuiltin(SynthOps* ops) {
    *ops = SynthOps{FluidCreate, FluidDestroy, FluidBlockSize, FluidLoadBank, FluidLoadSong,
                    FluidDuration, FluidSeek, FluidRender, FluidIsPlaying, FluidRewind};
}

}  // namespace host
