// Stream formats from BITMAPINFOHEADER and WAVEFORMATEX bytes, in memory or read through a
// ByteReader.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/format_reader.h"
#include "runtime/byte_order.h"

namespace {

constexpr int32_t kBitmapInfoBytes = 40;
constexpr int32_t kWaveFormatBytes = 16;
// The 16 fixed bytes plus the 16-bit count of extra bytes that follows them.
constexpr int32_t kWaveFormatExBytes = 18;
// Header chunks larger than this are read up to it; the rest is skipped.
constexpr int32_t kMaxHeaderChunk = 1 << 20;

// Without bytes to store, or when the storage cannot be had, nothing is copied; callers that need
// the data look at Extra afterwards.
void SetExtra(PacketFormat* format, const uint8_t* data, int32_t n) {
    if (n > 0 && PacketFormatSetExtra(format, n))
        memcpy(format->Extra, data, size_t(n));
}

// Reads a header chunk of n bytes (at most kMaxHeaderChunk of it), hands it to `set` and skips
// what it left.
template <class SetFn>
void ReadChunk(ByteReader* br, ReaderStream* stream, int32_t n, SetFn set) {
    if (n <= 0)
        return;
    // The length comes from the input, so the cap keeps a huge value from forcing a huge
    // allocation. For a 3 MiB chunk, 1 MiB is read and 2 MiB are skipped.
    std::vector<uint8_t> bytes(size_t(std::min(n, kMaxHeaderChunk)));
    // After a short read `set` sees only the bytes that arrived and applies its own minimum size
    // to them.
    const auto got = int32_t(br->Read(br, bytes.data(), bytes.size()));
    set(stream, bytes.data(), got);
    if (n > got)
        br->Skip(br, n - got);
}

}  // namespace

// Works in place on Extra, so a second call on the same bytes would undo the swap. Returns the
// number of entries, 0 when Extra could not be enlarged.
int PaletteFromBitmapInfo(PacketFormat* format) {
    PixelFormat& pixel = format->Video.PixelFormat;
    const int entries = 1 << std::clamp(pixel.BitCount, 0, 8);
    // The loop touches every entry the bit depth allows, so a shorter table is enlarged first: 8
    // bits need 256 entries, 1024 bytes.
    if (format->ExtraLength < entries * 4 && !PacketFormatSetExtra(format, entries * 4))
        return 0;
    auto* palette = static_cast<uint8_t*>(format->Extra);
    for (int i = 0; i < entries; ++i)
        std::swap(palette[4 * i], palette[4 * i + 2]);
    // Points into Extra, so it holds only as long as that storage stays in place.
    pixel.Palette = reinterpret_cast<const Rgba*>(palette);
    return entries;
}

// Returns how many of the n bytes were not consumed. A rejected size field counts as 4 consumed
// bytes and leaves the stream's format as it was.
int32_t ReaderStreamSetBitmapInfo(ReaderStream* stream, const uint8_t* header, int32_t n) {
    if (n < 4)
        return n;
    const uint32_t size = LoadLe32(header);
    // Compared unsigned, so a size with the top bit set fails as too large instead of passing as
    // negative.
    if (size < uint32_t(kBitmapInfoBytes) || uint32_t(n) < size)
        return n - 4;
    PacketFormat* format = &stream->Format;
    PacketFormatClear(format);
    format->Type = PACKET_VIDEO;
    format->Video.Width = int32_t(LoadLe32(header + 4));
    format->Video.Height = int32_t(LoadLe32(header + 8));
    format->Video.PixelFormat.BitCount = int(LoadLe16(header + 14));
    format->Video.PixelFormat.FourCC = LoadLe32(header + 16);
    format->Video.Aspect = 0x10000;
    const int bits = format->Video.PixelFormat.BitCount;
    int32_t counted = int32_t(size);
    // A palette follows the 40-byte header without being part of its size, so here all the bytes
    // count: n = 1064 at 8 bits stores 1024 palette bytes and returns 0.
    if (size == uint32_t(kBitmapInfoBytes) && n > kBitmapInfoBytes && bits >= 1 && bits <= 8) {
        counted = n;
        SetExtra(format, header + kBitmapInfoBytes, n - kBitmapInfoBytes);
        if (format->Extra)
            PaletteFromBitmapInfo(format);
    } else {
        // A larger size field means the extra data is inside the header: size 60 with n = 70
        // stores 20 bytes and returns 10.
        SetExtra(format, header + kBitmapInfoBytes, counted - kBitmapInfoBytes);
    }
    PacketFormatNormalize(format);
    return n - counted;
}

void ReaderStreamReadBitmapInfo(ByteReader* br, ReaderStream* stream, int32_t n) {
    ReadChunk(br, stream, n, ReaderStreamSetBitmapInfo);
}

// Returns the bytes left after the format; fewer than 16 are all returned, with the format
// untouched.
int32_t ReaderStreamSetWaveFormat(ReaderStream* stream, const uint8_t* bytes, int32_t n) {
    if (n < kWaveFormatBytes)
        return n;
    PacketFormat* format = &stream->Format;
    PacketFormatClear(format);
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = int32_t(LoadLe16(bytes));
    format->Audio.Channels = int32_t(LoadLe16(bytes + 2));
    format->Audio.SampleRate = int32_t(LoadLe32(bytes + 4));
    format->ByteRate = int32_t(LoadLe32(bytes + 8));
    format->Audio.BlockAlign = int32_t(LoadLe16(bytes + 12));
    format->Audio.Bits = int32_t(LoadLe16(bytes + 14));
    int32_t left = n - kWaveFormatBytes;
    if (n >= kWaveFormatExBytes) {
        const auto extra = int32_t(LoadLe16(bytes + kWaveFormatBytes));
        // Extra bytes that are not all there still count, so that parsing stays in step.
        if (extra <= n - kWaveFormatExBytes)
            SetExtra(format, bytes + kWaveFormatExBytes, extra);
        // With n = 50, 22 extra bytes leave 10. A count of 40 exceeds the 32 available, so nothing
        // is stored and the result is held at 0.
        left = std::max(0, n - kWaveFormatExBytes - extra);
    }
    PacketFormatNormalize(format);
    return left;
}

// The remainder the setter returns is ignored, as ReadChunk accounts for the whole chunk itself.
void ReaderStreamReadWaveFormat(ByteReader* br, ReaderStream* stream, int32_t n) {
    ReadChunk(br, stream, n, ReaderStreamSetWaveFormat);
}
