// WAVE and WAVT: creation, deletion and the parameters.
#include "engine/wave_output.h"

#include <cstring>

#include "engine/wave_output_internal.h"
#include "engine/codec.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"

namespace {

// Creates and deletes the wave output node and serves its parameters, along with those of the
// clock node embedded in it. Both nodes work on one WaveOutput: the clock's handlers reach it
// through WaveOfClock, so a speed or play change acts directly on the output. Settings that shape
// the sound format are stored first and then applied by WaveOpen, while lighter ones only adjust
// volume, timing or the queue. WaveCreate must have succeeded before the handlers run, since it
// supplies the converter, the clock and the lock they rely on.
constexpr int32_t kSystemVolumeAtStart = 70;

// A cleared pin format arrives as no value.
int SetInFormat(WaveOutput* w, const void* value, size_t size)
{
    // Stays zeroed when no value arrives, so clearing the format takes the same path as setting
    // one: it is compared, stored and handed to WaveOpen.
    PacketFormat format{};
    if (value && size) {
        if (size != sizeof(PacketFormat))
            return ERR_INVALIDDATA;
        std::memcpy(&format, value, sizeof format);
    }
    // Audio that counts as the same does not go through WaveOpen; the new description is stored
    // and only the timing is worked out again.
    if (format.Type == PACKET_AUDIO && PacketFormatAudioSame(&format, &w->InFormat)) {
        PacketFormatCopy(&w->InFormat, &format);
        WaveUpdateTiming(w, &w->InFormat);
        return 0;
    }
    if (PacketFormatEqual(&format, &w->InFormat))
        return 0;
    // WaveOpen receives only w, so the new format has to be in InFormat before the call.
    if (int result = PacketFormatCopy(&w->InFormat, &format))
        return result;
    return WaveOpen(w);
}

// Serves the quality and stereo settings. An unchanged value returns before WaveOpen, so repeating
// a setting does not reopen the output. The field is written first because WaveOpen gets nothing
// but w, and it keeps the new value even when WaveOpen returns an error.
int SetIntOnChange(WaveOutput* w, int32_t* field, const void* value, size_t size)
{
    int32_t v;
    if (int result = ParamCopyIn(&v, value, size))
        return result;
    if (v == *field)
        return 0;
    *field = v;
    return WaveOpen(w);
}

int SetPreamp(WaveOutput* w, const void* value, size_t size)
{
    int32_t v;
    if (int result = ParamCopyIn(&v, value, size))
        return result;
    if (v == w->Preamp)
        return 0;
    w->Preamp = v;
    // Volume and mute are passed back unchanged; the call is made so that the new preamp is
    // applied to them.
    WaveSetSoftVolume(w, w->SoftVolumeValue, w->Mute);
    if (w->Device)
        WaveUpdateTiming(w, &w->InFormat);
    return 0;
}

int WaveGet(Node* node, int id, void* out, size_t size)
{
    WaveOutput* w = AsWave(node);
    switch (id) {
    case OUTP_IN:
        return ParamCopyOut(out, size, w->InPin);
    case OUTP_IN | PIN_FORMAT:
        return ParamCopyOut(out, size, w->InFormat);
    case OUTP_IN | PIN_PROCESS:
        return ParamCopyOut(out, size, w->InProcess);
    case OUTP_OUT | PIN_FORMAT:
        return ParamCopyOut(out, size, w->OutFormat);
    case OUTP_TOTAL:
        return ParamCopyOut(out, size, w->Total);
    case OUTP_DROPPED:
        return ParamCopyOut(out, size, w->Dropped);
    case AOUT_VOL:
        return ParamCopyOut(out, size, int32_t(WaveGetVolume(w)));
    case AOUT_MUTE:
        return ParamCopyOut(out, size, w->Mute);
    case AOUT_QUALITY:
        return ParamCopyOut(out, size, w->Quality);
    case AOUT_STEREO:
        return ParamCopyOut(out, size, w->Stereo);
    case AOUT_MODE:
        return ParamCopyOut(out, size, w->Mode);
    case AOUT_TIMER:
        // Hands out the address of the clock inside this object, so the pointer is good only as
        // long as the output exists.
        return ParamCopyOut(out, size, &w->Clock);
    case AOUT_PREAMP:
        return ParamCopyOut(out, size, w->Preamp);
    // Refused here rather than passed on, so the base class is not asked about balance; WaveSet
    // does the same.
    case AOUT_BALANCE:
        return ERR_INVALIDPARAM;
    default:
        return NodeGetSuper(node, CLASS_WAVE)->Get(node, id, out, size);
    }
}

int WaveSet(Node* node, int id, const void* value, size_t size)
{
    WaveOutput* w = AsWave(node);
    int32_t v = 0;
    switch (id) {
    case OUTP_IN:
        return ParamCopyIn(&w->InPin, value, size);
    case OUTP_IN | PIN_FORMAT:
        return SetInFormat(w, value, size);
    case OUTP_TOTAL:
        return ParamCopyIn(&w->Total, value, size);
    case OUTP_DROPPED:
        return ParamCopyIn(&w->Dropped, value, size);
    case AOUT_VOL:
        if (int result = ParamCopyIn(&v, value, size))
            return result;
        WaveSetVolume(w, v);
        return 0;
    case AOUT_MUTE:
        if (int result = ParamCopyIn(&v, value, size))
            return result;
        WaveSetMute(w, v != 0);
        return 0;
    case AOUT_QUALITY:
        return SetIntOnChange(w, &w->Quality, value, size);
    case AOUT_STEREO:
        return SetIntOnChange(w, &w->Stereo, value, size);
    case AOUT_MODE:
        if (int result = ParamCopyIn(&v, value, size))
            return result;
        // Reduced to 0 or 1 and stored before WaveSetQueueLimit, which is given only w.
        w->Mode = v != 0;
        WaveSetQueueLimit(w);
        return 0;
    case AOUT_PREAMP:
        return SetPreamp(w, value, size);
    case CODEC_FLUSH:
        // After a flush the next packet's start time is not known and the fade begins again from
        // position 0.
        WaveReset(w);
        w->NextStart = TIME_UNKNOWN;
        w->FadePos = 0;
        return 0;
    case NODE_RELEASE_MEMORY:
        return WaveFreeBuffers(w) ? 0 : ERR_OUTOFMEMORY;
    // These ids are rejected here so that they do not reach the base class. All but the balance
    // can still be read through WaveGet.
    case AOUT_BALANCE:
    case OUTP_IN | PIN_PROCESS:
    case OUTP_OUT | PIN_FORMAT:
    case AOUT_TIMER:
        return ERR_INVALIDPARAM;
    default:
        return NodeGetSuper(node, CLASS_WAVE)->Set(node, id, value, size);
    }
}

int WaveClockGet(Node* node, int id, void* out, size_t size)
{
    WaveOutput* w = WaveOfClock(node);
    switch (id) {
    case TIMR_TIME:
        return ParamCopyOut(out, size, WaveClockGetTime(w));
    case TIMR_SPEED:
        return ParamCopyOut(out, size, w->Speed);
    case TIMR_PLAY:
        return ParamCopyOut(out, size, w->Play);
    default:
        return ERR_INVALIDPARAM;
    }
}

int WaveClockSet(Node* node, int id, const void* value, size_t size)
{
    WaveOutput* w = WaveOfClock(node);
    switch (id) {
    case TIMR_TIME: {
        Tick time;
        if (int result = ParamCopyIn(&time, value, size))
            return result;
        // The time and the system tick at which it held form a pair, so both change under one hold
        // of the lock.
        LockHolder hold(w->QueueLock);
        w->ClockBase = time;
        w->ClockBaseTick = SysTickGet();
        return 0;
    }
    case TIMR_SPEED: {
        Fraction speed;
        if (int result = ParamCopyIn(&speed, value, size))
            return result;
        if (FractionEqual(&speed, &w->Speed))
            return 0;
        // Must come before the new speed is stored, or time already played would be counted at the
        // new rate. A stopped clock has no running time to fold in.
        if (w->Play) {
            // The time so far runs at the old speed.
            LockHolder hold(w->QueueLock);
            WaveFoldElapsed(w);
        }
        w->Speed = speed;
        if (w->Device)
            WaveRetime(w);
        else
            WaveUpdateTiming(w, &w->InFormat);
        return 0;
    }
    case TIMR_PLAY: {
        int play;
        if (int result = ParamCopyIn(&play, value, size))
            return result;
        // Reduced to 0 or 1 so that, say, 2 after 1 is not taken for a change and WaveClockSetPlay
        // runs only on a real start or stop.
        play = play != 0;
        if (play != w->Play) {
            w->Play = play;
            WaveClockSetPlay(w, play);
        }
        return 0;
    }
    default:
        return ERR_INVALIDPARAM;
    }
}

// The order matters: waveOut will not close a device that still has buffers queued, and buffers
// are unprepared through an open device. So playback is reset first, the buffers go next and the
// device is closed last.
void ReleaseDevice(WaveOutput* w)
{
    WaveReset(w);
    WaveFreeBuffers(w);
    WaveCloseDevice(w);
}

// The device is released while the converter, lock and clock still exist; they are destroyed only
// afterwards.
void WaveDelete(Node* node)
{
    WaveOutput* w = AsWave(node);
    PacketFormatClear(&w->InFormat);
    ReleaseDevice(w);
    PacketFormatClear(&w->OutFormat);
    ConverterDestroy(w->Converter);
    LockDestroy(w->QueueLock);
    NodeDestroyInPlace(&w->Clock);
}

int WaveCreate(Node* node)
{
    WaveOutput* w = AsWave(node);
    Context* ctx = NodeGetContext(node);
    w->Converter = ConverterCreate(&ctx->Allocator);
    if (!w->Converter)
        return ERR_OUTOFMEMORY;
    // With no device present the clock is not even created. On either failure the converter is the
    // one thing to undo, as the lock is made only after this last way out.
    if (host::waveOutGetNumDevs() == 0 || NodeCreateInPlace(ctx, &w->Clock, sizeof w->Clock, CLASS_WAVT)) {
        ConverterDestroy(w->Converter);
        return ERR_NOTSUPPORTED;
    }
    w->QueueLock = LockCreate();
    host::WAVEOUTCAPS caps{};
    // WAVECAPS_LRVOLUME says that the left and right volumes can be set separately. If the query
    // fails, the flag is left as it was.
    if (host::waveOutGetDevCaps(host::WAVE_MAPPER, &caps, sizeof caps) == host::MMSYSERR_NOERROR)
        w->NoSeparateVolume = !(caps.dwSupport & host::WAVECAPS_LRVOLUME);
    w->SystemVolume = kSystemVolumeAtStart;
    w->Speed = Fraction{1, 1};
    w->Gain = CONVERTER_GAIN_UNITY;
    w->Quality = WAVE_QUALITY_HIGH;
    w->SpeedScaled = TICKS_PER_SECOND;
    w->RateScaled = SysTickRate();
    // Packets sent before another handler is installed are discarded.
    w->InProcess = PinDiscardPacket;
    w->NextStart = TIME_UNKNOWN;
    WaveWindowReset(w);
    return 0;
}

// The device's volume is a saved setting of this output, kept across runs as the player's
// own settings are.
int WaveQueryVolume(Node*, int, int kind, uintptr_t* out)
{
    // Only the META_PARAM query is answered, with type and flags in out and 1 returned; for other
    // kinds 0 is returned and out is left untouched.
    if (kind != META_PARAM)
        return 0;
    *out = TYPE_INT | PFLAG_SAVE;
    return 1;
}

}  // namespace

// The clock class comes first and is only a plain Node in size, since its state lives in the
// WaveOutput around it. WaveCreate builds it in place by its class id, so this entry has to be
// registered before an output is created.
const NodeMeta WaveOutputClassTable[] = {
    NM_CLASS(CLASS_WAVT),
    NM_SIZE(sizeof(Node)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SLOT(NodeVtable, Get, WaveClockGet),
    NM_SLOT(NodeVtable, Set, WaveClockSet),
    NM_END_NEXT(CLASS_TIMR),

    NM_CLASS(CLASS_WAVE),
    NM_SIZE(sizeof(WaveOutput)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_CREATE(WaveCreate),
    NM_DELETE(WaveDelete),
    NM_SLOT(NodeVtable, Get, WaveGet),
    NM_SLOT(NodeVtable, Set, WaveSet),
    NM_QUERY(AOUT_VOL, WaveQueryVolume),
    NM_ENUMCLASS(AOUT_STEREO, CLASS_PLAS),
    NM_GET(AOUT_STEREO | PARAM_CHOICES, NodeChoicesFromLang),
    NM_ENUMCLASS(AOUT_QUALITY, CLASS_PLAQ),
    NM_GET(AOUT_QUALITY | PARAM_CHOICES, NodeChoicesFromLang),
    NM_PARAM(AOUT_PREAMP, TYPE_INT),
    NM_NAME(AOUT_PREAMP, u"Preamp"),
    NM_PARAM(CODEC_FLUSH, TYPE_EVENT),
    NM_END(CLASS_AOUT),
};
