// The MP4 reader over files on disk: a sparse movie whose samples lie past 4 GiB (64-bit
// chunk offsets and a 64-bit media atom size), and audio and video stored far apart, read
// through the two ByteReaders.
#include <fcntl.h>
#include <unistd.h>

#include "framework/node_lifecycle.h"
#include "tests/sources/mp4_test_support.h"

namespace {

// Each path is recorded before its file is created, so TearDown removes the file even when a fatal
// assertion ends the test early.
struct Mp4DiskTest : Mp4ReaderTest {
    void TearDown() override {
        for (const std::string& path : paths)
            unlink(path.c_str());
        Mp4ReaderTest::TearDown();
    }
    std::string NewPath(const char* name) {
        // The process id keeps test processes running side by side from sharing a file.
        paths.push_back(testing::TempDir() + "mp4_" + std::to_string(getpid()) + "_" + name);
        return paths.back();
    }
    static DumpResult DumpPath(const std::string& path, DumpOptions options = {}) {
        options.Class = CLASS_MP4F;
        return DumpFileAt(path, options);
    }
    std::vector<std::string> paths;
};

// Writing beyond the end leaves a hole that takes no disk space on file systems with sparse files.
// A short write counts as failure.
bool WriteAt(int fd, const Bytes& bytes, FilePos at) {
    return pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size());
}

// The movie atom and the media atom's header stand at the start of the file, the samples gigabytes
// later. Two samples per chunk split the five into 300 + 40, 41 + 500 and 42 bytes.
TEST_F(Mp4DiskTest, SamplesPastFourGigabytesReadBackExactly) {
    Mp4TrackPlan t;
    t.Entry = VideoEntry("avc1", 64, 48);
    t.Sizes = {300, 40, 41, 500, 42};
    t.SamplesPerChunk = 2;
    t.Wide = true;
    t.Syncs = true;
    t.SyncNumbers = {1, 4};
    // The cast comes before the shift because 5 << 30 does not fit an int. The second chunk's 541
    // bytes end well before the third begins.
    const std::vector<FilePos> chunks = {(FilePos(5) << 30) + 17, (FilePos(6) << 30) + 3, (FilePos(6) << 30) + 4000};
    const Bytes moov = MovieAtom({t}, {chunks}, {});
    // The last chunk holds just the fifth sample, 42 bytes; this must follow any change to Sizes
    // or SamplesPerChunk.
    const FilePos end = chunks.back() + 42;
    Bytes mdat;
    // A 32-bit size of 1 announces a 64-bit size after the atom's type. That size counts from the
    // atom's own start, directly behind the movie atom, hence the subtraction.
    PutBe(&mdat, 1, 4);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    PutBe(&mdat, uint64_t(end - FilePos(moov.size())), 8);
    const std::string path = NewPath("sparse.mp4");
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAt(fd, Cat({moov, mdat}), 0));
    std::vector<Bytes> samples;
    // Runs on across the chunks, as it numbers the samples of the whole track.
    size_t k = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        FilePos at = chunks[c];
        for (int i = 0; i < t.SamplesPerChunk && k < t.Sizes.size(); ++i, ++k) {
            samples.push_back(SampleBytes(0, k, t.Sizes[k]));
            ASSERT_TRUE(WriteAt(fd, samples.back(), at));
            at += t.Sizes[k];
        }
    }
    ASSERT_EQ(ftruncate(fd, off_t(end)), 0);
    close(fd);
    const DumpResult r = DumpPath(path);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Packets.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(r.Packets[i].Size, int32_t(samples[i].size())) << i;
        EXPECT_EQ(r.Packets[i].Crc, Crc(samples[i])) << i;
        // Sync sample numbers count from 1, so 1 and 4 are the indexes 0 and 3.
        EXPECT_EQ(r.Packets[i].Key, i == 0 || i == 3) << i;
    }
    // A seek there too.
    DumpOptions seek;
    // The seek moves on to the second sync sample, which lies in the second chunk, past 6 GiB.
    seek.SeekMs = 100;
    seek.SeekPrecise = false;
    const DumpResult s = DumpPath(path, seek);
    ASSERT_FALSE(s.Packets.empty());
    EXPECT_EQ(s.Packets[0].Crc, Crc(samples[3]));
}

TEST_F(Mp4DiskTest, FarApartTracksGoThroughTheTwoByteReaders) {
    Mp4TrackPlan audio;
    audio.Entry = SoundEntry("mp4a", 2, 16, 44100);
    audio.TimeScale = 44100;
    audio.Times = {{40, 1024}};
    audio.Sizes.assign(40, 0);
    for (size_t i = 0; i < 40; ++i)
        audio.Sizes[i] = 200 + uint32_t(i % 5);
    audio.SamplesPerChunk = 4;
    Mp4TrackPlan video;
    video.Entry = VideoEntry("avc1", 64, 48);
    video.Sizes.assign(25, 0);
    for (size_t i = 0; i < 25; ++i)
        video.Sizes[i] = 3000 + uint32_t(i * 11);
    // 4 MiB, which sets the video's data far from the audio's.
    video.Gap = 4 << 20;
    const Mp4Movie movie = BuildMovie({audio, video}, false);
    const std::string path = NewPath("apart.mp4");
    {
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAt(fd, movie.File, 0));
        close(fd);
    }
    const DumpResult r = DumpPath(path);
    ASSERT_EQ(r.Error, 0);
    for (size_t s = 0; s < 2; ++s) {
        const std::vector<DumpPacket> got = StreamPackets(r, int(s));
        ASSERT_EQ(got.size(), movie.Samples[s].size()) << s;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].Crc, Crc(movie.Samples[s][i])) << s << ":" << i;
    }
    // The streams are spread over the two ByteReaders by their file ranges.
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    ASSERT_NE(input, nullptr);
    Node* node = NodeCreate(CLASS_MP4F);
    // Set ahead of the input, because setting the input already opens the movie: the stream count
    // is read right after it.
    const int32_t blocks = 16;
    NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
    ASSERT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
    ReaderNode* reader = AsReader(node);
    ASSERT_EQ(reader->StreamCount, 2);
    EXPECT_NE(reader->Streams[0]->Reader, reader->Streams[1]->Reader);
    // The reader lets go of the input before it is deleted, and the stream is released last, when
    // no node uses it any more.
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    StreamRelease(input);
}

}  // namespace
