// Parameters of PLAY, the player, that the nodes below it set on the context's player
// (Context::Player) to have it act on a change of theirs; each takes no value.
#pragma once

enum : int {
    PLAY_VIDEO_REAPPLY = 0x90,   // apply the video settings to the video output again
    PLAY_EQUALIZER = 0xa5,       // insert or remove the equalizer as its "Use" says
};
