// ByteReader operations chosen by the input, over a memory stream of the input itself, with
// the reader thread's fill between them: every read stays within what was asked and what the
// data holds, and every block taken comes back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/reader_buffer.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

// Takes the script bytes from the front of the input, one at a time.
struct Script {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint32_t Next(int bytes = 1) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | (At < Size ? Data[At++] : 0);
        return value;
    }
    bool Done() const { return At >= Size; }
};

void Check(bool ok) {
    if (!ok)
        abort();
}

void RunStep(ReaderBuffer* reader, Script* script, FilePos inputSize) {
    ByteReader* br = &reader->Readers[0];
    const FilePos before = br->Position;
    switch (script->Next() % 9) {
    case 0: {
        std::vector<uint8_t> buffer(script->Next(2) * 2);
        const size_t got = br->Read(br, buffer.data(), buffer.size());
        Check(got <= buffer.size() && br->Position == before + FilePos(got));
        break;
    }
    case 1:
        br->Skip(br, FilePos(script->Next(3)));
        break;
    case 2: {
        const int origin = int(script->Next() % 3);
        const FilePos target = FilePos(script->Next(3)) - (origin ? 0x800000 : 0);
        reader->Alignment = 1 << (script->Next() % 13);
        // The memory stream stops a seek at its end: only targets inside it are reached.
        if (br->Seek(br, target, origin) == 0 && origin == 0 && target <= inputSize)
            Check(br->Position == target);
        break;
    }
    case 3: {
        const auto n = int32_t(int16_t(script->Next(2)));
        BlockRef* refs = br->ReadRefs(br, n);
        int64_t total = 0;
        for (BlockRef* r = refs; r; r = r->Next) {
            Check(r->Length > 0 && r->Length <= r->Space && r->Data == ReaderBlockData(r->Block) +
                                                                          (READER_BLOCK_BYTES - r->Space));
            total += r->Length;
        }
        Check(total <= (n < 0 ? -int64_t(n) : n) && br->Position == before + total);
        BlockRef* slice = ReaderRefsSlice(reader, refs, int32_t(script->Next(2)), int32_t(script->Next(2)));
        ReaderRefsRelease(reader, slice);
        ReaderRefsRelease(reader, refs);
        break;
    }
    case 4:
        br->ReadBE16(br);
        br->ReadLE32(br);
        br->ReadBE64(br);
        break;
    case 5:
        Check(br->ReadByte(br) >= -1);
        break;
    case 6: {
        int32_t inUse = 0;
        ReaderRead(reader, int32_t(script->Next() % 8), &inUse);
        break;
    }
    case 7:
        reader->ReadSize = int32_t(1 + script->Next(2) % READER_BLOCK_BYTES);
        reader->ReadAhead = int32_t(script->Next() & 1);
        reader->SeekCountdown = int32_t(script->Next() % 3);
        break;
    default:
        ReaderReleaseMemory(reader, int(script->Next() % 3));
        break;
    }
    // At the end of the input nothing more comes.
    if (br->IsEof(br))
        Check(br->ReadByte(br) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node* stream = FuzzMemoryStream(data, size);
    if (!stream)
        return 0;
    ReaderBuffer reader;
    if (ReaderBufferInit(&reader) == 0) {
        reader.BlockLimit = 4;
        reader.Readers[0].Input = stream;
        Script script{data, size < 512 ? size : 512};
        for (int steps = 0; steps < 200 && !script.Done(); ++steps)
            RunStep(&reader, &script, FilePos(size));
        ReaderBufferDone(&reader);
        // Every block taken came back.
        Check(reader.BlocksInUse == 0);
    }
    StreamRelease(stream);
    return 0;
}
