// A pass-through media object: audio input buffers (PCM) and video ones (planar 4:2:0 frames
// after the BITMAPINFOHEADER the wrapper puts before each) stay referenced until ProcessOutput
// copies them out with their time; video frames get a size-word header of the object's own.
// Built once per library name; the exports differ (TEST_DMO_CLASS_FACTORY: only the
// class-factory pair).
#include <algorithm>
#include <cstring>

#include "host/os/media_object.h"
#include "tests/audio/dmo/test_dmos/test_dmo_control.h"

using namespace host;

namespace {

#ifdef TEST_DMO_CLASS_FACTORY
constexpr int32_t kMayUnload = 0;  // DllCanUnloadNow: S_OK
#else
constexpr int32_t kMayUnload = 1;  // QueryUnloadCodecDMO: 0 would keep the library
#endif

// Everything but the unload answer starts at zero: no audio tag is accepted, no video type is
// offered, no call faults and hostile mode is off until the test fills the record in.
TestDmoState MakeControl()
{
    TestDmoState state{};
    state.UnloadAnswer = kMayUnload;
    return state;
}

TestDmoState control = MakeControl();

// A wrapper must release its objects before it unloads their library: the test learns here
// how many were still alive.
__attribute__((destructor)) void ReportUnload()
{
    // TestDmoState has no destructor of its own, so the record can still be read this late. The
    // int it points to must belong to the test, since this library's own memory is about to go.
    if (control.ObjectsAtUnload)
        *control.ObjectsAtUnload = control.Objects;
}

// The pointer alone turns the mode on: a non-null one with HostileSize 0 still does, and every
// answer is then made from zeros.
bool Hostile() { return control.Hostile != nullptr; }

// The next byte of the hostile answers; 0 once they are used up.
uint8_t HostileByte()
{
    if (control.HostileUsed >= control.HostileSize)
        return 0;
    return control.Hostile[control.HostileUsed++];
}

// The first byte taken ends up highest: 12 34 56 78 (hex) gives 0x12345678. If the bytes run out
// midway the rest are zeros, so a lone last byte 01 gives 0x01000000.
uint32_t HostileWord()
{
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word = word << 8 | HostileByte();
    return word;
}

// Read at run time, so that the compiler cannot see the bad address either.
volatile uintptr_t unmappedAddress = 16;

// Interface must stay the first member, because AsPcm casts the interface pointer straight back to
// the whole object.
struct PcmDmo {
    IMediaObject Interface;
    ULONG Refs;
    bool InputSet;
    bool OutputSet;
    bool Video;
    // Null or one counted reference to the single input waiting for output; HeldFlags and HeldTime
    // mean something only while it is set.
    IMediaBuffer* Held;
    DWORD HeldFlags;
    REFERENCE_TIME HeldTime;
    PcmDmo* Next;  // in the list of live objects
};

// Objects a faulted wrapper abandons stay reachable here, so leak checks pass them over.
PcmDmo* live;

// Walks the links rather than the objects, so removing the head needs no case of its own. An
// object not in the list changes nothing.
void Unlink(PcmDmo* dmo)
{
    for (PcmDmo** at = &live; *at; at = &(*at)->Next)
        if (*at == dmo) {
            *at = dmo->Next;
            return;
        }
}

PcmDmo* AsPcm(IMediaObject* self) { return reinterpret_cast<PcmDmo*>(self); }

// Logs the call and faults when the test asked for it at this one.
void Record(TestDmoCall call)
{
    // The count goes on past the end of the log, so a fault can be asked for at a later call too.
    // With FaultAtCall 3 the fault comes when n is 2, after that call was logged in Calls[2]. The
    // methods call Record before they touch anything else, so a faulted Release leaves its count
    // unchanged and the object in the live list.
    const size_t n = control.CallCount++;
    if (n < TEST_DMO_MAX_CALLS)
        control.Calls[n] = call;
    // A write into the never-mapped first page; not null itself, so that the undefined-
    // behaviour checks leave the fault to the wrapper's guard.
    if (control.FaultAtCall == n + 1)
        *reinterpret_cast<volatile int*>(unmappedAddress) = 0;
}

// Returns the bytes kept, not the bytes offered: a block of 600 is cut to 512. Bytes past the
// returned size may be left from an earlier, longer format. Callers check the least size they need
// first.
size_t CopyFormat(uint8_t* to, const DMO_MEDIA_TYPE* type)
{
    const size_t n = type->cbFormat < TEST_DMO_MAX_FORMAT ? type->cbFormat : TEST_DMO_MAX_FORMAT;
    memcpy(to, type->pbFormat, n);
    return n;
}

// Both limits are needed: a count set above the array's size must not read past it. With a count
// of 0 all audio input is refused.
bool TagAccepted(uint16_t tag)
{
    for (size_t i = 0; i < control.AcceptedTagCount && i < TEST_DMO_MAX_TAGS; ++i)
        if (control.AcceptedTags[i] == tag)
            return true;
    return false;
}

HRESULT PcmQueryInterface(IMediaObject* self, REFIID iid, void** out)
{
    Record(TDC_QUERY_INTERFACE);
    if (!IsEqualGUID(*iid, IID_IMediaObject) && !IsEqualGUID(*iid, IID_IUnknown))
        return E_NOINTERFACE;
    // Raised here and not through PcmAddRef, so that the log shows one call for one query.
    ++AsPcm(self)->Refs;
    *out = self;
    return S_OK;
}

ULONG PcmAddRef(IMediaObject* self)
{
    Record(TDC_ADD_REF);
    return ++AsPcm(self)->Refs;
}

ULONG PcmRelease(IMediaObject* self)
{
    Record(TDC_RELEASE);
    PcmDmo* dmo = AsPcm(self);
    if (--dmo->Refs)
        return dmo->Refs;
    // An input that was never turned into output is given back here; otherwise its buffer would
    // keep a reference nobody drops.
    if (dmo->Held)
        dmo->Held->lpVtbl->Release(dmo->Held);
    // Must come before the delete, since it reads the object's Next.
    Unlink(dmo);
    delete dmo;
    --control.Objects;
    return 0;
}

HRESULT PcmGetStreamCount(IMediaObject*, DWORD* inputs, DWORD* outputs)
{
    Record(TDC_GET_STREAM_COUNT);
    *inputs = *outputs = 1;
    return S_OK;
}

HRESULT PcmGetInputStreamInfo(IMediaObject*, DWORD, DWORD* flags)
{
    Record(TDC_GET_INPUT_STREAM_INFO);
    *flags = 0;
    return S_OK;
}

HRESULT PcmGetOutputStreamInfo(IMediaObject*, DWORD, DWORD* flags)
{
    Record(TDC_GET_OUTPUT_STREAM_INFO);
    *flags = 0;
    return S_OK;
}

HRESULT PcmGetInputType(IMediaObject*, DWORD, DWORD, DMO_MEDIA_TYPE*)
{
    Record(TDC_GET_INPUT_TYPE);
    // No input type is ever listed, so the caller has to propose one through SetInputType.
    return DMO_E_NO_MORE_ITEMS;
}

// The offered video types at the input's size, each with a format block of its own.
HRESULT PcmGetOutputType(IMediaObject* self, DWORD, DWORD index, DMO_MEDIA_TYPE* type)
{
    Record(TDC_GET_OUTPUT_TYPE);
    // Video is set only by an accepted video input type, so nothing is listed before that. With
    // OfferCount 2, indexes 0 and 1 are answered and 2 ends the list.
    if (!AsPcm(self)->Video || index >= control.OfferCount || index >= TEST_DMO_MAX_OFFERS)
        return DMO_E_NO_MORE_ITEMS;
    VIDEOINFOHEADER input;
    // Copied out because the byte array need not be aligned for the structure. SetInputType took
    // the block only if it was at least this large.
    memcpy(&input, control.InputFormat, sizeof input);
    VIDEOINFOHEADER offer{};
    offer.rcSource = offer.rcTarget = input.rcSource;
    offer.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    offer.bmiHeader.biWidth = input.bmiHeader.biWidth;
    offer.bmiHeader.biHeight = input.bmiHeader.biHeight;
    offer.bmiHeader.biPlanes = 1;
    offer.bmiHeader.biBitCount = control.Offers[index].Bits;
    offer.bmiHeader.biCompression = control.Offers[index].Compression;
    *type = DMO_MEDIA_TYPE{};
    type->majortype = MEDIATYPE_Video;
    type->subtype = MediaSubtype(control.Offers[index].Compression);
    type->formattype = FORMAT_VideoInfo;
    // The block passes to the caller, who frees it with CoTaskMemFree. If the allocation fails,
    // the type is left with a null block and cbFormat 0.
    type->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof offer));
    if (!type->pbFormat)
        return E_OUTOFMEMORY;
    memcpy(type->pbFormat, &offer, sizeof offer);
    type->cbFormat = sizeof offer;
    return S_OK;
}

HRESULT PcmSetInputType(IMediaObject* self, DWORD, const DMO_MEDIA_TYPE* type, DWORD)
{
    Record(TDC_SET_INPUT_TYPE);
    // A type that is not video with a large enough VIDEOINFOHEADER falls through to the audio
    // checks, which refuse it by its major type. A refusal leaves the recorded format and the
    // flags as they were.
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video) &&
        IsEqualGUID(type->formattype, FORMAT_VideoInfo) && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        control.InputFormatSize = CopyFormat(control.InputFormat, type);
        AsPcm(self)->InputSet = true;
        AsPcm(self)->Video = true;
        return S_OK;
    }
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return DMO_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wave;
    memcpy(&wave, type->pbFormat, sizeof wave);
    if (!TagAccepted(wave.wFormatTag))
        return DMO_E_TYPE_NOT_ACCEPTED;
    control.InputFormatSize = CopyFormat(control.InputFormat, type);
    AsPcm(self)->InputSet = true;
    return S_OK;
}

HRESULT PcmSetOutputType(IMediaObject* self, DWORD, const DMO_MEDIA_TYPE* type, DWORD)
{
    Record(TDC_SET_OUTPUT_TYPE);
    // The input type decides which rules apply, so for video it must be set first; until then a
    // video output type is refused as not being audio.
    if (AsPcm(self)->Video) {
        // The number is YUY2 in ASCII, lowest byte first. RefuseDefault turns away only this
        // subtype; other video subtypes still pass.
        if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) || type->cbFormat < sizeof(VIDEOINFOHEADER) ||
            (control.RefuseDefault && IsEqualGUID(type->subtype, MediaSubtype(0x32595559))))
            return DMO_E_TYPE_NOT_ACCEPTED;
        control.OutputFormatSize = CopyFormat(control.OutputFormat, type);
        ++control.OutputSets;
        AsPcm(self)->OutputSet = true;
        return S_OK;
    }
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->subtype, MediaSubtype(WAVE_FORMAT_PCM)) ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return DMO_E_TYPE_NOT_ACCEPTED;
    control.OutputFormatSize = CopyFormat(control.OutputFormat, type);
    ++control.OutputSets;
    AsPcm(self)->OutputSet = true;
    return S_OK;
}

HRESULT PcmGetCurrentType(IMediaObject*, DWORD, DMO_MEDIA_TYPE*)
{
    Record(TDC_GET_INPUT_CURRENT_TYPE);
    return E_FAIL;
}

HRESULT PcmGetOutputCurrentType(IMediaObject*, DWORD, DMO_MEDIA_TYPE*)
{
    Record(TDC_GET_OUTPUT_CURRENT_TYPE);
    return E_FAIL;
}

HRESULT PcmGetInputSizeInfo(IMediaObject*, DWORD, DWORD* size, DWORD* lookahead, DWORD* align)
{
    Record(TDC_GET_INPUT_SIZE_INFO);
    *size = *lookahead = 0;
    *align = 1;
    return S_OK;
}

HRESULT PcmGetOutputSizeInfo(IMediaObject* self, DWORD, DWORD* size, DWORD* align)
{
    Record(TDC_GET_OUTPUT_SIZE_INFO);
    // The size is known only once an output type was accepted, so a caller that asks too early
    // gets an error and not the test's number.
    if (!AsPcm(self)->OutputSet)
        return DMO_E_TYPE_NOT_SET;
    *size = control.OutputSize;
    *align = 1;
    return S_OK;
}

HRESULT PcmGetInputMaxLatency(IMediaObject*, DWORD, REFERENCE_TIME* latency)
{
    Record(TDC_GET_INPUT_MAX_LATENCY);
    *latency = 0;
    return S_OK;
}

HRESULT PcmSetInputMaxLatency(IMediaObject*, DWORD, REFERENCE_TIME)
{
    Record(TDC_SET_INPUT_MAX_LATENCY);
    return S_OK;
}

// Clearing the pointer makes a second call harmless and lets the next input in.
void DropHeld(PcmDmo* dmo)
{
    if (dmo->Held)
        dmo->Held->lpVtbl->Release(dmo->Held);
    dmo->Held = nullptr;
}

HRESULT PcmFlush(IMediaObject* self)
{
    Record(TDC_FLUSH);
    // The waiting input is lost without an output; the types stay set.
    DropHeld(AsPcm(self));
    return S_OK;
}

HRESULT PcmDiscontinuity(IMediaObject*, DWORD)
{
    Record(TDC_DISCONTINUITY);
    return S_OK;
}

HRESULT PcmAllocateStreamingResources(IMediaObject*)
{
    Record(TDC_ALLOCATE_STREAMING_RESOURCES);
    return S_OK;
}

HRESULT PcmFreeStreamingResources(IMediaObject*)
{
    Record(TDC_FREE_STREAMING_RESOURCES);
    return S_OK;
}

HRESULT PcmGetInputStatus(IMediaObject* self, DWORD, DWORD* flags)
{
    Record(TDC_GET_INPUT_STATUS);
    if (Hostile()) {
        // Bit 0 is the accept flag and bit 1 makes the call fail. A byte of 3 says "accepts data"
        // and fails all the same. The answer does not depend on whether an input is really held.
        const uint8_t answer = HostileByte();
        *flags = answer & DMO_INPUT_STATUSF_ACCEPT_DATA;
        return answer & 2 ? E_FAIL : S_OK;
    }
    *flags = AsPcm(self)->Held ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
}

HRESULT PcmProcessInput(IMediaObject* self, DWORD, IMediaBuffer* buffer, DWORD flags,
                        REFERENCE_TIME time, REFERENCE_TIME)
{
    Record(TDC_PROCESS_INPUT);
    PcmDmo* dmo = AsPcm(self);
    // Logged before any refusal, so InputCount and the flags cover refused buffers as well.
    if (control.InputCount < TEST_DMO_MAX_CALLS)
        control.InputFlags[control.InputCount] = flags;
    ++control.InputCount;
    if (Hostile()) {
        // An odd byte refuses the buffer. An even one takes it even if another is waiting: the old
        // one is released first, so the check below cannot refuse it.
        if (HostileByte() & 1)
            return DMO_E_NOTACCEPTING;
        DropHeld(dmo);
    }
    if (dmo->Held)
        return DMO_E_NOTACCEPTING;
    // The caller may release the buffer as soon as this returns; this reference keeps it alive
    // until DropHeld or the last Release.
    buffer->lpVtbl->AddRef(buffer);
    dmo->Held = buffer;
    dmo->HeldFlags = flags;
    dmo->HeldTime = time;
    return S_OK;
}

// Video input starts with the BITMAPINFOHEADER whose first word is its size; the output gets
// the object's own header in its place.
void CopyOut(const PcmDmo* dmo, IMediaBuffer* to)
{
    uint8_t* from = nullptr;
    DWORD length = 0;
    uint8_t* data = nullptr;
    DWORD room = 0;
    dmo->Held->lpVtbl->GetBufferAndLength(dmo->Held, &from, &length);
    to->lpVtbl->GetMaxLength(to, &room);
    to->lpVtbl->GetBufferAndLength(to, &data, nullptr);
    DWORD header = 0;
    if (dmo->Video) {
        DWORD prefix = 0;
        // An input too short for a size word keeps prefix 0, and its few bytes are copied as they
        // are.
        if (length >= sizeof prefix)
            memcpy(&prefix, from, sizeof prefix);
        // A size word larger than the buffer is cut to its length, which leaves no frame bytes
        // rather than reading past the end. With 46 bytes and a size word of 40, 6 remain.
        prefix = prefix < length ? prefix : length;
        from += prefix;
        length -= prefix;
        header = TEST_DMO_OUTPUT_HEADER;
        // Also keeps room - header below from wrapping round. The output's length is then left
        // untouched.
        if (room < header)
            return;
        const uint32_t words[2] = {header, 0};
        memcpy(data, words, sizeof words);
    }
    // What does not fit is dropped, not kept for a later call. With 6 frame bytes, a room of 64
    // gives a length of 8 + 6 = 14; a room of 12 takes 4 of them and gives 12.
    const DWORD n = length < room - header ? length : room - header;
    memcpy(data + header, from, n);
    to->lpVtbl->SetLength(to, header + n);
}

// An output whose result, length, leading size word, status flags and time are the hostile
// bytes'; the held input's bytes (or zeros) fill it.
HRESULT HostileOutput(PcmDmo* dmo, DWORD count, DMO_OUTPUT_DATA_BUFFER* out)
{
    const HRESULT results[] = {S_OK, S_FALSE, E_FAIL};
    // Byte 4 gives 4 % 3 = 1, so S_FALSE. Once the bytes are used up each call succeeds, with
    // length, status and time all 0.
    const HRESULT result = results[HostileByte() % 3];
    // Leaves before the input is dropped, so it is still held for the next call.
    if (result != S_OK || count < 1)
        return result;
    if (IMediaBuffer* to = out->pBuffer) {
        uint8_t* data = nullptr;
        DWORD room = 0;
        to->lpVtbl->GetMaxLength(to, &room);
        to->lpVtbl->GetBufferAndLength(to, &data, nullptr);
        // Now and then one byte more than there is room for, which SetLength must refuse.
        const DWORD length = DWORD(HostileWord() % (uint64_t(room) + 2));
        // The inner minimum keeps the subtraction from going below zero. With a limit of 1000 and
        // 900 handed out, a length of 100 passes and 101 is refused.
        if (control.HostileOutputLimit &&
            length > control.HostileOutputLimit - std::min(control.HostileOutputLimit, control.HostileOutputBytes))
            return S_FALSE;
        control.HostileOutputBytes += length;
        // Only the length given to SetLength may exceed the room; the writes may not. For a room
        // of 10 the length is 0 to 11, and 11 still fills just 10 bytes.
        const DWORD filled = length < room ? length : room;
        memset(data, 0, filled);
        if (dmo->Held) {
            uint8_t* from = nullptr;
            DWORD held = 0;
            dmo->Held->lpVtbl->GetBufferAndLength(dmo->Held, &from, &held);
            memcpy(data, from, held < filled ? held : filled);
        }
        // With fewer than four bytes filled no word is taken, so the answers that follow come from
        // earlier bytes.
        if (filled >= sizeof(uint32_t)) {
            const uint32_t sizeWord = HostileWord();
            memcpy(data, &sizeWord, sizeof sizeWord);
        }
        to->lpVtbl->SetLength(to, length);
    }
    out->dwStatus = HostileWord();
    out->rtTimestamp = REFERENCE_TIME(uint64_t(HostileWord()) << 32 | HostileWord());
    DropHeld(dmo);
    return S_OK;
}

HRESULT PcmProcessOutput(IMediaObject* self, DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* out,
                         DWORD* status)
{
    Record(TDC_PROCESS_OUTPUT);
    PcmDmo* dmo = AsPcm(self);
    *status = 0;
    // Comes before the check for a held input, so in hostile mode an output can appear without
    // one.
    if (Hostile())
        return HostileOutput(dmo, count, out);
    if (!dmo->Held || count < 1)
        return S_FALSE;
    // Without an output buffer the input is still used up below: its bytes are discarded.
    if (out->pBuffer)
        CopyOut(dmo, out->pBuffer);
    // The time is valid only if the input came with one; rtTimestamp is written either way, and
    // this flag tells them apart. One input makes exactly one output, so nothing is ever reported
    // as left over.
    out->dwStatus = dmo->HeldFlags & DMO_INPUT_DATA_BUFFERF_TIME ? DMO_OUTPUT_DATA_BUFFERF_TIME : 0;
    out->rtTimestamp = dmo->HeldTime;
    DropHeld(dmo);
    return S_OK;
}

HRESULT PcmLock(IMediaObject*, LONG)
{
    Record(TDC_LOCK);
    return S_OK;
}

// Filled by position, so the order must be that of IMediaObjectVtbl. Entries with the same
// signature, such as the two stream-info methods, could be swapped without a compile error.
constexpr IMediaObjectVtbl kPcmMethods = {
    PcmQueryInterface,     PcmAddRef,
    PcmRelease,            PcmGetStreamCount,
    PcmGetInputStreamInfo, PcmGetOutputStreamInfo,
    PcmGetInputType,       PcmGetOutputType,
    PcmSetInputType,       PcmSetOutputType,
    PcmGetCurrentType,     PcmGetOutputCurrentType,
    PcmGetInputSizeInfo,   PcmGetOutputSizeInfo,
    PcmGetInputMaxLatency, PcmSetInputMaxLatency,
    PcmFlush,              PcmDiscontinuity,
    PcmAllocateStreamingResources, PcmFreeStreamingResources,
    PcmGetInputStatus,     PcmProcessInput,
    PcmProcessOutput,      PcmLock,
};

IMediaObject* PcmCreate()
{
    PcmDmo* dmo = new PcmDmo{};
    dmo->Interface.lpVtbl = &kPcmMethods;
    // This first reference belongs to the caller, whose Release ends the object.
    dmo->Refs = 1;
    dmo->Next = live;
    live = dmo;
    ++control.Objects;
    return &dmo->Interface;
}

}  // namespace


// Exported without C++ name mangling, so that it can be looked up by name. The pointer is good
// only while the library stays loaded.
extern "C" TestDmoState* TestDmoControl() { return &control; }

#ifdef TEST_DMO_CLASS_FACTORY

namespace {

HRESULT FactoryQueryInterface(IClassFactory* self, REFIID iid, void** out)
{
    if (!IsEqualGUID(*iid, IID_IClassFactory) && !IsEqualGUID(*iid, IID_IUnknown))
        return E_NOINTERFACE;
    *out = self;
    return S_OK;
}

// The factory is static: its count only pairs the calls.
ULONG FactoryAddRef(IClassFactory*) { return 2; }
ULONG FactoryRelease(IClassFactory*) { return 1; }

HRESULT FactoryCreateInstance(IClassFactory*, IUnknown* outer, REFIID iid, void** out)
{
    // The object cannot be part of an outer one, and it is created only as IMediaObject, not as
    // IUnknown.
    if (outer || !IsEqualGUID(*iid, IID_IMediaObject))
        return E_NOINTERFACE;
    *out = PcmCreate();
    return S_OK;
}

HRESULT FactoryLockServer(IClassFactory*, BOOL) { return S_OK; }

constexpr IClassFactoryVtbl kFactoryMethods = {
    FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance, FactoryLockServer,
};
IClassFactory factory = {&kFactoryMethods};

}  // namespace

// The class id is not looked at: each one gets the same static factory, which needs no release to
// be freed.
extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID iid, void** out)
{
    if (!IsEqualGUID(*iid, IID_IClassFactory))
        return E_NOINTERFACE;
    *out = &factory;
    return S_OK;
}

// The test's answer, whatever the number of live objects, so a library can be unloaded with some
// left; ReportUnload then shows it.
extern "C" HRESULT DllCanUnloadNow() { return control.UnloadAnswer; }

#else

extern "C" HRESULT CreateCodecDMO(IMediaObject** out)
{
    // Clears a code left by an earlier CreateCodecDMOEx, so the record tells which of the two made
    // the latest object.
    control.CreateCode = 0;
    *out = PcmCreate();
    return S_OK;
}

extern "C" HRESULT CreateCodecDMOEx(DWORD code, IMediaObject** out)
{
    control.CreateCode = code;
    *out = PcmCreate();
    return S_OK;
}

extern "C" HRESULT QueryUnloadCodecDMO() { return control.UnloadAnswer; }

#endif
