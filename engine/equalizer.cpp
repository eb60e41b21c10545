// EQUA: the equalizer codec, its settings and what a change of them sets off.
#include "engine/equalizer.h"

#include <cstdint>

#include "engine/player_ids.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "runtime/arm_arith.h"
#include "runtime/errors.h"

namespace {

// The saved settings share one flag set, while the toggle command has neither the save nor the
// settings flag. The assertion pins the combined values, so a changed flag constant stops the
// build.
constexpr uint32_t EQ_UNIT_CHECKBOX = ParamUnit(6);   // shown as a check box
constexpr uint32_t EQ_SAVED = PFLAG_SETTINGS | PFLAG_SAVE | PFLAG_OMITZERO | PFLAG_NOTIFY;
constexpr uint32_t EQ_SWITCH = TYPE_BOOL | EQ_SAVED | EQ_UNIT_CHECKBOX;
constexpr uint32_t EQ_LEVEL = TYPE_INT | EQ_SAVED;
constexpr uint32_t EQ_COMMAND = TYPE_BOOL | PFLAG_COMMAND;
static_assert(EQ_SWITCH == 0x06020d01 && EQ_LEVEL == 0x00020d02 && EQ_COMMAND == 0x00100001);

// The settings accept a wider range than the gain table: EqualizerGainOf clamps to -18..18, so -20
// dB sounds the same as -18 dB.
constexpr int EQ_LEVEL_MIN_DB = -20;
constexpr int EQ_LEVEL_MAX_DB = 20;
constexpr int EQ_PRIORITY = 9580;
// The output: planar 32-bit samples with 27 fraction bits.
constexpr int EQ_OUTPUT_PRECISION = 28;
constexpr int EQ_WORK_STEP = 1024;
// Work planes of one packet beyond this are refused, far above any reader's packet.
constexpr uint64_t EQ_WORK_LIMIT = uint64_t(1) << 28;

// Converter is nulled because this runs again at the next format change and must not destroy the
// same converter twice.
void EqFreeWork(EqualizerNode* eq) {
    ConverterDestroy(eq->Converter);
    eq->Converter = nullptr;
    ArrayFree(&eq->Work);
}

// Work of the previous format is freed first, so a cleared format ends here with nothing held. Any
// error makes CodecInputChanged disconnect both pins, which also clears an output format already
// filled in.
int EqUpdateInput(CodecNode* codec) {
    EqualizerNode* eq = AsEqualizer(&codec->Base);
    EqFreeWork(eq);
    if (codec->InFormat.Type != PACKET_AUDIO)
        return 0;
    if (!eq->Use || codec->InFormat.Audio.Channels > EQ_MAX_CHANNELS)
        return ERR_INVALIDPARAM;
    PacketFormatSetPcm(&codec->OutFormat, &codec->InFormat, EQ_OUTPUT_PRECISION);
    // Set before ConverterSetup, which takes this format as its target; the filters need one plane
    // per channel.
    codec->OutFormat.Audio.Flags = AUDIO_PLANAR;
    eq->Converter = ConverterCreate(&NodeGetContext(&codec->Base)->Allocator);
    if (!eq->Converter ||
        ConverterSetup(eq->Converter, &codec->OutFormat.Audio, &codec->InFormat.Audio, 0, 0) != 0) {
        EqFreeWork(eq);
        return ERR_OUTOFMEMORY;
    }
    // The normaliser gain restarts at 1.0 before the coefficients are computed, since
    // EqualizerUpdateGains multiplies it into the overall gain and every S0. Clearing the state
    // keeps samples of the previous stream out of the new one.
    eq->NormGain.store(EQ_UNITY, std::memory_order_relaxed);
    EqualizerCoefficients(eq);
    EqualizerClearState(eq);
    return 0;
}

// Only the filter memory is dropped; the normaliser gain carries on across a flush.
void EqFlush(CodecNode* codec) { EqualizerClearState(AsEqualizer(&codec->Base)); }

// Converts the packet into the sample planes, filters each channel one sample late and
// normalises; the output packet carries the planes.
int EqProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    // Each packet gives one output and nothing stays buffered, so this answers both the base's
    // request for more output, ending its loop, and the end of data, which the base then passes
    // downstream.
    if (!packet)
        return ERR_NEEDMOREDATA;
    EqualizerNode* eq = AsEqualizer(&codec->Base);
    const int channels = codec->OutFormat.Audio.Channels;
    const uint32_t length = packet->Length > 0 ? uint32_t(packet->Length) : 0;
    const uint32_t bytes = ConverterOutputSize(eq->Converter, length, CONVERTER_STEP_NORMAL);
    // Each channel needs a sample plane and a difference plane. For two channels of 1152 samples,
    // bytes is 4608 and work is 2 x 4608 x 2 = 18432. The 64-bit product cannot wrap below the
    // limit check.
    const uint64_t work = uint64_t(2) * bytes * uint64_t(channels);
    if (work > EQ_WORK_LIMIT || !ArraySetSize(&eq->Work, size_t(work), EQ_WORK_STEP))
        return ERR_OUTOFMEMORY;
    const uint32_t words = bytes / sizeof(int32_t);
    int32_t* planes[2] = {};
    int32_t* diffs[2] = {};
    for (int c = 0; c < channels; ++c) {
        // The planes alternate: with 1152 words each, channel 0 has samples at word 0 and
        // differences at 1152, channel 1 at 2304 and 3456.
        planes[c] = reinterpret_cast<int32_t*>(eq->Work.Begin) + size_t(2 * c) * words;
        diffs[c] = planes[c] + words;
    }
    uint32_t written = bytes;
    uint32_t consumed = length;
    ConverterProcess(eq->Converter, reinterpret_cast<uint8_t* const*>(planes), packet->Data,
                     &written, &consumed, CONVERTER_STEP_NORMAL, CONVERTER_GAIN_UNITY);
    // The count follows what the converter wrote, while the plane spacing stays at the computed
    // size.
    const uint32_t count = written / sizeof(int32_t);
    for (int c = 0; c < channels; ++c)
        EqualizerFilterChannel(eq, &eq->State[c], planes[c], diffs[c], count);
    // Runs after every channel is filtered, because it takes one peak over all planes and ramps
    // them alike, which keeps the balance between channels.
    EqualizerNormalize(eq, planes, count, channels);
    Packet& out = codec->Output;
    // The output points into Work without a copy, so it holds until the next packet is processed.
    // The base offers a refused packet again before it calls Process with new input.
    for (int c = 0; c < channels; ++c)
        out.Data[c] = reinterpret_cast<uint8_t*>(planes[c]);
    out.Length = int32_t(written);
    out.RefTime = packet->RefTime;
    return 0;
}

// Both gains are 1.0 before they are combined: 2048 x 65536 = 2^27, which rounds to a Gain of
// 2048, 1.0 in Q11.
int EqCreate(Node* node) {
    EqualizerNode* eq = AsEqualizer(node);
    eq->NormGain.store(EQ_UNITY, std::memory_order_relaxed);
    eq->PreGain.store(EqualizerGainOf(0), std::memory_order_relaxed);
    EqualizerUpdateGains(eq);
    return 0;
}

// The hook is not told which setting changed, so any of them recomputes all the bands.
int EqSettingsChanged(Node* node) { return EqualizerCoefficients(AsEqualizer(node)); }
int EqUseChanged(Node* node) { return EqualizerUseChanged(AsEqualizer(node)); }

}  // namespace

void EqualizerClearState(EqualizerNode* eq) {
    for (EqualizerChannelState& state : eq->State)
        state = EqualizerChannelState{};
}

int EqualizerCoefficients(EqualizerNode* eq) {
    eq->VolNormOn.store(eq->VolNorm != 0, std::memory_order_relaxed);
    if (eq->Codec.InFormat.Type == PACKET_AUDIO) {
        for (int i = 0; i < EQ_BANDS; ++i) {
            int32_t c0, c1, c2;
            EqualizerBandWords(i, &c0, &c1, &c2);
            // The gain minus one, taken from Q27 to Q11: +6 dB gives (267799575 - 134217728) >> 16
            // = 2038, about 0.995. At 0 dB it is 0, so S0 becomes 0 and EqualizerFilterChannel can
            // skip a pair of such bands.
            const int32_t lift = ArmSub(EqualizerGainOf(eq->Bands[i]), EQ_UNITY) >> 16;
            EqualizerBand& band = eq->Band[i];
            // Q16 times Q11 gives the Q27 weight.
            band.Weight.store(ArmMul(c0 >> 11, lift), std::memory_order_relaxed);
            // Adding 4096, half of 2^13, rounds the step from Q27 to Q14: c2 of the first band,
            // 0x0FF3825E, becomes 32668, about 1.994.
            band.C1.store(ArmAdd(c1, 4096) >> 13, std::memory_order_relaxed);
            band.C2.store(ArmAdd(c2, 4096) >> 13, std::memory_order_relaxed);
        }
        eq->PreGain.store(EqualizerGainOf(eq->PreAmp), std::memory_order_relaxed);
        // Must follow the stores above, as each S0 is built from its band's weight and the
        // pre-amplification gain.
        EqualizerUpdateGains(eq);
    }
    Node* node = &eq->Codec.Base;
    NodeNotifyOnUiThread(node, EQ_VOLNORM);
    // Relies on the ids from "PreAmp" to the last band forming one run. The notifications go out
    // even without audio input.
    for (int id = EQ_PREAMP; id < EQ_BAND1 + EQ_BANDS; ++id)
        NodeNotifyOnUiThread(node, id);
    return 0;
}

// No coefficient depends on "Use"; the switch takes effect through the player, and without one the
// change is just stored and notified.
int EqualizerUseChanged(EqualizerNode* eq) {
    Node* node = &eq->Codec.Base;
    NodeNotifyOnUiThread(node, EQ_USE);
    Node* player = NodeGetContext(node)->Player;
    return player ? NodeSet(player, PLAY_EQUALIZER, nullptr, 0) : 0;
}

// The type argument carries flags too, so TYPE_MASK strips them for the store entry.
#define EQ_STORE(id, type, field, hook) \
    NM_PARAM(id, type), NM_STORE(id, (type) & TYPE_MASK, EqualizerNode, field), NM_ONCHANGE(id, hook)
#define EQ_SETTING(id, name, type, field, hook) NM_NAME(id, name), EQ_STORE(id, type, field, hook)
#define EQ_LEVEL_SETTING(id, name, field)                                                     \
    EQ_SETTING(id, name, EQ_LEVEL, field, EqSettingsChanged), NM_MIN(id, EQ_LEVEL_MIN_DB), \
        NM_MAX(id, EQ_LEVEL_MAX_DB)

// EQ_USE and EQ_TOGGLE write the same field and share a hook, but the toggle has no name. The
// three NM_DEFAULT_FN entries must keep the order UpdateInput, Flush, Process.
const NodeMeta EqualizerClassTable[] = {
    NM_CLASS(CLASS_EQUA),
    NM_SIZE(sizeof(EqualizerNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PRIORITY(EQ_PRIORITY),
    NM_STRING(CLASS_STRING_SECTION, u"Equalizer"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0001"),
    NM_CREATE(EqCreate),
    NM_DEFAULT_FN(CodecNode, UpdateInput, EqUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, EqFlush),
    NM_DEFAULT_FN(CodecNode, Process, EqProcess),
    EQ_SETTING(EQ_USE, u"Use", EQ_SWITCH, Use, EqUseChanged),
    EQ_STORE(EQ_TOGGLE, EQ_COMMAND, Use, EqUseChanged),
    EQ_SETTING(EQ_VOLNORM, u"VolNorm", EQ_SWITCH, VolNorm, EqSettingsChanged),
    EQ_LEVEL_SETTING(EQ_PREAMP, u"PreAmp", PreAmp),
    EQ_LEVEL_SETTING(EQ_BAND1 + 0, u"f1", Bands[0]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 1, u"f2", Bands[1]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 2, u"f3", Bands[2]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 3, u"f4", Bands[3]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 4, u"f5", Bands[4]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 5, u"f6", Bands[5]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 6, u"f7", Bands[6]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 7, u"f8", Bands[7]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 8, u"f9", Bands[8]),
    EQ_LEVEL_SETTING(EQ_BAND1 + 9, u"f10", Bands[9]),
    NM_END_NEXT(CLASS_CODC),

    NM_CLASS(CLASS_EQUALIZER_PROFILE),
    NM_SIZE(sizeof(EqualizerProfileNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PRIORITY(EQ_PRIORITY),
    NM_STRING(CLASS_STRING_SECTION, u"EqProfile"),
    NM_CREATE(EqualizerProfileCreate),
    NM_PARAM(PROFILE_SETTINGS, TYPE_BINARY),
    NM_MAXSIZE(PROFILE_SETTINGS, EQ_PROFILE_BYTES),
    NM_GET(PROFILE_SETTINGS, EqualizerProfileGet),
    NM_SET(PROFILE_SETTINGS, EqualizerProfileSet),
    NM_END(CLASS_PRF),
};
