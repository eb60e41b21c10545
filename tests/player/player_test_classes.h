// Classes that stand in for the player's surroundings: a stream class over files kept in memory
// that counts opens, a stream filter, a scripted reader publishing scripted streams and a second
// reader that records where it started, a playlist reader, decoders found by content type
// (refusing formats or asking to be replaced on demand), audio outputs with their own clock, a
// video output with a hardware IDCT, a software IDCT and an equalizer. Every class reads and
// writes the one TestWorld a test installs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/format_reader.h"
#include "framework/node.h"
#include "platform/stream.h"

inline constexpr FourCC CLASS_PTST = FCC("PTST");   // streams of "tst", "http", "tcpserver"
inline constexpr FourCC CLASS_PFLT = FCC("PFLT");   // stream filter of ".ptr" files
inline constexpr FourCC CLASS_PTRD = FCC("PTRD");   // scripted reader of ".ptr" files
inline constexpr FourCC CLASS_PTR2 = FCC("PTR2");   // the reader tried after it
inline constexpr FourCC CLASS_PPLS = FCC("PPLS");   // playlists: ".ppl", one url per line
inline constexpr FourCC CLASS_PDEC = FCC("PDEC");   // decoder of audio tag 0x55 to PCM
inline constexpr FourCC CLASS_PDEV = FCC("PDEV");   // decoder of video "TVID" to YV12
inline constexpr FourCC CLASS_PAOA = FCC("PAOA");   // audio outputs of PCM
inline constexpr FourCC CLASS_PAOB = FCC("PAOB");
inline constexpr FourCC CLASS_PTMR = FCC("PTMR");   // their clock
inline constexpr FourCC CLASS_PVOU = FCC("PVOU");   // video output of YV12
inline constexpr FourCC CLASS_PVOI = FCC("PVOI");   // its hardware IDCT
inline constexpr FourCC CLASS_PIDC = FCC("PIDC");   // the software IDCT
inline constexpr FourCC CLASS_PDCI = FCC("PDCI");   // IDCT-driven decoder of video "TIDC"

// Audio tags and video FourCCs of the scripted streams.
inline constexpr int TEST_AUDIO_TAG = 0x55;
inline constexpr int TEST_UNKNOWN_AUDIO_TAG = 0x77;   // no class takes it
inline constexpr int TEST_FAMILY_AUDIO_TAG = 0x66;    // the replaceable decoders' format
inline constexpr FourCC TEST_VIDEO = FCC("TVID");
inline constexpr FourCC TEST_IDCT_VIDEO = FCC("TIDC");
// The replaceable decoders "PR00" .. "PR16", all of TEST_FAMILY_AUDIO_TAG.
inline constexpr int TEST_FAMILY_SIZE = 17;
FourCC FamilyClass(int i);
// The IDCT parameter of PDCI.
inline constexpr int TEST_IDCT_PARAM = 0x300;

struct TestStream {
    int Type;             // PACKET_*
    uint32_t Codec;       // audio tag or video FourCC
    std::u16string Title;
    std::u16string Language;
};

// What a ".ptr" file makes the scripted reader do: its first bytes are "PTRD" and the script's
// index.
struct ReaderScript {
    std::vector<TestStream> Streams;
    int Accept = 1;
    size_t ReadBytes = 0;        // read (past the magic) before answering
    std::u16string Redirect;     // reported as the redirect tag
    int Timeline = 1;            // 0: no time line (nor file position) is known
};

struct ReaderStart {
    FourCC Class;
    FilePos Position;     // of the input when the reader began
    std::string First;    // the first four bytes the reader read
};

struct TestWorld {
    std::map<std::u16string, std::vector<uint8_t>> Files;
    std::map<std::u16string, int> Opens;
    std::vector<FilePos> Seeks;               // targets of every seek of any test stream
    std::vector<ReaderScript> Scripts;
    std::vector<ReaderStart> Starts;
    std::vector<int> ReaderSets;              // ids set on scripted readers, in order
    std::vector<FourCC> Refusing;             // decoder classes whose input set fails
    int FilterAccepts = 0;
    int FiltersMade = 0;
    std::vector<std::u16string> Playlist;     // the entries a ".ppl" file gives
    std::vector<std::u16string> Unsized;      // files whose stream answers no length
};

extern TestWorld* gWorld;

// Bytes of a ".ptr" file running script i, size bytes long.
std::vector<uint8_t> ScriptedFile(int script, size_t size = 10000);
// Bytes of a ".ppl" file.
std::vector<uint8_t> PlaylistFile();

// Every class above, after the engine's, the reader's and the playlist base's.
extern const NodeMeta PlayerTestClassTable[];
// Registers the replaceable decoders (their tables live as long as the program).
void RegisterFamily(Node* module);
