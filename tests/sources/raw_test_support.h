// The raw readers' tests: the WAV fixture's context with the raw reader classes, a RAWA child
// of constant rate (as MPEG audio will be), one for "#!AMR" files, and memory streams that hide
// or fake their length.
#pragma once

#include <zlib.h>

#include <string>

#include "sources/raw_reader.h"
#include "tests/sources/wav_test_support.h"

inline constexpr FourCC CLASS_TRAW = FCC("TRAW");
inline constexpr FourCC CLASS_TAMR = FCC("TAMR");
inline constexpr FourCC CLASS_MEMU = FCC("MEMU");
inline constexpr FourCC CLASS_MEMX = FCC("MEMX");
inline constexpr int32_t RAW_TEST_BYTE_RATE = 16000;
// The length MEMX claims.
inline FilePos gRawFakeLength = 0;

inline int RawTestConstantRateInit(ReaderNode* reader) {
    RawAudioReadTags(reader);
    AsRawAudio(reader)->NoRateTiming = 0;
    return RawAudioAddStream(reader, 0x55, 44100, 2, RAW_TEST_BYTE_RATE);
}

inline int RawTestAmrInit(ReaderNode* reader) {
    RawAudioReadTags(reader);
    ByteReader* br = ReaderMain(reader);
    char magic[6];
    if (br->Read(br, magic, sizeof(magic)) != sizeof(magic) || memcmp(magic, "#!AMR\n", 6) != 0)
        return ERR_INVALIDDATA;
    reader->DataStart = br->Position;
    AsRawAudio(reader)->SeekPos = br->Position;
    return RawAudioAddStream(reader, 0x57, 8000, 1, 0);
}

inline int RawTestNoLength(Node*, int, void*, size_t) { return ERR_NOTSUPPORTED; }

inline int RawTestFakeLength(Node*, int, void* out, size_t size) {
    if (size != sizeof(FilePos))
        return ERR_INVALIDDATA;
    memcpy(out, &gRawFakeLength, sizeof(FilePos));
    return 0;
}

inline const NodeMeta RawTestClassTable[] = {
    NM_CLASS(CLASS_TRAW),
    NM_DEFAULT_FN(ReaderNode, Init, RawTestConstantRateInit),
    NM_END_NEXT(CLASS_RAWA),
    NM_CLASS(CLASS_TAMR),
    NM_DEFAULT_FN(ReaderNode, Init, RawTestAmrInit),
    NM_END_NEXT(CLASS_RAWA),
    NM_CLASS(CLASS_MEMU),
    NM_GET(STREAM_LENGTH, RawTestNoLength),
    NM_END_NEXT(CLASS_MEMS),
    NM_CLASS(CLASS_MEMX),
    NM_GET(STREAM_LENGTH, RawTestFakeLength),
    NM_END(CLASS_MEMS),
};

inline uint32_t RawCrc(const uint8_t* data, size_t n) { return uint32_t(crc32(0, data, uInt(n))); }

inline std::string RawText(const Bytes& bytes, size_t from = 0) {
    return from >= bytes.size() ? std::string() : std::string(bytes.begin() + long(from), bytes.end());
}

struct RawReaderTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(RawAudioClassTable);
        node.Register(AacReaderClassTable);
        node.Register(RawImageClassTable);
        node.Register(PngReaderClassTable);
        node.Register(JpegReaderClassTable);
        node.Register(TiffReaderClassTable);
        node.Register(RawTestClassTable);
    }
    // The reader run over the bytes through a memory stream of class `stream`.
    DumpResult RunOn(FourCC stream, const Bytes& file, DumpOptions options) {
        files.push_back(file);
        Node* input = NodeCreate(stream);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        DumpResult result = DumpReader(input, options);
        NodeDelete(input);
        return result;
    }
};

// The bytes each stream delivered, in order.
inline std::string RawData(const DumpResult& r, size_t stream = 0) {
    return stream < r.Data.size() ? r.Data[stream] : std::string();
}
