// The plain frame decoders' kept picture: size caps, allocation, delivery and re-delivery.
#include "video/kept_frame.h"

#include <cstring>

#include "framework/node.h"
#include "runtime/errors.h"

namespace {

// Manages a single picture that a decoder updates in place. KeptFrameAlloc checks the size, gets
// zeroed planes from the context's frame services and points the codec's output packet at them;
// KeptFrameDecoded marks the picture as filled, and only then does KeptFrameResend offer it again.
const FrameServices* KeptServices(CodecNode* codec) {
    return FrameServicesGet(NodeGetContext(&codec->Base));
}

bool KeptSideAllowed(int side) { return side > 0 && side <= KEPT_FRAME_MAX_SIDE; }

// Bytes of the one plane; the pitch fits an int once the sides are within the cap.
uint64_t KeptFrameBytes(const VideoFormat& video) {
    // Widened before multiplying: 16384 rows of 65536 bytes are 1 GiB, and larger pitches would
    // overflow an int.
    return uint64_t(video.Pitch) * uint64_t(video.Height);
}

}  // namespace

void KeptFrameFree(CodecNode* codec, KeptFrame* frame) {
    if (frame->Planes.Plane[0]) {
        if (const FrameServices* frames = KeptServices(codec))
            frames->PlaneSetFree(&frame->Planes);
    }
    // Cleared even when no services were found, so neither the frame nor the output packet keeps
    // old plane pointers.
    std::memset(&frame->Planes, 0, sizeof frame->Planes);
    frame->HasPicture = 0;
    std::memset(codec->Output.Data, 0, sizeof codec->Output.Data);
    codec->Output.Length = 0;
}

int KeptFrameAlloc(CodecNode* codec, KeptFrame* frame) {
    VideoFormat& video = codec->OutFormat.Video;
    if (!KeptSideAllowed(video.Width) || !KeptSideAllowed(video.Height))
        return ERR_NOTSUPPORTED;
    VideoFormatSetPitch(&video);
    const uint64_t bytes = KeptFrameBytes(video);
    // Tested before the byte count is used, as a negative pitch would turn into a huge unsigned
    // number.
    if (video.Pitch <= 0 || bytes > KEPT_FRAME_MAX_BYTES)
        return ERR_NOTSUPPORTED;
    const FrameServices* frames = KeptServices(codec);
    if (!frames || frames->PlaneSetAlloc(&frame->Planes, &video) != 0)
        return ERR_OUTOFMEMORY;
    std::memset(frame->Planes.Plane[0], 0, size_t(bytes));
    frame->HasPicture = 0;
    std::memcpy(codec->Output.Data, frame->Planes.Plane, sizeof codec->Output.Data);
    codec->Output.Length = int32_t(bytes);
    return 0;
}

void KeptFrameDecoded(CodecNode* codec, KeptFrame* frame, Tick time) {
    frame->HasPicture = 1;
    codec->Output.RefTime = time;
}

int KeptFrameResend(CodecNode* codec, const KeptFrame* frame) {
    if (!frame->HasPicture || !frame->Planes.Plane[0])
        return ERR_INVALIDDATA;
    // A copy is sent, so the codec's own packet keeps the time of the decoded picture.
    Packet packet = codec->Output;
    packet.RefTime = TIME_UNKNOWN;
    const FlowState redelivery{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
    PinProcessFn process = codec->OutProcess ? codec->OutProcess : PinDiscardPacket;
    return process(codec->Out.Target, &packet, &redelivery);
}
