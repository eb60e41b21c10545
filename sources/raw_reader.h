// Readers of files without a container. RAWA, the base of the elementary audio readers (AAC_
// here; MPEG audio and AMR add their own Init): it reports the ID3 tags, publishes one audio
// stream named by its class and cuts the data into packets of what is buffered, timed from
// the byte position. RAWI, the base of the picture readers (RPNG, RJPG, RTIF): the whole file
// goes out as one video packet to the image codec its class names.
//
// RJPG's entries are also registered with its decoder in video/mjpeg.cpp's table
// (JPEG_READER_CLASS_ENTRIES), RPNG's and RTIF's in the PNG_ and TIFF decoders' tables.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RAWA = FCC("RAWA");
inline constexpr FourCC CLASS_AAC_ = FCC("AAC_");
inline constexpr FourCC CLASS_RPNG = FCC("RPNG");
inline constexpr FourCC CLASS_RJPG = FCC("RJPG");
inline constexpr FourCC CLASS_RTIF = FCC("RTIF");

// META_CONST id of an audio reader class: the format tag of its stream.
inline constexpr int RAWA_CODEC_CONST = 0x200;
// Bytes of one audio packet at most.
inline constexpr int32_t RAWA_PACKET_BYTES = 4096;
// An ID3v2 tag above this, or reaching past the input, is skipped unparsed.
inline constexpr int32_t RAWA_MAX_TAG_BYTES = 16 << 20;
// A picture file above this is not read: a server's length must not size the buffer.
inline constexpr FilePos RAWI_MAX_FILE_BYTES = FilePos(64) << 20;
// The buffer of a picture whose size is not known; bytes beyond it are dropped.
inline constexpr int32_t RAWI_UNKNOWN_SIZE_BYTES = 0x100000;

// The RAWA object. The audio starts at the base's DataStart (after the ID3v2 tag).
struct RawAudioReader {
    ReaderNode Base;
    FilePos SeekPos;    // position of the last seek
    Tick SeekTime;      // time of the last seek, -1 for a seek to the start
    int NoRateTiming;   // 1 at creation; children that know the rate is constant clear it
};

inline RawAudioReader* AsRawAudio(ReaderNode* reader) {
    return reinterpret_cast<RawAudioReader*>(reader);
}

// Reports the ID3v1 and ID3v2 tags (only with a Meta callback) and leaves the main ByteReader
// at DataStart.
void RawAudioReadTags(ReaderNode* reader);
// The single stream: audio in chunk mode without lateness drops; 0 or ERR_OUTOFMEMORY.
int RawAudioAddStream(ReaderNode* reader, int32_t formatTag, int32_t sampleRate, int32_t channels,
                      int32_t byteRate);
// RAWA's hooks, for children to call from their own.
int RawAudioInit(ReaderNode* reader);
int RawAudioReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet);
int RawAudioSeek(ReaderNode* reader, Tick time, FilePos position, int precise);

// The entries of AAC_, for the table that registers it together with its decoder.
#define AAC_READER_CLASS_ENTRIES                                         \
    NM_CLASS(CLASS_AAC_), NM_PRIORITY(995),                              \
        NM_STRING(CLASS_STRING_EXTENSIONS, u"aac:A"),                    \
        NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/aac,audio/aacp"),   \
        NM_CONST(RAWA_CODEC_CONST, 0xAAC0), NM_END(CLASS_RAWA)

// The entries of RJPG, for the table that registers it together with its decoder.
#define JPEG_READER_CLASS_ENTRIES                                             \
    NM_CLASS(CLASS_RJPG), NM_STRING(CLASS_STRING_EXTENSIONS, u"jpg:I;jpeg:I"), \
        NM_STRING(CLASS_STRING_CONTENTTYPES, u"image/jpeg"),                  \
        NM_STRING(CLASS_STRING_PROBE, u"eq(mask(be32,~0xFF),0xFFD8FF00)"),     \
        NM_CONST(RAWI_CODEC_CONST, FCC("MJPG"))
// The entries of RPNG and RTIF, for the tables that register them together with their decoders.
#define PNG_READER_CLASS_ENTRIES                                                          \
    NM_CLASS(CLASS_RPNG), NM_STRING(CLASS_STRING_EXTENSIONS, u"png:I"),                   \
        NM_STRING(CLASS_STRING_CONTENTTYPES, u"image/png"),                               \
        NM_STRING(CLASS_STRING_PROBE, u"and(eq(be32,0x89504E47),eq(be32(4),0x0D0A1A0A))"), \
        NM_CONST(RAWI_CODEC_CONST, FCC("PNG_")), NM_END(CLASS_RAWI)
#define TIFF_READER_CLASS_ENTRIES                                       \
    NM_CLASS(CLASS_RTIF), NM_STRING(CLASS_STRING_EXTENSIONS, u"tif:I;tiff:I"), \
        NM_STRING(CLASS_STRING_CONTENTTYPES, u"image/tiff"),            \
        NM_CONST(RAWI_CODEC_CONST, FCC("TIFF")), NM_END(CLASS_RAWI)

// RAWA and AAC_.
extern const NodeMeta RawAudioClassTable[];
extern const NodeMeta AacReaderClassTable[];
// RAWI and its children, one table each as the codec tables they share an entry with.
extern const NodeMeta RawImageClassTable[];
extern const NodeMeta PngReaderClassTable[];
extern const NodeMeta JpegReaderClassTable[];
extern const NodeMeta TiffReaderClassTable[];
