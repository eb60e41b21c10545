// Packet files: the input of codecdump, written by tests/media/make_packet_file.py from
// ffprobe's packet list. A text file: '#' lines are comments, one "format" line gives the
// codec's input format, then one "packet" line per packet:
//   format tag=0x0055 rate=44100 channels=2 byterate=16000 blockalign=1 bits=16 flags=0x0 extra=HEX
//   packet time=SECONDS|-1 key=0|1 data=HEX
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/packet_format.h"
#include "engine/flow.h"

struct FilePacket {
    Tick Time;   // TIME_UNKNOWN when the file gives none
    int32_t Key;
    std::vector<uint8_t> Data;
};

struct PacketFile {
    int32_t Tag = 0;
    int32_t Rate = 0;
    int32_t Channels = 0;
    int32_t ByteRate = 0;
    int32_t BlockAlign = 0;
    int32_t Bits = 0;
    uint32_t Flags = 0;
    std::vector<uint8_t> Extra;
    std::vector<FilePacket> Packets;
};

// 0, or ERR_INVALIDDATA with the line that failed in *error.
int PacketFileParse(const std::string& text, PacketFile* out, std::string* error);
int PacketFileRead(const std::string& path, PacketFile* out, std::string* error);

// The codec's input format; its extra data borrows the file's, which must outlive it.
PacketFormat PacketFileFormat(const PacketFile& file);
