// Matroska seeking: the cue table, plain and key-frame seeks, the cluster-index scan of files
// without Cues, and the duration from the last video frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/matroska/matroska_test_support.h"

namespace mkvtest {
namespace {

constexpr int64_t kSeekMs = 1000000;

struct SeekTestLayout {
    int clusters = 20;
    std::vector<int> cueSeconds;        // cues to write, in this order
    std::vector<int> keySeconds = {0};  // video key frames at these whole seconds
    int videoBytes = 40;
    uint64_t cueTrack = 1;
};

// One cluster per second: video every 200 ms (key only at the listed seconds), audio every
// 100 ms; Cues (4-byte positions) between the tracks and the clusters.
Bytes SeekTestFile(const SeekTestLayout& layout, std::vector<uint64_t>* clusterPositions = nullptr) {
    std::vector<Bytes> clusters;
    for (int k = 0; k < layout.clusters; ++k) {
        Bytes body = UInt(ID_TIMECODE, static_cast<uint64_t>(k) * 1000);
        for (int ms = 0; ms < 1000; ms += 100) {
            if (ms % 200 == 0) {
                bool key = ms == 0 && std::find(layout.keySeconds.begin(), layout.keySeconds.end(), k) != layout.keySeconds.end();
                Append(&body, SimpleBlock(1, static_cast<int16_t>(ms), Filled(static_cast<size_t>(layout.videoBytes)), key));
            }
            Append(&body, SimpleBlock(2, static_cast<int16_t>(ms), Filled(6)));
        }
        clusters.push_back(Element(ID_CLUSTER, body));
    }
    auto cues = [&](const std::vector<uint64_t>& positions) {
        Bytes points;
        for (int s : layout.cueSeconds)
            Append(&points, Master(ID_CUE_POINT, {UInt(ID_CUE_TIME, static_cast<uint64_t>(s) * 1000),
                                                  Master(ID_CUE_TRACK_POSITIONS, {UInt(ID_CUE_TRACK, layout.cueTrack),
                                                                                  UInt(ID_CUE_CLUSTER_POSITION, positions[static_cast<size_t>(s)], 4)})}));
        return layout.cueSeconds.empty() ? Bytes{} : Element(ID_CUES, points);
    };
    Bytes head = Cat({Info(), Master(ID_TRACKS, {TrackEntry(1, 1, "V_TEST"), TrackEntry(2, 2, "A_TEST")})});
    std::vector<uint64_t> positions(clusters.size(), 0);
    uint64_t at = head.size() + cues(positions).size();
    for (size_t k = 0; k < clusters.size(); ++k) {
        positions[k] = at;
        at += clusters[k].size();
    }
    Bytes segment = Cat({head, cues(positions)});
    for (const Bytes& c : clusters)
        Append(&segment, c);
    if (clusterPositions)
        *clusterPositions = positions;
    return Cat({EbmlHeader(), Element(ID_SEGMENT, segment)});
}

// The first frame of each track after a seek.
int64_t SeekTestFirstStart(const std::vector<Frame>& frames, uint32_t track) {
    for (const Frame& f : frames)
        if (f.track == track)
            return f.start;
    return -1;
}

TEST(MatroskaSeek, StartsFromTheLastCueAtOrBeforeTheTime) {
    SeekTestLayout layout;
    layout.cueSeconds = {0, 5, 10};
    std::vector<uint64_t> positions;
    OpenedFile f(SeekTestFile(layout, &positions));
    ASSERT_NE(f.parser, nullptr) << f.error;
    ASSERT_EQ(f.parser->Cues.Count, 3u);
    struct Case {
        int64_t time;
        int cueSecond;
    } cases[] = {{7000 * kSeekMs, 5}, {4999 * kSeekMs, 0}, {20000 * kSeekMs, 10}, {5000 * kSeekMs, 5}};
    for (const Case& c : cases) {
        f.io.seeks.clear();
        MatroskaSeek(f.parser, c.time, 0);
        ASSERT_FALSE(f.io.seeks.empty());
        EXPECT_EQ(f.io.seeks[0], f.parser->SegmentStart + positions[static_cast<size_t>(c.cueSecond)]) << c.time;
        std::vector<Frame> frames = f.Frames();
        for (const Frame& frame : frames)
            ASSERT_GE(frame.start, c.time < 20000 * kSeekMs ? c.time : 0) << c.time;
        if (c.time < 20000 * kSeekMs) {
            EXPECT_EQ(SeekTestFirstStart(frames, 0), c.time + (200 * kSeekMs - c.time % (200 * kSeekMs)) % (200 * kSeekMs));
        }
    }
    // Time 0 goes back to the first cluster without the cues.
    f.io.seeks.clear();
    MatroskaSeek(f.parser, 0, 0);
    EXPECT_EQ(f.io.seeks[0], f.parser->SegmentStart + positions[0]);
    EXPECT_EQ(f.Frames().size(), 20u * 15);

    // Cues starting later than the first cluster: the first cluster gets an entry at time 0.
    layout.cueSeconds = {5};
    OpenedFile late(SeekTestFile(layout, &positions));
    ASSERT_NE(late.parser, nullptr) << late.error;
    ASSERT_EQ(late.parser->Cues.Count, 2u);
    EXPECT_EQ(late.parser->Cues.Items[0].Time, 0);
    EXPECT_EQ(late.parser->Cues.Items[0].Position, positions[0]);
    late.io.seeks.clear();
    MatroskaSeek(late.parser, 3000 * kSeekMs, 0);
    EXPECT_EQ(late.io.seeks[0], late.parser->SegmentStart + positions[0]);
    EXPECT_EQ(SeekTestFirstStart(late.Frames(), 0), 3000 * kSeekMs);
}

// Key frames at 0 s and 8 s, cues at 0 s and 9 s: the 9 s attempt sees only non-key video,
// the next one starts at 0 s and the video target becomes 8 s.
TEST(MatroskaSeek, GoesBackToEarlierCuesForTheKeyFrame) {
    SeekTestLayout layout;
    layout.cueSeconds = {0, 9};
    layout.keySeconds = {0, 8};
    OpenedFile f(SeekTestFile(layout));
    ASSERT_NE(f.parser, nullptr) << f.error;
    MatroskaSeek(f.parser, 10000 * kSeekMs, MATROSKA_SEEK_KEY_FRAME);
    std::vector<Frame> frames = f.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(SeekTestFirstStart(frames, 0), 8000 * kSeekMs);
    EXPECT_NE(frames[0].flags & MATROSKA_FRAME_KEY, 0u);

    // A key frame exactly at the cue: one attempt suffices.
    layout.keySeconds = {0, 9};
    OpenedFile g(SeekTestFile(layout));
    ASSERT_NE(g.parser, nullptr) << g.error;
    MatroskaSeek(g.parser, 9500 * kSeekMs, MATROSKA_SEEK_KEY_FRAME);
    EXPECT_EQ(SeekTestFirstStart(g.Frames(), 0), 9000 * kSeekMs);
}

// Without Cues the first seek samples the clusters, reporting progress, then seeks by them.
TEST(MatroskaSeek, BuildsAClusterIndexByScanningWhenThereAreNoCues) {
    SeekTestLayout layout;
    layout.clusters = 30;
    layout.videoBytes = 300;  // clusters of more than 1024 bytes are usable probes
    layout.keySeconds = {0, 10, 20};
    OpenedFile f(SeekTestFile(layout));
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(f.parser->Cues.Count, 0u);
    long progressBefore = f.io.progressCalls;
    MatroskaSeek(f.parser, 15000 * kSeekMs, 0);
    EXPECT_GE(f.parser->Cues.Count, 5u);
    EXPECT_LE(f.parser->Cues.Count, 12u);
    EXPECT_GT(f.io.progressCalls - progressBefore, static_cast<long>(f.parser->Cues.Count));
    for (uint32_t i = 1; i < f.parser->Cues.Count; ++i)
        EXPECT_LT(f.parser->Cues.Items[i - 1].Time, f.parser->Cues.Items[i].Time);
    EXPECT_EQ(SeekTestFirstStart(f.Frames(), 0), 15000 * kSeekMs);
    MatroskaSeek(f.parser, 21000 * kSeekMs, MATROSKA_SEEK_KEY_FRAME);
    EXPECT_EQ(SeekTestFirstStart(f.Frames(), 0), 20000 * kSeekMs);

    // A scan stopped by its progress callback leaves one entry: the first cluster.
    OpenedFile stopped(SeekTestFile(layout));
    ASSERT_NE(stopped.parser, nullptr);
    stopped.io.progressStopAt = stopped.io.progressCalls + 1;
    MatroskaSeek(stopped.parser, 15000 * kSeekMs, 0);
    EXPECT_EQ(stopped.parser->Cues.Count, 1u);
    EXPECT_EQ(SeekTestFirstStart(stopped.Frames(), 0), 15000 * kSeekMs);
}

TEST(MatroskaSeek, SortsCuesStablyByTime) {
    SeekTestLayout layout;
    layout.cueSeconds = {10, 5, 0, 5};
    OpenedFile f(SeekTestFile(layout));
    ASSERT_NE(f.parser, nullptr) << f.error;
    ASSERT_EQ(f.parser->Cues.Count, 4u);
    int64_t times[] = {0, 5000 * kSeekMs, 5000 * kSeekMs, 10000 * kSeekMs};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(f.parser->Cues.Items[i].Time, times[i]);

    // Against the stable bubble sort, on tables with many equal times.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<MatroskaCue> cues(1 + random() % 300);
        for (size_t i = 0; i < cues.size(); ++i)
            cues[i] = {static_cast<int64_t>(random() % 20), i, 0, 0};
        std::vector<MatroskaCue> bubble = cues;
        for (size_t n = bubble.size(); n > 1; --n)
            for (size_t i = 0; i + 1 < n; ++i)
                if (bubble[i].Time > bubble[i + 1].Time)
                    std::swap(bubble[i], bubble[i + 1]);
        ASSERT_EQ(MatroskaSortCues(f.parser, cues.data(), static_cast<uint32_t>(cues.size())), 0);
        for (size_t i = 0; i < cues.size(); ++i)
            ASSERT_EQ(cues[i].Position, bubble[i].Position) << round << " " << i;
    }
}

TEST(MatroskaSeek, OpensWithoutCuesWhenTheCuesAreDamaged) {
    SeekTestLayout layout;
    layout.cueSeconds = {0, 5};
    layout.cueTrack = 300;
    OpenedFile f(SeekTestFile(layout));
    ASSERT_NE(f.parser, nullptr) << f.error;
    EXPECT_EQ(f.parser->Cues.Count, 0u);
    EXPECT_EQ(f.parser->Parsed & MKV_PARSED_CUES, 0u);
    EXPECT_STREQ(f.parser->ErrorText, "CueTrack points to an invalid track: 300");
    EXPECT_FALSE(MatroskaFailed(f.parser));
    EXPECT_EQ(f.Frames().size(), 20u * 15);
}

TEST(MatroskaSeek, TakesTheDurationFromTheLastVideoFrame) {
    SeekTestLayout layout;
    layout.cueSeconds = {0, 10};
    OpenedFile withCues(SeekTestFile(layout));
    ASSERT_NE(withCues.parser, nullptr) << withCues.error;
    EXPECT_EQ(MatroskaGetFileInfo(withCues.parser)->Duration, 19800u * kSeekMs);
    layout.cueSeconds = {};
    OpenedFile withoutCues(SeekTestFile(layout));
    ASSERT_NE(withoutCues.parser, nullptr);
    EXPECT_EQ(MatroskaGetFileInfo(withoutCues.parser)->Duration, 19800u * kSeekMs);
    EXPECT_EQ(MatroskaFindLastVideoTime(withoutCues.parser), 19800 * kSeekMs);

    // Audio only: no last video time; SegmentInfo's duration stays.
    Bytes info = Master(ID_INFO, {UInt(ID_TIMECODE_SCALE, 1000000), Float(ID_DURATION, 1234.0)});
    OpenedFile audio(File({info, Master(ID_TRACKS, {TrackEntry(2, 2, "A")}), Cluster(0, {SimpleBlock(2, 0, Filled(3))}),
                           Cluster(5000, {SimpleBlock(2, 0, Filled(3))})}));
    ASSERT_NE(audio.parser, nullptr);
    EXPECT_EQ(MatroskaFindLastVideoTime(audio.parser), -1);
    EXPECT_EQ(MatroskaGetFileInfo(audio.parser)->Duration, 1234u * kSeekMs);
}

}  // namespace
}  // namespace mkvtest
