// The IFD walker on files written here in both byte orders: entries with their values in
// place and behind offsets, values and entries that run past the data (the file cut at every
// length, each cut in a buffer of exactly its size), the walk stopped by its visitor, and IFD
// chains whose links point back at themselves or at an earlier IFD.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/tiff_ifd.h"

namespace {

struct IfdEntrySpec {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint32_t Value;   // the value itself when it fits in 4 bytes, else its offset
};

// Writes TIFF pieces in one byte order.
struct TiffWriter {
    bool Big;
    std::vector<uint8_t> Bytes;

    void U16(uint16_t v) {
        Bytes.resize(Bytes.size() + 2);
        Big ? StoreBe16(&Bytes[Bytes.size() - 2], v) : StoreLe16(&Bytes[Bytes.size() - 2], v);
    }
    void U32(uint32_t v) {
        Bytes.resize(Bytes.size() + 4);
        Big ? StoreBe32(&Bytes[Bytes.size() - 4], v) : StoreLe32(&Bytes[Bytes.size() - 4], v);
    }
    void Header(uint32_t firstIfd) {
        Bytes.push_back(Big ? 'M' : 'I');
        Bytes.push_back(Big ? 'M' : 'I');
        U16(42);
        U32(firstIfd);
    }
    // A SHORT value sits in the first two bytes of the value field.
    void Ifd(const std::vector<IfdEntrySpec>& entries, uint32_t next) {
        U16(uint16_t(entries.size()));
        for (const IfdEntrySpec& e : entries) {
            U16(e.Tag);
            U16(e.Type);
            U32(e.Count);
            if (e.Type == TIFF_TYPE_SHORT && e.Count == 1) {
                U16(uint16_t(e.Value));
                U16(0);
            } else {
                U32(e.Value);
            }
        }
        U32(next);
    }
};

struct SeenEntry {
    int64_t Position;
    int Tag;
    int Type;
    int64_t Count;
    int64_t At;
    bool Inside;
};

std::vector<SeenEntry> Walk(const TiffData& f, int64_t ifd) {
    std::vector<SeenEntry> seen;
    TiffWalkIfd(f, ifd, [&](const TiffEntry& e) {
        seen.push_back({e.Position, e.Tag, e.Type, e.Count, e.At, e.Inside});
        return 0;
    });
    return seen;
}

// Header, an IFD of four entries at 8, then the values behind offsets: a LONG pair and text.
std::vector<uint8_t> SmallFile(bool big) {
    TiffWriter w{big, {}};
    w.Header(8);
    const uint32_t after = 8 + 2 + 4 * 12 + 4;   // 62
    w.Ifd({{256, TIFF_TYPE_SHORT, 1, 640},
           {257, TIFF_TYPE_LONG, 1, 0x12345678},
           {273, TIFF_TYPE_LONG, 2, after},
           {270, TIFF_TYPE_ASCII, 6, after + 8}},
          0);
    w.U32(0xA0B0C0D0);
    w.U32(7);
    for (char c : {'h', 'e', 'l', 'l', 'o', '\0'})
        w.Bytes.push_back(uint8_t(c));
    return w.Bytes;
}

TEST(TiffIfd, EntriesAndValuesInBothByteOrders) {
    for (bool big : {false, true}) {
        const std::vector<uint8_t> bytes = SmallFile(big);
        TiffData f{bytes.data(), int64_t(bytes.size()), !big};
        ASSERT_TRUE(TiffByteOrder(bytes.data(), &f.Big));
        ASSERT_EQ(f.Big, big);
        EXPECT_EQ(f.U16(2), TIFF_MAGIC);
        ASSERT_EQ(f.U32(4), 8u);
        EXPECT_EQ(TiffIfdCount(f, 8), 4u);
        const std::vector<SeenEntry> seen = Walk(f, 8);
        ASSERT_EQ(seen.size(), 4u) << big;
        EXPECT_EQ(seen[0].Position, 10);
        EXPECT_EQ(seen[0].Tag, 256);
        EXPECT_EQ(f.Value(seen[0].At, seen[0].Type), 640u);
        EXPECT_EQ(seen[0].At, 18);   // in the entry
        EXPECT_EQ(f.Value(seen[1].At, seen[1].Type), 0x12345678u);
        EXPECT_EQ(seen[2].Count, 2);
        EXPECT_EQ(seen[2].At, 62);   // behind its offset
        EXPECT_EQ(f.Value(seen[2].At, TIFF_TYPE_LONG), 0xA0B0C0D0u);
        EXPECT_EQ(f.Value(seen[2].At + 4, TIFF_TYPE_LONG), 7u);
        EXPECT_EQ(seen[3].Type, TIFF_TYPE_ASCII);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + seen[3].At)), "hello");
        for (const SeenEntry& e : seen)
            EXPECT_TRUE(e.Inside) << e.Tag;
        EXPECT_EQ(TiffNextIfd(f, 8), 0);
        EXPECT_EQ(f.Value(seen[0].At, TIFF_TYPE_RATIONAL), 0u);
    }
    bool big = true;
    const uint8_t other[2] = {'M', 'I'};
    EXPECT_FALSE(TiffByteOrder(other, &big));
    EXPECT_EQ(TiffTypeSize(TIFF_TYPE_RATIONAL), 8);
    EXPECT_EQ(TiffTypeSize(7), 0);
}

// Cut at every length, in a buffer of exactly that size: the walk sees the whole entries that
// are left, in order, and says of each whether its values are all there; nothing is read
// past the cut (the sanitizer builds would see it).
TEST(TiffIfd, TruncatedFilesWalkWhatIsLeft) {
    for (bool big : {false, true}) {
        const std::vector<uint8_t> whole = SmallFile(big);
        TiffData full{whole.data(), int64_t(whole.size()), big};
        const std::vector<SeenEntry> all = Walk(full, 8);
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + long(cut));
            const TiffData f{bytes.data(), int64_t(cut), big};
            const std::vector<SeenEntry> seen = Walk(f, 8);
            const size_t wholeEntries = cut < 10 ? 0 : std::min<size_t>(4, (cut - 10) / 12);
            ASSERT_EQ(seen.size(), wholeEntries) << "cut at " << cut;
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].Tag, all[i].Tag);
                EXPECT_EQ(seen[i].At, all[i].At);
                EXPECT_EQ(seen[i].Inside, all[i].At + all[i].Count * TiffTypeSize(all[i].Type) <= int64_t(cut))
                    << "cut at " << cut << " entry " << i;
            }
            EXPECT_EQ(TiffNextIfd(f, 8), 0);
        }
    }
}

// Offsets and counts chosen to overflow a 32-bit sum: the values are outside, never inside.
TEST(TiffIfd, HostileOffsetsAndCountsAreOutside) {
    for (bool big : {false, true}) {
        TiffWriter w{big, {}};
        w.Header(8);
        w.Ifd({{273, TIFF_TYPE_LONG, 0xFFFFFFFF, 16},
               {274, TIFF_TYPE_SHORT, 3, 0xFFFFFFF0},
               {275, TIFF_TYPE_ASCII, 0x80000000, 0x80000000},
               {276, TIFF_TYPE_RATIONAL, 0, 0xFFFFFFFF}},
              0);
        const TiffData f{w.Bytes.data(), int64_t(w.Bytes.size()), big};
        const std::vector<SeenEntry> seen = Walk(f, 8);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_FALSE(seen[0].Inside);
        EXPECT_FALSE(seen[1].Inside);
        EXPECT_FALSE(seen[2].Inside);
        EXPECT_TRUE(seen[3].Inside);   // no values at all
        // An IFD offset beyond the data, or whose count would lie past it, has no entries.
        EXPECT_TRUE(Walk(f, int64_t(w.Bytes.size()) - 1).empty());
        EXPECT_TRUE(Walk(f, 0xFFFFFFFF).empty());
        EXPECT_EQ(TiffIfdCount(f, -1), 0u);
    }
}

TEST(TiffIfd, TheVisitorEndsTheWalk) {
    const std::vector<uint8_t> bytes = SmallFile(false);
    const TiffData f{bytes.data(), int64_t(bytes.size()), false};
    int visited = 0;
    const int result = TiffWalkIfd(f, 8, [&](const TiffEntry& e) {
        ++visited;
        return e.Tag == 257 ? -7 : 0;
    });
    EXPECT_EQ(result, -7);
    EXPECT_EQ(visited, 2);
}

// IFD chains: a link forward is followed; a link to the IFD itself or back to an earlier one
// ends the chain, so a walk along it ends however the links are set.
TEST(TiffIfd, ChainsEndAtLinksThatLoop) {
    for (bool big : {false, true}) {
        TiffWriter w{big, {}};
        w.Header(8);
        w.Ifd({{256, TIFF_TYPE_SHORT, 1, 1}}, 26);     // 8: one entry, next at 26
        w.Ifd({{257, TIFF_TYPE_SHORT, 1, 2}}, 26);     // 26: links to itself
        w.Ifd({{258, TIFF_TYPE_SHORT, 1, 3}}, 8);      // 44: links back to the first
        w.Ifd({{259, TIFF_TYPE_SHORT, 1, 4}}, 70);     // 62: links into its own entries
        const TiffData f{w.Bytes.data(), int64_t(w.Bytes.size()), big};
        EXPECT_EQ(TiffNextIfd(f, 8), 26);
        EXPECT_EQ(TiffNextIfd(f, 26), 0) << "a link to itself";
        EXPECT_EQ(TiffNextIfd(f, 44), 0) << "a link back";
        EXPECT_EQ(TiffNextIfd(f, 62), 0) << "a link into its own entries";
        // The walk along the chain from the first IFD visits two IFDs and ends.
        int ifds = 0;
        for (int64_t ifd = 8; ifd != 0 && ifds < 100; ifd = TiffNextIfd(f, ifd))
            ++ifds;
        EXPECT_EQ(ifds, 2);
        // An IFD placed over the header walks its bytes as entries and ends with the data.
        EXPECT_LE(Walk(f, 0).size(), size_t((w.Bytes.size() - 2) / 12));
    }
}

}  // namespace
