// Services whose owners come later: each answers "nothing found" or "not supported" so that
// the framework links and behaves as if the feature were absent. Each definition is
// replaced by the component that owns it.
#include "framework/expr_binding.h"
#include "framework/packet_format.h"
#include "framework/platform_services.h"
#include "framework/node_broadcast.h"
#include "runtime/errors.h"

int ExprProgramAttach(const void*, Node*, int, const Array*) { return ERR_NOTSUPPORTED; }

uint32_t ExprProgramLength(const void*) { return 0; }

void ExprProgramUnwatch(void*) {}

int PacketFormatCopy(PacketFormat*, const PacketFormat*) { return ERR_NOTSUPPORTED; }

int PacketFormatEqual(const PacketFormat*, const PacketFormat*) { return 0; }

int PlatformShowHelp(Node*) { return 0; }
