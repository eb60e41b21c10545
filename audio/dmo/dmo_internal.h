// The ADMO node and what its files share; private to the wrapper.
#pragma once

#include "audio/dmo/dmo_codec.h"
#include "audio/dmo/dmo_media_buffer.h"
#include "host/os/fault_guard.h"
#include "host/os/library.h"
#include "host/os/media_object.h"

// REFERENCE_TIME units (100 ns) per second.
inline constexpr int64_t DMO_UNITS_PER_SECOND = 10000000;

// Output records: two for video, so that the frame delivered before stays valid while the
// next is decoded.
inline constexpr int DMO_RING_SIZE = 2;

struct DmoCodec {
    CodecNode Codec;
    host::HMODULE Library;
    host::GUID ClassId;
    host::CreateCodecDMOFn CreateCodecDMO;
    host::CreateCodecDMOExFn CreateCodecDMOEx;
    host::QueryUnloadCodecDMOFn QueryUnloadCodecDMO;
    host::DllGetClassObjectFn DllGetClassObject;
    host::DllCanUnloadNowFn DllCanUnloadNow;
    host::IMediaObject* MediaObject;
    DmoMediaBuffer* BufferPool;
    host::DMO_OUTPUT_DATA_BUFFER OutBuffers[DMO_RING_SIZE];
    int RingMask;
    int RingWrite;
    int RingLast;  // -1: nothing delivered
    host::DMO_MEDIA_TYPE InType;
    host::DMO_MEDIA_TYPE OutType;
    uint32_t HeaderSize;  // the input BITMAPINFOHEADER that prefixes each input buffer
    uint8_t* InputHeader;
    int WmvLevel;
    int WaitKey;
    int WaitKeyReset;
    // A media object faulted while processing: its heap and locks may be broken, so its
    // library stays loaded for good.
    int Faulted;
};

inline DmoCodec* AsDmo(Node* node) { return reinterpret_cast<DmoCodec*>(node); }

// Runs call() under a fault guard; false when a fault ended it.
template <class Call>
bool DmoGuarded(Call&& call)
{
    auto body = [](void* arg) { (*static_cast<Call*>(arg))(); };
    return host::FaultGuardRun(body, &call, nullptr) != 0;
}

// The media object's FreeStreamingResources and Release; nothing after a fault.
void DmoRelease(DmoCodec* dmo);
// Releases the output buffers and the media types' blocks.
void DmoFreeOutput(DmoCodec* dmo);
int DmoUpdateInput(CodecNode* codec);
