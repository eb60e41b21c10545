// MP3_, the reader of elementary MPEG audio files (MP1, MP2, MP3, MPA), a child of RAWA. It
// finds the first frame header for the stream's format, reads a Xing or VBRI header in the
// first frame for the frame count, the audio byte count and a seek table, and turns a seek
// time into a byte position with that table. MP3D decodes its packets.
#pragma once

#include <cstdint>

#include "sources/raw_reader.h"

inline constexpr FourCC CLASS_MP3_ = FCC("MP3_");

// Sync attempts in the first frame search before the stream is published without a format.
inline constexpr int MP3_SYNC_ATTEMPTS = 2048;
inline constexpr int MP3_TOC_ENTRIES = 100;

struct Mp3FileReader {
    RawAudioReader Raw;
    uint32_t Frames;         // from a Xing or VBRI header, 0 without
    FilePos AudioBytes;      // the file after the ID3v2 tag, unless the header gives it
    int HasToc;              // Toc holds the Xing table of contents
    uint8_t Toc[MP3_TOC_ENTRIES];   // byte position at k % of the duration, in 1/256 of AudioBytes
    int VbriCount;           // the VBRI table's entries + 1, as many as are read
    int VbriFramesPerEntry;
    int64_t* VbriTable;      // byte length of each VBRI segment, times the table's scale; owned
};

inline Mp3FileReader* AsMp3File(ReaderNode* reader) {
    return reinterpret_cast<Mp3FileReader*>(reader);
}

// The seek position of a time (0 < time <= Duration) from the VBRI table or the Xing table of
// contents; -1 when the file has neither.
FilePos Mp3FileSeekPosition(const Mp3FileReader* mp3, Tick time);

extern const NodeMeta Mp3FileClassTable[];
