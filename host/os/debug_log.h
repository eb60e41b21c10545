// The debug log: lines for the developer, never shown to the user and never on stdout. They
// are appended to the file NUVO_DEBUG_LOG names; without it they go nowhere.
#pragma once

namespace host {

// Appends the text as one line.
void OutputDebugLine(const char* text);

}  // namespace host
