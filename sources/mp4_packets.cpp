// The MP4 reader's packets and seeks.
#include <algorithm>
#include <cstdlib>

#include "runtime/errors.h"
#include "sources/mp4_reader.h"
#include "sources/mp4_tables.h"

namespace {

// A seek that lands this far from an all-key track's sample keeps the asked time.
constexpr Tick kMp4AllKeyTolerance = 1024;

Mp4Track* Mp4TrackOf(ReaderNode* reader, int i) { return AsMp4Track(reader->Streams[i]); }

// Takes the rest of the current chunk (samples and key marks).
void Mp4FinishChunk(Mp4Track* track) {
    while (track->Cursor.ChunkLeft > 0) {
        Mp4CursorTakeKey(track, &track->Cursor);
        Mp4CursorNextSample(track, &track->Cursor);
    }
}

// The connected track of this ByteReader whose next chunk comes first in the file.
Mp4Track* Mp4FirstChunkTrack(ReaderNode* reader, const ByteReader* br) {
    Mp4Track* best = nullptr;
    for (int i = 0; i < reader->StreamCount; ++i) {
        Mp4Track* track = Mp4TrackOf(reader, i);
        if (track->Base.Reader != br || !track->Base.Consumer.Target ||
            track->Cursor.NextOffset == MP4_NO_CHUNK)
            continue;
        if (!best || track->Cursor.NextOffset < best->Cursor.NextOffset)
            best = track;
    }
    return best;
}

// Starts the next chunk in file order; 0, or ERR_ENDOFFILE when no track has one.
int Mp4StartChunk(ReaderNode* reader, ByteReader* br) {
    for (;;) {
        Mp4Track* track = Mp4FirstChunkTrack(reader, br);
        if (!track)
            return ERR_ENDOFFILE;
        const FilePos offset = track->Cursor.NextOffset;
        if (Mp4CursorNextChunk(track, &track->Cursor) != 0)
            continue;
        if (br->Position != offset && br->Seek(br, offset, SEEK_FROM_START) != 0) {
            Mp4FinishChunk(track);
            continue;
        }
        br->CurrentTrack = track;
        return 0;
    }
}

// One ByteReader to the sample its main stream's tables choose; the time reached replaces
// *time. 0 or ERR_NOTSUPPORTED.
int Mp4SeekReader(ReaderNode* reader, ByteReader* br, Tick* time, FilePos position, int precise) {
    ReaderStream* main = ReaderFindMainStream(reader, br);
    if (!main)
        return 0;
    Mp4Track* track = AsMp4Track(main);
    Mp4SeekPoint point;
    if (Mp4FindSeekPoint(track, *time, position, precise, &point) != 0)
        return ERR_NOTSUPPORTED;
    if (point.Cursor.ChunkLeft <= 0 || br->Seek(br, point.Position, SEEK_FROM_START) != 0)
        return ERR_NOTSUPPORTED;
    track->Cursor = point.Cursor;
    br->CurrentTrack = track;
    const Tick reached = Mp4Ticks(track, point.Cursor.Time);
    if (!track->AllKey || *time < 0 || std::abs(int64_t(reached) - *time) < kMp4AllKeyTolerance)
        *time = reached;
    for (int i = 0; i < reader->StreamCount; ++i) {
        Mp4Track* other = Mp4TrackOf(reader, i);
        if (other == track || other->Base.Reader != br)
            continue;
        Mp4CursorReset(other, &other->Cursor);
        while (other->Cursor.NextOffset < point.Position &&
               Mp4CursorNextChunk(other, &other->Cursor) == 0)
            Mp4FinishChunk(other);
    }
    return 0;
}

bool Mp4HasKeyVideo(ReaderStream* stream) {
    if (!stream || stream->Format.Type != PACKET_VIDEO)
        return false;
    const Mp4Track* track = AsMp4Track(stream);
    return track->HasSync || track->AllKey;
}

}  // namespace

int Mp4ReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet) {
    if (!br->CurrentTrack) {
        const int result = Mp4StartChunk(reader, br);
        if (result != 0)
            return result;
    }
    auto* track = static_cast<Mp4Track*>(br->CurrentTrack);
    Mp4Cursor* cursor = &track->Cursor;
    packet->RefTime = Mp4Ticks(track, Mp4PacketTime(track, cursor));
    packet->Key = Mp4CursorTakeKey(track, cursor);
    const int64_t size = Mp4CursorNextSample(track, cursor);
    if (cursor->ChunkLeft <= 0)
        br->CurrentTrack = nullptr;
    packet->Stream = nullptr;
    if (size <= 0)
        return 0;
    // A sample too large for memory is passed over; the next one follows it in the file. The
    // sample table of either, or of one past the end of the data, is damaged.
    if (size > MP4_MAX_ATOM_DATA) {
        reader->Damaged.store(1);
        br->Skip(br, size);
        return 0;
    }
    packet->Data = br->ReadRefs(br, int32_t(size));
    if (!packet->Data) {
        reader->Damaged.store(1);
        return ERR_ENDOFFILE;
    }
    packet->Stream = &track->Base;
    return 0;
}

int Mp4Seek(ReaderNode* reader, Tick time, FilePos position, int precise) {
    ByteReader* readers[2] = {&reader->Buffer.Readers[0], &reader->Buffer.Readers[1]};
    int first = -1;
    for (int i = 0; i < 2 && first < 0; ++i)
        if (Mp4HasKeyVideo(ReaderFindMainStream(reader, readers[i])))
            first = i;
    for (ByteReader* br : readers)
        br->CurrentTrack = nullptr;
    if (first >= 0 && Mp4SeekReader(reader, readers[first], &time, position, precise) != 0)
        return ERR_NOTSUPPORTED;
    for (int i = 0; i < 2; ++i) {
        if (i == first || (i == 1 && !readers[i]->Input))
            continue;
        if (Mp4SeekReader(reader, readers[i], &time, position, first >= 0 ? precise : 0) != 0)
            return ERR_NOTSUPPORTED;
    }
    ReaderFlushQueues(reader);
    return 0;
}

void Mp4PositionReaders(ReaderNode* reader) {
    for (ByteReader& br : reader->Buffer.Readers) {
        FilePos first = MP4_NO_CHUNK;
        for (int i = 0; i < reader->StreamCount; ++i)
            if (reader->Streams[i]->Reader == &br)
                first = std::min(first, Mp4TrackOf(reader, i)->Cursor.NextOffset);
        if (first != MP4_NO_CHUNK && br.Position != first)
            br.Seek(&br, first, SEEK_FROM_START);
    }
}

void Mp4ReleaseStream(ReaderNode*, ReaderStream* stream) { Mp4TrackFree(AsMp4Track(stream)); }
