// EQPR: the equalizer's settings as named profiles, with the built-in presets.
#include <cstring>

#include "engine/equalizer.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"

namespace {

// VolNorm, PreAmp and the ten bands in dB; their names are the class's texts 0x2000 + i.
constexpr int8_t kEqPresets[][EQ_PROFILE_BYTES] = {
    {0, 0, 8, 8, 8, 5, 1, -4, -8, -10, -11, -11},       // Bass Boost
    {0, 0, 0, 0, 0, 0, 0, 0, -7, -7, -7, -10},          // Classical
    {0, 0, 8, 6, 1, 0, 0, -6, -7, -7, 0, 0},            // Dance
    {0, 0, -5, 0, 3, 4, 5, 5, 3, 2, 2, 1},              // Live
    {0, 0, -2, 4, 6, 7, 4, -1, -2, -2, -2, -2},         // Pop
    {0, 0, 7, 4, -5, -8, -4, 3, 8, 10, 10, 10},         // Rock
    {0, 0, 4, 1, -1, -2, -1, 3, 7, 8, 10, 11},          // Soft
    {0, 0, 7, 5, 0, -5, -5, 0, 7, 8, 8, 8},             // Techno
    {0, 0, -10, -10, -10, -4, 2, 10, 14, 14, 14, 16},   // Treble Boost
};

// Returns the equalizer cached in the node, searching the context again as long as none has been
// found, so an equalizer that appears after this node was created is still picked up. Null means
// there is none, which both callers report as ERR_NOTSUPPORTED.
EqualizerNode* EqProfileTarget(Node* node) {
    auto* profile = reinterpret_cast<EqualizerProfileNode*>(node);
    if (!profile->Equalizer)
        profile->Equalizer = ContextFindNode(NodeGetContext(node), CLASS_EQUA);
    return profile->Equalizer ? AsEqualizer(profile->Equalizer) : nullptr;
}

}  // namespace

// Finding no equalizer here is no error, since EqProfileTarget repeats the search; only failing to
// copy the presets makes creation fail.
int EqualizerProfileCreate(Node* node) {
    auto* profile = reinterpret_cast<EqualizerProfileNode*>(node);
    profile->Equalizer = ContextFindNode(NodeGetContext(node), CLASS_EQUA);
    profile->Base.ProfileSize = EQ_PROFILE_BYTES;
    return ArrayAppend(&profile->Base.Profiles, kEqPresets, sizeof(kEqPresets), 0)
               ? 0
               : ERR_OUTOFMEMORY;
}

int EqualizerProfileGet(Node* node, int, void* out, size_t size) {
    EqualizerNode* eq = EqProfileTarget(node);
    // The size must match exactly, and it is checked before the equalizer, so a bad buffer gives
    // ERR_INVALIDDATA even when there is no equalizer.
    if (size != EQ_PROFILE_BYTES || !out)
        return ERR_INVALIDDATA;
    if (!eq)
        return ERR_NOTSUPPORTED;
    int8_t bytes[EQ_PROFILE_BYTES];
    // Same byte order as a kEqPresets row, which EqualizerProfileSet relies on. Use is not saved.
    bytes[0] = int8_t(eq->VolNorm);
    bytes[1] = int8_t(eq->PreAmp);
    for (int i = 0; i < EQ_BANDS; ++i)
        bytes[2 + i] = int8_t(eq->Bands[i]);
    memcpy(out, bytes, sizeof(bytes));
    return 0;
}

int EqualizerProfileSet(Node* node, int, const void* value, size_t size) {
    EqualizerNode* eq = EqProfileTarget(node);
    if (size != EQ_PROFILE_BYTES || !value)
        return ERR_INVALIDDATA;
    if (!eq)
        return ERR_NOTSUPPORTED;
    int8_t bytes[EQ_PROFILE_BYTES];
    memcpy(bytes, value, sizeof(bytes));
    // Use is derived: a profile of zeros switches the equalizer off, while one non-zero byte, such
    // as the -7 in Classical, switches it on.
    int use = 0;
    for (int8_t b : bytes)
        use |= b != 0;
    eq->Use = use;
    eq->VolNorm = bytes[0] != 0;
    eq->PreAmp = bytes[1];
    for (int i = 0; i < EQ_BANDS; ++i)
        eq->Bands[i] = bytes[2 + i];
    // Gets nothing but the node, so the new settings must be stored before this call.
    EqualizerCoefficients(eq);
    EqualizerUseChanged(eq);
    return 0;
}
