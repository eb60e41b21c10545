// The picture handling of MPEG-1 and the MPEG-4 family: reference rotation, display order and
// times, own sending and the size cap.
#include "video/picture_manager.h"

#include "engine/video_output.h"
#include "framework/error_report.h"
#include "framework/node_params.h"
#include "runtime/errors.h"

// Pairs decoded reference pictures with packet times and hands the chosen buffer on for display.
// Packet times enter a sorted list through PictureWaitTime. PictureShowReference and
// PictureShowLast use RefShown to refuse a picture already shown, then go through
// PictureChooseShown, which takes a time from the list. With own sending the choice stays in
// ShowPending and ShowTime until PictureSendShown runs; otherwise it goes straight to the codec's
// PendingSend and SendTime.
void PictureCreate(PictureManager* p, int options) {
    p->Options = options;
    p->FindRegister = ~0u;
    p->RefTime[0] = p->RefTime[1] = TIME_UNKNOWN;
    p->ShowBuffer = -1;
}

void PictureReset(PictureManager* p) {
    p->CurrentRef = 0;
    p->ShowBuffer = -1;
    p->Reorder = 0;
    p->RefShown[0] = p->RefShown[1] = 0;
    p->WaitingCount = 0;
}

void PictureDiscard(PictureManager* p) {
    p->FindRegister = ~0u;
    p->FindState = 0;
    p->RefsSinceB = 0;
    p->RefTime[0] = p->RefTime[1] = TIME_UNKNOWN;
}

void PictureWaitTime(PictureManager* p, Tick time) {
    if (time < 0)
        return;
    if (p->WaitingCount == PICTURE_WAITING_TIMES) {
        // More pictures outstanding than any stream reorders: the oldest is stale.
        std::copy(p->WaitingTimes + 1, p->WaitingTimes + p->WaitingCount, p->WaitingTimes);
        --p->WaitingCount;
    }
    // Insertion from the end keeps the list ascending, which PictureTakeTime relies on. Equal
    // times are both kept, the newer one behind.
    int at = p->WaitingCount;
    while (at > 0 && p->WaitingTimes[at - 1] > time) {
        p->WaitingTimes[at] = p->WaitingTimes[at - 1];
        --at;
    }
    p->WaitingTimes[at] = time;
    ++p->WaitingCount;
}

// Removes a single entry, so a duplicate of the same time goes on waiting.
void PictureForgetTime(PictureManager* p, Tick time) {
    Tick* end = p->WaitingTimes + p->WaitingCount;
    Tick* found = std::find(p->WaitingTimes, end, time);
    if (found == end)
        return;
    std::copy(found + 1, end, found);
    --p->WaitingCount;
}

Tick PictureTakeTime(PictureManager* p, Tick fallback, Tick frameDuration) {
    if (!p->WaitingCount)
        return fallback;
    const int last = p->WaitingCount - 1;
    // With Reorder 1 and times 100 and 140 waiting, the picture gets 140 and 100 is dropped. With
    // only 100 waiting and a frame duration of 40, it gets 100 + 1 x 40 = 140.
    const Tick time = p->Reorder <= last ? p->WaitingTimes[p->Reorder]
                                         : p->WaitingTimes[last] + (p->Reorder - last) * frameDuration;
    std::copy(p->WaitingTimes + 1, p->WaitingTimes + p->WaitingCount, p->WaitingTimes);
    --p->WaitingCount;
    return time;
}

void PictureChooseShown(PictureManager* p, IdctCodecNode* codec, int buffer, Tick fallback) {
    // Choosing no buffer must not use up a waiting time, or later pictures would be shown with the
    // wrong ones.
    const Tick time = buffer >= 0 ? PictureTakeTime(p, fallback, codec->FrameDuration) : TIME_UNKNOWN;
    if (p->Options & PICTURE_OWN_SENDING) {
        p->ShowPending = buffer >= 0;
        p->ShowTime = time;
    } else {
        codec->PendingSend = buffer;
        codec->SendTime = time;
    }
    // A choice of -1 leaves the last shown buffer in place, here and in the IDCT node.
    if (buffer >= 0)
        p->ShowBuffer = buffer;
    if (codec->Idct && buffer >= 0)
        NodeSetInt(codec->Idct, IDCT_SHOW, buffer);
}

bool PictureShowReference(PictureManager* p, IdctCodecNode* codec, int buffer, Tick now) {
    if (p->RefShown[buffer])
        return false;
    p->RefShown[buffer] = 1;
    PictureChooseShown(p, codec, buffer, p->Options & PICTURE_DECODING_TIMES ? now : p->RefTime[buffer]);
    return true;
}

bool PictureShowLast(PictureManager* p, IdctCodecNode* codec) {
    const int last = p->CurrentRef;
    if (p->RefShown[last])
        return false;
    p->RefShown[last] = 1;
    Tick fallback = p->RefTime[last];
    // ShowTime still holds the previous choice here; a negative one is passed on without adding a
    // duration to it.
    if (p->Options & PICTURE_DECODING_TIMES)
        fallback = p->ShowTime >= 0 ? p->ShowTime + codec->FrameDuration : p->ShowTime;
    PictureChooseShown(p, codec, last, fallback);
    return true;
}

void PictureSendShown(PictureManager* p, IdctCodecNode* codec) {
    if (!p->ShowPending)
        return;
    // Cleared before the send, so a second call cannot send the same picture again.
    p->ShowPending = 0;
    IdctNode* idct = AsIdct(codec->Idct);
    const uint32_t flags = codec->InFormat.Video.PixelFormat.Flags;
    if (idct->Send(idct, p->ShowTime, &codec->SendState, flags) == ERR_BUFFERFULL) {
        codec->SendTime = p->ShowTime;
        codec->PendingSend = 0;
    }
}

int PictureCheckCap(IdctCodecNode* codec, int* armed) {
    if (codec->BufWidth <= PICTURE_MAX_SIDE && codec->BufHeight <= PICTURE_MAX_SIDE)
        return 0;
    if (*armed) {
        *armed = 0;
        ErrorReport(&codec->Base, CLASS_VOUT, PICTURE_MSG_SIZE, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE);
    }
    return ERR_NOTSUPPORTED;
}
