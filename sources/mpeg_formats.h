// Formats shared by the MPEG program and transport stream readers: the audio tags their
// streams carry and the coded-video format they give a stream.
//
// Packets of the MPEG family's readers carry their decoding times, H.264 its presentation times
// (flag PF_SECONDTIME), which its decoder keeps with the pictures; so do H.264 samples in MP4
// (their composition times). A program stream's MPEG-1/2 video takes its picture size from the
// first sequence header; a bare stream takes it from its first headers (sequence header, MPEG-4
// object layer or H.263 source format).
#pragma once

#include "engine/format_reader.h"
#include "runtime/muldiv.h"

enum : int32_t {
    AUDIO_TAG_MPEG = 0x50,        // MPEG audio layer I or II
    AUDIO_TAG_MP3 = 0x55,         // MPEG audio layer III
    AUDIO_TAG_AC3 = 0x2000,
    AUDIO_TAG_DTS = 0x2001,
    AUDIO_TAG_AAC = 0xAAC0,       // AAC in ADTS frames
    AUDIO_TAG_DVD_90 = 0xCB00,    // DVD private sub-streams 0x90-0x97
    AUDIO_TAG_DVD_B0 = 0xCF00,    // DVD private sub-streams 0xB0-0xBF
};

// Video as a byte stream of the given codec.
inline void MpegSetVideo(PacketFormat* format, FourCC codec) {
    format->Type = PACKET_VIDEO;
    format->Video.PixelFormat.Flags = PF_FOURCC | PF_BYTESTREAM;
    format->Video.PixelFormat.FourCC = codec;
}

// H.264 reorders its pictures more freely than MPEG-1/2 and MPEG-4 part 2, whose decoders
// work from decoding times: its packets carry their presentation times, which its decoder
// keeps with the pictures they start (PF_SECONDTIME).
inline void MpegSetH264(PacketFormat* format) {
    MpegSetVideo(format, FCC("H264"));
    format->Video.PixelFormat.Flags |= PF_SECONDTIME;
}

inline bool MpegTimesWithPictures(const PacketFormat& format) {
    return format.Type == PACKET_VIDEO && (format.Video.PixelFormat.Flags & PF_SECONDTIME);
}

inline void MpegSetAudio(PacketFormat* format, int32_t tag) {
    format->Type = PACKET_AUDIO;
    format->Audio.FormatTag = tag;
}

// A PES timestamp (90 kHz) as media time.
inline Tick MpegTicks(int64_t timestamp) {
    return Tick(MulDiv128(timestamp, TICKS_PER_SECOND, 90000));
}
