// Annex B input in arbitrary pieces: the decoder cuts the access units itself. The CAVLC
// intra-refresh stream, with its repeated parameter sets taken out so that each recovery-point
// SEI follows the last slice of the picture before it, resumes after a reset at the next
// recovery point; random pieces of 1-4096 bytes give ffmpeg's pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_picture.h"
#include "runtime/errors.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_nal_framing.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

#ifdef H264_INTER_CORPUS

namespace avc_framing_test {

std::string InterCorpusPath(const std::string& name) {
    return std::string(H264_INTER_CORPUS) + "/" + name;
}

using avc_picture_md5::ReadStream;
using avc_picture_md5::PictureMd5;
using avc_picture_md5::Reference;
using namespace avc_nal_framing;

// The stream with only its first SPS and first PPS.
std::vector<uint8_t> WithoutRepeatedParameterSets(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> out;
    bool sps = false, pps = false;
    for (const NalUnit& u : NalUnits(s)) {
        if ((u.Type == 7 && std::exchange(sps, true)) || (u.Type == 8 && std::exchange(pps, true)))
            continue;
        out.insert(out.end(), s.begin() + ptrdiff_t(u.Begin), s.begin() + ptrdiff_t(u.End));
    }
    return out;
}

// Decode indices of the pictures that begin a recovery point (an SEI before their first slice).
std::vector<int> RecoveryPictures(const std::vector<uint8_t>& s) {
    std::vector<int> pictures;
    int index = 0;
    bool sei = false;
    for (const NalUnit& u : NalUnits(s)) {
        if (u.Type == 6)
            sei = true;
        if (u.FirstSlice) {
            if (sei)
                pictures.push_back(index);
            sei = false;
            index++;
        }
    }
    return pictures;
}

// Byte offset of the first slice of the picture with decode index `picture`.
size_t PictureOffset(const std::vector<uint8_t>& s, int picture) {
    int index = 0;
    for (const NalUnit& u : NalUnits(s))
        if (u.FirstSlice && index++ == picture)
            return u.Begin;
    return s.size();
}


// Feeds bytes in pieces, taking every picture the decoder hands out: after each piece the
// units already buffered are cut with calls that bring no bytes.
class PieceFeeder {
public:
    PieceFeeder() { EXPECT_EQ(AvcInit(&decoder_, 0, heap_.Allocator(), 0), 0); }
    ~PieceFeeder() {
        AvcDone(&decoder_);
        EXPECT_EQ(heap_.Live(), 0);
    }

    void Feed(const uint8_t* data, int length, uint32_t flags) {
        Take(AvcDecode(&decoder_, data, length, nullptr, &output_, nullptr, nullptr, flags));
        for (int i = 0; i < 1000 && decoder_.ScanPos < decoder_.StreamEnd; i++) {
            int before = decoder_.ScanPos;
            Take(AvcDecode(&decoder_, nullptr, 0, nullptr, &output_, nullptr, nullptr, flags));
            if (decoder_.ScanPos == before)
                break;
        }
    }

    void Flush(uint32_t flags) {
        for (int i = 0; i < 100; i++)
            Take(AvcDecode(&decoder_, nullptr, 0, nullptr, &output_, nullptr, nullptr, flags | AVCDEC_FLUSH));
    }

    void Reset() {
        AvcReset(&decoder_);
        pictures.clear();
    }

    std::vector<std::string> pictures;
    int dropped = 0;  // pictures the decoder was told to skip

private:
    void Take(int result) {
        if (result == 0)
            pictures.push_back(PictureMd5(decoder_, output_));
        else if (result == ERR_DROPPING)
            dropped++;
        else
            EXPECT_EQ(result, ERR_NEEDMOREDATA);
    }

    AvcTestHeap heap_;
    AvcDecoder decoder_;
    AvcOutput output_;
};

void FeedInRandomPieces(PieceFeeder& feeder, const std::vector<uint8_t>& s, size_t from,
                        uint32_t seed, uint32_t flags) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1, 4096);
    for (size_t at = from; at < s.size();) {
        size_t n = std::min(s.size() - at, size_t(size(random)));
        feeder.Feed(s.data() + at, int(n), flags);
        at += n;
    }
    feeder.Flush(flags);
}

// Decoded from the start, the stripped stream gives all of ffmpeg's pictures. After a reset
// and input that begins between two recovery points, decoding resumes at the next one: every
// picture from it on is handed out.
TEST(AvcFraming, IntraRefreshWithoutRepeatedParameterSetsResumesAtTheNextRecoveryPoint) {
    const std::vector<uint8_t> original = ReadStream(InterCorpusPath("intra_refresh.264"));
    ASSERT_FALSE(original.empty());
    const std::vector<uint8_t> stream = WithoutRepeatedParameterSets(original);
    ASSERT_LT(stream.size(), original.size());
    const std::vector<std::string> want = Reference(InterCorpusPath("intra_refresh.plain.framemd5"));
    ASSERT_EQ(want.size(), 30u);

    const std::vector<int> recovery = RecoveryPictures(stream);
    ASSERT_GE(recovery.size(), 3u);  // the first picture and two refresh points after it
    const int next = recovery[2];
    const int entry = (recovery[1] + recovery[2]) / 2;
    ASSERT_GT(entry, recovery[1]);

    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        PieceFeeder feeder;
        FeedInRandomPieces(feeder, stream, 0, seed, 0);
        EXPECT_EQ(feeder.pictures, want);

        feeder.Reset();
        FeedInRandomPieces(feeder, stream, PictureOffset(stream, entry), seed, 0);
        EXPECT_EQ(feeder.pictures.size(), want.size() - size_t(next));
    }
}

// Every CAVLC stream in random pieces of 1-4096 bytes, with and without the loop filter, gives
// ffmpeg's pictures.
TEST(AvcFraming, RandomPiecesGiveFfmpegsPictures) {
    const char* streams[] = {"baseline", "baseline_slices4", "main_bf3", "high_cqm", "fade_weightp",
                             "size_16x16", "size_318x238", "intra_refresh"};
    const struct {
        uint32_t Flags;
        const char* Suffix;
    } modes[] = {{0, ".plain.framemd5"}, {AVCDEC_NO_DEBLOCK, ".framemd5"}};
    uint32_t seed = 7;
    for (const char* name : streams) {
        const std::vector<uint8_t> stream = ReadStream(InterCorpusPath(std::string(name) + ".264"));
        ASSERT_FALSE(stream.empty()) << name;
        for (const auto& mode : modes) {
            const std::vector<std::string> want = Reference(InterCorpusPath(std::string(name) + mode.Suffix));
            ASSERT_FALSE(want.empty()) << name;
            PieceFeeder feeder;
            FeedInRandomPieces(feeder, stream, 0, seed++, mode.Flags);
            EXPECT_EQ(feeder.pictures, want) << name << mode.Suffix;
        }
    }
}

std::vector<std::string> DecodePackets(const std::vector<uint8_t>& avcc,
                                       const std::vector<std::vector<uint8_t>>& packets, uint32_t flags) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    std::vector<std::string> pictures;
    EXPECT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    EXPECT_EQ(AvcParseCodecPrivate(&decoder, avcc.data(), int(avcc.size()), -1), 0);
    AvcOutput output;
    auto take = [&](int result) {
        if (result == 0)
            pictures.push_back(PictureMd5(decoder, output));
        else
            EXPECT_EQ(result, ERR_NEEDMOREDATA);
    };
    for (const std::vector<uint8_t>& p : packets)
        take(AvcDecode(&decoder, p.data(), int(p.size()), nullptr, &output, nullptr, nullptr, flags));
    for (int i = 0; i < 64; i++)
        take(AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH));
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
    return pictures;
}

// Length fields of 2-4 bytes behind an avcC record the test builds give ffmpeg's pictures; one
// byte on the stream whose slices are at most 200 bytes, once the encoder's SEI is dropped.
TEST(AvcFraming, LengthPrefixedUnitsGiveFfmpegsPictures) {
    const struct {
        const char* Name;
        int LengthSize;
        bool DropEncoderSei;
    } cases[] = {{"baseline", 4, false},      {"baseline_slices4", 3, false}, {"main_bf3", 2, false},
                 {"high_cqm", 4, false},      {"fade_weightp", 3, false},     {"size_318x238", 2, false},
                 {"intra_refresh", 4, false}, {"slice_max_200", 2, false},    {"slice_max_200", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.LengthSize));
        const std::vector<uint8_t> stream = ReadStream(InterCorpusPath(std::string(c.Name) + ".264"));
        ASSERT_FALSE(stream.empty());
        const std::vector<std::string> want = Reference(InterCorpusPath(std::string(c.Name) + ".plain.framemd5"));
        ASSERT_FALSE(want.empty());
        std::vector<std::vector<uint8_t>> packets;
        ASSERT_TRUE(LengthPrefixed(stream, c.LengthSize, c.DropEncoderSei, &packets));
        EXPECT_EQ(DecodePackets(BuildAvcC(stream, c.LengthSize), packets, 0), want);
    }
    // The one-byte field cannot carry the encoder's SEI.
    std::vector<std::vector<uint8_t>> packets;
    EXPECT_FALSE(LengthPrefixed(ReadStream(InterCorpusPath("slice_max_200.264")), 1, false, &packets));
}

// The flags for a late decoder on the B streams: the loop filter skipped on non-reference
// pictures equals ffmpeg's -skip_loop_filter nonref, and the pictures kept when non-reference
// pictures are not decoded equal those of its -skip_frame nonref.
TEST(AvcFraming, NonReferenceFlagsMatchFfmpegsSkipOptions) {
    const struct {
        uint32_t Flags;
        const char* Suffix;
    } modes[] = {{AVCDEC_NO_DEBLOCK_NONREF, ".nonref.framemd5"}, {AVCDEC_SKIP_NONREF, ".skipnonref.framemd5"}};
    for (const char* name : {"main_bf3", "main_temporal", "high_bf2"}) {
        const std::vector<uint8_t> stream = ReadStream(InterCorpusPath(std::string(name) + ".264"));
        ASSERT_FALSE(stream.empty()) << name;
        const std::vector<std::string> all = Reference(InterCorpusPath(std::string(name) + ".plain.framemd5"));
        for (const auto& mode : modes) {
            const std::vector<std::string> want = Reference(InterCorpusPath(std::string(name) + mode.Suffix));
            ASSERT_FALSE(want.empty()) << name;
            EXPECT_NE(want, all) << name << mode.Suffix;  // the stream has non-reference pictures
            PieceFeeder feeder;
            FeedInRandomPieces(feeder, stream, 0, 11, mode.Flags);
            EXPECT_EQ(feeder.pictures, want) << name << mode.Suffix;
            EXPECT_EQ(size_t(feeder.dropped) + feeder.pictures.size(), all.size()) << name << mode.Suffix;
        }
    }
}

// An allocator that knows its live blocks, to tell whether a handed-out plane is still owned.
struct TrackingHeap {
    AvcHostAllocator Table{
        [](AvcHostAllocator* self, size_t size) -> void* {
            void* block = std::malloc(size);
            if (block)
                Of(self)->Blocks[block] = size;
            return block;
        },
        [](AvcHostAllocator* self, void* block) {
            Of(self)->Blocks.erase(block);
            std::free(block);
        },
        [](AvcHostAllocator* self, void* block, size_t size) -> void* {
            void* grown = std::realloc(block, size);
            if (grown) {
                Of(self)->Blocks.erase(block);
                Of(self)->Blocks[grown] = size;
            }
            return grown;
        },
    };
    std::map<void*, size_t> Blocks;

    static TrackingHeap* Of(AvcHostAllocator* table) { return reinterpret_cast<TrackingHeap*>(table); }
    bool Owns(const void* p) const {
        auto it = Blocks.upper_bound(const_cast<void*>(p));
        if (it == Blocks.begin())
            return false;
        --it;
        return static_cast<const uint8_t*>(p) < static_cast<const uint8_t*>(it->first) + it->second;
    }
};

// Two streams of different geometry one after the other, the first with pictures still queued
// when the second's pool is built: every picture handed out, the last of the first geometry
// included, keeps its planes in memory the decoder owns until the next call.
TEST(AvcFraming, PicturesOfAnEarlierGeometryStayValidUntilTheNextCall) {
    std::vector<uint8_t> stream = ReadStream(InterCorpusPath("main_bf3.264"));
    const std::vector<uint8_t> second = ReadStream(InterCorpusPath("size_318x238.264"));
    ASSERT_FALSE(stream.empty() || second.empty());
    stream.insert(stream.end(), second.begin(), second.end());
    TrackingHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, &heap.Table, 0), 0);
    AvcOutput output;
    int pictures = 0;
    auto take = [&](int result) {
        if (result != 0)
            return;
        pictures++;
        for (int plane = 0; plane < 3; plane++)
            EXPECT_TRUE(heap.Owns(output.Plane[plane])) << "picture " << pictures << " plane " << plane;
    };
    for (auto [begin, end] : AvcAccessUnits(stream.data(), stream.size()))
        take(AvcDecode(&decoder, stream.data() + begin, int(end - begin), nullptr, &output, nullptr, nullptr, 0));
    for (int i = 0; i < 64; i++)
        take(AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH));
    EXPECT_EQ(pictures, 15 + 8);
    AvcDone(&decoder);
    EXPECT_TRUE(heap.Blocks.empty());
}

}  // namespace avc_framing_test

#endif
