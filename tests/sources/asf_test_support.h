// A small ASF writer for the ASF reader's tests: header objects from their parts and data
// packets from payload lists, covering what ffmpeg never writes (compressed payloads, odd
// replicated lengths, error-correction variants, lying counts and sizes).
#pragma once

#include <string>

#include "sources/asf_reader.h"
#include "tests/sources/wav_test_support.h"

namespace asftest {

// Object and type GUIDs in their textual form.
inline constexpr const char* kHeader = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr const char* kFileProperties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
inline constexpr const char* kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
inline constexpr const char* kAudioMedia = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
inline constexpr const char* kVideoMedia = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
inline constexpr const char* kAudioSpread = "BFC3CD50-618F-11CF-8BB2-00AA00B4E220";
inline constexpr const char* kNoCorrection = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
inline constexpr const char* kContentDescription = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr const char* kExtendedContent = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
inline constexpr const char* kMarker = "F487CD01-A951-11CF-8EE6-00C00C205365";
inline constexpr const char* kStreamBitrates = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
inline constexpr const char* kHeaderExtension = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
inline constexpr const char* kReserved1 = "ABD3D211-A9BA-11CF-8EE6-00C00C205365";
inline constexpr const char* kExtendedStream = "14E6A5CB-C672-4332-8399-A96952065B5A";
inline constexpr const char* kData = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr const char* kPadding = "1806D474-CADF-4509-A4BA-9AABCB96AAE8";

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the first three groups little-endian, the rest as
// written.
inline Bytes Guid(const char* text) {
    auto hex = [&](int at, int n) {
        return uint32_t(std::stoul(std::string(text + at, size_t(n)), nullptr, 16));
    };
    Bytes out;
    PutLe(&out, hex(0, 8), 4);
    PutLe(&out, hex(9, 4), 2);
    PutLe(&out, hex(14, 4), 2);
    for (int at : {19, 21, 24, 26, 28, 30, 32, 34})
        out.push_back(uint8_t(hex(at, 2)));
    return out;
}

// An object: GUID, 64-bit size (given or the true one), body.
inline Bytes Object(const char* guid, const Bytes& body, int64_t size = -1) {
    Bytes out = Guid(guid);
    PutLe(&out, uint32_t(size >= 0 ? size : int64_t(body.size()) + 24), 4);
    PutLe(&out, uint32_t(uint64_t(size >= 0 ? size : int64_t(body.size()) + 24) >> 32), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Le64(uint64_t value) {
    Bytes out;
    PutLe(&out, uint32_t(value), 4);
    PutLe(&out, uint32_t(value >> 32), 4);
    return out;
}

inline Bytes Utf16(const std::u16string& text, bool terminate = true) {
    Bytes out;
    for (char16_t c : text)
        PutLe(&out, c, 2);
    if (terminate)
        PutLe(&out, 0, 2);
    return out;
}

struct FileProps {
    uint32_t MinPacket = 256;
    uint32_t MaxPacket = 256;
    uint32_t Flags = 0x2;          // seekable
    uint32_t PrerollMs = 100;
    uint64_t PlayDuration = 0;     // 100 ns, preroll included
    uint32_t MaxBitrate = 0;
};

inline Bytes FileProperties(const FileProps& p) {
    Bytes b(16, 0);                 // file ID
    b = Cat({b, Le64(0), Le64(0), Le64(0), Le64(p.PlayDuration), Le64(0), Le64(p.PrerollMs)});
    PutLe(&b, p.Flags, 4);
    PutLe(&b, p.MinPacket, 4);
    PutLe(&b, p.MaxPacket, 4);
    PutLe(&b, p.MaxBitrate, 4);
    return Object(kFileProperties, b);
}

// A Stream Properties object around type-specific data.
inline Bytes StreamProperties(int number, const char* type, const Bytes& typeData,
                              const char* correction = kNoCorrection, const Bytes& correctionData = {},
                              uint64_t timeOffset = 0) {
    Bytes b = Cat({Guid(type), Guid(correction), Le64(timeOffset)});
    PutLe(&b, uint32_t(typeData.size()), 4);
    PutLe(&b, uint32_t(correctionData.size()), 4);
    PutLe(&b, uint32_t(number), 2);
    PutLe(&b, 0, 4);
    b = Cat({b, typeData, correctionData});
    return Object(kStreamProperties, b);
}

// An audio stream's WAVEFORMATEX with cbSize 0.
inline Bytes AudioType(int tag, int channels, int rate, int align, int byteRate) {
    Bytes f;
    PutLe(&f, uint32_t(tag), 2);
    PutLe(&f, uint32_t(channels), 2);
    PutLe(&f, uint32_t(rate), 4);
    PutLe(&f, uint32_t(byteRate), 4);
    PutLe(&f, uint32_t(align), 2);
    PutLe(&f, 16, 2);
    PutLe(&f, 0, 2);
    return f;
}

// Video type data: width, height, flags, Format Data Size (given or the true one), then the
// BITMAPINFOHEADER and the codec data.
inline Bytes VideoType(int width, int height, const char* fourcc, const Bytes& extra,
                       int formatSize = -1) {
    Bytes info;
    PutLe(&info, uint32_t(40 + extra.size()), 4);
    PutLe(&info, uint32_t(width), 4);
    PutLe(&info, uint32_t(height), 4);
    PutLe(&info, 1, 2);
    PutLe(&info, 24, 2);
    info.insert(info.end(), fourcc, fourcc + 4);
    info.resize(40, 0);
    info = Cat({info, extra});
    Bytes b;
    PutLe(&b, uint32_t(width), 4);
    PutLe(&b, uint32_t(height), 4);
    b.push_back(2);
    PutLe(&b, uint32_t(formatSize >= 0 ? formatSize : int(info.size())), 2);
    return Cat({b, info});
}

// Audio Spread error-correction data.
inline Bytes Spread(int span, int packet, int chunk) {
    Bytes b{uint8_t(span)};
    PutLe(&b, uint32_t(packet), 2);
    PutLe(&b, uint32_t(chunk), 2);
    PutLe(&b, 1, 2);
    b.push_back(0);
    return b;
}

// An Extended Stream Properties object carrying a Stream Properties object.
inline Bytes ExtendedStream(int number, const Bytes& streamProperties) {
    Bytes b(60, 0);
    b[48] = uint8_t(number);
    PutLe(&b, 1, 2);   // one stream name
    PutLe(&b, 0, 2);
    PutLe(&b, 0, 2);
    const Bytes name = Utf16(u"Alt", false);
    PutLe(&b, uint32_t(name.size()), 2);
    b = Cat({b, name, streamProperties});
    return Object(kExtendedStream, b);
}

inline Bytes HeaderExtension(const Bytes& objects) {
    Bytes b = Guid(kReserved1);
    PutLe(&b, 6, 2);
    PutLe(&b, uint32_t(objects.size()), 4);
    return Object(kHeaderExtension, Cat({b, objects}));
}

inline Bytes ContentDescription(const std::u16string& title, const std::u16string& author) {
    const Bytes t = Utf16(title), a = Utf16(author);
    Bytes b;
    PutLe(&b, uint32_t(t.size()), 2);
    PutLe(&b, uint32_t(a.size()), 2);
    for (int i = 0; i < 3; ++i)
        PutLe(&b, 0, 2);
    return Object(kContentDescription, Cat({b, t, a}));
}

struct Descriptor {
    std::u16string Name;
    int Type;
    Bytes Value;
};

inline Bytes ExtendedContent(const std::vector<Descriptor>& descriptors, int count = -1) {
    Bytes b;
    PutLe(&b, uint32_t(count >= 0 ? count : int(descriptors.size())), 2);
    for (const Descriptor& d : descriptors) {
        const Bytes name = Utf16(d.Name);
        PutLe(&b, uint32_t(name.size()), 2);
        b = Cat({b, name});
        PutLe(&b, uint32_t(d.Type), 2);
        PutLe(&b, uint32_t(d.Value.size()), 2);
        b = Cat({b, d.Value});
    }
    return Object(kExtendedContent, b);
}

struct Mark {
    uint64_t Time;   // 100 ns, preroll included
    std::u16string Name;
};

inline Bytes Markers(const std::vector<Mark>& marks, uint32_t count) {
    Bytes b(16, 0);
    PutLe(&b, count, 4);
    PutLe(&b, 0, 2);
    PutLe(&b, 0, 2);   // no name
    for (const Mark& m : marks) {
        const Bytes text = Utf16(m.Name);
        b = Cat({b, Le64(0), Le64(m.Time)});
        PutLe(&b, uint32_t(12 + text.size()), 2);
        PutLe(&b, 0, 4);
        PutLe(&b, 0, 4);
        PutLe(&b, uint32_t(text.size() / 2), 4);
        b = Cat({b, text});
    }
    return Object(kMarker, b);
}

inline Bytes Bitrates(const std::vector<std::pair<int, uint32_t>>& records) {
    Bytes b;
    PutLe(&b, uint32_t(records.size()), 2);
    for (const auto& [stream, rate] : records) {
        PutLe(&b, uint32_t(stream), 2);
        PutLe(&b, rate, 4);
    }
    return Object(kStreamBitrates, b);
}

inline Bytes Header(const Bytes& objects) {
    Bytes b;
    PutLe(&b, 0, 4);   // object count, not read
    b.push_back(1);
    b.push_back(2);
    return Object(kHeader, Cat({b, objects}));
}

// One payload. Replicated 8: object size and time; 1: compressed (Data holds the sub-payloads
// with their length bytes, Offset is the first time, Delta the step); other values write that
// many zero bytes.
struct Payload {
    int Stream;
    bool Key = false;
    uint32_t Offset = 0;
    uint32_t ObjectSize = 0;
    uint32_t TimeMs = 0;
    Bytes Data;
    int Replicated = 8;
    int Delta = 0;
};

struct DataPacket {
    std::vector<Payload> Payloads;
    int Correction = 0x82;      // first byte; 0: no error-correction data
    int32_t LengthField = -1;   // Packet Length written when >= 0, else absent
    uint32_t SendMs = 0;
};

// The packet's bytes, padded to `size` (0: no padding).
inline Bytes PacketBytes(const DataPacket& p, size_t size) {
    Bytes out;
    if (p.Correction) {
        out.push_back(uint8_t(p.Correction));
        for (int i = 0; i < (p.Correction & 0x0F); ++i)
            out.push_back(0);
    }
    const bool multiple = p.Payloads.size() != 1;
    // Packet length 16-bit when given, padding 16-bit; properties: replicated length, offset
    // (32-bit) and object number as bytes.
    out.push_back(uint8_t((multiple ? 1 : 0) | (p.LengthField >= 0 ? 2 << 5 : 0) | 2 << 3));
    out.push_back(0x5D);
    if (p.LengthField >= 0)
        PutLe(&out, uint32_t(p.LengthField), 2);
    const size_t paddingAt = out.size();
    PutLe(&out, 0, 2);
    PutLe(&out, p.SendMs, 4);
    PutLe(&out, 0, 2);
    if (multiple)
        out.push_back(uint8_t(p.Payloads.size() | 2 << 6));
    for (const Payload& pl : p.Payloads) {
        out.push_back(uint8_t(pl.Stream | (pl.Key ? 0x80 : 0)));
        out.push_back(0);
        PutLe(&out, pl.Offset, 4);
        out.push_back(uint8_t(pl.Replicated));
        if (pl.Replicated == 8) {
            PutLe(&out, pl.ObjectSize, 4);
            PutLe(&out, pl.TimeMs, 4);
        } else if (pl.Replicated == 1) {
            out.push_back(uint8_t(pl.Delta));
        } else {
            out.insert(out.end(), size_t(pl.Replicated), 0);
        }
        if (multiple)
            PutLe(&out, uint32_t(pl.Data.size()), 2);
        out.insert(out.end(), pl.Data.begin(), pl.Data.end());
    }
    if (size > out.size()) {
        // The padding field is what the declared length leaves after the payloads.
        const size_t length = p.LengthField >= 0 ? size_t(p.LengthField) : size;
        const size_t padding = length > out.size() ? length - out.size() : 0;
        out[paddingAt] = uint8_t(padding);
        out[paddingAt + 1] = uint8_t(padding >> 8);
        out.resize(size, 0);
    }
    return out;
}

inline Bytes DataObject(const std::vector<DataPacket>& packets, size_t packetSize) {
    Bytes b(16, 0);
    b = Cat({b, Le64(packets.size())});
    b.push_back(1);
    b.push_back(1);
    for (const DataPacket& p : packets)
        b = Cat({b, PacketBytes(p, packetSize)});
    return Object(kData, b);
}

// A header with file properties and the given objects, then the packets.
inline Bytes File(const FileProps& props, const Bytes& objects, const std::vector<DataPacket>& packets) {
    return Cat({Header(Cat({FileProperties(props), objects})), DataObject(packets, props.MinPacket == props.MaxPacket ? props.MaxPacket : 0)});
}

inline Bytes Audio(int number) {
    return StreamProperties(number, kAudioMedia, AudioType(0x161, 2, 44100, 64, 4000));
}

}  // namespace asftest
