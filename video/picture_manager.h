// The picture handling that MPEG-1 and the MPEG-4 family share, held in each decoder's object:
// the rotation of the IDCT node's buffers (0 and 1 alternate as references, 2 takes the
// bidirectional picture), which buffer is shown after each picture and with which time, the
// frame-boundary scan of byte streams and the 1008 x 1008 cap with its message.
//
// Display runs one reference behind decoding once a third buffer allows bidirectional
// pictures. Each picture shown takes a packet time still waiting, so that times come out in
// display order whether packets carry them in coded order (AVI, MP4 and program streams give
// decoding times) or their own display times (Matroska). Display times are taken earliest
// first. Decoding times run ahead of display by the stream's reorder depth: a stream with
// bidirectional pictures holds each picture back for one more, so the picture shown n-th
// takes the time of the picture decoded one after the n-th, the earliest time waiting giving
// up its slot; where that time has not come yet, it follows the latest waiting one by the
// frame duration. Where the decoders differ the options
// decide: MPEG-1 sends the picture it chose itself as soon as it is decoded and falls back on
// the time of the picture being decoded; the MPEG-4 family leaves the picture to the codec base
// (PendingSend) and falls back on the reference's own time.
//
// Runs on the processing thread only.
//
// The picture handling MPEG-1 and the MPEG-4 family share: reference rotation and display order
// (one reference behind with three buffers; the first picture after a flush shown at once and only
// once), display times (packets carrying display times, as Matroska's, give each shown picture the
// earliest time still waiting; packets carrying decoding times, as program streams, AVI and MP4,
// give it the time one picture later when the stream has B pictures), the frame-boundary scan of
// byte streams, the 1008 x 1008 cap with VOUT0100; as options, MPEG-1's own sending (a picture the
// output cannot take yet keeps its time while it waits) and its fallback times.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/idct_codec.h"

inline constexpr int PICTURE_MAX_SIDE = 1008;
// The cap's message (VOUT0100, "Maximum %d x %d video size is supported!").
inline constexpr int PICTURE_MSG_SIZE = 0x100;
inline constexpr int PICTURE_B_BUFFERS = 3;     // buffers that allow bidirectional pictures
inline constexpr int PICTURE_B_BUFFER = 2;      // the buffer of bidirectional pictures
inline constexpr int PICTURE_WAITING_TIMES = 8; // packet times not yet given to a picture
// What a frame-boundary test gives where no frame ends.
inline constexpr size_t PICTURE_NO_END = SIZE_MAX;

// Options.
enum : int {
    // The decoder sends the picture chosen for display itself once it is decoded
    // (PictureSendShown); otherwise the picture waits in the codec's PendingSend.
    PICTURE_OWN_SENDING = 0x1,
    // A reference shown when no packet time waits takes the time of the picture being decoded,
    // and the last one at the end of the stream a frame after the picture shown before it;
    // otherwise a reference takes its own packet time.
    PICTURE_DECODING_TIMES = 0x2,
};

struct PictureManager {
    int Options;                 // PICTURE_*
    int CurrentRef;              // the buffer of the newest reference, 0 or 1
    int RefsSinceB;              // reference pictures since the last bidirectional one
    Tick RefTime[2];             // of the picture in reference buffer 0 and 1
    int RefShown[2];             // the picture in reference buffer 0 and 1 was shown
    uint32_t FindRegister;       // the last four bytes the frame scan saw
    int FindState;               // where the frame scan stands in the stream's syntax
    int ShowPending;             // own sending: a picture is chosen and not sent yet
    Tick ShowTime;               // own sending: the time of the picture chosen
    // Packet times not yet given to a shown or dropped picture, earliest first.
    Tick WaitingTimes[PICTURE_WAITING_TIMES];
    int WaitingCount;
    // 1 when the waiting times are decoding times of a stream whose display runs a picture
    // behind decoding (the decoder sets it), 0 when each shown picture takes the earliest.
    int Reorder;
    // The buffer IDCT_SHOW names after the last choice, -1 none: a frame start hands it on.
    int ShowBuffer;
};

// At the decoder's creation.
void PictureCreate(PictureManager* p, int options);
// A new input format: reference 0 is the newest, no reference shown, no time waiting.
void PictureReset(PictureManager* p);
// The assembled bytes were thrown away: the frame scan starts afresh, the references' times
// and the count of references since a bidirectional picture are forgotten. Waiting times stay.
void PictureDiscard(PictureManager* p);

// A packet time (negative: none) waits for a picture to be shown.
void PictureWaitTime(PictureManager* p, Tick time);
// The time, when it waits, no longer does.
void PictureForgetTime(PictureManager* p, Tick time);
// The time of the next picture shown: the earliest waiting time, or with Reorder the one
// Reorder places later (or the latest waiting one a frame duration on for each place
// missing); fallback when none waits. The earliest waiting time is taken out.
Tick PictureTakeTime(PictureManager* p, Tick fallback, Tick frameDuration);
// A picture that will never be shown gives up its display slot, the earliest one.
inline void PictureDropTime(PictureManager* p) { PictureTakeTime(p, TIME_UNKNOWN, 0); }
// A flush: no time waits.
inline void PictureForgetTimes(PictureManager* p) { p->WaitingCount = 0; }

// A reference picture goes into the other reference buffer, which becomes the newest: its
// number.
inline int PictureFlip(PictureManager* p) { return p->CurrentRef ^= 1; }
// The newest reference holds a picture of this time that was not shown yet.
inline void PictureNewReference(PictureManager* p, Tick time) {
    p->RefTime[p->CurrentRef] = time;
    p->RefShown[p->CurrentRef] = 0;
}
// The reference buffer shown with the newest reference: with bidirectional pictures possible
// (three buffers) display runs one reference behind decoding, except for the first picture
// since a flush (frameCount 0), which is shown at once.
inline int PictureShownReference(const PictureManager* p, const IdctCodecNode* codec, int frameCount) {
    return codec->BufCount >= PICTURE_B_BUFFERS && frameCount > 0 ? p->CurrentRef ^ 1 : p->CurrentRef;
}

// The buffer (-1: none) is shown after the picture being decoded, with the earliest waiting
// time or else fallback.
void PictureChooseShown(PictureManager* p, IdctCodecNode* codec, int buffer, Tick fallback);
// A reference buffer is chosen for display unless its picture was shown already: false when it
// was. now is the time of the picture being decoded.
bool PictureShowReference(PictureManager* p, IdctCodecNode* codec, int buffer, Tick now);
// The end of the stream: the newest reference, held back for the bidirectional pictures before
// it, is chosen for display unless it was shown; false when it was.
bool PictureShowLast(PictureManager* p, IdctCodecNode* codec);
// Own sending: the picture chosen goes out at its own time; one the IDCT node cannot take yet
// waits in PendingSend and keeps its time while it waits.
void PictureSendShown(PictureManager* p, IdctCodecNode* codec);

// The cap: 0 when the buffer size is within 1008 x 1008; otherwise ERR_NOTSUPPORTED, and the
// message when *armed (which it clears).
int PictureCheckCap(IdctCodecNode* codec, int* armed);

// The frame-boundary scan of byte streams (the FindFrame hook): the bytes of the assembly from
// where the last scan stopped go through the register, the last four bytes seen. After a byte,
// boundary(register, the byte's offset, the read offset) gives the offset where the frame ends
// when that byte completes a boundary (the register then starts afresh), else PICTURE_NO_END.
// With StartCodes every boundary is a start code 00 00 01 xx: boundary is asked only where one
// completes, and the bytes that cannot complete one are passed over in bulk.
template <bool StartCodes, class Boundary>
int PictureFindFrame(IdctCodecNode* codec, PictureManager* p, Boundary boundary) {
    const ByteBuffer& in = codec->Assembly;
    const size_t read = size_t(in.Read - in.Begin);
    const size_t written = size_t(in.Write - in.Begin);
    size_t at = std::max(codec->FrameEnd, read);
    // The register lives in a local during the scan and goes back at its end.
    uint32_t reg = p->FindRegister;
    while (at < written) {
        if (StartCodes && (reg & 0xFF) != 1) {
            // A start code ends only on the byte after a 01 byte: every byte up to and with the
            // next 01 goes into the register unexamined.
            const void* one = std::memchr(in.Begin + at, 1, written - at);
            const size_t stop = one ? size_t(static_cast<const uint8_t*>(one) - in.Begin) + 1 : written;
            for (size_t i = stop - std::min<size_t>(stop - at, 4); i < stop; ++i)
                reg = reg << 8 | in.Begin[i];
            at = stop;
            continue;
        }
        reg = reg << 8 | in.Begin[at];
        if (!StartCodes || (reg >> 8) == 1) {
            const size_t end = boundary(reg, at, read);
            if (end != PICTURE_NO_END) {
                codec->FrameEnd = end;
                p->FindRegister = ~0u;
                return 1;
            }
        }
        ++at;
    }
    codec->FrameEnd = at;
    p->FindRegister = reg;
    return 0;
}
