// The AAC-LC decoder: its record, the stream configurations it takes (AudioSpecificConfig,
// ADIF and ADTS headers) and the decoding of one raw frame into planar 32-bit samples with
// 27 fraction bits, more than four channels mixed to stereo. The NAAC node (aac_node.h)
// feeds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/aac/aac_filterbank.h"
#include "audio/aac/aac_ics.h"
#include "engine/bit_reader.h"
#include "runtime/codegen_state.h"

enum : int {
    AAC_MAX_CHANNELS = 16,
    AAC_FRAME_LENGTH = 1024,
    AAC_OBJECT_LC = 2,
    AAC_RATE_INDEXES = 16,
    AAC_MAX_CHANNEL_CONFIG = 7,
    AAC_ADTS_HEADER = 7,
    AAC_ADTS_HEADER_CRC = 9,
    AAC_DOWNMIX_FROM = 5,   // channel counts from which the output is mixed to stereo
};

// A program_config_element: where each element's channels go, and what else it lists.
struct AacProgramConfig {
    int ChannelCount;
    uint8_t SceMap[16];   // output position of the single channel or LFE element of a tag
    uint8_t CpeMap[16];   // first output position of the channel pair element of a tag
    int ObjectType;       // profile + 1
    int SfIndex;
    int FrontCount, SideCount, BackCount, LfeCount, AssocCount, CouplingCount;
    uint8_t MonoMixdown, MonoMixdownElement;
    uint8_t StereoMixdown, StereoMixdownElement;
    uint8_t MatrixMixdown, MatrixMixdownIndex, PseudoSurround;
    // Element lists: a tag in the low 4 bits, 0x10 for a channel pair.
    uint8_t Front[16], Side[16], Back[16], Lfe[16];
    uint8_t Assoc[16];
    uint8_t Coupling[16], CouplingIndependent[16];
};

struct AacDecoder {
    BitReader Bits;
    int ObjectType;
    int ElementChannels;    // channels decoded so far in the current frame
    int Channels;
    int OutChannels;        // 2 when mixing down, else Channels
    int SfIndex;
    int SampleRate;         // 0 for an index without a rate
    int FrameLength;
    uint8_t DownMix;
    uint8_t Adts;
    uint8_t CommonWindow;
    uint8_t SkipOutput;     // the next decoded frame only primes the overlap
    const AacFilterbank* Filterbank;
    uint32_t NoiseSeed;
    CodeAllocator* Allocator;
    AacProgramConfig Pce;
    // Per channel: 1024 overlap samples, then the coefficients and the output.
    int32_t* ChannelBuffer[AAC_MAX_CHANNELS];
    uint8_t PrevShape[AAC_MAX_CHANNELS];
    uint8_t OutMap[AAC_MAX_CHANNELS];   // output position -> channel
    AacIcs Ics[2];
    // The coded spectra of an element's two channels; the filter bank's scratch afterwards.
    alignas(8) uint16_t Spectrum[2][AAC_FRAME_LENGTH];
};

static_assert(sizeof(AacDecoder::Spectrum) >= AAC_FB_SCRATCH_WORDS * sizeof(int32_t));

// An ADTS header's fields.
struct AacAdtsHeader {
    int Id;
    int Layer;
    int ProtectionAbsent;
    int Profile;
    int SfIndex;
    int PrivateBit;
    int ChannelConfig;
    int FrameLength;        // aac_frame_length: the whole frame with its header
    int BufferFullness;
    int RawBlocks;          // number_of_raw_data_blocks_in_frame
};

struct AacAdifHeader {
    int CopyrightIdPresent;
    int BitstreamType;
    int BitRate;
    int ProgramConfigs;
};

// The rate of a sampling-frequency index, 0 for 12-15.
int AacSampleRate(int sfIndex);
// The first index whose rate the given one reaches (midway to the next); 15 when none.
int AacRateIndex(int sampleRate);

// Clears the record; cpuFlags (CPU_FLAG_*) choose the filter bank set.
void AacInit(AacDecoder* dec, uint32_t cpuFlags, CodeAllocator* allocator);
void AacFreeBuffers(AacDecoder* dec);
// The next frame decoded primes the overlap and delivers nothing.
void AacDecoderFlush(AacDecoder* dec);

// An AudioSpecificConfig: 0 accepted, 1 refused.
int AacParseConfig(const uint8_t* data, size_t length, int* objectType, int* sfIndex,
                   int* channelConfig, int* coreCoderDelay, AacProgramConfig* pce);
// 1 when the configuration was taken, 0 when refused.
int AacInitFromConfig(AacDecoder* dec, const uint8_t* data, size_t length);
// The header at the start of a byte stream: the bytes to skip (the ADIF header; 0 for ADTS or
// raw frames), or -1 when refused.
int AacParseHeader(AacDecoder* dec, const uint8_t* data, size_t length);
// 0 with the reader at an ADTS sync word, 1 when none lies within 1024 bytes.
int AacFindSync(BitReader* br);
int AacParseAdts(BitReader* br, AacAdtsHeader* header);
int AacParseAdif(BitReader* br, AacAdifHeader* header, AacProgramConfig* pce);
// 0 or 1 (more than 16 channels).
int AacParsePce(BitReader* br, AacProgramConfig* pce);
// Sets OutChannels and SampleRate from Channels and SfIndex.
void AacSetOutput(AacDecoder* dec);

// One frame: the bytes consumed, or 0 when it failed. On success with output, length is the
// bytes of one channel and channels[i] each output channel's samples.
size_t AacDecodeFrame(AacDecoder* dec, const uint8_t* data, size_t length, int32_t** channels,
                      size_t* outLength);

// One Huffman codeword through a lookup table of the given first-level width (the caller
// refilled): its leaf value.
uint32_t AacHuffDecode(BitReader* br, const uint16_t* table, int firstBits);

// Channel stream parsing (aac_ics.cpp): 0, or 1 when the stream is refused.
int AacDecodeIcs(AacDecoder* dec, AacIcs* ics, uint16_t* values);
int AacParseIcsInfo(AacDecoder* dec, AacIcs* ics);
