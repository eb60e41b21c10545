// The MP4 reader on hand-made movies: sample tables in each of their codings, key marks,
// composition shift, packed and whole-chunk audio, compressed headers, metadata items and
// redirects, and the bounds that keep hostile tables from sizing memory or loops.
#include <zlib.h>

#include <cstring>

#include "engine/tags.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "sources/mp4_tables.h"
#include "sources/raw_reader.h"
#include "tests/sources/mp4_test_support.h"

namespace {

// Builds small movies in memory, runs them through the reader and compares the dumped packets,
// formats and tags with what went in. A track plan holds sizes, times and tables; BuildMovie lays
// out the file and keeps each sample's bytes, RunMp4 dumps it, and ExpectSamples compares the two.
// A plan may carry a hand-made atom, so that a table can announce something other than what the
// samples hold. Chunk offsets count from the start of the file, so a test that moves or repacks
// the header must shift them or pad the header to its old size. Expected times are in ticks, 16384
// to the second.
constexpr uint32_t kSlowVideoFlags = PF_COVER | PF_SECONDINPUT | PF_NOROTATE;

// Sizes cycle through seven values, 100, 103 up to 118 and then 100 again, so that a reader that
// skips or repeats a sample gets a wrong size as well as a wrong checksum.
Mp4TrackPlan VideoTrack(size_t samples, uint32_t size = 100) {
    Mp4TrackPlan t;
    t.Entry = VideoEntry("avc1", 160, 120);
    t.Sizes.assign(samples, size);
    for (size_t i = 0; i < samples; ++i)
        t.Sizes[i] = size + uint32_t(i % 7) * 3;
    return t;
}

// Every packet of every stream holds exactly the bytes the builder put there.
void ExpectSamples(const DumpResult& r, const Mp4Movie& movie) {
    // The loop runs over the movie's tracks, not the dump's streams: a stream beyond them, such as
    // a cover picture, goes unchecked here, and a test that expects one must count the formats
    // itself.
    for (size_t s = 0; s < movie.Samples.size(); ++s) {
        const std::vector<DumpPacket> got = StreamPackets(r, int(s));
        ASSERT_EQ(got.size(), movie.Samples[s].size()) << "stream " << s;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Size, int32_t(movie.Samples[s][i].size())) << s << ":" << i;
            EXPECT_EQ(got[i].Crc, Crc(movie.Samples[s][i])) << s << ":" << i;
        }
    }
}

std::string TagText(const DumpResult& r, FourCC tag) {
    for (const auto& [t, text] : r.Tags)
        if (t == tag)
            return std::string(text.begin(), text.end());
    return "<none>";
}

TEST(Mp4CompactSequence, NumbersComeBackInOrderAndSmallOnesTakeOneByte) {
    // The values sit on both sides of the signed 7-bit limits (63 and -64) and 14-bit limits (8191
    // and -8192), where an encoding grows by a byte, and end with the extremes of 64 bits.
    const int64_t values[] = {0, 63, -64, 64, -65, 8191, -8192, 8192, 1 << 20, -(int64_t(1) << 40),
                              INT64_MAX, INT64_MIN};
    Array seq{};
    for (int64_t v : values)
        ASSERT_TRUE(Mp4SeqAppend(&seq, v));
    size_t pos = 0;
    for (int64_t v : values)
        EXPECT_EQ(Mp4SeqRead(&seq, &pos), v);
    // The position must land exactly on the end of the array, which shows that reading takes as
    // many bytes as appending wrote. One read more must give 0 rather than run past the end.
    EXPECT_EQ(pos, ArraySize(&seq));
    EXPECT_EQ(Mp4SeqRead(&seq, &pos), 0);
    ArrayFree(&seq);
    Array one{};
    Mp4SeqAppend(&one, 63);
    Mp4SeqAppend(&one, -64);
    EXPECT_EQ(ArraySize(&one), 2u);
    ArrayFree(&one);
}

TEST(Mp4CompositionShift, IsTheSmallestOffsetWithinASecond) {
    struct Case {
        std::vector<int32_t> Offsets;
        int32_t TimeScale;
        int32_t Shift;
    };
    // In the first case the smallest offset is 1, which is below the time scale of 16, so the
    // shift is 1. With a time scale of 1 the same offsets give 0.
    const Case cases[] = {
        {{2, 1, 3}, 16, 1},
        {{2, 1, 3}, 1, 0},          // not strictly inside the time scale
        {{0, 512, 1024}, 12800, 0},
        {{1024, 512, 2048}, 12800, 512},
        {{5, -3, 7}, 100, 5},       // a negative smallest offset: the one before it
        {{}, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mp4CompositionShift(c.Offsets.data(), c.Offsets.size(), c.TimeScale), c.Shift);
}

// MPEG-4 video keeps its decode times, moved by the composition shift.
TEST_F(Mp4ReaderTest, SamplesComeInFileOrderWithTimesAndKeys) {
    Mp4TrackPlan video = VideoTrack(10);
    video.Entry = VideoEntry("mp4v", 160, 120);
    // One unit is 16384 / 16 = 1024 ticks and each sample lasts 2 units. The smallest composition
    // offset is 1, so the expected times are 1, 3, 5 units and so on, for all ten samples alike.
    video.TimeScale = 16;
    video.Times = {{10, 2}};
    video.Syncs = true;
    // Sync numbers count from 1, so 1 and 6 mark the packets with index 0 and 5.
    video.SyncNumbers = {1, 6};
    video.Ctts = {2, 1, 3};
    // Three samples to a chunk here and two in the audio track leave a short last chunk in each
    // (10 = 3 + 3 + 3 + 1, 7 = 2 + 2 + 2 + 1), so the chunk table's last entry is tested too.
    video.SamplesPerChunk = 3;
    Mp4TrackPlan audio;
    audio.Entry = SoundEntry("mp4a", 2, 16, 44100);
    audio.Sizes = {10, 11, 12, 13, 14, 15, 16};
    audio.TimeScale = 44100;
    audio.Times = {{7, 1024}};
    audio.SamplesPerChunk = 2;
    const Mp4Movie movie = BuildMovie({video, audio});
    const DumpResult r = RunMp4(movie.File);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 2u);
    ExpectSamples(r, movie);
    const std::vector<DumpPacket> v = StreamPackets(r, 0);
    for (size_t i = 0; i < v.size(); ++i) {
        // Shift 1 unit of 1/16 s, 2 units per sample.
        EXPECT_EQ(v[i].Time, Tick((1 + 2 * i) * 1024)) << i;
        EXPECT_EQ(v[i].Key, i == 0 || i == 5) << i;
    }
    for (const DumpPacket& p : StreamPackets(r, 1))
        EXPECT_EQ(p.Key, 1);
}

// H.264 samples carry their composition times (decode time plus the sample's own offset),
// which its decoder keeps with the pictures: an entry counts its samples, a sample past the
// table has none, and a seek lands with the table's cursor on the sample it lands on.
TEST_F(Mp4ReaderTest, H264SamplesCarryTheirCompositionTimes) {
    Mp4TrackPlan video = VideoTrack(8);
    video.TimeScale = 16;
    video.Times = {{8, 2}};
    // Four entries of count and offset: one sample at 4, one at 8, two at 2, one at 6. They cover
    // five of the eight samples; the last three get no offset.
    video.Extra = FullAtom("ctts", Be32s({4, 1, 4, 1, 8, 2, 2, 1, 6}));
    video.SamplesPerChunk = 3;
    const Mp4Movie movie = BuildMovie({video});
    const DumpResult r = RunMp4(movie.File);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_NE(r.Formats[0].Video.PixelFormat.Flags & PF_SECONDTIME, 0u);
    ExpectSamples(r, movie);
    // Decode times are 0, 2, 4 up to 14 units. Adding 4, 8, 2, 2, 6 and then nothing gives this
    // list, which is not in rising order because packets stay in decode order.
    const std::vector<Tick> units = {4, 10, 6, 8, 14, 10, 12, 14};
    std::vector<Tick> times;
    for (const DumpPacket& p : StreamPackets(r, 0))
        times.push_back(p.Time / 1024);
    EXPECT_EQ(times, units);

    // The composition shift is 2: the sample decoded at 6 is the first at or after 8.
    DumpOptions seek;
    // 500 ms are 8 units. The track has no sync table, so every sample is a key and the seek may
    // land on the fourth one, decoded at 6.
    seek.SeekMs = 500;
    const DumpResult sought = RunMp4(movie.File, seek);
    ASSERT_EQ(sought.Error, 0);
    times.clear();
    for (const DumpPacket& p : StreamPackets(sought, 0))
        times.push_back(p.Time / 1024);
    // The first packet must come at 6 + 2 = 8. A cursor left at the start of the offset table
    // would add 4 and give 10.
    EXPECT_EQ(times, std::vector<Tick>(units.begin() + 3, units.end()));
}

TEST_F(Mp4ReaderTest, CompactSizeFieldsOfFourEightAndSixteenBits) {
    struct Case {
        uint32_t Field;
        std::vector<uint32_t> Sizes;
    };
    // Each case includes the largest value its field can hold (15, 255, 65535), so a size read as
    // a signed number or cut short shows up.
    const Case cases[] = {
        {4, {1, 15, 7, 3, 9}},
        {8, {200, 1, 255, 17}},
        {16, {1000, 65535, 3, 4096}},
    };
    for (const Case& c : cases) {
        Mp4TrackPlan t = VideoTrack(c.Sizes.size());
        t.Sizes = c.Sizes;
        Bytes body = Be32s({c.Field, uint32_t(c.Sizes.size())});
        for (size_t i = 0; i < c.Sizes.size(); ++i) {
            // Two 4-bit sizes share a byte, the earlier one in the high half: 1, 15, 7, 3, 9
            // become 0x1F, 0x73, 0x90, with a zero half filling up the odd count. Odd indexes
            // write nothing, as the even one before has already taken them in.
            if (c.Field == 4 && i % 2 == 0)
                body.push_back(uint8_t(c.Sizes[i] << 4 | (i + 1 < c.Sizes.size() ? c.Sizes[i + 1] : 0)));
            else if (c.Field != 4)
                PutBe(&body, c.Sizes[i], int(c.Field / 8));
        }
        t.SizeAtom = FullAtom("stz2", body);
        const Mp4Movie movie = BuildMovie({t});
        const DumpResult r = RunMp4(movie.File);
        ASSERT_EQ(r.Error, 0) << c.Field;
        ExpectSamples(r, movie);
    }
}

TEST_F(Mp4ReaderTest, WideOffsetsAndAWideMediaAtomRead) {
    Mp4TrackPlan t = VideoTrack(6);
    t.Wide = true;
    t.SamplesPerChunk = 2;
    Mp4Movie movie = BuildMovie({t});
    // The same file with "mdat" carrying a 64-bit size: the data moves 8 bytes on.
    const Bytes moovOld = MovieAtom({t}, movie.ChunkOffsets, {});
    // The offsets keep their width whatever their values, so the rebuilt header has the old size.
    // The chunks therefore move only by the 8 bytes that the longer "mdat" header adds.
    std::vector<std::vector<FilePos>> shifted = movie.ChunkOffsets;
    for (FilePos& o : shifted[0])
        o += 8;
    // The builder puts the header first and "mdat" after it; skipping the header and the 8 bytes
    // of the plain "mdat" header leaves the bare sample data.
    Bytes data(movie.File.begin() + FilePos(moovOld.size()) + 8, movie.File.end());
    const Bytes wide = Cat({MovieAtom({t}, shifted, {}), Atom("mdat", data, true)});
    for (const Bytes& file : {movie.File, wide}) {
        const DumpResult r = RunMp4(file);
        ASSERT_EQ(r.Error, 0);
        ExpectSamples(r, movie);
    }
}

TEST_F(Mp4ReaderTest, KeyMarksByTrackKind) {
    struct Case {
        const char* Format;
        bool Syncs;
        std::vector<uint32_t> Numbers;
        std::vector<int> Keys;
    };
    // An absent sync table and an empty one mean opposite things: without a table every packet is
    // a key, with an empty one none is. A single sync number makes all pictures keys for "s263"
    // but not for "h263".
    const Case cases[] = {
        {"s263", true, {1}, {1, 1, 1, 1}},         // one sync sample: every picture is whole
        {"s263", true, {1, 3}, {1, 0, 1, 0}},
        {"h263", true, {1}, {1, 0, 0, 0}},
        {"avc1", false, {}, {1, 1, 1, 1}},         // no table: every packet is a key
        {"avc1", true, {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Mp4TrackPlan t = VideoTrack(4);
        t.Entry = VideoEntry(c.Format, 176, 144);
        t.Syncs = c.Syncs;
        t.SyncNumbers = c.Numbers;
        const DumpResult r = RunMp4(BuildMovie({t}).File);
        ASSERT_EQ(r.Packets.size(), 4u) << c.Format;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.Packets[i].Key, c.Keys[i]) << c.Format << " " << c.Numbers.size() << " " << i;
    }
}

TEST_F(Mp4ReaderTest, TenPicturesOverTwentySecondsAreASlowPictureStream) {
    Mp4TrackPlan t = VideoTrack(10);
    // Ten samples of 2000 ms last 20 s, which is 0.5 pictures per second, given as 500 / 1000.
    t.Times = {{10, 2000}};
    const DumpResult r = RunMp4(BuildMovie({t}).File);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].PacketRate.Num, 500);
    EXPECT_EQ(r.Formats[0].PacketRate.Den, 1000);
    // Comparing the masked flags with the whole mask demands all three flags at once; the fast
    // movie below must have none of them.
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.Flags & kSlowVideoFlags, kSlowVideoFlags);

    Mp4TrackPlan fast = VideoTrack(10);
    const DumpResult f = RunMp4(BuildMovie({fast}).File);
    // 400 ms are 6553 ticks.
    EXPECT_EQ(f.Formats[0].PacketRate.Num, 25002);
    EXPECT_EQ(f.Formats[0].Video.PixelFormat.Flags & kSlowVideoFlags, 0u);
}

TEST_F(Mp4ReaderTest, AVersionOneDurationIsReadWhole) {
    // 5000 s in microseconds does not fit 32 bits.
    Mp4TrackPlan t = VideoTrack(4);
    t.TimeScale = 1000000;
    // Cut to 32 bits this would be 705032704, a duration of about 705 s instead of 5000 s.
    t.LongDuration = 5000000000u;
    const DumpResult r = RunMp4(BuildMovie({t}).File);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Duration, Tick(5000 * TICKS_PER_SECOND));
}

TEST_F(Mp4ReaderTest, WholeChunkAudio) {
    struct Case {
        const char* Format;
        int Channels, Bits;
        uint32_t ConstSize;
        int SamplesPerChunk;
        int32_t ChunkBytes;
        int32_t Tag;
    };
    // For "ima4" a chunk of 640 samples holds 640 / 64 = 10 blocks for each channel, so 10 * 34 *
    // 2 = 680 bytes. In the other cases a chunk is simply samples times the constant size, such as
    // 100 * 4 = 400.
    const Case cases[] = {
        {"twos", 2, 16, 4, 100, 400, WAVE_FORMAT_PCM},
        {"sowt", 1, 16, 2, 50, 100, WAVE_FORMAT_PCM},
        {"raw ", 1, 8, 1, 300, 300, WAVE_FORMAT_PCM},
        {"ima4", 2, 16, 1, 640, 680, 0x10011},       // 64 samples in 34 bytes per channel
        {"ulaw", 1, 8, 1, 80, 80, 7},
    };
    for (const Case& c : cases) {
        Mp4TrackPlan t;
        t.Entry = SoundEntry(c.Format, c.Channels, c.Bits, 8000);
        t.TimeScale = 8000;
        // Time scale and sample rate are equal, so a sample lasts one unit and a chunk lasts as
        // many units as it has samples.
        t.Times = {{uint32_t(c.SamplesPerChunk * 3), 1}};
        // stsz holds the constant size; the layout spreads each chunk's bytes over its samples.
        t.ConstSize = c.ConstSize;
        // The bytes that the constant size leaves out of a chunk. For "ima4" that is 680 - 640 =
        // 40, so the first 40 samples of each chunk are built with 2 bytes and the rest with 1; in
        // the other cases it is 0.
        const int extra = c.ChunkBytes - c.SamplesPerChunk * int(c.ConstSize);
        for (int k = 0; k < c.SamplesPerChunk * 3; ++k)
            t.Sizes.push_back(c.ConstSize + (k % c.SamplesPerChunk < extra ? 1 : 0));
        t.SamplesPerChunk = c.SamplesPerChunk;
        DumpOptions options;
        options.KeepData = true;
        const Mp4Movie movie = BuildMovie({t});
        const DumpResult r = RunMp4(movie.File, options);
        ASSERT_EQ(r.Error, 0) << c.Format;
        ASSERT_EQ(r.Formats.size(), 1u) << c.Format;
        EXPECT_EQ(r.Formats[0].Audio.FormatTag, c.Tag) << c.Format;
        ASSERT_EQ(r.Packets.size(), 3u) << c.Format;
        for (const DumpPacket& p : r.Packets)
            EXPECT_EQ(p.Size, c.ChunkBytes) << c.Format;
        // The second packet starts where the first chunk's samples end, rounded down to a tick:
        // 100 samples at 8000 Hz are 204.8 ticks, so 204.
        EXPECT_EQ(r.Packets[1].Time, Tick(c.SamplesPerChunk * 16384 / 8000)) << c.Format;
        // The chunks lie back to back: the packets are the mdat's bytes.
        const FilePos start = movie.ChunkOffsets[0][0];
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_TRUE(r.Data[0] == std::string(movie.File.begin() + start,
                                             movie.File.begin() + start + 3 * c.ChunkBytes)) << c.Format;
    }
}

// A sound description of version 1 (four packing fields after version 0's) or 2 (its own
// layout with a double sample rate).
Bytes SoundEntryVersion(const char* format, int version) {
    // Both versions share the start: six reserved bytes, a data reference index of 1, the version,
    // and six bytes of revision and vendor left at zero.
    Bytes b(6, 0);
    PutBe(&b, 1, 2);
    PutBe(&b, uint32_t(version), 2);
    PutBe(&b, 0, 6);
    if (version == 1) {
        PutBe(&b, 2, 2);
        PutBe(&b, 16, 2);
        PutBe(&b, 0, 4);
        // The rate is a 16.16 fixed-point number, so the whole hertz go in the upper half.
        PutBe(&b, 22050u << 16, 4);
        for (uint32_t v : {1017u, 512u, 1024u, 2u})  // samples per packet, bytes per packet and frame, per sample
            PutBe(&b, v, 4);
    } else {
        // These 16 bytes lie where version 0 keeps channels, bits and rate. Left at zero, they
        // make sure that the expected values can come only from the version 2 fields that follow.
        b.insert(b.end(), 16, 0);
        // The half hertz shows that the rate is read as a double and then cut to a whole number,
        // as the cases expect 48000. Copying the bits into an integer lets PutBe write them in
        // big-endian order on any host.
        double rate = 48000.5;
        uint64_t bits;
        memcpy(&bits, &rate, sizeof(bits));
        PutBe(&b, bits, 8);
        for (uint32_t v : {6u, 0x7F000000u, 24u, 0u, 2048u, 4096u})  // channels .. samples per packet
            PutBe(&b, v, 4);
    }
    return Atom(format, b);
}

TEST_F(Mp4ReaderTest, SoundDescriptionVersions) {
    struct Case {
        // The first case's code has a zero byte as its third character, so anything that treats
        // Format as a terminated string sees only "ms". That is why failures are labelled with the
        // version instead.
        const char* Format;
        int Version;
        int32_t Rate, Channels, Bits, BlockAlign;
    };
    const Case cases[] = {
        {"ms\x00\x11", 2, 48000, 6, 24, 2048},  // IMA ADPCM: the packet size is the block
        {"mp4a", 2, 48000, 6, 24, 0},
        {"mp4a", 1, 22050, 2, 16, 0},
    };
    for (const Case& c : cases) {
        Mp4TrackPlan t;
        t.Entry = SoundEntryVersion(c.Format, c.Version);
        t.Sizes = {100, 100};
        t.TimeScale = uint32_t(c.Rate);
        const DumpResult r = RunMp4(BuildMovie({t}).File);
        ASSERT_EQ(r.Formats.size(), 1u) << c.Version;
        const AudioFormat& a = r.Formats[0].Audio;
        EXPECT_EQ(a.SampleRate, c.Rate) << c.Version;
        EXPECT_EQ(a.Channels, c.Channels) << c.Version;
        EXPECT_EQ(a.Bits, c.Bits) << c.Version;
        // A BlockAlign of 0 in the table means that the case does not check it, not that 0 is
        // expected.
        if (c.BlockAlign) {
            EXPECT_EQ(a.BlockAlign, c.BlockAlign) << c.Version;
        }
    }
}

TEST_F(Mp4ReaderTest, MdatBeforeMoovIsSkipped) {
    Mp4TrackPlan t = VideoTrack(5);
    const Mp4Movie movie = BuildMovie({t});
    const Bytes moov = MovieAtom({t}, movie.ChunkOffsets, {});
    const Bytes mdat(movie.File.begin() + FilePos(moov.size()), movie.File.end());
    // The data moves from behind the header to behind the 12-byte "ftyp" atom (8 bytes of header
    // and "isom"), so each offset loses the header's size and gains 12. A chunk at the very start
    // of the data ends up at 12 + 8 = 20.
    std::vector<std::vector<FilePos>> moved = movie.ChunkOffsets;
    for (FilePos& o : moved[0])
        o = o - FilePos(moov.size()) + 12;
    const Bytes file = Cat({Atom("ftyp", Text("isom")), mdat, MovieAtom({t}, moved, {})});
    const DumpResult r = RunMp4(file);
    ASSERT_EQ(r.Error, 0);
    ExpectSamples(r, movie);
}

TEST_F(Mp4ReaderTest, CompressedMovieHeaderPlaysLikeThePlainOne) {
    Mp4TrackPlan t = VideoTrack(5);
    t.Entry = VideoEntry("jpeg", 64, 48);
    const Mp4Movie plain = BuildMovie({t});
    const Bytes moov = MovieAtom({t}, plain.ChunkOffsets, {});
    Bytes packed(compressBound(uLong(moov.size())));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedSize, moov.data(), uLong(moov.size())), Z_OK);
    packed.resize(packedSize);
    // Wraps the zlib stream as the format asks: "dcom" names the method, and "cmvd" holds the
    // announced uncompressed size followed by the stream. The size is a parameter so that the last
    // part of the test can announce a false one over the same stream.
    auto header = [&](uint32_t announced) {
        Bytes cmvd = Be32s({announced});
        cmvd.insert(cmvd.end(), packed.begin(), packed.end());
        return Atom("moov", Atom("cmov", Cat({Atom("dcom", Text("zlib")), Atom("cmvd", cmvd)})));
    };
    // Same size as the plain header, so the chunk offsets hold.
    Bytes compressed = header(uint32_t(moov.size()));
    ASSERT_LT(compressed.size(), moov.size());
    // The "free" atom takes up what compression saved, less its own 8-byte header. Without it the
    // sample data would move forward and the offsets inside the compressed header would point past
    // their chunks.
    compressed = Cat({compressed, Atom("free", Bytes(moov.size() - compressed.size() - 8, 0))});
    const Bytes file = Cat({compressed, Bytes(plain.File.begin() + FilePos(moov.size()), plain.File.end())});
    const DumpResult r = RunMp4(file);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("JPEG"));
    ExpectSamples(r, plain);

    // An uncompressed size above the limit skips the atom: a movie without tracks.
    Bytes huge = header(uint32_t(MP4_MAX_ATOM_DATA + 1));
    huge = Cat({huge, Atom("free", Bytes(moov.size() - huge.size() - 8, 0))});
    const DumpResult h = RunMp4(Cat({huge, Bytes(plain.File.begin() + FilePos(moov.size()), plain.File.end())}));
    EXPECT_TRUE(h.Formats.empty());
    EXPECT_TRUE(h.Packets.empty());
}

// A cover in a compressed movie header lies in the inflated bytes, where the file has other
// data: its bytes are copied out and published as the picture stream, no file offset named.
TEST_F(Mp4ReaderTest, ACoverInACompressedHeaderIsCopiedOut) {
    node.Register(RawImageClassTable);
    node.Register(PngReaderClassTable);
    // Only the signature is real PNG; the rest is a pattern that repeats every 256 bytes. The
    // repetition also lets the header shrink enough to leave room for the padding atom.
    Bytes picture = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (int i = 0; i < 3000; ++i)
        picture.push_back(uint8_t(i * 13 + 7));
    const Bytes covr = Atom("covr", Atom("data", Cat({Be32s({14, 0}), picture})));
    const Bytes udta = Atom("udta", FullAtom("meta", Atom("ilst", covr)));
    Mp4TrackPlan t = VideoTrack(3);
    const Mp4Movie plain = BuildMovie({t}, true, udta);
    const Bytes moov = MovieAtom({t}, plain.ChunkOffsets, udta);
    Bytes packed(compressBound(uLong(moov.size())));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedSize, moov.data(), uLong(moov.size())), Z_OK);
    packed.resize(packedSize);
    Bytes cmvd = Be32s({uint32_t(moov.size())});
    cmvd.insert(cmvd.end(), packed.begin(), packed.end());
    Bytes compressed = Atom("moov", Atom("cmov", Cat({Atom("dcom", Text("zlib")), Atom("cmvd", cmvd)})));
    // The 8 is the header of the "free" atom. Should the packed header not leave that much room,
    // the unsigned subtraction in the next statement would wrap to a huge size.
    ASSERT_LT(compressed.size() + 8, moov.size());
    compressed = Cat({compressed, Atom("free", Bytes(moov.size() - compressed.size() - 8, 0))});
    const Bytes file = Cat({compressed, Bytes(plain.File.begin() + FilePos(moov.size()), plain.File.end())});

    DumpOptions options;
    options.KeepData = true;
    const DumpResult r = RunMp4(file, options);
    ASSERT_EQ(r.Error, 0);
    ExpectSamples(r, plain);
    // The cover forms a second stream after the movie's own. ExpectSamples has checked only the
    // first, so the picture's format and bytes are compared separately.
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[1].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[1].Video.PixelFormat.FourCC, FCC("PNG_"));
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[1], std::string(picture.begin(), picture.end()));
    EXPECT_EQ(TagText(r, TAG_COVER), "<none>");

    // The plain header still names the cover by its place in the file.
    const DumpResult p = RunMp4(plain.File, options);
    ASSERT_EQ(p.Error, 0);
    const std::string cover = TagText(p, TAG_COVER);
    // The number follows a one-character prefix, and stoll stops at the first character that is
    // not a digit, so whatever comes after the offset is ignored.
    const int64_t offset = std::stoll(cover.substr(1));
    // Has to hold before the next check, which builds iterators from the offset and would
    // otherwise step outside the file's bytes.
    ASSERT_LE(offset + FilePos(picture.size()), FilePos(plain.File.size()));
    EXPECT_EQ(Bytes(plain.File.begin() + offset, plain.File.begin() + offset + FilePos(picture.size())), picture);
}

TEST_F(Mp4ReaderTest, MetadataItems) {
    auto data = [](uint32_t type, const Bytes& value) {
        return Atom("data", Cat({Be32s({type, 0}), value}));
    };
    // The numbers are big-endian 16-bit values: "gnre" holds 18, and "trkn" holds track 3 in its
    // second pair of bytes and the total of 12 in its third. The "----" items are named by their
    // "name" atom; one with an unknown name must yield no tag.
    const Bytes ilst = Atom("ilst", Cat({
        Atom("\xA9nam", data(1, Text("Title"))),
        Atom("\xA9gen", data(1, Text("Synthpop"))),
        Atom("gnre", data(0, {0, 18})),
        Atom("trkn", data(0, {0, 0, 0, 3, 0, 12, 0, 0})),
        Atom("cpil", data(21, {1})),
        Atom("----", Cat({FullAtom("mean", Text("com.apple.iTunes")), FullAtom("name", Text("PUBLISHER")),
                         data(1, Text("Someone"))})),
        Atom("----", Cat({FullAtom("name", Text("NOSUCHKEY")), data(1, Text("Dropped"))})),
    }));
    // An old QuickTime text item: length, language, text.
    const Bytes old = Atom("\xA9" "ART", Cat({{0, 6, 0, 0}, Text("Artist")}));
    // The old text item lies directly in "udta", beside "meta" and not inside its list. Its name
    // is written as two literals because the A of ART is a hex digit and would otherwise be read
    // as part of the escape.
    const Bytes udta = Atom("udta", Cat({old, FullAtom("meta", ilst)}));
    const DumpResult r = RunMp4(BuildMovie({VideoTrack(2)}, true, udta).File);
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(TagText(r, TAG_TITLE), "Title");
    EXPECT_EQ(TagText(r, TAG_ARTIST), "Artist");
    EXPECT_EQ(TagText(r, TAG_TRACK), "3");
    EXPECT_EQ(TagText(r, TAG_TRACK_TOTAL), "12");
    EXPECT_EQ(TagText(r, FCC("CPIL")), "1");
    EXPECT_EQ(TagText(r, TAG_PUBLISHER), "Someone");
    // Both genre items give the same tag, and TagText would return only the first, so all of them
    // are gathered in order.
    std::vector<std::string> genres;
    for (const auto& [t, text] : r.Tags)
        if (t == TAG_GENRE)
            genres.emplace_back(text.begin(), text.end());
    // Text stored as text, the number 18 as the 17th ID3 genre.
    EXPECT_EQ(genres, (std::vector<std::string>{"Synthpop", "Rock"}));
    for (const auto& [t, text] : r.Tags)
        EXPECT_NE(std::string(text.begin(), text.end()), "Dropped");
}

TEST_F(Mp4ReaderTest, ChapterListAndRedirect) {
    // Four bytes of version and flags, four more bytes, then the count of two chapters. Each
    // chapter is an 8-byte start time, a length byte and that many characters. The version bytes
    // are already here, which is why the list is wrapped with Atom and not FullAtom.
    Bytes chpl = {0, 0, 0, 0, 0, 0, 0, 0, 2};
    PutBe(&chpl, 0, 8);
    chpl.push_back(5);
    const Bytes a = Text("Intro");
    chpl.insert(chpl.end(), a.begin(), a.end());
    PutBe(&chpl, 45000000, 8);  // 4.5 s in 100 ns units
    chpl.push_back(4);
    const Bytes b = Text("Main");
    chpl.insert(chpl.end(), b.begin(), b.end());
    const Bytes udta = Atom("udta", Atom("chpl", Bytes(chpl.begin() + 0, chpl.end())));
    const Bytes url = Text("http://example.invalid/movie.mov");
    // After the flags come the reference type, the length of the address and the address itself.
    // The reader takes it as a redirect only when it is nested in "rmra", which the end of the
    // test checks.
    const Bytes rdrf = Cat({Be32s({0}), Text("url "), Be32s({uint32_t(url.size())}), url});
    const Bytes rmra = Atom("rmra", Atom("rmda", Atom("rdrf", rdrf)));
    const DumpResult r = RunMp4(BuildMovie({VideoTrack(2)}, true, Cat({udta, rmra})).File);
    EXPECT_EQ(TagText(r, TagChapterFourCC(TAG_CHAPTER_NAME, 1)), "Intro");
    EXPECT_EQ(TagText(r, TagChapterFourCC(TAG_CHAPTER_TIME, 2)), "00:00:04.500");
    EXPECT_EQ(TagText(r, TagChapterFourCC(TAG_CHAPTER_NAME, 2)), "Main");
    EXPECT_EQ(TagText(r, TAG_REDIRECT), "http://example.invalid/movie.mov");
    // Outside "rmra" the same atom is no redirect.
    const DumpResult plain = RunMp4(BuildMovie({VideoTrack(2)}, true, Atom("rdrf", rdrf)).File);
    EXPECT_EQ(TagText(plain, TAG_REDIRECT), "<none>");
}

// A global because the error handler is a plain function and ignores its pointer argument. The
// test must reset it before each run that it counts.
int gMixedReports = 0;

void Mp4CountReport(void*, FourCC classId, const WChar*) {
    // Only reports of the MP4 reader's class count, so a report from another class cannot upset
    // the expected total.
    if (classId == CLASS_MP4F)
        ++gMixedReports;
}

TEST_F(Mp4ReaderTest, MixedDescriptionsDropTheTrackWithOneReportPerFile) {
    Mp4TrackPlan mixed = VideoTrack(3);
    mixed.Entry = Cat({mixed.Entry, VideoEntry("mp4v", 160, 120)});
    const Mp4Movie movie = BuildMovie({mixed, mixed, VideoTrack(2)});
    // The builder counts one entry per stsd: the first two say two.
    Bytes file = movie.File;
    const Bytes needle = Text("stsd");
    auto at = file.begin();
    for (int i = 0; i < 2; ++i) {
        at = std::search(at, file.end(), needle.begin(), needle.end());
        ASSERT_NE(at, file.end());
        // From the "s" of "stsd", 4 bytes of type and 4 of version and flags come before the
        // 32-bit entry count, whose lowest byte is therefore at 11.
        at[11] = 2;
        // Steps off the match just patched, or the next search would find the same atom again.
        ++at;
    }
    gMixedReports = 0;
    node.Ctx->ErrorHandler = Mp4CountReport;
    const DumpResult r = RunMp4(file);
    node.Ctx->ErrorHandler = nullptr;
    ASSERT_EQ(r.Error, 0);
    // Two tracks are dropped but only one report is made. The remaining track is numbered as
    // stream 0, with its two packets.
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(StreamPackets(r, 0).size(), 2u);
    EXPECT_EQ(gMixedReports, 1);
}

TEST_F(Mp4ReaderTest, ATimeAtTheEndOfTheTickRangeIsDelivered) {
    // The second picture comes one tick second before the largest time a Tick holds.
    Mp4TrackPlan t = VideoTrack(2);
    t.TimeScale = 1;
    // The second picture starts at 131071 * 16384 = 2147467264 ticks, which still fits a signed
    // 32-bit number. Its end, one second later, is exactly 2^31 and does not, so an end time
    // computed in that width would overflow.
    t.Times = {{1, 131071}, {1, 1}};
    const Mp4Movie movie = BuildMovie({t});
    const DumpResult r = RunMp4(movie.File);
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Packets.size(), 2u);
    EXPECT_EQ(r.Packets[1].Time, Tick(131071 * TICKS_PER_SECOND));
}

TEST_F(Mp4ReaderTest, AFileWithoutMovieIsRefused) {
    const DumpResult r = RunMp4(Cat({Atom("ftyp", Text("isom")), Atom("mdat", Bytes(100, 1))}));
    EXPECT_EQ(r.Error, ERR_INVALIDDATA);
}

// The format of stream 0 while the reader is open.
struct OpenMp4 {
    Bytes Data;  // the stream reads it in place
    Node* Input;
    Node* Reader;
    int Result;
    // The input stream has to be attached to its bytes before the reader gets it, because setting
    // READER_INPUT is the step that opens the movie. Its outcome is kept in Result for the test to
    // check before asking for a format.
    explicit OpenMp4(const Bytes& file) : Data(file) {
        Input = NodeCreate(CLASS_MEMS);
        NodeSet(Input, STREAM_ATTACH, Data.data(), Data.size());
        Reader = NodeCreate(CLASS_MP4F);
        const int32_t blocks = 16;
        NodeSet(Reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        Result = NodeSet(Reader, READER_INPUT, &Input, sizeof(Input));
    }
    // Detaches the input from the reader before deleting either node, so that the reader never
    // holds a deleted stream. Data goes last, after this body has run. A copy of the object would
    // delete the same nodes twice.
    ~OpenMp4() {
        Node* none = nullptr;
        NodeSet(Reader, READER_INPUT, &none, sizeof(none));
        NodeDelete(Reader);
        NodeDelete(Input);
    }
    PacketFormat Format() {
        PacketFormat f{};
        NodeGet(Reader, READER_FORMAT, &f, sizeof(f));
        return f;
    }
};

// Bounds on hostile tables.

TEST_F(Mp4ReaderTest, ATrackEndsWithTheLastSampleItsSizesCount) {
    // 2^31 samples announced for a chunk of three; the second track's chunks follow it.
    Mp4TrackPlan t = VideoTrack(3);
    // One entry from chunk 1 on, claiming 0x80000000 samples per chunk, a count that is negative
    // as a signed 32-bit number. The size table lists only three samples, and the track must stop
    // there rather than run on into the second track's data.
    t.ChunkAtom = FullAtom("stsc", Be32s({1, 1, 0x80000000u, 1}));
    t.SamplesPerChunk = 3;
    const Mp4Movie movie = BuildMovie({t, VideoTrack(4)}, false);
    const DumpResult r = RunMp4(movie.File);
    ASSERT_EQ(r.Error, 0);
    ExpectSamples(r, movie);
}

TEST_F(Mp4ReaderTest, CountsAreBoundedByWhatTheirAtomHolds) {
    Mp4TrackPlan t = VideoTrack(3);
    // stsz announces 2^32-1 sizes but holds three.
    t.SizeAtom = FullAtom("stsz", Cat({Be32s({0, 0xFFFFFFFFu}), Be32s({100, 103, 106})}));
    t.Extra = FullAtom("stss", Be32s({0xFFFFFFFFu, 1}));
    const Mp4Movie movie = BuildMovie({t});
    const DumpResult r = RunMp4(movie.File);
    ASSERT_EQ(r.Error, 0);
    ExpectSamples(r, movie);
}

TEST_F(Mp4ReaderTest, ConfigurationDataOutsideItsAtomIsDropped) {
    // Eight bytes lie beyond the atom but inside the file.
    for (uint32_t length : {4u, 8u, 0x0FFFFFFFu}) {
        Bytes esds = {0, 0, 0, 0, 3, 0x19, 0, 1, 0, 4, 0x11, 0x40};
        esds.insert(esds.end(), 12, 0);
        esds.push_back(5);
        // The length is spread over four bytes, seven bits each, with the top bit set on all but
        // the last: 4 becomes 80 80 80 04, and 0x0FFFFFFF, the largest that fits, becomes FF FF FF
        // 7F.
        esds.push_back(uint8_t(0x80 | (length >> 21 & 0x7F)));
        esds.push_back(uint8_t(0x80 | (length >> 14 & 0x7F)));
        esds.push_back(uint8_t(0x80 | (length >> 7 & 0x7F)));
        esds.push_back(uint8_t(length & 0x7F));
        esds.insert(esds.end(), {0x12, 0x10, 0x56, 0xE5});
        Mp4TrackPlan t;
        t.Entry = SoundEntry("mp4a", 2, 16, 44100, Atom("esds", esds));
        t.Sizes = {10, 20};
        t.TimeScale = 44100;
        OpenMp4 open(BuildMovie({t}).File);
        ASSERT_EQ(open.Result, 0);
        const PacketFormat format = open.Format();
        // Only four bytes of configuration are left in the atom. A length of 8 would reach four
        // bytes past its end, and then the whole configuration is dropped rather than shortened,
        // while the track keeps its format tag.
        EXPECT_EQ(format.ExtraLength, length == 4 ? 4 : 0) << length;
        EXPECT_EQ(format.Audio.FormatTag, 0xAAC0);
    }
}

// Red goes in the lowest byte, so Colour(0x11, 0x22, 0x33) is 0x332211.
Rgba Colour(uint8_t r, uint8_t g, uint8_t b) { return Rgba(r) | Rgba(g) << 8 | Rgba(b) << 16; }

TEST_F(Mp4ReaderTest, PalettesOfEightBitMovies) {
    struct Case {
        int Depth;
        int TableId;
        Bytes Table;
        std::vector<std::pair<int, Rgba>> Entries;
    };
    // A table from the file: seed 1, size 2: entries 1 and 2 are read.
    Bytes table = Be32s({1});
    PutBe(&table, 0, 2);
    // The size field is the index of the last entry, not a count, so a seed of 1 and a size of 2
    // give two entries.
    PutBe(&table, 2, 2);
    // Each entry is an index and three 16-bit colour parts, of which the high byte is kept: 0x33FF
    // becomes 0x33.
    for (uint16_t v : {1, 0x1100, 0x2200, 0x33FF, 2, 0xFF00, 0x8000, 0x0000})
        PutBe(&table, v, 2);
    // A seed beyond every entry: nothing is read.
    Bytes farSeed = Be32s({0xFFFFFFF0u});
    PutBe(&farSeed, 0, 2);
    PutBe(&farSeed, 255, 2);
    // A table id of 0 with a plain depth takes the table from the file, and 0xFFFF selects the
    // built-in one for that depth. Adding 0x20 to the depth asks for a grey ramp from white to
    // black: with 2 bits the steps are 255, 170, 85 and 0. Entries that no table sets stay 0.
    const Case cases[] = {
        {8, 0, table, {{0, 0}, {1, Colour(0x11, 0x22, 0x33)}, {2, Colour(0xFF, 0x80, 0)}, {3, 0}}},
        {8, 0, farSeed, {{0, 0}, {255, 0}}},
        {8, 0xFFFF, {}, {{0, Colour(0xFF, 0xFF, 0xFF)}, {214, Colour(0, 0, 0x33)}, {215, Colour(0xEE, 0, 0)},
                        {254, Colour(0x11, 0x11, 0x11)}, {255, 0}}},
        {4, 0xFFFF, {}, {{1, Colour(0xFC, 0xF3, 0x05)}, {15, 0}}},
        {0x28, 0, {}, {{0, Colour(255, 255, 255)}, {255, 0}}},    // grey ramp
        {0x22, 0, {}, {{1, Colour(170, 170, 170)}}},
    };
    for (const Case& c : cases) {
        Mp4TrackPlan t = VideoTrack(2);
        t.Entry = VideoEntry("SVQ1", 32, 32, c.Depth, c.TableId, c.Table);
        OpenMp4 open(BuildMovie({t}).File);
        ASSERT_EQ(open.Result, 0);
        const PacketFormat f = open.Format();
        ASSERT_NE(f.Video.PixelFormat.Palette, nullptr) << c.Depth;
        // The low five bits of the depth give the bits per pixel, and a palette entry takes 4
        // bytes: 4 << 8 is 1024 bytes for 256 entries, and depth 0x22 gives 4 << 2 = 16 bytes for
        // four.
        ASSERT_EQ(f.ExtraLength, 4 << (c.Depth & 0x1F));
        for (auto [index, colour] : c.Entries)
            EXPECT_EQ(f.Video.PixelFormat.Palette[index], colour) << c.Depth << " entry " << index;
    }
}

}  // namespace
