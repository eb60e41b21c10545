// The byte-packed format records that describe audio and video to devices and codec
// libraries: one declaration each for the wave-out device and the media-object codecs.
#pragma once

#include <cstdint>

#include "host/os/system_info.h"
#include "host/os/types.h"

namespace host {

using REFERENCE_TIME = int64_t;  // 100 ns units

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // bytes of codec data that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the device's format record is byte-packed");

// The codec data of an MPEG layer-3 WAVEFORMATEX.
#pragma pack(push, 1)
struct MPEGLAYER3WAVEFORMAT_EXTRA {
    uint16_t wID;
    DWORD fdwFlags;
    uint16_t nBlockSize;
    uint16_t nFramesPerBlock;
    uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT_EXTRA) == 12, "the layer-3 codec data is byte-packed");

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
    DWORD biSize;  // 40 plus the codec data that follows
    LONG biWidth;
    LONG biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    DWORD biCompression;  // BI_RGB, BI_BITFIELDS or a FourCC
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the bitmap header has no padding");

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;  // codec data follows
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "the video header has no padding");

}  // namespace host
