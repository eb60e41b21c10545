// Matroska clusters and frames: lacing, BlockGroups, durations, block additions, per-track
// queues and masks, resynchronisation after damage, and the pool's steady state.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/matroska/matroska_test_support.h"

namespace mkvtest {
namespace {

constexpr int64_t kMs = 1000000;

Bytes FramesTestTracks(uint64_t defaultDuration = 0) {
    Bytes more = defaultDuration ? UInt(ID_DEFAULT_DURATION, defaultDuration) : Bytes{};
    return Master(ID_TRACKS, {TrackEntry(1, 1, "V_TEST", {more}), TrackEntry(2, 2, "A_TEST")});
}

Bytes FramesTestFile(std::initializer_list<Bytes> clusters, uint64_t defaultDuration = 0) {
    Bytes segment = Cat({Info(), FramesTestTracks(defaultDuration)});
    for (const Bytes& c : clusters)
        Append(&segment, c);
    return Cat({EbmlHeader(), Element(ID_SEGMENT, segment)});
}

// A SimpleBlock of track 1 at relative time 0 with the given flags and body after them.
Bytes FramesTestLaced(uint8_t flags, const Bytes& laceHeaderAndData) {
    return Element(ID_SIMPLE_BLOCK, BlockBody(1, 0, flags, laceHeaderAndData));
}

std::vector<uint32_t> FramesTestSizes(const std::vector<Frame>& frames) {
    std::vector<uint32_t> sizes;
    for (const Frame& f : frames)
        sizes.push_back(f.size);
    return sizes;
}

TEST(MatroskaFrames, SplitsXiphFixedAndEbmlLacing) {
    Bytes data = Filled(1000);
    struct Case {
        const char* name;
        Bytes block;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"xiph", FramesTestLaced(0x82, Cat({{2, 255, 10, 20}, Bytes(data.begin(), data.begin() + 600)})), {265, 20, 315}},
        {"ebml", FramesTestLaced(0x86, Cat({{3, 0xE4, 0xBF, 0x9F}, Bytes(data.begin(), data.begin() + 400)})), {100, 100, 68, 132}},
        {"fixed", FramesTestLaced(0x84, Cat({{3}, data})), {250, 250, 250, 250}},
        {"none", FramesTestLaced(0x80, Bytes(data.begin(), data.begin() + 7)), {7}},
        {"ebml one", FramesTestLaced(0x86, Cat({{0, 0x85}, Bytes(data.begin(), data.begin() + 9)})), {5}},
    };
    for (const Case& c : cases) {
        OpenedFile f(FramesTestFile({Cluster(0, {c.block})}));
        ASSERT_NE(f.parser, nullptr) << f.error;
        std::vector<Frame> frames = f.Frames();
        EXPECT_EQ(FramesTestSizes(frames), c.sizes) << c.name;
        size_t offset = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, Bytes(data.begin() + static_cast<long>(offset),
                                            data.begin() + static_cast<long>(offset + frames[i].size)))
                << c.name << " frame " << i;
            offset += frames[i].size;
            uint32_t expected = MATROSKA_FRAME_NO_END | MATROSKA_FRAME_KEY | (i > 0 ? MATROSKA_FRAME_NO_START : 0);
            EXPECT_EQ(frames[i].flags, expected) << c.name << " frame " << i;
        }
    }
}

// Lace sizes beyond the block, negative EBML sizes and a lacing header beyond the block are
// refused; the next cluster is read and nothing outside a block is handed out.
TEST(MatroskaFrames, RefusesLaceSizesBeyondTheBlock) {
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"xiph sum", FramesTestLaced(0x82, {1, 255, 255, 1, 2, 3})},
        {"ebml first", FramesTestLaced(0x86, {1, 0xC0, 1, 2, 3})},
        {"ebml negative", FramesTestLaced(0x86, {2, 0x82, 0x80, 1, 2, 3, 4})},
        {"ebml single", FramesTestLaced(0x86, {0, 0x90, 1, 2})},
        {"header beyond", Element(ID_SIMPLE_BLOCK, Bytes{0x81, 0, 0})},
        {"lace count beyond", Element(ID_SIMPLE_BLOCK, Bytes{0x81, 0, 0, 0x82})},
    };
    Bytes good = Cluster(100, {SimpleBlock(1, 0, Filled(30, 9)), SimpleBlock(2, 0, Filled(20, 5))});
    for (const Case& c : cases) {
        OpenedFile f(FramesTestFile({Cluster(0, {SimpleBlock(2, 0, Filled(3)), c.block, Bytes(8, 0xEC)}), good}));
        ASSERT_NE(f.parser, nullptr) << f.error;
        std::vector<Frame> frames = f.Frames();
        EXPECT_EQ(FramesTestSizes(frames), (std::vector<uint32_t>{3, 30, 20})) << c.name;
        EXPECT_STREQ(f.parser->ErrorText, "Unexpected EOF while reading lacing data") << c.name;
    }
}

TEST(MatroskaFrames, SpreadsDefaultAndBlockDurationsOverLacedFrames) {
    Bytes data = Filled(300);
    Bytes laced = FramesTestLaced(0x84, Cat({{2}, data}));
    OpenedFile f(FramesTestFile({Cluster(1000, {laced})}, 40 * kMs));
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> frames = f.Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].start, 40 * kMs * i);
        EXPECT_EQ(frames[i].end, 40 * kMs * (i + 1));
        EXPECT_EQ(frames[i].flags, MATROSKA_FRAME_KEY);
    }

    // A BlockGroup of three laces with BlockDuration 100: the last frame takes the rest.
    Bytes group = Master(ID_BLOCK_GROUP, {Element(ID_BLOCK, BlockBody(1, 0, 0x04, Cat({{2}, data}))),
                                          UInt(ID_BLOCK_DURATION, 100)});
    OpenedFile g(FramesTestFile({Cluster(0, {group})}, 40 * kMs));
    ASSERT_NE(g.parser, nullptr) << g.error;
    frames = g.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].end, 40 * kMs);
    EXPECT_EQ(frames[1].start, 40 * kMs);
    EXPECT_EQ(frames[2].start, 80 * kMs);
    EXPECT_EQ(frames[2].end, 100 * kMs);
    EXPECT_EQ(frames[2].flags, MATROSKA_FRAME_NO_START | MATROSKA_FRAME_KEY);
    EXPECT_EQ(frames[0].flags, MATROSKA_FRAME_NO_END | MATROSKA_FRAME_KEY);
}

TEST(MatroskaFrames, ReadsBlockGroupsWithReferencesDurationsAndAdditions) {
    Bytes group = Master(ID_BLOCK_GROUP, {
        Element(ID_BLOCK, BlockBody(1, 5, 0x00, Filled(12))), UInt(ID_BLOCK_DURATION, 33),
        UInt(ID_REFERENCE_BLOCK, 0xFFFB, 2),
        Master(ID_BLOCK_ADDITIONS, {Master(ID_BLOCK_MORE, {UInt(ID_BLOCK_ADD_ID, 2), Element(ID_BLOCK_ADDITIONAL, {'x', 'y', 'z'})}),
                                    Master(ID_BLOCK_MORE, {Element(ID_BLOCK_ADDITIONAL, {1}), Element(ID_BLOCK_ADDITIONAL, {2})})}),
    });
    Bytes keyGroup = Master(ID_BLOCK_GROUP, {Element(ID_BLOCK, BlockBody(1, 40, 0x01, Filled(6)))});
    OpenedFile f(FramesTestFile({Cluster(0, {group, keyGroup})}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> frames = f.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size, 12u);
    EXPECT_EQ(frames[0].start, 0);  // the first block defines time 0
    EXPECT_EQ(frames[0].end, 33 * kMs);
    EXPECT_EQ(frames[0].flags, 0u);  // not a key frame, with an end
    EXPECT_EQ(frames[1].data, (Bytes{'x', 'y', 'z'}));
    EXPECT_EQ(frames[1].flags, 0x02000003u);
    EXPECT_EQ(frames[1].start, 0);
    EXPECT_EQ(frames[2].start, 35 * kMs);
    EXPECT_EQ(frames[2].flags, MATROSKA_FRAME_NO_END | MATROSKA_FRAME_KEY | MATROSKA_FRAME_DISCARDABLE);
}

// Times beyond 2^31 ns and a track scale of 0.5: the 32.32 products stay exact.
TEST(MatroskaFrames, KeepsTimesBeyondTwoSecondsExact) {
    Bytes tracks = Master(ID_TRACKS, {TrackEntry(1, 1, "V"), TrackEntry(2, 2, "A", {Float(0x23314F, 0.5)})});
    Bytes group = Master(ID_BLOCK_GROUP, {Element(ID_BLOCK, BlockBody(1, 0, 0, Filled(3))), UInt(ID_BLOCK_DURATION, 3000)});
    Bytes file = Cat({EbmlHeader(), Segment({Info(), tracks, Cluster(0, {SimpleBlock(1, 0, Filled(2))}),
                                             Cluster(3000, {group, SimpleBlock(2, 1000, Filled(4))})})});
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> frames = f.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].track, 1u);
    EXPECT_EQ(frames[1].start, 2000 * kMs);  // (3000 + 1000) ms x 0.5
    EXPECT_EQ(frames[2].start, 3000 * kMs);
    EXPECT_EQ(frames[2].end, 6000 * kMs);
}

// The first block is audio at 21 ms; a video block at 0 ms comes out first, at -21 ms.
// Times count from the earliest of the first cluster's blocks, not from its first block: a
// track's first block may follow a later block of another (a muxer interleaves by decoding
// time), and the tracks keep their times relative to each other. A later cluster's block
// before that start keeps a negative time.
TEST(MatroskaFrames, TimesCountFromTheEarliestBlockOfTheFirstCluster) {
    OpenedFile f(FramesTestFile({Cluster(1000, {SimpleBlock(2, 21, Filled(5)), SimpleBlock(1, 0, Filled(6)),
                                                SimpleBlock(1, 40, Filled(7))}),
                                 Cluster(1100, {SimpleBlock(2, -110, Filled(8))})}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> frames = f.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].track, 0u);
    EXPECT_EQ(frames[0].start, 0);
    std::map<uint32_t, std::pair<uint32_t, int64_t>> bySize;
    for (const Frame& frame : frames)
        bySize[frame.size] = {frame.track, frame.start};
    EXPECT_EQ(bySize[5], std::make_pair(1u, 21 * kMs));
    EXPECT_EQ(bySize[6], std::make_pair(0u, int64_t(0)));
    EXPECT_EQ(bySize[7], std::make_pair(0u, 40 * kMs));
    EXPECT_EQ(bySize[8], std::make_pair(1u, -10 * kMs));
}

TEST(MatroskaFrames, OrdersTracksByStartThenIndexAndHonoursMasks) {
    Bytes cluster = Cluster(0, {SimpleBlock(2, 0, Filled(1)), SimpleBlock(1, 0, Filled(2)), SimpleBlock(9, 0, Filled(3)),
                                SimpleBlock(2, 10, Filled(4)), SimpleBlock(1, 20, Filled(5))});
    OpenedFile f(FramesTestFile({cluster}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> frames = f.Frames();
    ASSERT_EQ(FramesTestSizes(frames), (std::vector<uint32_t>{2, 1, 4, 5}));
    EXPECT_EQ(frames[0].track, 0u);

    OpenedFile masked(FramesTestFile({cluster}));
    ASSERT_NE(masked.parser, nullptr);
    // Track 1's frames wait while the read mask hides them; the track mask releases them.
    std::vector<Frame> video = ReadFrames(masked.parser, &masked.io, 0x2);
    EXPECT_EQ(FramesTestSizes(video), (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(masked.io.refs, 2);
    MatroskaSetTrackMask(masked.parser, 0x2);
    EXPECT_EQ(masked.io.refs, 0);
    MatroskaSeek(masked.parser, 0, 0);
    EXPECT_EQ(FramesTestSizes(masked.Frames()), (std::vector<uint32_t>{2, 5}));
}

// Damage in a cluster: reading resynchronises on the next cluster and says so.
TEST(MatroskaFrames, ResynchronisesOnTheNextClusterAfterDamage) {
    Bytes good = Cluster(100, {SimpleBlock(1, 0, Filled(9))});
    struct Case {
        const char* name;
        Bytes damaged;
        const char* error;
    } cases[] = {
        {"group without block", Cluster(40, {Master(ID_BLOCK_GROUP, {UInt(ID_REFERENCE_BLOCK, 1)})}), "Found a BlockGroup without Block"},
        {"block before timecode", Element(ID_CLUSTER, SimpleBlock(1, 0, Filled(4))), "Found BlockGroup before cluster TimeCode"},
        {"bad track number", Cluster(40, {Element(ID_SIMPLE_BLOCK, Cat({VInt(300), Bytes{0, 0, 0x80}}))}), "Invalid track number in Block: 300"},
        {"bad id", Cluster(40, {Bytes{0x05, 0x81, 0}}), "Invalid first byte of EBML ID: 05"},
    };
    for (const Case& c : cases) {
        OpenedFile f(FramesTestFile({Cluster(0, {SimpleBlock(1, 0, Filled(2))}), c.damaged, good}));
        ASSERT_NE(f.parser, nullptr) << f.error;
        f.io.cache = 2;  // one element per reading step
        uint32_t track, size, flags;
        int64_t start, end;
        uint64_t position;
        MatroskaRef ref;
        ASSERT_EQ(MatroskaReadFrame(f.parser, 0, &track, &start, &end, &position, &size, &ref, &flags), 0);
        f.io.ReleaseRefs(&f.io, ref);
        EXPECT_EQ(MatroskaFillQueues(f.parser, 0), 1) << c.name;
        EXPECT_STREQ(f.parser->ErrorText, c.error) << c.name;
        EXPECT_FALSE(MatroskaFailed(f.parser));
        std::vector<Frame> rest = f.Frames();
        ASSERT_EQ(rest.size(), 1u) << c.name;
        EXPECT_EQ(rest[0].start, 100 * kMs);
    }
}

// A file cut inside its last block: the frames before it come out, the cut one does not.
TEST(MatroskaFrames, StopsAtABlockCutByTheEndOfTheFile) {
    Bytes file = FramesTestFile({Cluster(0, {SimpleBlock(1, 0, Filled(5)), SimpleBlock(2, 0, Filled(7)),
                                             SimpleBlock(1, 40, Filled(300))})});
    file.resize(file.size() - 100);
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(FramesTestSizes(f.Frames()), (std::vector<uint32_t>{5, 7}));
    EXPECT_STREQ(f.parser->ErrorText, "Unexpected EOF while reading frame data");
}

TEST(MatroskaFrames, RefusesElementsTooLargeForACluster) {
    Bytes file = FramesTestFile({Cluster(0, {SimpleBlock(1, 0, Filled(2)), Cat({Id(0xEC), VInt(0x400001, 4)})})});
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(f.Frames().size(), 1u);
    std::string expected = "Element in a cluster is too large around " + std::to_string(file.size()) + ", EC [4194305]";
    EXPECT_EQ(std::string(f.parser->ErrorText), expected);
}

// Blocks of a few bytes lacing 256 empty frames each: the pool stops at its cap instead of
// growing with every step of reading.
TEST(MatroskaFrames, CapsTheFramesABlockFloodCanQueue) {
    Bytes body = UInt(ID_TIMECODE, 0);
    for (int b = 0; b < 4200; ++b)
        Append(&body, FramesTestLaced(0x84, {255}));
    OpenedFile f(FramesTestFile({Element(ID_CLUSTER, body)}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    size_t frames = 0;
    uint32_t track, size, flags;
    int64_t start, end;
    uint64_t position;
    MatroskaRef ref;
    while (MatroskaReadFrame(f.parser, 0, &track, &start, &end, &position, &size, &ref, &flags) == 0) {
        f.io.ReleaseRefs(&f.io, ref);
        ++frames;
    }
    EXPECT_EQ(frames, size_t{MATROSKA_MAX_POOL_CHUNKS} * MATROSKA_POOL_CHUNK);
    EXPECT_EQ(f.parser->FrameChunks.Count, MATROSKA_MAX_POOL_CHUNKS);
    EXPECT_STREQ(f.parser->ErrorText, "Ouf of memory");
}

// Once the pool has its records, reading frames allocates nothing.
TEST(MatroskaFrames, SteadyReadingAllocatesNothing) {
    Bytes segment = Cat({Info(), FramesTestTracks()});
    for (int c = 0; c < 40; ++c) {
        Bytes body = UInt(ID_TIMECODE, static_cast<uint64_t>(c) * 1000);
        for (int b = 0; b < 50; ++b)
            Append(&body, SimpleBlock(static_cast<uint64_t>(1 + b % 2), static_cast<int16_t>(b * 20), Filled(16)));
        Append(&segment, Element(ID_CLUSTER, body));
    }
    OpenedFile f(Cat({EbmlHeader(), Element(ID_SEGMENT, segment)}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    std::vector<Frame> first = ReadFrames(f.parser, &f.io, 0, 600);
    ASSERT_EQ(first.size(), 600u);
    long calls = f.io.allocCalls;
    std::vector<Frame> rest = f.Frames();
    EXPECT_EQ(rest.size(), 1400u);
    EXPECT_EQ(f.io.allocCalls, calls);
    for (size_t i = 1; i < rest.size(); ++i)
        ASSERT_LE(rest[i - 1].start, rest[i].start);
}

}  // namespace
}  // namespace mkvtest
