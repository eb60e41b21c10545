// The MIDI reader's tests: the raw readers' fixture (memory streams that hide or fake their
// length) with MELO registered, and a scripted synthesizer kit that records what MELO asks of
// it, installed in place of the built-in kit for the fixture's life.
#pragma once

#include <string>
#include <vector>

#include "framework/error_report.h"
#include "host/device/synth_kit.h"
#include "runtime/errors.h"
#include "sources/midi_reader.h"
#include "tests/host/smf_writer.h"
#include "tests/sources/raw_test_support.h"

// The scripted kit's blocks are this small, so that tests see several.
inline constexpr int32_t MIDI_FAKE_BLOCK_FRAMES = 4;

struct MidiFakeKit {
    std::vector<std::string> Calls;   // "create", "seek 1000", "rewind", ... in order
    host::SynthConfig Config{};
    size_t BankBytes = 0;
    std::string Song;
    int CreateResult = host::SYNTH_OK;
    int DurationResult = host::SYNTH_OK;
    uint32_t DurationMs = 3000;
    int SeekResult = host::SYNTH_OK;
    int RenderResult = host::SYNTH_OK;
    int Blocks = 3;                   // blocks the song lasts
    int Rendered = 0;                 // blocks rendered since the start or a rewind
    int Live = 0;                     // instances not destroyed
};

inline MidiFakeKit gMidiKit;

inline MidiFakeKit* MidiFake(host::SynthHandle synth) { return static_cast<MidiFakeKit*>(synth); }

inline int MidiFakeCreate(host::SynthHandle* synth, const host::SynthConfig* config) {
    gMidiKit.Calls.push_back("create");
    gMidiKit.Config = *config;
    *synth = &gMidiKit;
    ++gMidiKit.Live;
    return gMidiKit.CreateResult;
}

inline int MidiFakeDestroy(host::SynthHandle synth) {
    MidiFake(synth)->Calls.push_back("destroy");
    --MidiFake(synth)->Live;
    return host::SYNTH_OK;
}

inline int MidiFakeBlockSize(host::SynthHandle, int32_t* frames) {
    *frames = MIDI_FAKE_BLOCK_FRAMES;
    return host::SYNTH_OK;
}

inline int MidiFakeLoadBank(host::SynthHandle synth, const void*, size_t count) {
    MidiFake(synth)->Calls.push_back("bank");
    MidiFake(synth)->BankBytes = count;
    return host::SYNTH_OK;
}

inline int MidiFakeLoadSong(host::SynthHandle synth, const void* bytes, size_t count) {
    MidiFake(synth)->Calls.push_back("song");
    MidiFake(synth)->Song.assign(static_cast<const char*>(bytes), count);
    return host::SYNTH_OK;
}

inline int MidiFakeDuration(host::SynthHandle synth, uint32_t* ms) {
    *ms = MidiFake(synth)->DurationMs;
    return MidiFake(synth)->DurationResult;
}

inline int MidiFakeSeek(host::SynthHandle synth, uint32_t ms) {
    MidiFake(synth)->Calls.push_back("seek " + std::to_string(ms));
    return MidiFake(synth)->SeekResult;
}

// Every sample of a block holds the block's number from 1.
inline int MidiFakeRender(host::SynthHandle synth, int16_t* out) {
    MidiFakeKit* kit = MidiFake(synth);
    if (kit->RenderResult != host::SYNTH_OK)
        return kit->RenderResult;
    ++kit->Rendered;
    for (int32_t i = 0; i < MIDI_FAKE_BLOCK_FRAMES * 2; ++i)
        out[i] = int16_t(kit->Rendered);
    return host::SYNTH_OK;
}

inline int MidiFakeIsPlaying(host::SynthHandle synth) { return MidiFake(synth)->Rendered < MidiFake(synth)->Blocks; }

inline int MidiFakeRewind(host::SynthHandle synth) {
    MidiFake(synth)->Calls.push_back("rewind");
    MidiFake(synth)->Rendered = 0;
    return host::SYNTH_OK;
}

inline void MidiFakeEntry(host::SynthOps* ops) {
    *ops = host::SynthOps{MidiFakeCreate, MidiFakeDestroy,  MidiFakeBlockSize, MidiFakeLoadBank,
                          MidiFakeLoadSong, MidiFakeDuration, MidiFakeSeek,     MidiFakeRender,
                          MidiFakeIsPlaying, MidiFakeRewind};
}

struct MidiReaderTest : RawReaderTest {
    void SetUp() override {
        RawReaderTest::SetUp();
        node.Register(MidiReaderClassTable);
        gMidiKit = MidiFakeKit{};
        host::SynthKitInstall(MidiFakeEntry);
    }
    void TearDown() override {
        host::SynthKitInstall(nullptr);
        RawReaderTest::TearDown();
    }
    static DumpOptions Options() {
        DumpOptions options;
        options.Class = CLASS_MELO;
        options.KeepData = true;
        return options;
    }
    // The position of the first call named so in the kit's log, -1 when none.
    static long CallIndex(const std::string& call) {
        for (size_t i = 0; i < gMidiKit.Calls.size(); ++i)
            if (gMidiKit.Calls[i] == call)
                return long(i);
        return -1;
    }
};
