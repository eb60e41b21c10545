// What the readers of bare bitstreams share (MVES, RAVC).
#include "engine/es_seek.h"

#include "runtime/errors.h"
#include "runtime/muldiv.h"

// Cuts a bare stream into packets and converts between time and byte position through the
// consumer's byte rate. EsSeek records its landing in the mark, and EsReadPacket compares the
// reading position with it to choose a packet's time.
void EsSeekMarkClear(EsSeekMark* mark) {
    mark->SeekPos = 0;
    mark->SeekTime = 0;
}

int EsReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet, const EsSeekMark* mark, int32_t bytes) {
    if (reader->StreamCount == 0)
        return ERR_ENDOFFILE;
    // Taken before ReadRefs, so that it is the position where the packet starts.
    const FilePos position = br->Position;
    packet->Stream = reader->Streams[0];
    packet->RefTime = position == 0 ? 0 : position == mark->SeekPos ? mark->SeekTime : TIME_UNKNOWN;
    packet->Data = br->ReadRefs(br, -bytes);
    return packet->Data ? 0 : ERR_ENDOFFILE;
}

int32_t EsConsumerRate(const ReaderNode* reader) {
    if (reader->StreamCount == 0)
        return 0;
    const Pin& consumer = reader->Streams[0]->Consumer;
    PacketFormat format{};
    if (!consumer.Target || NodeGet(consumer.Target, consumer.Id | PIN_FORMAT, &format, sizeof(format)) != 0)
        return 0;
    return format.ByteRate;
}

int EsSeek(ReaderNode* reader, EsSeekMark* mark, Tick time, FilePos position) {
    const int32_t rate = EsConsumerRate(reader);
    if (position < 0) {
        if (time > 0 && rate <= 0)
            return ERR_NOTSUPPORTED;
        // At 16000 bytes per second, a time of two seconds gives position 32000.
        position = time > 0 ? MulDiv128(time, rate, TICKS_PER_SECOND) : 0;
    } else {
        // Without a rate, 1 still counts as a known time, unlike TIME_UNKNOWN.
        time = rate > 0 ? Tick(MulDiv128(position, TICKS_PER_SECOND, rate)) : 1;
    }
    mark->SeekPos = position;
    mark->SeekTime = time;
    return ReaderInputSeek(reader, position, SEEK_FROM_START);
}
