// The MP4 reader on a 2-hour movie (25 fps video, 44.1 kHz AAC, about 1 GB) written once per
// run: opening it (its sample tables' memory per sample as a counter), a seek to the middle
// over the tables alone, and readerdump's whole run next to ffprobe listing the same
// packets with their CRC32 in the same run. The reader should not be slower than ffprobe.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/sources/reader_bench.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/mp4_reader.h"
#include "sources/mp4_tables.h"
#include "tests/sources/reader_dump.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The divisions truncate: 7200 s of 1024-sample AAC frames at 44100 Hz come to 310078 samples, so
// the audio track ends slightly before the 180000 video samples do.
constexpr uint32_t kVideoSamples = 2 * 3600 * 25;
constexpr uint32_t kAudioSamples = 2 * 3600 * 44100 / 1024;
constexpr uint32_t kVideoPerChunk = 12;   // about half a second each, as ffmpeg interleaves
constexpr uint32_t kAudioPerChunk = 21;

// Appends the low bytes of value with the most significant first, the byte order of MP4 fields:
// Put(out, 0x1234, 2) adds 0x12, then 0x34.
void Put(Bytes* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// The size field counts its own header: 8 bytes for size and type, plus 4 for the version and
// flags when full is set. The 12-byte stts body therefore gives a size of 24.
Bytes Atom(const char* type, const Bytes& body, bool full = false) {
    Bytes out;
    Put(&out, body.size() + 8 + (full ? 4 : 0), 4);
    out.insert(out.end(), type, type + 4);
    if (full)
        Put(&out, 0, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sizes that vary as coded pictures and audio frames do: a large key picture each second.
uint32_t VideoSize(uint32_t i) { return i % 25 == 0 ? 20000 + i % 997 : 3000 + (i * 2654435761u >> 20) % 2000; }
// Yields 560 to 639 bytes. Like VideoSize it must depend on the index alone, because the stsz
// table and the chunk offsets are computed by separate calls and have to agree.
uint32_t AudioSize(uint32_t i) { return 560 + (i * 40503u >> 8) % 80; }

struct TrackLayout {
    uint32_t Samples, PerChunk, TimeScale, Delta;
    uint32_t (*Size)(uint32_t);
    std::vector<uint64_t> Offsets;
};

// Builds one trak atom. Its length depends on the sample count and the number of Offsets, not on
// the offset values, which lets MovieFile measure moov before it knows where the chunks lie. No
// stss is written, which in this format makes each sample a sync sample.
Bytes Track(const TrackLayout& t, const Bytes& entry) {
    Bytes stts, stsc, stsz, co64;
    Put(&stts, 1, 4);
    Put(&stts, t.Samples, 4);
    Put(&stts, t.Delta, 4);
    Put(&stsc, 1, 4);
    Put(&stsc, 1, 4);
    Put(&stsc, t.PerChunk, 4);
    Put(&stsc, 1, 4);
    // A common sample size of 0 says that sizes differ and that a table with one entry per sample
    // follows.
    Put(&stsz, 0, 4);
    Put(&stsz, t.Samples, 4);
    for (uint32_t i = 0; i < t.Samples; ++i)
        Put(&stsz, t.Size(i), 4);
    Put(&co64, t.Offsets.size(), 4);
    for (uint64_t o : t.Offsets)
        Put(&co64, o, 8);
    Bytes stsd;
    Put(&stsd, 1, 4);
    stsd = Join({stsd, entry});
    Bytes mdhd;
    Put(&mdhd, 0, 8);
    Put(&mdhd, t.TimeScale, 4);
    Put(&mdhd, uint64_t(t.Samples) * t.Delta, 4);
    Put(&mdhd, 0, 4);
    const Bytes stbl = Atom("stbl", Join({Atom("stsd", stsd, true), Atom("stts", stts, true),
                                          Atom("stsc", stsc, true), Atom("stsz", stsz, true),
                                          Atom("co64", co64, true)}));
    return Atom("trak", Atom("mdia", Join({Atom("mdhd", mdhd, true), Atom("minf", stbl)})));
}

Bytes VideoEntry() {
    Bytes b(6, 0);
    Put(&b, 1, 2);
    Put(&b, 0, 16);
    Put(&b, 160, 2);
    Put(&b, 120, 2);
    // Resolution, data size, frame count and compressor name, all left zero: 4 + 4 + 4 + 2 + 32
    // bytes.
    b.insert(b.end(), 46, 0);
    Put(&b, 24, 2);
    Put(&b, 0xFFFF, 2);
    return Atom("jpeg", b);
}

Bytes AudioEntry() {
    Bytes b(6, 0);
    Put(&b, 1, 2);
    Put(&b, 0, 8);
    Put(&b, 2, 2);
    Put(&b, 16, 2);
    Put(&b, 0, 4);
    // The rate is 16.16 fixed point. The unsigned literal matters, since 44100 << 16 is
    // 2890137600, beyond a signed 32-bit int.
    Put(&b, 44100u << 16, 4);
    // AAC LC, 44.1 kHz, stereo.
    const Bytes esds = {0, 0, 0, 0, 3, 25, 0, 1, 0, 4, 17, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        5, 2, 0x12, 0x10, 6, 1, 2};
    return Atom("mp4a", Join({b, Atom("esds", esds)}));
}

// moov first, then mdat with the chunks interleaved by time.
struct MovieFile {
    // Fixes the chunk order first, then measures moov with placeholder offsets, then computes the
    // real ones. The order is forced: moov precedes the data, so its length shifts each offset
    // stored inside it.
    MovieFile() {
        TrackLayout video{kVideoSamples, kVideoPerChunk, 25, 1, VideoSize, {}};
        TrackLayout audio{kAudioSamples, kAudioPerChunk, 44100, 1024, AudioSize, {}};
        struct Chunk { TrackLayout* Track; uint32_t First; };
        std::vector<Chunk> order;
        uint32_t v = 0, a = 0;
        while (v < video.Samples || a < audio.Samples) {
            // Compares v / 25 with a * 1024 / 44100 seconds without dividing; the 64-bit products
            // are needed because 180000 * 44100 exceeds 32 bits. Video wins ties, so it starts at
            // 0; at v = 12, a = 0 audio follows, and at a = 21 video is due again (529200 <=
            // 537600). Once one track runs out, the other takes the rest.
            const bool takeVideo = a >= audio.Samples ||
                (v < video.Samples && uint64_t(v) * 44100 <= uint64_t(a) * 1024 * 25);
            TrackLayout* t = takeVideo ? &video : &audio;
            uint32_t& next = takeVideo ? v : a;
            order.push_back({t, next});
            // The clamp shortens a last chunk that is not full: audio ends with 13 samples instead
            // of 21.
            next = std::min(t->Samples, next + t->PerChunk);
        }
        // One zero per chunk gives co64 its final length for the measuring call below.
        for (const Chunk& c : order)
            c.Track->Offsets.push_back(0);
        Bytes mvhd(8, 0);
        Put(&mvhd, 1000, 4);
        Put(&mvhd, 7200000, 4);
        mvhd.insert(mvhd.end(), 80, 0);
        // Captures by reference, so the second call picks up the offsets filled in after the
        // first.
        auto moov = [&] {
            return Atom("moov", Join({Atom("mvhd", mvhd, true), Track(video, VideoEntry()), Track(audio, AudioEntry())}));
        };
        // The 16 bytes are the mdat header: a 4-byte size, the type and an 8-byte size. Offsets
        // count from the start of the file, so the first chunk begins right after it.
        const uint64_t dataStart = moov().size() + 16;
        uint64_t at = dataStart;
        video.Offsets.clear();
        audio.Offsets.clear();
        for (const Chunk& c : order) {
            c.Track->Offsets.push_back(at);
            for (uint32_t i = c.First; i < std::min(c.Track->Samples, c.First + c.Track->PerChunk); ++i)
                at += c.Track->Size(i);
        }
        Bytes head = moov();
        // A 32-bit size of 1 announces the 64-bit size after the type, which includes the 16
        // header bytes.
        Put(&head, 1, 4);
        head.insert(head.end(), {'m', 'd', 'a', 't'});
        Put(&head, at - dataStart + 16, 8);
        Samples = kVideoSamples + kAudioSamples;
        // The end position of the last sample, so this is the whole file's length, headers
        // included.
        DataBytes = int64_t(at);
        char pattern[] = "/tmp/nuvo-bench-mp4-XXXXXX";
        const int fd = mkstemp(pattern);
        Bytes block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 131 + (i >> 9));
        bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size());
        // The last step may carry written past the end, which stops the loop; n trims that block
        // to what remains. A short write, or a failed mkstemp, leaves ok false and aborts.
        for (uint64_t written = head.size(); ok && written < at; written += block.size()) {
            const size_t n = size_t(std::min<uint64_t>(block.size(), at - written));
            ok = write(fd, block.data(), n) == ssize_t(n);
        }
        close(fd);
        if (!ok)
            abort();
        Path = pattern;
    }
    ~MovieFile() { unlink(Path.c_str()); }
    std::string Path;
    int64_t Samples;
    int64_t DataBytes;
};

// Written on the first call and shared by the benchmarks; the static's destructor removes the file
// at normal exit.
const MovieFile& Movie() {
    static MovieFile file;
    return file;
}

struct OpenReader {
    OpenReader() {
        DumpContext();
        const std::u16string url(Movie().Path.begin(), Movie().Path.end());
        Input = StreamOpenUrl(url.c_str(), STREAM_READ);
        Reader = NodeCreate(CLASS_MP4F);
        const int32_t blocks = 64;
        NodeSet(Reader, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        Result = NodeSet(Reader, READER_INPUT, &Input, sizeof(Input));
    }
    // Detaches the input before deleting the reader and releases the stream last, so the reader
    // never holds a stream that has been let go.
    ~OpenReader() {
        Node* none = nullptr;
        NodeSet(Reader, READER_INPUT, &none, sizeof(none));
        NodeDelete(Reader);
        StreamRelease(Input);
    }
    Node* Input;
    Node* Reader;
    int Result;
};

size_t TableBytes(ReaderNode* reader) {
    size_t bytes = 0;
    for (int i = 0; i < reader->StreamCount; ++i) {
        const Mp4Track* t = AsMp4Track(reader->Streams[i]);
        // Adds up capacity rather than filled size, so spare room left by array growth counts too.
        for (const Array* a : {&t->Times, &t->Chunks, &t->Offsets, &t->Sizes, &t->Syncs})
            bytes += a->Capacity;
    }
    return bytes;
}

void BM_Mp4OpenTables(benchmark::State& state) {
    // Creates the file before the timed loop, which would otherwise include writing it.
    Movie();
    size_t bytes = 0;
    for (auto _ : state) {
        // Constructed and destroyed inside the loop, so closing the reader is timed along with
        // opening it.
        OpenReader open;
        if (open.Result != 0)
            state.SkipWithError("open failed");
        bytes = TableBytes(AsReader(open.Reader));
    }
    state.counters["table_bytes_per_sample"] = double(bytes) / double(Movie().Samples);
}

void BM_Mp4SeekToMiddle(benchmark::State& state) {
    OpenReader open;
    if (open.Result != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Streams[0] is taken as the video track, the first trak that MovieFile writes.
    const Mp4Track* video = AsMp4Track(AsReader(open.Reader)->Streams[0]);
    const Tick middle = 3600 * TICKS_PER_SECOND;
    for (auto _ : state) {
        Mp4SeekPoint point;
        if (Mp4FindSeekPoint(video, middle, -1, 0, &point) != 0)
            state.SkipWithError("no seek point");
        benchmark::DoNotOptimize(point.Position);
    }
}

void BM_Mp4ReaderDump(benchmark::State& state) {
    BenchReaderDump(state, Movie().Path, Movie().DataBytes, Movie().Samples);
}

void BM_Mp4Ffprobe(benchmark::State& state) { BenchFfprobe(state, Movie().Path, Movie().DataBytes); }

BENCHMARK(BM_Mp4OpenTables)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp4SeekToMiddle)->Unit(benchmark::kMicrosecond);
// Wall-clock time is the measure for both whole-file runs, so waiting counts as well as processor
// time.
BENCHMARK(BM_Mp4ReaderDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Mp4Ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
