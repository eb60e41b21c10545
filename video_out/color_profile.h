// COLO: the user's colour adjustments of the video picture (brightness, contrast, saturation
// and red, green and blue offsets) as a saved settings node with named profiles. The player
// reads the values into the blit effects it gives the video output and copies the output's
// capability word into Caps, so that only what the output can apply is offered.
//
// The profile record is 8 signed bytes {brightness, contrast, saturation, 0, red, green,
// blue, 0}; three built-in profiles (named by the class's texts 0x2000 + i) come first.
#pragma once

// The class id and parameter ids (CLASS_COLO, COLO_*) are the engine's, which the player
// reads them by.
#include "engine/video_output.h"
#include "framework/node.h"
#include "platform/profiles.h"

// Caps bits: what the current blit program can apply.
enum : int {
    COLOR_CAN_BRI = 0x2,
    COLOR_CAN_CON = 0x4,
    COLOR_CAN_SAT = 0x8,
    COLOR_CAN_OFFSETS = 0x10,
};

inline constexpr int COLOR_PROFILE_BYTES = 8;

struct ColorNode {
    ProfileNode Base;
    int Bri;
    int Con;
    int Sat;
    int R;
    int G;
    int B;
    int Caps;
};

extern const NodeMeta ColorClassTable[];

int ColorCreate(Node* node);
int ColorProfileGet(Node* node, int id, void* out, size_t size);
int ColorProfileSet(Node* node, int id, const void* value, size_t size);
int ColorGet(Node* node, int id, void* out, size_t size);
int ColorSet(Node* node, int id, const void* value, size_t size);
// Tells the subscribers of id and has the player re-apply its video settings; 0 without a
// player, else the player's answer.
int ColorNotify(Node* node, int id);
