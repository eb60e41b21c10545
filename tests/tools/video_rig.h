// The video rig: opens a file through the reader its probes pick, puts the codec its first
// video stream needs in front of a capture video output (and, for IDCT-driven codecs, an IDCT
// node between them), drives the codec at drop level 0 and keeps every delivered picture with
// its time, packed as ffmpeg's rawvideo writes its pixel format. Its readers, codecs and IDCT
// classes are those the program registers (app/builtin_tables.h). videodump is its tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/node.h"
#include "runtime/packet_format.h"
#include "runtime/tick.h"

struct Context;
struct Node;
struct FrameServices;

struct VideoRigOptions {
    // The IDCT class of IDCT-driven codecs. 0: chosen as the player's graph chooses, the
    // class of highest priority first, and when its node refuses the Mode the codec's stream
    // needs (quarter-pel, global motion), the next one, the run starting again.
    FourCC Idct = 0;
    int Shift = 0;          // the IDCT node's Shift
    bool Transpose = false; // the output asks for turned pictures
    int LateFrom = -1;      // the packets from this one on arrive late: drop level 1, the
                            // clock a second past their time (-1: none)
    bool PassOverRefused = false;  // a packet the codec refuses is passed over, as the
                                   // player's reader does, instead of ending the run
    bool Paced = false;     // the output takes a picture only once a clock has come within
                            // the pace of its time, as a screen's output does; the clock
                            // starts at the first packet's time and moves on while the codec
                            // answers "not now"
    void (*IdctMade)(Node* idct) = nullptr;  // called once the IDCT node is made, before the
                                             // codec is given it (routine sets swapped in)
    // The output: 0 the capture output; "270G" an Intel 2700G output on the current profile,
    // whose 270I node an IDCT-driven codec decodes through, the pictures being the chip
    // model's copies of the frames it flips, with their stamps (4:2:0 planes as above); "AHI_"
    // an ATI Imageon output likewise, its AHII node decoding, the pictures the model's copies
    // of the frames its overlay shows.
    FourCC Output = 0;
    // With the 270G output: the turn the player asks of it (FX Direction); its decoder node
    // then writes turned frames (with IDCTRotate 1). With the AHI_ output a turn with the swap
    // bit has its frames transposed. Either way the pictures stay as the frames hold them
    // (width and height exchanged in the result's format for a quarter turn).
    uint32_t OutputTurn = 0;
    // With the AHI_ output: once so many pictures are collected (-1 never), the output's
    // brightness becomes OutputBrightness (the player's picture setting, an update follows).
    int OutputBrightnessAt = -1;
    int OutputBrightness = 0;
    // With the 270G output: its IDCTRotate setting (0: the decoder node writes unturned frames
    // and the overlay's rotation turns them).
    int OutputIdctRotate = 1;
    // With the 270G output: the output shown over the whole screen, and the screen model's
    // picture taken after the run (the colour key painted where the overlay shows).
    bool OutputScreenshot = false;
};

struct VideoPicture {
    Tick Time;
    std::vector<uint8_t> Bytes;
};

struct VideoRigResult {
    int Error = 0;          // 0, or why the file could not be run
    std::vector<uint8_t> Screenshot;  // 8:8:8 rows of the screen (OutputScreenshot)
    FourCC Codec = 0;       // 0: the stream went to the output as it was
    VideoFormat Format{};   // of the last picture
    std::vector<VideoPicture> Pictures;
    int Refused = 0;        // packets refused and passed over (PassOverRefused)
    std::vector<int> Answers;  // VideoRigRunPackets: the codec's answer to each packet
    int BrightFrom = -1;    // the first picture collected after the brightness changed
};

// The capture output, "VCAP": a video output that takes uncompressed pictures only (a coded
// stream is refused, so a graph builder puts its decoder in front) and keeps each one packed
// as above. The rig's own nodes report to their run; nodes made by others (the player's graph)
// report to the sink installed here, from whichever thread delivers.
inline constexpr FourCC CLASS_VCAP = FCC("VCAP");
extern const NodeMeta VideoCaptureClassTable[];

struct VideoRepeat {
    size_t After;           // the number of pictures delivered before it
    VideoPicture Picture;
};

struct VideoCaptureSink {
    std::mutex Lock;
    VideoRigResult Result;           // delivered pictures, the last format, an error
    std::vector<VideoRepeat> Repeats;  // pictures delivered again (re-deliveries)
    int Dropped = 0;                 // empty deliveries at a drop level
    bool Paced = false;              // a picture ahead of the clock waits (ERR_BUFFERFULL), as
                                     // on a screen's output; else every picture is taken at once
};

// Installs the sink of nodes the rig did not make; null: their pictures are let go.
void VideoCaptureSetSink(VideoCaptureSink* sink);

// The reader dump's context with the codec bases, the IDCT classes, the capture output and
// the blitter's frame services; made once per process, made global by every call.
Context* VideoRigContext();

VideoRigResult VideoRigRun(const std::string& path, const VideoRigOptions& options);

// Runs the packets of one stream of the given format, each from its own block (a packet
// ends where its vector ends), 1/25 s apart; a packet the codec refuses does not
// end the run.
VideoRigResult VideoRigRunPackets(const PacketFormat& format, std::vector<std::vector<uint8_t>>& packets,
                                  const VideoRigOptions& options);

// The picture of the format in planes (plane 0 alone: planar pictures are contiguous), cropped
// and packed: planar YUV as Y, U, V planes; 8-bit palette indices then 256 palette entries as
// B, G, R, 255; RGB and packed YUV rows as stored. Rows top-down. Empty when the format is none
// of these.
std::vector<uint8_t> VideoPackPicture(const VideoFormat& format, uint8_t* const planes[3]);

// The hex MD5 of the bytes.
std::string VideoMd5(const std::vector<uint8_t>& bytes);

// "pts_ms,md5" per picture, times rounded to the millisecond.
std::string VideoRigLines(const VideoRigResult& result);
