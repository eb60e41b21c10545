// The picture pool, the motion storage, the reference arrays and the output queue in output
// order, resets at IDR and key pictures, and the user data carried with pictures.
#include "h264/avc_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "h264/avc_decoder.h"
#include "runtime/errors.h"

namespace {

// Manages decoded pictures by reference count, from allocation to output. AvcSetupPool fills the
// free list for a geometry, AvcObtainPicture takes a picture with one reference, and the reference
// arrays and the output queue hold references of their own; AvcReleasePicture drops one and
// recycles, retires or frees the picture after the last. AvcOutputPicture picks the next picture
// from the queue once the reorder delay allows it. A ring of user data runs beside the queue, one
// entry per queued picture, so times can be handed out in arrival order.
void* HostAlloc(AvcDecoder* dec, size_t size) {
    return dec->Allocator->Alloc(dec->Allocator, size);
}

void HostFree(AvcDecoder* dec, void* block) {
    dec->Allocator->Free(dec->Allocator, block);
}

// Points Y, U and V at the first displayed pixel under sps's crop.
void PlacePlanes(AvcPicture* pic, const AvcSps* sps) {
    // A frame that stands for a frame_num gap has no planes and gets null pointers.
    if (!pic->PlaneBase) {
        pic->Y = pic->U = pic->V = nullptr;
        return;
    }
    int pitch = sps->Pitch;
    // The 32 skips the border on top and left: with pitch 704 and no crop, Y starts 704 * 32 + 32
    // = 22560 bytes into the plane.
    pic->Y = pic->PlaneBase + pitch * (sps->CropTop + 32) + sps->CropLeft + 32;
    pic->U = pic->PlaneBase + pic->LumaPlaneSize + pitch * ((sps->CropTop + 32) / 2) +
             (sps->CropLeft + 32) / 2;
    // U and V lie side by side in the same rows, each using half the pitch.
    pic->V = pic->U + pitch / 2;
}

bool SameGeometry(const AvcDecoder* dec, const AvcPicture* pic) {
    return pic->WidthMbs == dec->PoolWidthMbs && pic->HeightMbs == dec->PoolHeightMbs &&
           pic->LumaPlaneSize == dec->LumaPlaneSize;
}

}  // namespace

bool AvcSpsKeepsMotion(const AvcSps* sps) {
    // Every profile above Baseline may carry B slices, whatever its reference count says;
    // MayReorder keeps its meaning for the output delay only.
    return sps->ProfileIdc > 66;
}

AvcPicture* AvcAllocPicture(AvcDecoder* dec, const AvcSps* sps) {
    auto* pic = static_cast<AvcPicture*>(HostAlloc(dec, sizeof(AvcPicture)));
    // On failure nothing stays allocated. On success the picture has no references yet and is in
    // no list; the caller links it or counts it.
    if (!pic)
        return nullptr;
    std::memset(pic, 0, sizeof(AvcPicture));
    int stagger = dec->PictureStagger;
    size_t luma = size_t(sps->LumaPlaneSize);
    // Luma, half as much for both chroma planes, the stagger, and 272 spare bytes, of which the
    // alignment below uses up to 255.
    size_t size = size_t(stagger) + luma + luma / 2 + 272;
    pic->RawPlanes = static_cast<uint8_t*>(HostAlloc(dec, size));
    if (!pic->RawPlanes) {
        HostFree(dec, pic);
        return nullptr;
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(pic->RawPlanes) + 255) & ~uintptr_t(255);
    // The base lies stagger bytes past a 256-byte boundary, and the stagger grows by 16 per
    // picture: the third picture allocated starts 32 bytes past one. RawPlanes keeps the address
    // to free.
    pic->PlaneBase = pic->RawPlanes + (aligned - reinterpret_cast<uintptr_t>(pic->RawPlanes)) + stagger;
    dec->PictureStagger = stagger + 16;
    pic->WidthMbs = sps->WidthMbs;
    pic->HeightMbs = sps->HeightMbs;
    pic->LumaPlaneSize = sps->LumaPlaneSize;
    pic->RefId = AVC_NO_REF_ID;
    pic->PicStruct = -1;
    return pic;
}

void AvcFreePicture(AvcDecoder* dec, AvcPicture* pic) {
    // Both entries may point to one shared buffer, which must be freed once. MbHeads points into
    // the MbFlags block and has no free of its own.
    if (pic->Motion[1] != pic->Motion[0])
        HostFree(dec, pic->Motion[1]);
    HostFree(dec, pic->Motion[0]);
    HostFree(dec, pic->MbFlags);
    HostFree(dec, pic->RawPlanes);
    HostFree(dec, pic);
}

void AvcFreeRetiredPicture(AvcDecoder* dec) {
    if (AvcPicture* pic = dec->RetiredPicture) {
        dec->RetiredPicture = nullptr;
        AvcFreePicture(dec, pic);
    }
}

void AvcFreeAllPictures(AvcDecoder* dec) {
    // The references go first, because releasing them puts pictures on the free list that the loop
    // below empties. Queued pictures are left alone: the queue's references keep them until they
    // are output.
    AvcFreeRetiredPicture(dec);
    AvcDropPendingField(dec);
    AvcDropAllRefs(dec, dec->ShortTerm, &dec->ShortTermCount);
    AvcDropAllRefs(dec, dec->LongTerm, &dec->LongTermCount);
    while (AvcPicture* pic = dec->FreePictures) {
        dec->FreePictures = pic->Next;
        AvcFreePicture(dec, pic);
    }
    dec->PictureStagger = 0;
}

void AvcReleasePicture(AvcDecoder* dec, AvcPicture* pic) {
    if (--pic->RefCount > 0)
        return;
    // A picture of an earlier geometry (still queued when the pool was rebuilt) and a frame
    // without planes (a frame_num gap) are never handed to a later picture.
    if (!pic->RawPlanes) {
        AvcFreePicture(dec, pic);
        return;
    }
    if (!SameGeometry(dec, pic)) {
        // It may be the picture being handed out: freed at the next call.
        AvcFreeRetiredPicture(dec);
        dec->RetiredPicture = pic;
        return;
    }
    // The list is last in, first out, so the picture released last is the next one reused and
    // overwritten.
    pic->Next = dec->FreePictures;
    dec->FreePictures = pic;
}

void AvcSetupPool(AvcDecoder* dec, const AvcSps* sps) {
    // A change of reference count alone does not rebuild the pool; AvcObtainPicture allocates what
    // is short.
    if (dec->LumaPlaneSize == sps->LumaPlaneSize && dec->PoolWidthMbs == sps->WidthMbs &&
        dec->PoolHeightMbs == sps->HeightMbs)
        return;
    // Must run while the old geometry is still recorded, since AvcReleasePicture compares with it
    // to tell pool pictures from outdated ones.
    AvcFreeAllPictures(dec);
    dec->LumaPlaneSize = sps->LumaPlaneSize;
    dec->PoolWidthMbs = sps->WidthMbs;
    dec->PoolHeightMbs = sps->HeightMbs;
    // Four reference frames give six pictures. If memory runs out the pool just starts smaller.
    for (int i = 0; i < sps->NumRefFrames + 2; i++) {
        AvcPicture* pic = AvcAllocPicture(dec, sps);
        if (!pic)
            break;
        pic->Next = dec->FreePictures;
        dec->FreePictures = pic;
    }
}

AvcPicture* AvcObtainPicture(AvcDecoder* dec, const AvcSps* sps) {
    AvcPicture* pic = dec->FreePictures;
    if (pic) {
        dec->FreePictures = pic->Next;
    } else {
        pic = AvcAllocPicture(dec, sps);
        if (!pic)
            return nullptr;
    }
    // Per-use fields are reset here, but motion buffers and macroblock flags from the last use
    // stay attached and still hold old data.
    pic->Next = nullptr;
    pic->Poc[0] = pic->Poc[1] = pic->Poc[2] = AVC_POC_UNSET;
    pic->OutputPoc = AVC_POC_UNSET;
    pic->RefCount = 1;
    pic->RefId = AVC_NO_REF_ID;
    pic->UserDataValid = 0;
    pic->UsedFields = 0;
    pic->NonExisting = 0;
    pic->FrameNum = 0;
    std::memset(pic->ListHeads, 0, sizeof(pic->ListHeads));
    pic->PicStruct = dec->PicStruct;
    // The crop can change while the geometry stays the same, so the plane pointers are set again
    // at each use.
    PlacePlanes(pic, sps);
    return pic;
}

uint32_t* AvcTakeMotionBuffer(AvcDecoder* dec, const AvcSps* sps) {
    // Takes a buffer from a free picture before allocating one. Free pictures have the pool's
    // geometry, so the size fits; the contents are not cleared.
    for (AvcPicture* pic = dec->FreePictures; pic; pic = pic->Next) {
        if (pic->Motion[1] && pic->Motion[1] != pic->Motion[0]) {
            uint32_t* motion = pic->Motion[1];
            // A second buffer of its own is taken first, and the entry goes back to sharing the
            // first buffer.
            pic->Motion[1] = pic->Motion[0];
            return motion;
        }
        if (pic->Motion[0]) {
            uint32_t* motion = pic->Motion[0];
            // At this point the second entry is null or the same buffer, so both must be cleared
            // or the picture would keep a pointer to memory it gave away.
            pic->Motion[0] = pic->Motion[1] = nullptr;
            return motion;
        }
    }
    size_t size = size_t(sps->WidthMbs) * size_t(sps->HeightMbs) * AVC_MOTION_BYTES_PER_MB;
    return static_cast<uint32_t*>(HostAlloc(dec, size));
}

namespace {

uint8_t* TakeMbFlags(AvcDecoder* dec, const AvcSps* sps) {
    for (AvcPicture* pic = dec->FreePictures; pic; pic = pic->Next) {
        if (pic->MbFlags) {
            uint8_t* flags = pic->MbFlags;
            pic->MbFlags = nullptr;
            // The heads live in the same block as the flags and go with them.
            pic->MbHeads = nullptr;
            return flags;
        }
    }
    // The flag bytes, then two head bytes per macroblock.
    return static_cast<uint8_t*>(HostAlloc(dec, size_t(sps->HeightMbs) * AVC_MB_FLAGS_ROW * 3));
}

}  // namespace

int AvcSetupMotionStorage(AvcDecoder* dec, AvcPicture* pic, const AvcSps* sps, int sliceType,
                          bool isReference) {
    // Pictures that are not references, and Baseline streams, need no stored motion.
    if (!isReference || !AvcSpsKeepsMotion(sps))
        return 0;
    if (!pic->MbFlags) {
        pic->MbFlags = TakeMbFlags(dec, sps);
        if (!pic->MbFlags)
            return ERR_OUTOFMEMORY;
        pic->MbHeads = pic->MbFlags + size_t(sps->HeightMbs) * AVC_MB_FLAGS_ROW;
    }
    if (sliceType == 1) {
        // Slice type 1 needs two separate buffers. If an earlier slice of this picture left both
        // entries sharing one, the second gets its own here.
        if (!pic->Motion[1] || pic->Motion[1] == pic->Motion[0]) {
            uint32_t* motion = AvcTakeMotionBuffer(dec, sps);
            if (!motion)
                return ERR_OUTOFMEMORY;
            pic->Motion[1] = motion;
        }
        if (!pic->Motion[0]) {
            pic->Motion[0] = AvcTakeMotionBuffer(dec, sps);
            if (!pic->Motion[0])
                return ERR_OUTOFMEMORY;
        }
    } else if (!pic->Motion[0]) {
        pic->Motion[0] = AvcTakeMotionBuffer(dec, sps);
        if (!pic->Motion[0])
            return ERR_OUTOFMEMORY;
        // Other slice types make do with one buffer, shared by both entries.
        if (!pic->Motion[1])
            pic->Motion[1] = pic->Motion[0];
    }
    return 0;
}

void AvcUpdateReorderDelay(AvcDecoder* dec, const AvcSps* sps) {
    // A signalled depth can raise the delay but not lower it, and it ends the probing in
    // AvcOutputPicture. A signalled depth of 0 takes the other branch, as if nothing had been
    // signalled.
    if (sps->MaxNumReorder > 0) {
        dec->ReorderProbe = 0;
        if (dec->OutputDelay < sps->MaxNumReorder)
            dec->OutputDelay = sps->MaxNumReorder;
    } else if (dec->ReorderProbe > 0) {
        dec->ReorderProbe--;
    }
    if (dec->OutputDelay == 0 && sps->MayReorder)
        dec->OutputDelay = 1;
}

void AvcQueuePicture(AvcDecoder* dec, AvcPicture* pic) {
    // A full queue or a picture already queued changes nothing: no reference, no index and no user
    // data are added.
    if (dec->QueueCount >= AVC_QUEUE_SIZE)
        return;
    for (int i = 0; i < dec->QueueCount; i++)
        if (dec->Queue[i] == pic)
            return;
    pic->RefCount++;
    dec->Queue[dec->QueueCount++] = pic;
    // Its time joins the arrival order, which the output hands out in arrival order.
    pic->QueueIndex = dec->PicturesQueued++;
    // An entry is pushed even without data, because the arrival-order times work out an entry's
    // picture from the counts alone.
    AvcUserDataPush(dec, pic->UserDataValid ? pic->UserData : nullptr);
}

void AvcDropPendingField(AvcDecoder* dec) {
    if (dec->PendingField) {
        AvcReleasePicture(dec, dec->PendingField);
        dec->PendingField = nullptr;
    }
    dec->SecondFieldPending = 0;
}

void AvcDropRef(AvcDecoder* dec, AvcPicture** array, int* count, int index) {
    AvcPicture* pic = array[index];
    // ShortTerm is packed newest first; LongTerm is indexed by LongTermFrameIdx.
    if (array == dec->ShortTerm) {
        // With three pictures and index 0, two entries move down and the third slot is cleared.
        std::memmove(&array[index], &array[index + 1],
                     sizeof(AvcPicture*) * size_t(*count - index - 1));
        array[*count - 1] = nullptr;
    } else {
        array[index] = nullptr;
    }
    (*count)--;
    if (pic) {
        // Cleared before the release, since a picture still waiting in the queue is tested for
        // this id at output.
        pic->RefId = AVC_NO_REF_ID;
        AvcReleasePicture(dec, pic);
    }
}

void AvcDropAllRefs(AvcDecoder* dec, AvcPicture** array, int* count) {
    // Scans the whole array instead of stopping at the count, because the long-term array can have
    // gaps.
    for (int i = 0; i < AVC_MAX_REFS; i++) {
        if (AvcPicture* pic = array[i]) {
            array[i] = nullptr;
            pic->RefId = AVC_NO_REF_ID;
            AvcReleasePicture(dec, pic);
        }
    }
    *count = 0;
}

int AvcLoweredPoc(int poc) {
    // Computed in 64 bits and held at INT32_MIN, so repeated lowering cannot wrap to a large
    // positive order.
    return int(std::max<int64_t>(int64_t(poc) - AVC_POC_LOWERING, INT32_MIN));
}

void AvcLowerQueuedPocs(AvcDecoder* dec) {
    // Order counts start over after a reset, so the waiting pictures are moved down to sort before
    // the new ones.
    for (int i = 0; i < dec->QueueCount; i++)
        dec->Queue[i]->OutputPoc = AvcLoweredPoc(dec->Queue[i]->OutputPoc);
    // A negative value switches off the comparisons with the last output until another picture has
    // gone out.
    dec->LastOutputPoc = -1;
    dec->DelayRaisedPoc = -1;
}

void AvcResetForIdr(AvcDecoder* dec) {
    // References and order-count state are dropped, but the output queue is kept: its pictures are
    // still to be shown.
    AvcDropPendingField(dec);
    AvcDropAllRefs(dec, dec->ShortTerm, &dec->ShortTermCount);
    AvcDropAllRefs(dec, dec->LongTerm, &dec->LongTermCount);
    dec->FrameNumOffset = 0;
    dec->PrevFrameNum = 0;
    dec->PocMsb = 0;
    dec->PrevPocMsb = 0;
    dec->PrevPocLsb = 0;
    dec->State = AVC_STATE_DECODING;
    AvcLowerQueuedPocs(dec);
}

namespace {

// The buffered bytes go, and with them the user data of the picture they began: the next
// picture must not carry the time of one that is never decoded.
void DiscardBufferedStream(AvcDecoder* dec) {
    AvcClearScanner(dec);
    dec->PendingValid = 0;
    dec->SavedValid = 0;
}

}  // namespace

void AvcReset(AvcDecoder* dec) {
    for (int i = 0; i < dec->QueueCount; i++) {
        AvcPicture* pic = dec->Queue[i];
        dec->Queue[i] = nullptr;
        AvcReleasePicture(dec, pic);
    }
    dec->QueueCount = 0;
    // Ring and counters are reset together, because AvcArrivalOrderTime derives an entry's picture
    // from both.
    dec->UserDataRead = dec->UserDataWrite = 0;
    dec->PicturesQueued = dec->PicturesHandedOut = 0;
    AvcResetForIdr(dec);
    dec->PicStruct = -1;
    // Must follow AvcResetForIdr, which sets the decoding state.
    dec->State = AVC_STATE_WAITING;
    DiscardBufferedStream(dec);
}

void AvcSkipToKey(AvcDecoder* dec) {
    // Unlike AvcReset, this keeps the references, the queue and the waiting times.
    AvcDropPendingField(dec);
    DiscardBufferedStream(dec);
    dec->State = AVC_STATE_SKIP_TO_KEY;
}

void AvcUserDataPush(AvcDecoder* dec, const void* data) {
    int next = (dec->UserDataWrite + 1) % AVC_USER_DATA_RING;
    // One slot stays empty to tell full from empty. When the ring is full the oldest entry is
    // given up.
    if (next == dec->UserDataRead)
        dec->UserDataRead = (dec->UserDataRead + 1) % AVC_USER_DATA_RING;
    dec->UserDataRingValid[dec->UserDataWrite] = data != nullptr;
    if (data)
        std::memcpy(dec->UserDataRing[dec->UserDataWrite], data, size_t(dec->UserDataSize));
    dec->UserDataWrite = next;
}

bool AvcUserDataPop(AvcDecoder* dec, void* out) {
    if (dec->UserDataRead == dec->UserDataWrite)
        return false;
    // An entry without data is still consumed and counts as success, leaving out unchanged.
    if (out && dec->UserDataRingValid[dec->UserDataRead])
        std::memcpy(out, dec->UserDataRing[dec->UserDataRead], size_t(dec->UserDataSize));
    dec->UserDataRead = (dec->UserDataRead + 1) % AVC_USER_DATA_RING;
    return true;
}

namespace {

int RingCount(const AvcDecoder* dec) {
    // Adding the ring size keeps the difference positive after a wrap: with 16 slots, write 2 and
    // read 14 give 4.
    return (dec->UserDataWrite - dec->UserDataRead + AVC_USER_DATA_RING) % AVC_USER_DATA_RING;
}

// Times in arrival order: the pictures' own times in decode order, as the stream's packets
// brought them, where the n-th picture shown takes the time of the picture decoded `shift`
// places after the n-th. The shift is the stream's reorder depth: what its sequence parameter
// set signals (else the output delay), raised to the depth seen at output; with
// AVCDEC_QUEUE_TIME_WHEN_WAITING none. Writes the time when there is one.
void AvcArrivalOrderTime(AvcDecoder* dec, const AvcPicture* cand, void* userDataOut, uint32_t flags) {
    // Decode index minus output index. If the second picture shown was the third decoded, this is
    // 2 - 1 = 1, so one picture overtook the display order.
    const int seen = cand->QueueIndex - dec->PicturesHandedOut;
    if (seen > dec->ReorderSeen)
        dec->ReorderSeen = seen;
    int shift = 0;
    if (!(flags & AVCDEC_QUEUE_TIME_WHEN_WAITING)) {
        const AvcSps* sps = dec->ActiveSps;
        shift = sps && sps->ReorderSignalled ? sps->MaxNumReorder : dec->OutputDelay;
        if (shift < dec->ReorderSeen)
            shift = dec->ReorderSeen;
    }
    // Counts each picture handed out, whether or not a time is found for it.
    const int wanted = dec->PicturesHandedOut++ + shift;
    // The ring holds the times of the latest pictures queued, oldest first.
    while (RingCount(dec) > 0 && dec->PicturesQueued - RingCount(dec) < wanted)
        AvcUserDataPop(dec, nullptr);
    // The oldest entry's picture is the number queued minus the entries held: 6 queued and 4 held
    // make it picture 2. If picture 3 is wanted, the loop drops one entry and this line takes the
    // next. If the wanted entry is gone or has not arrived, no time is written.
    if (RingCount(dec) > 0 && dec->PicturesQueued - RingCount(dec) == wanted)
        AvcUserDataPop(dec, userDataOut);
}

// Step 2 of the output: an empty queue, or a picture not yet due.
int NothingDue(AvcDecoder* dec, AvcOutput* packet, void* userDataOut, int* structureOut,
               uint32_t flags, const void* userData, bool drain) {
    // With drain set this does not call AvcDecode again, which keeps the two from calling each
    // other without end.
    if (!drain && (flags & AVCDEC_FLUSH))
        return AvcDecode(dec, nullptr, 0, userData, packet, userDataOut, structureOut, flags);
    return ERR_NEEDMOREDATA;
}

}  // namespace

int AvcOutputPicture(AvcDecoder* dec, AvcOutput* packet, void* userDataOut,
                     int* structureOut, uint32_t flags, const void* userData, bool drain) {
    if (!packet)
        return 0;
    // Cleared before any early return, so a call that delivers nothing leaves null planes.
    packet->Plane[0] = packet->Plane[1] = packet->Plane[2] = nullptr;
    packet->Reserved = 0;
    int count = dec->QueueCount;
    if (count == 0)
        return NothingDue(dec, packet, userDataOut, structureOut, flags, userData, drain);

    int pick = 0;
    if (flags & AVCDEC_DECODE_ORDER) {
        dec->ReorderProbe = 0;
    } else {
        // Takes the lowest order count; on a tie the picture queued first wins. In decode order
        // the pick stays at the front of the queue.
        for (int i = 1; i < count; i++)
            if (dec->Queue[i]->OutputPoc < dec->Queue[pick]->OutputPoc)
                pick = i;
    }
    AvcPicture* cand = dec->Queue[pick];
    int poc = cand->OutputPoc;

    // While probing, looks for a gap before the candidate that a picture still to come might fill.
    // The last condition keeps a picture that is no longer a reference from raising the delay
    // twice.
    if (dec->ReorderProbe > 0 && dec->OutputDelay < count && dec->LastOutputPoc >= 0 &&
        (cand->RefId != AVC_NO_REF_ID || poc != dec->DelayRaisedPoc)) {
        int64_t d = 2;
        for (int i = 0; i < count; i++) {
            if (i == pick)
                continue;
            int64_t dist = int64_t(dec->Queue[i]->OutputPoc) - poc;
            if (dist < 0)
                dist = -dist;
            if (dist < d)
                d = dist;
        }
        // Last output 4, candidate 8, another at 12 and delay 1: d is 2 and 6 > 4, so the delay
        // becomes 2 and the candidate waits. A candidate of 6 gives 4 > 4, no gap, and goes out.
        if (int64_t(poc) - d > dec->LastOutputPoc) {
            dec->OutputDelay = count;
            dec->DelayRaisedPoc = poc;
        }
    }

    const AvcSps* sps = dec->ActiveSps;
    bool due = drain || count > dec->OutputDelay;
    // With four or more reference frames the queue must also hold more than half that number: four
    // references need three queued pictures, whatever the delay says.
    if (!drain && sps && sps->NumRefFrames >= 4 && count <= sps->NumRefFrames / 2)
        due = false;
    if (!due)
        return NothingDue(dec, packet, userDataOut, structureOut, flags, userData, drain);

    // An order count below the last one shown means the delay was too short, so it grows by one,
    // to 3 at most this way.
    if (dec->OutputDelay < 3 && dec->LastOutputPoc >= 0 && poc < dec->LastOutputPoc)
        dec->OutputDelay++;
    dec->LastOutputPoc = poc;

    if (flags & AVCDEC_TIME_FIFO) {
        AvcArrivalOrderTime(dec, cand, userDataOut, flags);
    } else if (cand->UserDataValid && userDataOut) {
        std::memcpy(userDataOut, cand->UserData, size_t(dec->UserDataSize));
    }

    if (structureOut)
        *structureOut = 0;
    packet->Plane[0] = cand->Y;
    packet->Plane[1] = cand->U;
    packet->Plane[2] = cand->V;
    packet->Reserved = cand->Word;
    // Closing the gap keeps the queue in arrival order, which decode-order output and ties rely
    // on.
    std::memmove(&dec->Queue[pick], &dec->Queue[pick + 1],
                 sizeof(AvcPicture*) * size_t(count - pick - 1));
    dec->Queue[--dec->QueueCount] = nullptr;
    // Gives up the queue's reference after the pointers were copied. The picture may land on the
    // free list at once, so its planes hold only until a later call reuses it.
    AvcReleasePicture(dec, cand);
    return 0;
}
