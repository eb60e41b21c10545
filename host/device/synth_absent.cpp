// The kit of builds without FluidSynth: no instance can be made, so MIDI files do not play.
#include "host/device/synth_kit.h"

namespace host {
namespace {

int AbsentCreate(SynthHandle* synth, const SynthConfig*) {
    *synth = nullptr;
    return SYNTH_ERR_CONFIG;
}

int AbsentHandle(SynthHandle) { return SYNTH_ERR_PARAM; }
int AbsentBlockSize(SynthHandle, int32_t*) { return SYNTH_ERR_PARAM; }
int AbsentLoad(SynthHandle, const void*, size_t) { return SYNTH_ERR_PARAM; }
int AbsentDuration(SynthHandle, uint32_t*) { return SYNTH_ERR_PARAM; }
int AbsentSeek(SynthHandle, uint32_t) { return SYNTH_ERR_PARAM; }
int AbsentRender(SynthHandle, int16_t*) { return SYNTH_ERR_PARAM; }
int AbsentIsPlaying(SynthHandle) { return 0; }

}  // namespace

void SynthKitBuiltin(SynthOps* ops) {
    *ops = SynthOps{AbsentCreate, AbsentHandle, AbsentBlockSize, AbsentLoad,   AbsentLoad,
                    AbsentDuration, AbsentSeek, AbsentRender,    AbsentIsPlaying, AbsentHandle};
}

}  // namespace host
