// The media-object codec interfaces: a codec library's IMediaObject takes input in
// IMediaBuffer objects and fills the caller's output buffers. Plain C tables in the order of
// the published interfaces.
#pragma once

#include "host/os/com.h"
#include "host/os/media_formats.h"

namespace host {

// {D8AD0F58-5494-4102-97C5-EC798E59BCF4}
inline constexpr IID IID_IMediaObject = {0xD8AD0F58, 0x5494, 0x4102,
                                         {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4}};
// {59EFF8B9-938C-4A26-82F2-95CB84CDC837}
inline constexpr IID IID_IMediaBuffer = {0x59EFF8B9, 0x938C, 0x4A26,
                                         {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37}};
// {73646976-0000-0010-8000-00AA00389B71}
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010,
                                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {73647561-0000-0010-8000-00AA00389B71}
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010,
                                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {05589F80-C356-11CE-BF01-00AA0055595A}
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE,
                                          {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// {05589F81-C356-11CE-BF01-00AA0055595A}
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE,
                                             {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The subtype of a FourCC or a wave format tag: {code-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MediaSubtype(uint32_t code)
{
    // The code fills the first field and the rest is a fixed tail, so
    // MediaSubtype(WAVE_FORMAT_MPEGLAYER3) gives {00000055-0000-0010-8000-00AA00389B71}.
    // MEDIATYPE_Video and MEDIATYPE_Audio carry the same tail, so only the first field tells such
    // ids apart.
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Describes the data of one stream. formattype decides how the pbFormat block is read:
// FORMAT_WaveFormatEx means a WAVEFORMATEX, FORMAT_VideoInfo a VIDEOINFOHEADER. A plain copy of
// the record shares pbFormat and pUnk with its source, so only one of the two may free the block
// and release the object.
struct DMO_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Has a meaning only when bFixedSizeSamples is set.
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    // Counts the whole block, codec data behind the header included: a layer-3 WAVEFORMATEX takes
    // 18 + 12 = 30 bytes.
    ULONG cbFormat;
    uint8_t* pbFormat;  // from CoTaskMemAlloc
};

struct IMediaBuffer;
// The slot order is the binary contract with separately built codec libraries: a slot moved,
// inserted or dropped makes calls land in the wrong function. The first three slots are those of
// IUnknown.
struct IMediaBufferVtbl {
    HRESULT (*QueryInterface)(IMediaBuffer* self, REFIID iid, void** out);
    ULONG (*AddRef)(IMediaBuffer* self);
    ULONG (*Release)(IMediaBuffer* self);
    // Sets how many bytes hold valid data; the capacity is what GetMaxLength reports.
    HRESULT (*SetLength)(IMediaBuffer* self, DWORD length);
    HRESULT (*GetMaxLength)(IMediaBuffer* self, DWORD* maxLength);
    // Lends a pointer into the buffer without taking a reference, so it must not be used after the
    // object is released.
    HRESULT (*GetBufferAndLength)(IMediaBuffer* self, uint8_t** buffer, DWORD* length);
};
struct IMediaBuffer {
    // Must stay the first member, because callers find the table through the pointer stored at the
    // object's own address.
    const IMediaBufferVtbl* lpVtbl;
};

// ProcessOutput takes an array of these, one for each output stream. The caller supplies pBuffer;
// the codec writes the status and the times.
struct DMO_OUTPUT_DATA_BUFFER {
    IMediaBuffer* pBuffer;
    DWORD dwStatus;
    // Valid only when dwStatus has DMO_OUTPUT_DATA_BUFFERF_TIME; rtTimelength depends in the same
    // way on its own bit.
    REFERENCE_TIME rtTimestamp;
    REFERENCE_TIME rtTimelength;
};

// GetInputStatus.
constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
// ProcessInput flags.
constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
// Without this bit the timestamp argument of ProcessInput carries no meaning; the next bit does
// the same for timelength. The bits combine, so a sync point with a timestamp is 0x1 | 0x2 = 0x3.
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
// ProcessOutput flags and the records' status.
constexpr DWORD DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
// The codec has more output from the input it already holds, so ProcessOutput is to be called
// again before new input is given.
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x1000000;

// The top bit marks a failure, and the cast is there because the literal is too large for a signed
// 32-bit value.
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = HRESULT(0x80040201);
constexpr HRESULT DMO_E_INVALIDTYPE = HRESULT(0x80040202);
constexpr HRESULT DMO_E_TYPE_NOT_SET = HRESULT(0x80040203);
// A flow-control answer rather than a broken stream: output has to be drained before ProcessInput
// takes more.
constexpr HRESULT DMO_E_NOTACCEPTING = HRESULT(0x80040204);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = HRESULT(0x80040205);
// Ends a listing: GetInputType and GetOutputType are called with index 0, 1, 2 and so on until
// this comes back.
constexpr HRESULT DMO_E_NO_MORE_ITEMS = HRESULT(0x80040206);

struct IMediaObject;
// Fixed in order like the buffer table. A caller sets the stream types first, then alternates
// ProcessInput and ProcessOutput.
struct IMediaObjectVtbl {
    HRESULT (*QueryInterface)(IMediaObject* self, REFIID iid, void** out);
    ULONG (*AddRef)(IMediaObject* self);
    ULONG (*Release)(IMediaObject* self);
    HRESULT (*GetStreamCount)(IMediaObject* self, DWORD* inputs, DWORD* outputs);
    HRESULT (*GetInputStreamInfo)(IMediaObject* self, DWORD stream, DWORD* flags);
    HRESULT (*GetOutputStreamInfo)(IMediaObject* self, DWORD stream, DWORD* flags);
    HRESULT (*GetInputType)(IMediaObject* self, DWORD stream, DWORD index, DMO_MEDIA_TYPE* type);
    HRESULT (*GetOutputType)(IMediaObject* self, DWORD stream, DWORD index, DMO_MEDIA_TYPE* type);
    HRESULT (*SetInputType)(IMediaObject* self, DWORD stream, const DMO_MEDIA_TYPE* type,
                            DWORD flags);
    HRESULT (*SetOutputType)(IMediaObject* self, DWORD stream, const DMO_MEDIA_TYPE* type,
                             DWORD flags);
    HRESULT (*GetInputCurrentType)(IMediaObject* self, DWORD stream, DMO_MEDIA_TYPE* type);
    HRESULT (*GetOutputCurrentType)(IMediaObject* self, DWORD stream, DMO_MEDIA_TYPE* type);
    HRESULT (*GetInputSizeInfo)(IMediaObject* self, DWORD stream, DWORD* size,
                                DWORD* maxLookahead, DWORD* alignment);
    HRESULT (*GetOutputSizeInfo)(IMediaObject* self, DWORD stream, DWORD* size, DWORD* alignment);
    HRESULT (*GetInputMaxLatency)(IMediaObject* self, DWORD stream, REFERENCE_TIME* latency);
    HRESULT (*SetInputMaxLatency)(IMediaObject* self, DWORD stream, REFERENCE_TIME latency);
    HRESULT (*Flush)(IMediaObject* self);
    HRESULT (*Discontinuity)(IMediaObject* self, DWORD stream);
    HRESULT (*AllocateStreamingResources)(IMediaObject* self);
    HRESULT (*FreeStreamingResources)(IMediaObject* self);
    HRESULT (*GetInputStatus)(IMediaObject* self, DWORD stream, DWORD* flags);
    // The codec may keep a reference on buffer after the call returns, so the caller must not
    // refill it while the codec still holds it.
    HRESULT (*ProcessInput)(IMediaObject* self, DWORD stream, IMediaBuffer* buffer, DWORD flags,
                            REFERENCE_TIME timestamp, REFERENCE_TIME timelength);
    // count is the number of records in buffers, not a size in bytes.
    HRESULT (*ProcessOutput)(IMediaObject* self, DWORD flags, DWORD count,
                             DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status);
    HRESULT (*Lock)(IMediaObject* self, LONG lock);
};
struct IMediaObject {
    const IMediaObjectVtbl* lpVtbl;
};

// The library exports a media-object codec library may have.
using CreateCodecDMOFn = HRESULT (*)(IMediaObject** out);
using CreateCodecDMOExFn = HRESULT (*)(DWORD code, IMediaObject** out);
using QueryUnloadCodecDMOFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace host
