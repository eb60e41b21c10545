// The AOUT table.
#include "engine/audio_output.h"

#include "engine/clock.h"

namespace {

// Describes the AOUT class and its parameters as one constant table, with the flags of the Timer
// parameter combined beforehand.
constexpr uint32_t TIMER_TYPE = TYPE_NODE | PFLAG_READONLY | PFLAG_SAVE;
// Stops the build if a change to any of the three constants alters the combined value.
static_assert(TIMER_TYPE == 0x060a);

}  // namespace

// Each parameter's type entry is paired with its name; Timer also has a class filter, CLASS_TIMR.
const NodeMeta AOUTClassTable[] = {
    NM_CLASS(CLASS_AOUT),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PARAM(AOUT_VOL, TYPE_INT),
    NM_NAME(AOUT_VOL, u"Vol"),
    NM_PARAM(AOUT_MUTE, TYPE_BOOL),
    NM_NAME(AOUT_MUTE, u"Mute"),
    NM_PARAM(AOUT_STEREO, TYPE_INT),
    NM_NAME(AOUT_STEREO, u"Stereo"),
    NM_PARAM(AOUT_QUALITY, TYPE_INT),
    NM_NAME(AOUT_QUALITY, u"Quality"),
    NM_PARAM(AOUT_MODE, TYPE_BOOL),
    NM_NAME(AOUT_MODE, u"Mode"),
    NM_PARAM(AOUT_TIMER, TIMER_TYPE),
    NM_NAME(AOUT_TIMER, u"Timer"),
    NM_CLASSFILTER(AOUT_TIMER, CLASS_TIMR),
    NM_END(CLASS_OUTP),
};
