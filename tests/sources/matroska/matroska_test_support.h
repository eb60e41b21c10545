// Matroska test helpers over the EBML writer: a file opened over memory that checks, when
// closed, that every block was freed and every reference released.
#pragma once

#include <gtest/gtest.h>

#include "tests/sources/matroska/ebml_writer.h"

namespace mkvtest {

// A file opened over memory; closing checks that everything was freed and released.
struct OpenedFile {
    TestIo io;
    MatroskaParser* parser = nullptr;
    char error[128] = {};

    explicit OpenedFile(Bytes bytes, uint64_t start = 0, uint32_t flags = 0) : io(std::move(bytes)) {
        parser = MatroskaOpenAt(&io, start, flags, error, sizeof(error));
    }
    ~OpenedFile() { Close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    void Close() {
        MatroskaClose(parser);
        parser = nullptr;
        EXPECT_TRUE(io.live.empty()) << io.live.size() << " blocks leaked";
        EXPECT_EQ(io.refs, 0) << "references not released";
    }
    std::vector<Frame> Frames(uint32_t mask = 0) { return ReadFrames(parser, &io, mask); }
};

// A video track 1 and an audio track 2 with plain codecs.
inline Bytes TwoTracks() {
    return Master(ID_TRACKS, {TrackEntry(1, 1, "V_TEST"), TrackEntry(2, 2, "A_TEST")});
}

// EBML header + Segment of the given children.
inline Bytes File(std::initializer_list<Bytes> children) {
    return Cat({EbmlHeader(), Segment(children)});
}

}  // namespace mkvtest
