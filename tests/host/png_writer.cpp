/*
 * Encodes a picture as a PNG wholly in memory, then writes it out in one go. The rows are
 * compressed as a single zlib stream, which becomes the one data chunk between the header and the
 * end chunk. The file is opened only after the size check and the compression have succeeded.
 */
#include "tests/host/png_writer.h"

#include <zlib.h>

#include <cstdio>

namespace display_test {

namespace {

// The highest byte goes first: 800 becomes 00 00 03 20.
void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, uint32_t(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    const size_t row = size_t(width) * 3;
    if (width <= 0 || height <= 0 || rgb.size() != row * size_t(height))
        return false;
    // Each row is led by filter type 0 (none).
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + ptrdiff_t(row * size_t(y)),
                   rgb.begin() + ptrdiff_t(row * size_t(y + 1)));
    }
    // Goes in as the room available, the worst case for this input, and comes back as the bytes
    // really used, hence the resize below.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    PutBigEndian(header, uint32_t(width));
    PutBigEndian(header, uint32_t(height));
    // With the two sizes this makes the 13 bytes of the header chunk.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, no interlace
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", {});

    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // buffered data that could not be flushed.
    return fclose(f) == 0 && written;
}

}  // namespace display_test
