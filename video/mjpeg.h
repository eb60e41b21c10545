// MJPG: the motion-JPEG decoder. An IDCT-driven codec (parent CCID) for baseline JPEG
// pictures (sequential DCT, Huffman coding, 8-bit samples): motion-JPEG video, single JPEG
// files read by RJPG and the web camera streams of WJPG. Each picture goes through the IDCT
// node into buffer 0; progressive and other JPEG variants are announced once and refused.
// EXIF facts of a picture read by a raw image reader are handed to that reader as tags.
//
// WJPG: the reader of multipart motion-JPEG streams as network cameras serve them. It does not
// parse the parts: it hands the raw bytes on as one byte stream of JPEG video, and the decoder
// finds the pictures (every SOI followed by a marker starts one) and walks over the text.
//
// `MJPG`, the motion-JPEG decoder (parent `CCID`): picture finding in byte streams, the marker
// walk of a picture (the first picture of a packet and its first scan only), frame and scan
// headers, DQT, DHT (canonical codes to `VlcBuild`), the Annex K default tables built at every
// input change, MJPG0200/MJPG0201 once per input format; the table that registers `MJPG`, `RJPG`
// and `WJPG` together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format_reader.h"
#include "engine/idct_codec.h"
#include "engine/vlc.h"
#include "video/idct/idct_kernels.h"

inline constexpr FourCC CLASS_MJPG = FCC("MJPG");
inline constexpr FourCC CLASS_WJPG = FCC("WJPG");

// Message numbers of class MJPG.
enum : int {
    MJPG_TEXT_UNSUPPORTED = 0x200,   // "This type of motion-JPEG format is not supported."
    MJPG_TEXT_PROGRESSIVE = 0x201,   // "Progressive JPEG format is not supported yet."
};

// Input pixel-format bit: the picture comes from a reader that wants no "not supported"
// message (the same bit as PF_SECONDINPUT, which image readers do not use otherwise).
inline constexpr uint32_t MJPG_PF_QUIET = 0x100000;
// Added to every geometry the decoder sets: the frame is a decoded JPEG picture.
inline constexpr uint32_t MJPG_PF_PICTURE = 0x40000;

// Huffman tables: DC 0-3, then AC 0-3 (table id + 4 x class).
inline constexpr int MJPG_HUFFMAN_TABLES = 8;
inline constexpr int MJPG_VLC_FIRST_BITS = 9;
inline constexpr int MJPG_QUANT_TABLES = 4;
// The predictor a scan and a restart start from: the level shift of 128 in dequantised DC units.
inline constexpr int MJPG_DC_START = 1024;
// DC categories beyond this cannot occur with 8-bit samples; the scan ends there as corrupt.
inline constexpr int MJPG_MAX_DC_CATEGORY = 11;
// Blocks of the largest MCU the standard allows, and the IDCT node's macroblocks it may
// cover (each chroma block of an MCU stands for one macroblock).
inline constexpr int MJPG_MAX_MCU_BLOCKS = 10;
inline constexpr int MJPG_MAX_MCU_MACROBLOCKS = 4;
// Blocks of one macroblock of the IDCT node: up to four luma blocks, Cb, Cr.
inline constexpr int MJPG_MAX_MACROBLOCK_BLOCKS = 6;
// EXIF texts: bytes and characters at most.
inline constexpr int MJPG_EXIF_TEXT = 260;

// WJPG: bytes of one packet.
inline constexpr int32_t WJPG_PACKET_BYTES = 2048;

// One block of the MCU in stream order.
struct MjpegBlockInfo {
    uint8_t Quant;       // quantisation table
    uint8_t Component;   // 0-2
    uint8_t Ac;          // Huffman table indices (AC already + 4)
    uint8_t Dc;
};

// One macroblock of the IDCT node inside the MCU: its place in MCU units of macroblocks and
// its blocks in the node's order (luma blocks, Cb, Cr) as indices into the MCU's blocks;
// MJPG_NEUTRAL_BLOCK for the flat chroma of a greyscale picture.
inline constexpr uint8_t MJPG_NEUTRAL_BLOCK = 0xFF;
struct MjpegMacroblock {
    uint8_t X;
    uint8_t Y;
    uint8_t Blocks[MJPG_MAX_MACROBLOCK_BLOCKS];
};

// An AC code table's first-level peek resolved to its coefficient: codes whose length plus
// value size fit in the peek (Bits, 0 for any other peek), the run before the value, and the
// value (0 for the end-of-block code).
struct MjpegFastAc {
    int16_t Value;
    uint8_t Run;
    uint8_t Bits;
};

struct MjpegNode {
    IdctCodecNode Codec;
    alignas(16) int16_t Neutral[IDCT_BLOCK_ROOM];
    VlcTable Huffman[MJPG_HUFFMAN_TABLES];
    uint8_t HuffmanBuilt[MJPG_HUFFMAN_TABLES];
    MjpegFastAc FastAc[MJPG_HUFFMAN_TABLES / 2][1 << MJPG_VLC_FIRST_BITS];   // of AC tables 0-3
    uint8_t Quant[MJPG_QUANT_TABLES][64];   // in stream (zigzag) order
    int Components;                         // of the last frame header taken, 0 none
    int ComponentId[3];
    int ComponentQuant[3];
    int BlocksPerMcu;
    MjpegBlockInfo Mcu[MJPG_MAX_MCU_BLOCKS];
    int MacroblocksPerMcu;
    int McuMbColumns;   // the MCU's macroblocks across and down
    int McuMbRows;
    int BlocksPerMacroblock;
    MjpegMacroblock Macroblocks[MJPG_MAX_MCU_MACROBLOCKS];
    int McuColumns;
    int McuRows;
    int MbColumns;      // the IDCT node's macroblocks that the picture covers
    int MbRows;
    alignas(16) int16_t Coefficients[MJPG_MAX_MCU_BLOCKS][IDCT_BLOCK_ROOM];
    int Used[MJPG_MAX_MCU_BLOCKS];
    int16_t DcPred[3];
    int RestartInterval;
    int RestartCount;
    int MessageShown;
    int FindState;      // byte streams: 0 searching, -1 on a picture start already reported
};

inline MjpegNode* AsMjpeg(IdctCodecNode* codec) { return reinterpret_cast<MjpegNode*>(codec); }
inline MjpegNode* AsMjpeg(Node* node) { return reinterpret_cast<MjpegNode*>(node); }

// Stream order to raster order.
extern const uint8_t MjpegZigzag[64];

int MjpegUpdateInput(IdctCodecNode* codec);
void MjpegDiscard(IdctCodecNode* codec);
int MjpegFindFrame(IdctCodecNode* codec);
int MjpegDecodeImage(IdctCodecNode* codec, const uint8_t* data, int length, Tick time);

// Segment parsers: data and length cover the segment from its length field on.
// 0 or an error; ERR_NOTSUPPORTED after MjpegUnsupported.
int MjpegReadFrame(MjpegNode* m, const uint8_t* data, size_t length);
int MjpegReadQuant(MjpegNode* m, const uint8_t* data, size_t length);
void MjpegReadHuffman(MjpegNode* m, const uint8_t* data, size_t length);
// Builds table `index` from 16 code-length counts and their values (canonical codes).
int MjpegBuildHuffman(MjpegNode* m, int index, const uint8_t counts[16], const uint8_t* values);
// Fills the resolved peeks of table `index` from its built code table when it is an AC
// table (4-7); DC tables have none.
void MjpegBuildFastAc(MjpegNode* m, int index);
// The EXIF facts of an APP1 segment to the Meta callback of the raw image reader feeding the
// decoder (nothing for other sources).
void MjpegReadExif(MjpegNode* m, const uint8_t* data, size_t length);
// Reports MJPG0200 once (none when the input asked for quiet); ERR_NOTSUPPORTED.
int MjpegUnsupported(MjpegNode* m);
// The entropy-coded data of the first scan, from data to the packet's end. Returns 1 when
// the scan ran to its last MCU, 0 when its data ended early or was found corrupt (the rest of
// the picture stays as it was).
int MjpegDecodeScan(MjpegNode* m, const uint8_t* data, size_t length);

// WJPG's hooks.
int WebMjpegInit(ReaderNode* reader);
int WebMjpegReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
int WebMjpegSeek(ReaderNode* reader, Tick time, FilePos position, int precise);

#define WJPG_CLASS_ENTRIES                                                                      \
    NM_CLASS(CLASS_WJPG), NM_SIZE(sizeof(ReaderNode)),                                          \
        NM_STRING(CLASS_STRING_NAME, u"WEB MJPEG stream"),                                      \
        NM_STRING(CLASS_STRING_PROBE, u"and(eq(le16,0x2D2D),scan(64,stri('image/jpeg'),0,fwd))"), \
        NM_DEFAULT_FN(ReaderNode, Init, WebMjpegInit),                                          \
        NM_DEFAULT_FN(ReaderNode, SeekPos, WebMjpegSeek),                                       \
        NM_DEFAULT_FN(ReaderNode, ReadPacket, WebMjpegReadPacket)

// The entries of MJPG, RJPG and WJPG, each class alone and all three together for the
// built-in table.
extern const NodeMeta MjpegClassTable[];
extern const NodeMeta WebMjpegClassTable[];
extern const NodeMeta MjpegFamilyClassTable[];
