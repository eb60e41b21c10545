// The optional system functions bound for the current device profile, as the platform
// start-up binds them (display and power tests, crash reports).
#pragma once

namespace platform_test {

// Binds the display and power functions the current profile offers into the platform's
// function table, null for the others; Unbind clears them.
void BindPlatformFunctions();
void UnbindPlatformFunctions();

}  // namespace platform_test
