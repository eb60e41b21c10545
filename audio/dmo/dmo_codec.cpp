// The media-object codec node: its libraries, the packet flow through ProcessInput and
// ProcessOutput, flushing and re-delivery.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/dmo/dmo_internal.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "host/device/registry.h"
#include "platform/cpu_identify.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "sources/asf_reader.h"

using namespace host;

namespace {

constexpr int kDmoTickShift = 14;                 // ticks per second: 1 << 14

// DmoLibraryPresent looks at these four strings; one library found among them is enough for the
// class to register. DmoCreate still decides later whether a library can actually serve the node.
const int kDmoLibraryStrings[] = {DMO_STRING_LIBRARY, DMO_STRING_LIBRARY2,
                                  DMO_STRING_FACTORY_LIBRARY, DMO_STRING_FACTORY_LIBRARY2};

// Rounds to the nearest unit by adding half a second's worth of ticks, 8192, before the shift. One
// tick gives (10000000 + 8192) >> 14 = 610, and 16384 ticks give exactly 10000000. The widening to
// 64 bits comes before the product.
REFERENCE_TIME DmoTicksToUnits(Tick t)
{
    return (int64_t(t) * DMO_UNITS_PER_SECOND + (int64_t{1} << (kDmoTickShift - 1))) >> kDmoTickShift;
}

// A codec's time is held to a range whose conversion cannot overflow.
constexpr REFERENCE_TIME kDmoMaxUnits = INT64_MAX >> (kDmoTickShift + 1);

Tick DmoUnitsToTicks(REFERENCE_TIME t)
{
    // The clamp keeps t << 14 at or below half of INT64_MAX, so adding the rounding half cannot
    // overflow. 610 units become (9994240 + 5000000) / 10000000 = 1 tick, which undoes
    // DmoTicksToUnits for that value.
    t = std::clamp(t, -kDmoMaxUnits, kDmoMaxUnits);
    return Tick(((t << kDmoTickShift) + DMO_UNITS_PER_SECOND / 2) / DMO_UNITS_PER_SECOND);
}

// The first library of the two strings that loads.
HMODULE DmoLoadFirst(Node* node, int first, int second)
{
    for (int number : {first, second}) {
        const WChar* name = NodeGetClassString(node, number);
        // An empty name is skipped and never reaches LoadLibraryW. With both names empty or
        // failing, the caller gets null.
        if (!name[0])
            continue;
        if (HMODULE library = LoadLibraryW(name))
            return library;
    }
    return nullptr;
}

// The pair with CreateCodecDMO exports goes first. The class-factory pair is tried only if Library
// is null afterwards and the class id string parses. A node that ends with no library fails with
// ERR_NOTSUPPORTED.
int DmoCreate(Node* node)
{
    DmoCodec* dmo = AsDmo(node);
    dmo->Codec.SkipsItself = 1;
    // Index 0 is a real ring record, so a zero here would make DmoTakeOutput and DmoResend believe
    // a frame had already been delivered.
    dmo->RingLast = -1;
    dmo->Library = DmoLoadFirst(node, DMO_STRING_LIBRARY, DMO_STRING_LIBRARY2);
    if (DllGetProc(&dmo->Library, &dmo->CreateCodecDMO, u"CreateCodecDMO", 0)) {
        DllGetProc(&dmo->Library, &dmo->CreateCodecDMOEx, u"CreateCodecDMOEx", 1);
        DllGetProc(&dmo->Library, &dmo->QueryUnloadCodecDMO, u"QueryUnloadCodecDMO", 1);
    }
    Guid id{};
    if (!dmo->Library && StrToGuid(NodeGetClassString(node, DMO_STRING_CLASS_ID), &id)) {
        memcpy(&dmo->ClassId, &id, sizeof id);
        dmo->Library = DmoLoadFirst(node, DMO_STRING_FACTORY_LIBRARY, DMO_STRING_FACTORY_LIBRARY2);
        if (DllGetProc(&dmo->Library, &dmo->DllGetClassObject, u"DllGetClassObject", 0))
            DllGetProc(&dmo->Library, &dmo->DllCanUnloadNow, u"DllCanUnloadNow", 1);
    }
    return dmo->Library ? 0 : ERR_NOTSUPPORTED;
}

// Whether the library's own unload query asks to keep it loaded.
bool DmoLibraryWantsToStay(DmoCodec* dmo)
{
    HRESULT answer = S_OK;
    if (dmo->QueryUnloadCodecDMO) {
        if (!DmoGuarded([&] { answer = dmo->QueryUnloadCodecDMO(); }))
            return true;
        // The two queries are read in opposite senses: here an answer of 0 keeps the library
        // loaded, while from DllCanUnloadNow below 0 lets it go. A fault in either one counts as a
        // wish to stay, and with neither export the library is unloaded.
        return answer == 0;
    }
    if (dmo->DllCanUnloadNow) {
        if (!DmoGuarded([&] { answer = dmo->DllCanUnloadNow(); }))
            return true;
        return answer != 0;
    }
    return false;
}

void DmoDelete(Node* node)
{
    DmoCodec* dmo = AsDmo(node);
    // The object and what it holds go before its library can.
    DmoFreeOutput(dmo);
    // Releasing the object can bring back input buffers it still held, and those go into
    // BufferPool. The pool is therefore freed after the object, not before.
    DmoRelease(dmo);
    DmoMediaBufferFreePool(&dmo->BufferPool);
    // DmoRelease may itself have set Faulted just above. After a fault the library is not even
    // asked, because the query would run its code again.
    if (!dmo->Faulted && !DmoLibraryWantsToStay(dmo))
        DllUnload(&dmo->Library);
}

// A library of the class is present.
bool DmoLibraryPresent(const NodeClass* cls)
{
    for (int number : kDmoLibraryStrings)
        if (DllIsAvailable(ClassGetString(cls, number)))
            return true;
    return false;
}

// Registered by DmoRegisterFilter along with WMA_ or WMAV, so this table claims the extension only
// on a device that carries a library for one of them.
const NodeMeta kDmoAudioFileTable[] = {
    NM_CLASS(CLASS_WMAF),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wma:A"),
    NM_END(CLASS_RASF),
};

const NodeMeta kDmoVideoFileTable[] = {
    NM_CLASS(CLASS_WMVF),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wm:V;wmv:V"),
    NM_END(CLASS_RASF),
};

// The voice codec runs its faster mode only when told the core is fast enough; the write
// is a hint, so its failures do not matter.
void DmoMarkFastCore()
{
    HKEY key = nullptr;
    // The key is created if it is not there yet. When it cannot be opened nothing is written, and
    // the registration goes on as usual.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, DMO_VOICE_KEY, 0, KEY_ALL_ACCESS, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD fast = 1;
    RegSetValueExW(key, DMO_VOICE_VALUE, REG_DWORD, &fast, sizeof fast);
    RegCloseKey(key);
}

// Run as the register check of each subclass: an error keeps the class out when none of its
// libraries is present. Otherwise it also registers the matching ASF file class in the same
// module.
int DmoRegisterFilter(FourCC id, NodeVtable* vtable, int, void*)
{
    Context* ctx = vtable->Ctx;
    const NodeClass* cls = ClassFind(ctx, id);
    if (!cls || !DmoLibraryPresent(cls))
        return ERR_NOTSUPPORTED;
    Node* module = ClassGetModule(ctx, id);
    if (id == CLASS_WMA_ || id == CLASS_WMAV)
        ClassRegisterTable(module, kDmoAudioFileTable);
    else if (id != CLASS_WMP3)
        ClassRegisterTable(module, kDmoVideoFileTable);
    if (id == CLASS_WMAV && ctx->Platform.Wmv == DMO_WMV_LEVEL_9 && (ctx->CPUCaps & CPUCAPS_XSCALE))
        DmoMarkFastCore();
    return 0;
}

// A fault inside the media object while processing: it is left as it is (see Faulted).
int DmoAbandon(DmoCodec* dmo)
{
    // The pointer is dropped without a Release, so nothing calls into the broken object again.
    // DmoProcess then answers ERR_NOTSUPPORTED until DmoUpdateInput creates a new object; Faulted
    // itself stays set.
    dmo->Faulted = 1;
    dmo->MediaObject = nullptr;
    return ERR_NOTSUPPORTED;
}

// Sends the packet into the media object; 0, or ERR_NOTSUPPORTED after a fault.
int DmoSendInput(DmoCodec* dmo, const Packet* packet)
{
    IMediaObject* object = dmo->MediaObject;
    DWORD status = 0;
    HRESULT hr = E_FAIL;
    if (!DmoGuarded([&] { hr = object->lpVtbl->GetInputStatus(object, 0, &status); }))
        return DmoAbandon(dmo);
    // An object that reports it cannot take data is sent a Discontinuity first. The status is not
    // asked again, and the packet goes in either way.
    if (SUCCEEDED(hr) && !(status & DMO_INPUT_STATUSF_ACCEPT_DATA) &&
        !DmoGuarded([&] { object->lpVtbl->Discontinuity(object, 0); }))
        return DmoAbandon(dmo);
    DWORD flags = 0;
    // While WaitKey is set, a packet that is not a key is dropped with ERR_NEEDMOREDATA before any
    // buffer is taken. WaitKey is cleared in DmoTakeOutput when a frame comes out, not here when
    // the key packet goes in.
    if (packet->Key)
        flags |= DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
    else if (dmo->WaitKey)
        return ERR_NEEDMOREDATA;
    REFERENCE_TIME time = 0;
    // A negative time means unknown: the TIME flag stays off, and the 0 passed to ProcessInput
    // carries no meaning.
    if (packet->RefTime >= 0) {
        flags |= DMO_INPUT_DATA_BUFFERF_TIME;
        time = DmoTicksToUnits(packet->RefTime);
    }
    const size_t length = packet->Length > 0 && packet->Data[0] ? size_t(packet->Length) : 0;
    DmoMediaBuffer* buffer = DmoMediaBufferGet(dmo->HeaderSize + length, &dmo->BufferPool,
                                               &NodeGetContext(&dmo->Codec.Base)->Allocator);
    // No buffer comes back for an empty packet without a header (size 0), for one above
    // DMO_BUFFER_MAX, or when memory is short. The packet is then passed over, and 0 lets
    // DmoProcess go on to collect output.
    if (!buffer)
        return 0;
    // The buffer holds the header and then the packet. A 40-byte BITMAPINFOHEADER with 4 bytes of
    // codec data before a 1000-byte packet makes a Length of 1044.
    if (dmo->HeaderSize) {
        memcpy(buffer->Data, dmo->InputHeader, dmo->HeaderSize);
        // Above level 9 the size field carries the length of this packet. Only the copy in the
        // buffer is patched; InputHeader keeps the 0 that DmoVideoInput wrote.
        if (dmo->WmvLevel > DMO_WMV_LEVEL_9) {
            const DWORD image = DWORD(length);
            memcpy(buffer->Data + offsetof(BITMAPINFOHEADER, biSizeImage), &image, sizeof image);
        }
    }
    if (length)
        memcpy(buffer->Data + dmo->HeaderSize, packet->Data[0], length);
    buffer->Length = DWORD(dmo->HeaderSize + length);
    IMediaBuffer* input = &buffer->Interface;
    // The codec's own result is not kept: a refused packet counts as sent, and only a fault is
    // reported.
    const bool fine = DmoGuarded([&] { object->lpVtbl->ProcessInput(object, 0, input, flags, time, 0); });
    // Only the wrapper's own reference goes; a codec that faulted keeps whatever it took.
    input->lpVtbl->Release(input);
    return fine ? 0 : DmoAbandon(dmo);
}

// The data of an output record, after the size-word header the codec puts before it.
void DmoRecordData(const DmoCodec* dmo, const DMO_OUTPUT_DATA_BUFFER* record, uint8_t** data,
                   int32_t* length)
{
    // The cast holds because Interface is the first member of DmoMediaBuffer and each output
    // record gets its buffer from DmoAllocOutput.
    const DmoMediaBuffer* buffer = reinterpret_cast<const DmoMediaBuffer*>(record->pBuffer);
    *data = buffer->Data;
    *length = int32_t(buffer->Length);
    if (!dmo->HeaderSize)
        return;
    uint32_t skip = 0;
    if (buffer->Length >= sizeof skip)
        memcpy(&skip, buffer->Data, sizeof skip);
    // The first four bytes give the offset of the frame from the start of the buffer. With a word
    // of 40 and a Length of 38440, the data starts at byte 40 and is 38400 long. An offset at or
    // past the end, or a buffer too short for the word, yields null data and length 0.
    if (buffer->Length < sizeof skip || skip >= buffer->Length) {
        *data = nullptr;
        *length = 0;
        return;
    }
    *data += skip;
    *length -= int32_t(skip);
}

// Takes the next output of the media object into the ring and the output packet. 0, or
// ERR_NEEDMOREDATA when it has none.
int DmoTakeOutput(DmoCodec* dmo, const FlowState* state)
{
    CodecNode* codec = &dmo->Codec;
    const int32_t dropLevel = state ? state->DropLevel : FLOW_DROP_NONE;
    for (;;) {
        IMediaObject* object = dmo->MediaObject;
        DMO_OUTPUT_DATA_BUFFER* record = &dmo->OutBuffers[dmo->RingWrite];
        record->dwStatus = 0;
        // The length left by the earlier frame must go, since a Length of 0 after ProcessOutput is
        // what tells that no frame came.
        record->pBuffer->lpVtbl->SetLength(record->pBuffer, 0);
        DWORD status = 0;
        HRESULT hr = E_FAIL;
        if (!DmoGuarded([&] { hr = object->lpVtbl->ProcessOutput(object, 0, 1, record, &status); }))
            return DmoAbandon(dmo);
        const DmoMediaBuffer* buffer = reinterpret_cast<const DmoMediaBuffer*>(record->pBuffer);
        // RingWrite has not moved yet, so the next call writes into this same record.
        if (hr != S_OK || buffer->Length == 0)
            return ERR_NEEDMOREDATA;
        // Each unwanted frame is reported downstream as a null packet with the flow state, and the
        // loop goes on until the object runs dry. The ring does not advance and WaitKey stays as
        // it was, so this path ends with ERR_NEEDMOREDATA or a fault.
        if (dropLevel > FLOW_DROP_NONE) {
            PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
            process(codec->Out.Target, nullptr, state);
            continue;
        }
        Packet* out = &codec->Output;
        *out = Packet{};
        out->RefTime = record->dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME
                           ? DmoUnitsToTicks(record->rtTimestamp)
                           : TIME_UNKNOWN;
        out->Key = 1;
        DmoRecordData(dmo, record, &out->Data[0], &out->Length);
        // For video, the record delivered before is the other one of the two, so its data is still
        // intact. With the audio mask of 0 both indexes name record 0.
        if (dmo->RingLast >= 0) {
            int32_t lastLength = 0;
            DmoRecordData(dmo, &dmo->OutBuffers[dmo->RingLast], &out->LastData[0], &lastLength);
        }
        dmo->RingLast = dmo->RingWrite;
        // A mask of 1 alternates 0, 1, 0, 1; a mask of 0 stays on record 0.
        dmo->RingWrite = (dmo->RingWrite + 1) & dmo->RingMask;
        dmo->WaitKey = 0;
        return 0;
    }
}

// A null packet only asks for further output. One call delivers at most one frame in
// codec->Output, so a caller repeats it with null until ERR_NEEDMOREDATA.
int DmoProcess(CodecNode* codec, const Packet* packet, const FlowState* state)
{
    DmoCodec* dmo = AsDmo(&codec->Base);
    if (!dmo->MediaObject)
        return ERR_NOTSUPPORTED;
    IMediaObject* object = dmo->MediaObject;
    if (packet) {
        // At this drop level the packet is not decoded at all. Later packets may depend on it, so
        // the object is told of the gap and, for video, input waits for the next key packet.
        if (state && state->DropLevel > FLOW_DROP_LATE) {
            if (!DmoGuarded([&] { object->lpVtbl->Discontinuity(object, 0); }))
                return DmoAbandon(dmo);
            dmo->WaitKey = dmo->WaitKeyReset;
            return ERR_NEEDMOREDATA;  // dropped: no output
        }
        const int sent = DmoSendInput(dmo, packet);
        if (sent)
            return sent;
    }
    // With no buffer in the record, the discard flag lets the codec throw away a pending frame
    // without writing it. DmoTakeOutput then drains whatever is left.
    if (state && state->DropLevel > FLOW_DROP_NONE) {
        DMO_OUTPUT_DATA_BUFFER skip{};
        DWORD status = 0;
        if (!DmoGuarded([&] {
                object->lpVtbl->ProcessOutput(object, DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1,
                                              &skip, &status);
            }))
            return DmoAbandon(dmo);
    }
    return DmoTakeOutput(dmo, state);
}

void DmoFlush(CodecNode* codec)
{
    DmoCodec* dmo = AsDmo(&codec->Base);
    if (IMediaObject* object = dmo->MediaObject) {
        if (!DmoGuarded([&] {
                object->lpVtbl->Discontinuity(object, 0);
                object->lpVtbl->Flush(object);
            }))
            DmoAbandon(dmo);
    }
    // Neither DmoResend nor LastData may refer to a frame from before the flush. RingWrite can
    // stay where it is, as either record will do for the next frame.
    dmo->RingLast = -1;
    dmo->WaitKey = dmo->WaitKeyReset;
}

int DmoResend(Node* node)
{
    DmoCodec* dmo = AsDmo(node);
    CodecNode* codec = &dmo->Codec;
    // The two indexes are equal when the ring has one record, which the next output overwrites. A
    // missing buffer means the output was freed after the last delivery.
    if (dmo->RingLast < 0 || dmo->RingLast == dmo->RingWrite || !dmo->OutBuffers[dmo->RingLast].pBuffer)
        return ERR_INVALIDDATA;
    Packet again{};
    DmoRecordData(dmo, &dmo->OutBuffers[dmo->RingLast], &again.Data[0], &again.Length);
    if (!again.Data[0] || again.Length <= 0)
        return ERR_INVALIDDATA;
    again.RefTime = TIME_UNKNOWN;
    again.Key = 1;
    // The repeated frame has no time of its own, so the flow state carries the redelivery mark
    // instead. The ring does not move, and the same frame can be sent again any number of times.
    const FlowState redelivery{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    return process(codec->Out.Target, &again, &redelivery);
}

}  // namespace

void DmoRelease(DmoCodec* dmo)
{
    IMediaObject* object = dmo->MediaObject;
    // Cleared before the calls, so even a fault in them leaves no pointer to the object behind.
    // That fault sets Faulted, which makes DmoDelete keep the library.
    dmo->MediaObject = nullptr;
    if (!object)
        return;
    if (!DmoGuarded([&] {
            object->lpVtbl->FreeStreamingResources(object);
            object->lpVtbl->Release(object);
        }))
        dmo->Faulted = 1;
}

// ADMO holds the shared functions and is abstract; the subclasses add strings and the register
// check. Only the three video classes answer CODEC_RESEND, since only they run the two-record ring
// that keeps the last frame intact.
const NodeMeta DmoClassTable[] = {
    NM_CLASS(CLASS_ADMO),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SIZE(sizeof(DmoCodec)),
    NM_CREATE(DmoCreate),
    NM_DELETE(DmoDelete),
    NM_DEFAULT_FN(CodecNode, UpdateInput, DmoUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, DmoFlush),
    NM_DEFAULT_FN(CodecNode, Process, DmoProcess),
    NM_END_NEXT(CLASS_CODC),

    NM_CLASS(CLASS_WMV_),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"vcodec/mp43,vcodec/mp42,vcodec/mpeg3,vcodec/wmv1,vcodec/wmv2,vcodec/wmv3,"
              u"vcodec/wmvp,vcodec/wvp2,vcodec/wvc1,vcodec/wmva,vcodec/mss2"),
    NM_STRING(DMO_STRING_LIBRARY, u"wmvdecoder.dll"),
    NM_STRING(DMO_STRING_LIBRARY2, u"wmv9decoder.dll"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"wmvdecod.dll"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY2, u"wmvdmod.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"82d353df-90bd-4382-8bc2-3f6192b76e34"),
    NM_ACTION(CODEC_RESEND, DmoResend),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END_NEXT(CLASS_ADMO),

    NM_CLASS(CLASS_WMS_),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/mss2"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"wmsdmod.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"7BAFB3B1-D8F4-4279-9253-27DA423108DE"),
    NM_ACTION(CODEC_RESEND, DmoResend),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END_NEXT(CLASS_ADMO),

    NM_CLASS(CLASS_WMVA),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/wvp2,vcodec/wmva,vcodec/wvc1"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"wmvadvd.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"03BE3AC4-84B7-4E0E-A78D-D3524E60395A"),
    NM_ACTION(CODEC_RESEND, DmoResend),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END_NEXT(CLASS_ADMO),

    NM_CLASS(CLASS_WMA_),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"acodec/0x0160,acodec/0x0161,acodec/0x0162,acodec/0x0163,acodec/0x000A"),
    NM_STRING(DMO_STRING_LIBRARY, u"wmadecoder.dll"),
    NM_STRING(DMO_STRING_LIBRARY2, u"wma9prodecoder.dll"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"wmadmod.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"2eeb4adf-4578-4d10-bca7-bb955f56320a"),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END_NEXT(CLASS_ADMO),

    NM_CLASS(CLASS_WMAV),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x000A"),
    NM_STRING(DMO_STRING_LIBRARY, u"wmavdecoder.dll"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"wmspdmod.dll"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY2, u"wmsdmod.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"874131cb-4ecc-443b-8948-746b89595d20"),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END_NEXT(CLASS_ADMO),

    NM_CLASS(CLASS_WMP3),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0055"),
    NM_STRING(DMO_STRING_FACTORY_LIBRARY, u"mp3dmod.dll"),
    NM_STRING(DMO_STRING_CLASS_ID, u"6b928210-84e7-4930-9b33-1eb6f02b526e"),
    NM_REGISTERCHECK(DmoRegisterFilter),
    NM_END(CLASS_ADMO),
};
