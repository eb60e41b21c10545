// The saturation counter of the model build of the Wireless MMX set (compiled, like the set,
// against tests/runtime/iwmmxt_model.h).
#include "tests/h264/avc_arm_sets.h"

unsigned long AvcWmmxModelSaturations() {
    return iwmmxt_model::SaturationEvents;
}

void AvcWmmxModelClearSaturations() {
    iwmmxt_model::SaturationEvents = 0;
}
