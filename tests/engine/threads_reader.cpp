// A reader thread filling through ReaderRead while a parser thread reads, slices and seeks
// through the ByteReader, over one real file: what the parser sees is the file.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/reader_buffer.h"
#include "runtime/sync.h"
#include "tests/engine/engine_test_context.h"

namespace {

struct ReaderThreads : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(ReaderBufferInit(&reader), 0);
        reader.BlockLimit = 8;
        reader.ReadAhead = 131072;
        std::ifstream in(ENGINE_FIXTURES "/noise.raw", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(file.empty());
        input = StreamOpenUrl(u"" ENGINE_FIXTURES "/noise.raw", STREAM_READ);
        ASSERT_NE(input, nullptr);
        reader.Readers[0].Input = input;
    }
    void TearDown() override {
        ReaderBufferDone(&reader);
        StreamRelease(input);
        EngineTest::TearDown();
    }

    // Reads n bytes at the cursor as slices and checks them against the file.
    void ParseRefs(ByteReader* br, int64_t n) {
        while (n > 0) {
            const int64_t at = br->Position;
            BlockRef* refs = br->ReadRefs(br, int32_t(std::min<int64_t>(n, 50000)));
            ASSERT_NE(refs, nullptr) << at;
            int64_t pos = at;
            for (BlockRef* r = refs; r; r = r->Next) {
                ASSERT_EQ(memcmp(r->Data, file.data() + pos, size_t(r->Length)), 0) << pos;
                pos += r->Length;
            }
            ReaderRefsRelease(&reader, refs);
            n -= pos - at;
        }
    }

    ReaderBuffer reader{};
    std::vector<uint8_t> file;
    Node* input = nullptr;
};

TEST_F(ReaderThreads, TheParserSeesTheFileWhileTheReaderThreadFills) {
    std::atomic<bool> stop{false};
    std::thread readerThread([&] {
        int32_t inUse = 0;
        while (!stop.load()) {
            if (ReaderRead(&reader, reader.BlockLimit - 2, &inUse) != 0)
                ThreadSleep(0);
        }
    });
    ByteReader* br = &reader.Readers[0];
    const int64_t size = int64_t(file.size());
    ParseRefs(br, size / 2);
    // Back, then forward past what is queued, then to the end.
    for (int64_t target : {int64_t(100000), size / 2 + 300000, size - 70000}) {
        ASSERT_EQ(br->Seek(br, target, 0), 0);
        std::vector<uint8_t> chunk(1000);
        ASSERT_EQ(br->Read(br, chunk.data(), chunk.size()), chunk.size());
        ASSERT_EQ(memcmp(chunk.data(), file.data() + target, chunk.size()), 0) << target;
        ParseRefs(br, std::min<int64_t>(200000, size - br->Position));
    }
    EXPECT_EQ(br->Position, size);
    EXPECT_EQ(br->ReadByte(br), -1);
    stop.store(true);
    readerThread.join();
    EXPECT_EQ(br->IsEof(br), 1);
}

}  // namespace
