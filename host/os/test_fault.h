// Faults made on purpose for the tests of the whole program. Off unless the environment
// variable NUVO_TEST_FAULT names a place: "PLACE" makes a real access fault there (a write to
// a field of a structure through a null pointer, as a program error would), "PLACE:hang" stops
// the thread that passes there for good, saying so on stderr ("... a thread hangs at PLACE").
// The places:
//   ui       the user-interface thread, once the application window has started
//   reader   the player's reader thread, at each step
//   process  the player's processing thread, at each step
//   audio    the wave-out device's own thread (one that runs outside every guard)
//   end      the user-interface thread at the program's end, after the settings and the
//            library were saved and before the marker is removed
#pragma once

namespace host {

void TestFaultPoint(const char* place);

}  // namespace host
