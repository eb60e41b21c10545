// Setting a media object up for a new input format: creating it, describing the stream as a
// media type, choosing an output type and sizing the output buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/dmo/dmo_internal.h"
#include "framework/context.h"
#include "platform/display_power.h"
#include "runtime/errors.h"

using namespace host;

namespace {

constexpr int kDmoMaxSide = 16384;
constexpr int64_t kDmoMaxBuffer = int64_t(DMO_BUFFER_MAX);
constexpr int64_t kDmoMinAudioBuffer = 131072;
// The size reckoned from the stream's header stays below this: a header's byte rate and block
// align alone must not have the wrapper take hundreds of megabytes (four blocks of the real
// formats decode to a few hundred kilobytes). A codec's own size is taken as it gives it.
constexpr int64_t kDmoMaxAudioBuffer = int64_t{8} << 20;
constexpr uint32_t kDmoWmvSlack = 4096;  // newer codecs write past their stated size
// DmoVideoInput cuts longer codec data of these two formats down to this many bytes.
constexpr int kDmoMaxVideoExtra = 4;      // what WMV2 and WMV3 codecs take of the codec data
constexpr int kDmoMaxOutputTypes = 256;
// Each mask is the number of output buffers less one: DmoAllocOutput fills records 0 to the mask,
// and DmoTakeOutput wraps its write index with it.
constexpr int kDmoAudioRingMask = 0;
constexpr int kDmoVideoRingMask = 1;
constexpr int kDmoOutputBits = 16;
constexpr uint32_t kDmoRgb16Masks[3] = {0xF800, 0x07E0, 0x001F};
constexpr size_t kDmoVoiceExtra = 10;
constexpr uint16_t kDmoVoiceTag = 0x161;
constexpr int kDmoBitsPerByte = 8;

// The codec data an MP3 stream without any gets: the usual layer-3 frame description.
constexpr MPEGLAYER3WAVEFORMAT_EXTRA kDmoMp3Extra = {1, 2, 1, 1, 1393};
constexpr DWORD kDmoMp3ByteRate = 1152;

void DmoFreeType(DMO_MEDIA_TYPE* type)
{
    // The interface may belong to the codec, hence the guard. The block is freed with the COM task
    // allocator, which both DmoAllocFormat and a codec answering GetOutputType use. Clearing the
    // type afterwards means a second call finds nothing to free.
    if (IUnknown* unknown = type->pUnk)
        DmoGuarded([&] { unknown->lpVtbl->Release(unknown); });
    CoTaskMemFree(type->pbFormat);
    *type = DMO_MEDIA_TYPE{};
}

// A zeroed format block of the type.
uint8_t* DmoAllocFormat(DMO_MEDIA_TYPE* type, size_t bytes)
{
    // Overwrites pbFormat without freeing it, so the type must be empty on entry. DmoUpdateInput
    // sees to that for both types, and DmoProposeDefault empties OutType again after a refusal.
    type->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!type->pbFormat)
        return nullptr;
    memset(type->pbFormat, 0, bytes);
    type->cbFormat = ULONG(bytes);
    return type->pbFormat;
}

// A fault while setting up: the object is left alone from here on, like one that faults while
// processing.
int DmoSetUpFault(DmoCodec* dmo)
{
    dmo->Faulted = 1;
    // With the pointer gone, the clean-up in DmoUpdateInput finds no object to release.
    dmo->MediaObject = nullptr;
    return ERR_INVALIDDATA;
}

// Ways to create the object, in order: CreateCodecDMOEx when there is a nonzero format code, plain
// CreateCodecDMO, then the class factory. The creators' result codes are not examined. A null
// object afterwards is the failure, and it also covers a node with none of the entry points.
int DmoCreateObject(DmoCodec* dmo, DWORD code)
{
    IMediaObject* object = nullptr;
    bool fine = true;
    if (dmo->CreateCodecDMOEx && code)
        fine = DmoGuarded([&] { dmo->CreateCodecDMOEx(code, &object); });
    else if (dmo->CreateCodecDMO)
        fine = DmoGuarded([&] { dmo->CreateCodecDMO(&object); });
    else if (dmo->DllGetClassObject)
        fine = DmoGuarded([&] {
            IClassFactory* factory = nullptr;
            if (dmo->DllGetClassObject(&dmo->ClassId, &IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory)) != S_OK || !factory)
                return;
            factory->lpVtbl->CreateInstance(factory, nullptr, &IID_IMediaObject,
                                            reinterpret_cast<void**>(&object));
            // The object holds a reference of its own, so the factory can go at once.
            factory->lpVtbl->Release(factory);
        });
    if (!fine)
        return DmoSetUpFault(dmo);
    dmo->MediaObject = object;
    return object ? 0 : ERR_INVALIDPARAM;
}

int DmoSetType(DmoCodec* dmo, bool input, const DMO_MEDIA_TYPE* type)
{
    IMediaObject* object = dmo->MediaObject;
    HRESULT hr = E_FAIL;
    if (!DmoGuarded([&] {
            hr = input ? object->lpVtbl->SetInputType(object, 0, type, 0)
                       : object->lpVtbl->SetOutputType(object, 0, type, 0);
        }))
        return DmoSetUpFault(dmo);
    // A plain refusal leaves MediaObject set, while a fault clears it. DmoVideoOutput relies on
    // this difference to decide whether it may ask the codec for its own types.
    return SUCCEEDED(hr) ? 0 : ERR_INVALIDDATA;
}

// ---- audio ----

int DmoAudioInput(DmoCodec* dmo, int64_t* bufferSize)
{
    const PacketFormat* in = &dmo->Codec.InFormat;
    const uint16_t tag = uint16_t(in->Audio.FormatTag);
    const uint8_t* extra = static_cast<const uint8_t*>(in->Extra);
    // ExtraLength can be negative; its magnitude is the byte count.
    size_t extraSize = extra ? size_t(std::abs(in->ExtraLength)) : 0;
    DWORD byteRate = DWORD(in->ByteRate > 0 ? in->ByteRate : 0);
    uint16_t blockAlign = uint16_t(in->Audio.BlockAlign);
    if (tag == WAVE_FORMAT_MPEGLAYER3 && !extraSize) {
        extra = reinterpret_cast<const uint8_t*>(&kDmoMp3Extra);
        extraSize = sizeof kDmoMp3Extra;
        byteRate = kDmoMp3ByteRate;
        blockAlign = 1;
    }
    // WAVEFORMATEX states the size of the codec data in 16 bits. The limit keeps that field, and
    // the header and data together, within range.
    if (extraSize > UINT16_MAX - sizeof(WAVEFORMATEX))
        return ERR_INVALIDDATA;
    DMO_MEDIA_TYPE* type = &dmo->InType;
    uint8_t* block = DmoAllocFormat(type, sizeof(WAVEFORMATEX) + extraSize);
    if (!block)
        return ERR_OUTOFMEMORY;
    const WAVEFORMATEX wave = {tag, uint16_t(in->Audio.Channels), DWORD(in->Audio.SampleRate),
                               byteRate, blockAlign, uint16_t(in->Audio.Bits), uint16_t(extraSize)};
    memcpy(block, &wave, sizeof wave);
    uint8_t* codecData = block + sizeof wave;
    // Bytes 0 to 5 of the stream's data land in bytes 2 to 7 of the block. The other four stay 0
    // from DmoAllocFormat, and the stated size remains 10.
    if (tag == kDmoVoiceTag && extraSize == kDmoVoiceExtra && dmo->WmvLevel == DMO_WMV_LEVEL_9 &&
        dmo->CreateCodecDMO)
        memcpy(codecData + 2, extra, 6);  // this generation reads the fields two bytes later
    else if (extraSize)
        memcpy(codecData, extra, extraSize);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MediaSubtype(tag);
    type->bFixedSizeSamples = TRUE;
    type->formattype = FORMAT_WaveFormatEx;
    // The input type has to be settled first, because a media object can only judge an output type
    // against its input.
    if (int result = DmoSetType(dmo, true, type))
        return result;

    CodecNode* codec = &dmo->Codec;
    PacketFormatSetPcm(&codec->OutFormat, in, kDmoOutputBits);
    const AudioFormat* pcm = &codec->OutFormat.Audio;
    // Stereo gives 2 * 16 / 8 = 4 bytes per sample frame, and at 44100 Hz a rate of 176400 bytes
    // per second.
    const uint16_t pcmAlign = uint16_t(pcm->Channels * kDmoOutputBits / kDmoBitsPerByte);
    const DWORD pcmRate = DWORD(pcm->SampleRate) * pcmAlign;
    const WAVEFORMATEX out = {host::WAVE_FORMAT_PCM, uint16_t(pcm->Channels), DWORD(pcm->SampleRate), pcmRate,
                              pcmAlign, kDmoOutputBits, 0};
    DMO_MEDIA_TYPE* outType = &dmo->OutType;
    if (!DmoAllocFormat(outType, sizeof out))
        return ERR_OUTOFMEMORY;
    memcpy(outType->pbFormat, &out, sizeof out);
    outType->majortype = MEDIATYPE_Audio;
    outType->subtype = MediaSubtype(host::WAVE_FORMAT_PCM);
    outType->bFixedSizeSamples = TRUE;
    outType->formattype = FORMAT_WaveFormatEx;
    if (int result = DmoSetType(dmo, false, outType))
        return result;

    // Four blocks' worth of output, within the floor and the ceiling; a stream that states no
    // byte rate gets the floor.
    int64_t size = kDmoMinAudioBuffer;
    // The ratio of the PCM rate to the coded rate scales four coded blocks up to PCM. With a block
    // align of 2000, 8000 bytes per second in and 176400 out, that is 176400 bytes. At 16000 in it
    // would be 88200 and is raised to the floor of 131072.
    if (byteRate)
        size = std::clamp<int64_t>(int64_t(4) * blockAlign * pcmRate / byteRate, kDmoMinAudioBuffer,
                                   kDmoMaxAudioBuffer);
    *bufferSize = size;
    dmo->RingMask = kDmoAudioRingMask;
    // Audio never waits for a key packet, neither at the start nor after a flush.
    dmo->WaitKeyReset = 0;
    return 0;
}

// ---- video ----

bool DmoSideFits(int side) { return side > 0 && side <= kDmoMaxSide; }

int64_t DmoFrameSize(const VideoFormat* video)
{
    // A 4:2:0 picture adds two quarter-size planes, half as much again: a pitch of 320 and a
    // height of 240 give 76800, then 115200 bytes.
    int64_t size = int64_t(std::abs(video->Pitch)) * video->Height;
    return PixelFormatIsPlanar420(&video->PixelFormat) ? size * 3 / 2 : size;
}

int DmoVideoInput(DmoCodec* dmo)
{
    const PacketFormat* in = &dmo->Codec.InFormat;
    const VideoFormat* video = &in->Video;
    // The height may be negative, as a bitmap header allows, so its magnitude is checked. The
    // bound on both sides also keeps the size products below well inside 64 bits.
    if (!DmoSideFits(video->Width) || !DmoSideFits(std::abs(video->Height)))
        return ERR_INVALIDDATA;
    const FourCC fourcc = video->PixelFormat.FourCC;
    size_t extraSize = in->Extra ? size_t(std::abs(in->ExtraLength)) : 0;
    if ((fourcc == FCC("WMV3") || fourcc == FCC("WMV2")) && extraSize > kDmoMaxVideoExtra)
        extraSize = kDmoMaxVideoExtra;
    if (extraSize > DMO_BUFFER_MAX)
        return ERR_INVALIDDATA;
    DMO_MEDIA_TYPE* type = &dmo->InType;
    // The codec data follows directly after the bitmap header, which is the last member of
    // VIDEOINFOHEADER. DmoVideoOutput depends on this when it takes header and data as one run of
    // biSize bytes.
    uint8_t* block = DmoAllocFormat(type, sizeof(VIDEOINFOHEADER) + extraSize);
    if (!block)
        return ERR_OUTOFMEMORY;
    VIDEOINFOHEADER header{};
    header.rcSource = header.rcTarget = RECT{0, 0, video->Width, video->Height};
    const int bits = video->PixelFormat.BitCount;
    const int64_t image = int64_t(video->Width) * std::abs(video->Height) * bits / kDmoBitsPerByte;
    // At 320 by 240, 24 bits and 25 frames per second, the image is 230400 bytes, the bit rate
    // 46080000 and the frame time 400000 units. Without a usable rate both fields stay 0.
    if (in->PacketRate.Num > 0 && in->PacketRate.Den > 0) {
        header.dwBitRate = DWORD(image * kDmoBitsPerByte * in->PacketRate.Num / in->PacketRate.Den);
        header.AvgTimePerFrame = int64_t(in->PacketRate.Den) * DMO_UNITS_PER_SECOND / in->PacketRate.Num;
    }
    BITMAPINFOHEADER* bmi = &header.bmiHeader;
    // Counts the codec data too, so this one field later gives the full length of the prefix that
    // DmoSendInput copies.
    bmi->biSize = DWORD(sizeof(BITMAPINFOHEADER) + extraSize);
    bmi->biWidth = video->Width;
    bmi->biHeight = video->Height;
    bmi->biPlanes = 1;
    bmi->biBitCount = uint16_t(bits);
    bmi->biCompression = video->PixelFormat.Flags & PF_FOURCC ? fourcc : BI_RGB;
    // Above level 9 the field is left 0 here, and DmoSendInput fills it for each packet.
    bmi->biSizeImage = dmo->WmvLevel > DMO_WMV_LEVEL_9 ? 0 : DWORD(image);
    memcpy(block, &header, sizeof header);
    if (extraSize)
        memcpy(block + sizeof header, in->Extra, extraSize);
    type->majortype = MEDIATYPE_Video;
    type->subtype = MediaSubtype(fourcc);
    type->formattype = FORMAT_VideoInfo;
    return DmoSetType(dmo, true, type);
}

// The packet format of a proposed or offered BITMAPINFOHEADER.
void DmoFormatFromBitmap(const PacketFormat* in, const BITMAPINFOHEADER* bmi, PacketFormat* out)
{
    *out = PacketFormat{};
    out->Type = PACKET_VIDEO;
    out->Video.Direction = in->Video.Direction;
    out->Video.Aspect = 0x10000;
    out->Video.Width = bmi->biWidth;
    out->Video.Height = bmi->biHeight;
    out->Video.PixelFormat.FourCC = bmi->biCompression;
    out->Video.PixelFormat.BitCount = bmi->biBitCount;
    // BITMAPINFOHEADER has no room for the masks themselves, so a bit-field format is taken as
    // 5-6-5.
    if (bmi->biCompression == BI_BITFIELDS) {
        out->Video.PixelFormat.RMask = kDmoRgb16Masks[0];
        out->Video.PixelFormat.GMask = kDmoRgb16Masks[1];
        out->Video.PixelFormat.BMask = kDmoRgb16Masks[2];
    }
    PacketFormatNormalize(out);
}

// The default proposal: planar 4:2:0 at the input's size.
bool DmoProposeDefault(DmoCodec* dmo)
{
    CodecNode* codec = &dmo->Codec;
    const VideoFormat* in = &codec->InFormat.Video;
    VideoFormat* out = &codec->OutFormat.Video;
    PacketFormatClear(&codec->OutFormat);
    codec->OutFormat.Type = PACKET_VIDEO;
    out->Direction = in->Direction;
    out->Aspect = in->Aspect;
    out->Width = in->Width;
    out->Height = in->Height;
    out->Pitch = in->Width;
    out->PixelFormat.Flags = PF_FOURCC | PF_YUV420;
    out->PixelFormat.FourCC = FCC("I420");
    out->PixelFormat.BitCount = kDmoOutputBits;

    DMO_MEDIA_TYPE* type = &dmo->OutType;
    if (!DmoAllocFormat(type, sizeof(VIDEOINFOHEADER)))
        return false;
    VIDEOINFOHEADER header{};
    header.rcSource = header.rcTarget = RECT{0, 0, in->Width, in->Height};
    header.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), in->Width, in->Height, 1,
                                        kDmoOutputBits, FCC("I420"),
                                        DWORD(int64_t(in->Width) * in->Height * kDmoOutputBits / kDmoBitsPerByte),
                                        0, 0, 0, 0};
    memcpy(type->pbFormat, &header, sizeof header);
    type->majortype = MEDIATYPE_Video;
    type->subtype = MediaSubtype(FCC("YUY2"));
    type->bFixedSizeSamples = TRUE;
    type->formattype = FORMAT_VideoInfo;
    if (DmoSetType(dmo, false, type) == 0)
        return true;
    // DmoPickOffered assigns OutType as a whole, so the refused block has to be freed here or it
    // would be lost.
    DmoFreeType(type);
    return false;
}

// The codec's offered types, by preference: planar 4:2:0, 16-bit masks on a 16-bit screen,
// 32-bit RGB.
enum { kDmoPickPlanar, kDmoPickRgb16, kDmoPickRgb32, kDmoPicks };

int DmoPickOffered(DmoCodec* dmo)
{
    IMediaObject* object = dmo->MediaObject;
    DMO_MEDIA_TYPE picks[kDmoPicks] = {};
    PacketFormat formats[kDmoPicks] = {};
    // The first offer of each kind is kept, and the search stops at the first planar one, since
    // nothing ranks above it. The index limit ends the loop for a codec that never reports the end
    // of its list.
    for (int index = 0; index < kDmoMaxOutputTypes && !picks[kDmoPickPlanar].pbFormat; ++index) {
        DMO_MEDIA_TYPE offered{};
        HRESULT hr = E_FAIL;
        if (!DmoGuarded([&] { hr = object->lpVtbl->GetOutputType(object, 0, DWORD(index), &offered); })) {
            // Only the format blocks are freed. Releasing a type's pUnk could call back into the
            // codec that has just faulted.
            for (DMO_MEDIA_TYPE& pick : picks)
                CoTaskMemFree(pick.pbFormat);
            return DmoSetUpFault(dmo);
        }
        if (FAILED(hr))
            break;
        int slot = kDmoPicks;
        PacketFormat format{};
        // Other format types, or a block too short for the header, leave slot at kDmoPicks and are
        // freed below.
        if (IsEqualGUID(offered.formattype, FORMAT_VideoInfo) && offered.pbFormat &&
            offered.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            BITMAPINFOHEADER bmi;
            memcpy(&bmi, offered.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof bmi);
            DmoFormatFromBitmap(&dmo->Codec.InFormat, &bmi, &format);
            if (PixelFormatIsPlanar420(&format.Video.PixelFormat))
                slot = kDmoPickPlanar;
            else if (bmi.biBitCount == 16 && bmi.biCompression == BI_BITFIELDS)
                slot = kDmoPickRgb16;
            else if (bmi.biBitCount == 32 && bmi.biCompression == BI_RGB)
                slot = kDmoPickRgb32;
        }
        if (slot < kDmoPicks && !picks[slot].pbFormat) {
            // Ownership of the format block passes to picks; a duplicate or an unwanted kind is
            // freed right away instead.
            picks[slot] = offered;
            formats[slot] = format;
        } else {
            DmoFreeType(&offered);
        }
    }
    VideoFormat screen{};
    DisplayGetFormat(&screen);
    // The 16-bit pick counts only on a 16-bit screen. A codec offering nothing else is refused on
    // a 32-bit one, even though a pick was stored.
    int chosen = kDmoPicks;
    if (picks[kDmoPickPlanar].pbFormat)
        chosen = kDmoPickPlanar;
    else if (screen.PixelFormat.BitCount == 16 && picks[kDmoPickRgb16].pbFormat)
        chosen = kDmoPickRgb16;
    else if (picks[kDmoPickRgb32].pbFormat)
        chosen = kDmoPickRgb32;
    // When nothing was chosen, no index matches and all the picks are freed.
    for (int i = 0; i < kDmoPicks; ++i)
        if (i != chosen)
            DmoFreeType(&picks[i]);
    if (chosen == kDmoPicks)
        return ERR_INVALIDDATA;
    // OutType owns the block from here on. If the codec then refuses the type, DmoUpdateInput
    // frees it through DmoFreeOutput.
    dmo->OutType = picks[chosen];
    PacketFormatClear(&dmo->Codec.OutFormat);
    dmo->Codec.OutFormat = formats[chosen];
    return DmoSetType(dmo, false, &dmo->OutType);
}

int DmoVideoOutput(DmoCodec* dmo, int64_t* frameSize, bool* atLeastFrame)
{
    if (!DmoProposeDefault(dmo)) {
        // A codec that faulted on the proposal is not asked for its own types.
        if (!dmo->MediaObject)
            return ERR_INVALIDDATA;
        if (int result = DmoPickOffered(dmo))
            return result;
    }
    VideoFormat* out = &dmo->Codec.OutFormat.Video;
    if (!DmoSideFits(out->Width) || !DmoSideFits(std::abs(out->Height)))
        return ERR_INVALIDDATA;
    if (!out->Pitch)
        VideoFormatSetPitch(out);
    *atLeastFrame = false;
    if (dmo->WmvLevel == DMO_WMV_LEVEL_9 && PixelFormatIsPlanar420(&out->PixelFormat)) {
        // Rounds the pitch up to a multiple of 4, so 322 becomes 324 and 320 stays. The frame can
        // then be larger than the size the codec states, and atLeastFrame makes DmoAllocOutput
        // honour the larger one.
        out->Pitch = (out->Pitch + 3) & ~3;
        *atLeastFrame = true;
    }
    int64_t size = DmoFrameSize(out);
    // Codecs made through CreateCodecDMO get the bitmap header before each packet and put a header
    // before each frame, so the output grows by the same amount. InputHeader points into InType's
    // block and is valid only as long as that block is.
    if (dmo->CreateCodecDMO) {
        BITMAPINFOHEADER* bmi = reinterpret_cast<BITMAPINFOHEADER*>(
            dmo->InType.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader));
        dmo->HeaderSize = bmi->biSize;
        dmo->InputHeader = reinterpret_cast<uint8_t*>(bmi);
        size += dmo->HeaderSize;
    }
    *frameSize = size;
    dmo->RingMask = kDmoVideoRingMask;
    // Decoding can start only at a key frame, so input waits for one after set-up, a flush or a
    // dropped packet.
    dmo->WaitKeyReset = 1;
    return 0;
}

// The output buffers, sized by the codec's answer and the computed size.
int DmoAllocOutput(DmoCodec* dmo, int64_t computed, bool atLeastComputed)
{
    IMediaObject* object = dmo->MediaObject;
    DWORD codecSize = 0;
    DWORD alignment = 0;
    HRESULT hr = E_FAIL;
    if (!DmoGuarded([&] { hr = object->lpVtbl->GetOutputSizeInfo(object, 0, &codecSize, &alignment); }))
        return DmoSetUpFault(dmo);
    if (FAILED(hr))
        return ERR_INVALIDDATA;
    int64_t size = computed;
    // A codec that states no size gets the computed one. A stated 115200 becomes 119296 with the
    // slack above level 9; at level 9 with planar output it is raised to the computed size if
    // smaller.
    if (codecSize) {
        size = codecSize;
        if (dmo->WmvLevel > DMO_WMV_LEVEL_9)
            size += kDmoWmvSlack;
        if (atLeastComputed && size < computed)
            size = computed;
    }
    if (size > kDmoMaxBuffer)
        return ERR_INVALIDDATA;
    CodeAllocator* allocator = &NodeGetContext(&dmo->Codec.Base)->Allocator;
    // Video gets two buffers and audio one. They have no pool, so each is freed at its last
    // Release. If one cannot be had, those already in the records are released by DmoFreeOutput.
    for (int i = 0; i <= dmo->RingMask; ++i) {
        DmoMediaBuffer* buffer = DmoMediaBufferGet(size_t(size), nullptr, allocator);
        if (!buffer)
            return ERR_OUTOFMEMORY;
        dmo->OutBuffers[i].pBuffer = &buffer->Interface;
    }
    dmo->RingWrite = 0;
    dmo->RingLast = -1;
    dmo->WaitKey = dmo->WaitKeyReset;
    // The result code is not examined; only a fault stops the set-up.
    if (!DmoGuarded([&] { object->lpVtbl->AllocateStreamingResources(object); }))
        return DmoSetUpFault(dmo);
    return 0;
}

// The order is fixed: object, input type, output type, buffers. Any failure returns with the work
// half done, and DmoUpdateInput clears away what was built.
int DmoSetUp(DmoCodec* dmo)
{
    const PacketFormat* in = &dmo->Codec.InFormat;
    const bool video = in->Type == PACKET_VIDEO;
    const DWORD code = video ? in->Video.PixelFormat.FourCC : DWORD(in->Audio.FormatTag);
    if (int result = DmoCreateObject(dmo, code))
        return result;
    int64_t size = 0;
    bool atLeastComputed = false;
    int result = video ? DmoVideoInput(dmo) : DmoAudioInput(dmo, &size);
    if (!result && video)
        result = DmoVideoOutput(dmo, &size, &atLeastComputed);
    if (!result)
        result = DmoAllocOutput(dmo, size, atLeastComputed);
    return result;
}

}  // namespace

void DmoFreeOutput(DmoCodec* dmo)
{
    // Works on a half-built state too, as records without a buffer are passed over. Our reference
    // is the only one dropped, so a buffer the codec still holds lives until the codec releases
    // it.
    for (DMO_OUTPUT_DATA_BUFFER& record : dmo->OutBuffers) {
        if (record.pBuffer)
            record.pBuffer->lpVtbl->Release(record.pBuffer);
        record = DMO_OUTPUT_DATA_BUFFER{};
    }
    dmo->HeaderSize = 0;
    // InputHeader points into the block of InType, so it is cleared together with the size before
    // that block is freed.
    dmo->InputHeader = nullptr;
    DmoFreeType(&dmo->InType);
    DmoFreeType(&dmo->OutType);
}

// The old set-up is torn down before the new type is looked at. An input that is neither video nor
// audio therefore just leaves the node without an object and returns 0.
int DmoUpdateInput(CodecNode* codec)
{
    DmoCodec* dmo = AsDmo(&codec->Base);
    DmoFreeOutput(dmo);
    // Read before DmoSetUp, whose steps choose header layout, pitch and buffer slack by this
    // level.
    dmo->WmvLevel = NodeGetContext(&codec->Base)->Platform.Wmv;
    DmoRelease(dmo);
    const int32_t type = codec->InFormat.Type;
    if (type == PACKET_VIDEO || type == PACKET_AUDIO) {
        if (const int result = DmoSetUp(dmo)) {
            DmoFreeOutput(dmo);
            DmoRelease(dmo);
            return result;
        }
    }
    // Idle buffers grown for the previous stream are not carried over; the first packet of the new
    // one allocates afresh. This comes after DmoRelease, which may have returned some to the pool.
    DmoMediaBufferFreePool(&dmo->BufferPool);
    return 0;
}
