// Stands in for the keyboard state until the input translation joins: taking an input message
// changes nothing here.
#include "host/window/window_internal.h"

namespace host {

void InputMessageTaken(const MSG&) {}

}  // namespace host
