// Platform services behind PLAT parameters.
#pragma once

#include "framework/node.h"

// The processor clock in MHz, 0 when it cannot be measured.
int CpuMeasureMhz();
// Shows the help file; does nothing when it can be neither found nor copied.
int PlatformShowHelp(Node* node);
