// A driver on the overlay output base for its tests ("TOVL"): a 16-bit 5:6:5 surface in plain
// memory, driver operations that record each call ("Init", "Done", "Update", "Show 1",
// "Reset", "Lock 1 0", "Unlock") and answer from the log, so that a test can make Init or
// Lock fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video_out/overlay.h"

inline constexpr FourCC CLASS_TOVL = FCC("TOVL");

struct OverlayTestLog {
    std::vector<std::string> Calls;
    int InitResult = 0;
    int LockResult = 0;
    int SuspendCapable = 0;     // copied into the node when attached
    VideoFormat Surface{};      // what Init gives as the output format
    std::vector<uint8_t> Pixels;

    // A surface of width x height pixels at 16 bits, every byte `fill`.
    void MakeSurface(int width, int height, uint8_t fill);
    uint16_t Pixel(int x, int y) const;
    // The calls since the last Take, and forgets them.
    std::vector<std::string> Take();
};

// OVLA and TOVL (VOUT must be registered first).
void OverlayTestRegister(Node* contextNode);
void OverlayTestAttach(Node* overlay, OverlayTestLog* log);
// Uncompressed planar 4:2:0 video of the size.
PacketFormat OverlayTestYuvFormat(int width, int height);
