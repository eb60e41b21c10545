// MPEG transport streams are read in two stages. TSST, a stream filter, finds the packet size,
// follows the PAT and the PMT of the first program and gathers the PES packets of its
// elementary streams into "{TS}" records; TSFM, a format reader, makes a stream per
// elementary stream from the PMT record and a packet from each PES record. A ".ts" file or a
// network transport stream is wrapped in TSST, and TSFM is chosen by its probe on the output.
// A file's Duration and its time seeks come from the first and last PES times at its two ends,
// which TSST reads beside its records; a stream without a length does not seek by time.
//
// "{TS}" record, little-endian 32-bit fields: the magic "{TS}"; the kind (the PID of a PES
// record, TS_KIND_PMT for the PMT section); the record length, header included; the low 32
// bits of the input position of the record's first transport packet. Then the PES packet from its start code,
// or the PMT section from its pointer field.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_TSST = FCC("TSST");
inline constexpr FourCC CLASS_TSFM = FCC("TSFM");

inline constexpr uint32_t TS_RECORD_MAGIC = FCC("{TS}");
inline constexpr int32_t TS_RECORD_HEADER = 16;
inline constexpr uint32_t TS_KIND_PMT = 0x20000;
// The PMT's stream type of H.264, whose packets carry their presentation times.
inline constexpr int TS_TYPE_H264 = 0x1B;
inline constexpr int TS_PID_COUNT = 8192;
// A PES growing past this many bytes is dropped; its PID waits for its next start.
inline constexpr size_t TS_RECORD_LIMIT = 16 << 20;
// Bytes the filter reads from its input at least when it runs out of packets.
inline constexpr size_t TS_REFILL_BYTES = 2048;

// TSST's parameters beside the input (STREAM_INPUT, 0xb0): raw bytes appended to the input
// buffer (STREAM_PROBE, 0xb1). Other ids go to the input.

// The first and the last PES timestamp (90 kHz) of the program's streams, looked for near the
// start and the end of the filter's input, each as TSFM times its packet; false unless the input has a length, can seek and
// holds both, the last after the first. The input goes back to where it was, so the records
// being gathered go on undisturbed.
bool TsFilterTimeSpan(Node* filter, int64_t* first, int64_t* last);

extern const NodeMeta TsClassTable[];  // TSST, TSFM
