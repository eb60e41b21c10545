// Reference picture lists (clauses 8.2.4.2 and 8.2.4.3), the co-located picture, the
// temporal-direct scale factors (clause 8.4.1.2.3) and the implicit weights (clause 8.4.2.3).
//
// Initial P and B lists, modification, ids of repeated pictures, explicit and implicit weights,
// temporal-direct scale, the co-located picture.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "runtime/errors.h"

namespace {

// Occurrences 2, 3 and 4 of a picture in one list; later ones share the fourth's id.
constexpr uint8_t kOccurrenceBits[4] = {0, 32, 16, 48};

// The bounds and value are 64-bit so that a POC difference formed in 64 bits is clamped before it
// is narrowed to int.
int Clip(int64_t low, int64_t high, int64_t value) {
    return int(std::clamp(value, low, high));
}

// The filter for every entry of the initial lists and every modification command. A picture needs
// both field bits set and an id below AVC_MAX_REFS, because the id indexes RefById and shares its
// byte with the occurrence bits.
bool Usable(const AvcSliceRefs* refs, const AvcPicture* pic) {
    return pic && pic != refs->CurPicture && (pic->UsedFields & 3) == 3 &&
           pic->RefId < AVC_MAX_REFS;
}

// Appends the ids of the usable pictures of array[0..count), walking from start and wrapping
// once, until the list holds target entries.
void FillRefList(AvcSliceRefs* refs, int list, AvcPicture* const* array, int count, int start,
                 int target) {
    // n counts the slots examined, not the entries added, so the walk ends after one pass even if
    // the list stays short. With count 0 the body never runs and the modulo is not evaluated.
    for (int n = 0; n < count && refs->RefListLength[list] < target; n++) {
        const AvcPicture* pic = array[(start + n) % count];
        if (Usable(refs, pic))
            refs->RefPicList[list][refs->RefListLength[list]++] = pic->RefId;
    }
}

void AppendLongTerm(AvcSliceRefs* refs, int list, int target) {
    // All AVC_MAX_REFS slots are walked rather than LongTermCount, since the array is indexed by
    // long-term index and may have gaps; Usable drops the null slots. The resulting order is
    // ascending long-term index.
    FillRefList(refs, list, refs->LongTerm, AVC_MAX_REFS, 0, target);
}

// B slices: short-term pictures after the current one in ascending POC, then those at or
// before it in descending POC. Returns how many lie after it.
int SortShortTermByPoc(const AvcSliceRefs* refs, AvcPicture** sorted) {
    // Pass 0 collects the pictures above CurPoc, pass 1 the rest. With CurPoc 8 and POCs 4, 12, 6,
    // 16 the result is 12, 16, 6, 4 and the return value 2. List 1 reads this array from the
    // start, list 0 from position 2 with wrap-around, giving 6, 4, 12, 16.
    int count = 0;
    int after = 0;
    int n = refs->ShortTermCount;
    bool taken[AVC_MAX_REFS] = {};
    // Selection sorts keep the earlier picture on a tie.
    for (int pass = 0; pass < 2; pass++) {
        for (;;) {
            int best = -1;
            for (int i = 0; i < n; i++) {
                const AvcPicture* pic = refs->ShortTerm[i];
                if (taken[i] || !pic)
                    continue;
                bool upper = pic->Poc[0] > refs->CurPoc;
                if (upper != (pass == 0))
                    continue;
                if (best < 0 || (pass == 0 ? pic->Poc[0] < refs->ShortTerm[best]->Poc[0]
                                           : pic->Poc[0] > refs->ShortTerm[best]->Poc[0]))
                    best = i;
            }
            if (best < 0)
                break;
            taken[best] = true;
            sorted[count++] = refs->ShortTerm[best];
            if (pass == 0)
                after++;
        }
    }
    return after;
}

void BuildInitialLists(AvcSliceRefs* refs) {
    refs->RefListLength[0] = refs->RefListLength[1] = 0;
    int target0 = refs->NumRefIdxActive[0];
    if (refs->SliceType != AVC_SLICE_B) {
        FillRefList(refs, 0, refs->ShortTerm, refs->ShortTermCount, 0, target0);
        AppendLongTerm(refs, 0, target0);
        // AvcBuildRefLists records the head of both lists for any slice type, so list 1 gets a
        // valid first id here too.
        refs->RefPicList[1][0] = refs->RefPicList[0][0];
        return;
    }
    AvcPicture* sorted[AVC_MAX_REFS];
    int after = SortShortTermByPoc(refs, sorted);
    int count = refs->ShortTermCount;
    // List 1 is built with at least two entries even when one is active, so that the swap below
    // can bring the second picture to the front. The surplus entry is cut off at the end.
    int target1 = std::max(refs->NumRefIdxActive[1], 2);
    if (count > 0) {
        FillRefList(refs, 0, sorted, count, after % count, target0);
        FillRefList(refs, 1, sorted, count, 0, target1);
    }
    AppendLongTerm(refs, 0, target0);
    AppendLongTerm(refs, 1, target1);
    // When all short-term pictures lie on one side of the current one, both lists start at the
    // same position and come out in the same order, so list 1 exchanges its first two entries.
    // With CurPoc 8 and POCs 4 and 6, list 0 is 6, 4 and list 1 becomes 4, 6; with one active
    // entry it keeps only 4.
    if (refs->RefListLength[1] >= 2 && (after == 0 || after == count))
        std::swap(refs->RefPicList[1][0], refs->RefPicList[1][1]);
    refs->RefListLength[1] = std::min(refs->RefListLength[1], refs->NumRefIdxActive[1]);
}

const AvcPicture* ShortTermByFrameNum(const AvcSliceRefs* refs, int frameNum) {
    for (int i = 0; i < refs->ShortTermCount; i++)
        if (refs->ShortTerm[i] && refs->ShortTerm[i]->FrameNum == frameNum)
            return refs->ShortTerm[i];
    return nullptr;
}

// ref_pic_list_modification for one list.
void ModifyRefList(AvcSliceRefs* refs, BitReader* br, int list, const AvcSps* sps) {
    uint32_t maxFrameNum = 1u << sps->Log2MaxFrameNum;
    uint32_t picNumPred = uint32_t(refs->FrameNum);
    int active = refs->NumRefIdxActive[list];
    uint8_t* entries = refs->RefPicList[list];
    int index = 0;
    // Each command owns one index, and the index advances even when the picture named is not
    // usable. At most NumRefIdxActive commands are read; only when all are used up does the
    // closing code remain to be read after the loop.
    for (; index < active; index++) {
        uint32_t idc = BitReaderReadUeLong(br);
        if (idc >= 3)
            return;
        uint32_t value = BitReaderReadUeLong(br);
        const AvcPicture* pic = nullptr;
        if (idc == 2) {
            if (value < AVC_MAX_REFS)
                pic = refs->LongTerm[value];
        } else {
            // Picture numbers wrap at maxFrameNum, a power of two, so unsigned arithmetic and the
            // mask suffice. With maxFrameNum 16, a prediction of 2, idc 0 and value 4, the step is
            // 5 and the result 13. The prediction carries over to the next command even if no
            // picture has that number.
            uint32_t step = (value + 1) & (maxFrameNum - 1);
            picNumPred = (idc == 0 ? picNumPred - step : picNumPred + step) & (maxFrameNum - 1);
            pic = ShortTermByFrameNum(refs, int(picNumPred));
        }
        if (!Usable(refs, pic))
            continue;
        uint8_t id = pic->RefId;
        int length = refs->RefListLength[list];
        // The picture takes the current index; its later occurrence leaves, those between
        // move up by one.
        if (index >= length) {
            entries[index] = id;
            refs->RefListLength[list] = index + 1;
            continue;
        }
        // Without a later occurrence the list grows by one, or loses its last entry when it is
        // full. For entries 5, 3, 7 with three active, placing 7 at index 0 gives 7, 5, 3, and
        // placing 9 gives 9, 5, 3. The search begins at index, so a copy placed by an earlier
        // command stays, and a picture can hold several indices.
        int found = std::min(length, active - 1);
        for (int k = index; k < length; k++) {
            if ((entries[k] & 15) == id) {
                found = k;
                break;
            }
        }
        std::memmove(&entries[index + 1], &entries[index], size_t(found - index));
        entries[index] = id;
        if (found == length && length < active)
            refs->RefListLength[list] = length + 1;
    }
    BitReaderReadUeLong(br);  // the closing code
}

void SetupColocated(AvcSliceRefs* refs, const AvcPicture* col, int id) {
    refs->ColPlane = col->PlaneBase;
    refs->ColIsLongTerm = refs->IsLongTermById[id & 15];
    refs->ColMbFlags = col->MbFlags;
    refs->ColMotion[0] = col->Motion[0];
    refs->ColMotion[1] = col->Motion[1];
    // These are the list heads that AvcBuildRefLists stored in the co-located picture while it was
    // the current one, not ids of this slice's lists.
    refs->ColRefIds[0] = col->ListHeads[0];
    refs->ColRefIds[1] = col->ListHeads[1];
}

void BuildRefIdxOfId(AvcSliceRefs* refs) {
    for (int list = 0; list < 2; list++) {
        uint8_t* index = refs->RefIdxOfId[list];
        std::memset(index, AVC_NOT_IN_LIST, AVC_ID_COUNT);
        uint8_t seen[AVC_MAX_REFS] = {};
        int active = refs->NumRefIdxActive[list];
        for (int j = 0; j < active; j++) {
            // Lists kept from the previous slice already carry occurrence bits, so these are
            // stripped before the occurrences are counted again.
            uint8_t base = refs->RefPicList[list][j] & 15;
            uint8_t id = uint8_t(base | kOccurrenceBits[std::min<int>(seen[base], 3)]);
            // A list 5, 5, 2 becomes ids 5, 37, 2, which map back to indices 0, 1, 2. A fifth
            // occurrence gets the fourth's id, and the second condition keeps the fourth's index
            // for it.
            if (seen[base] < 3 || index[id] == AVC_NOT_IN_LIST)
                index[id] = uint8_t(j);
            if (seen[base] < 255)
                seen[base]++;
            refs->RefPicList[list][j] = id;
        }
    }
}

}  // namespace

int AvcPocOfId(const AvcSliceRefs* refs, int id) {
    // AvcTakeRefSnapshots fills all 16 slots, the unoccupied ones with the current picture, so no
    // null test is needed once it has run.
    return refs->RefById[id & 15]->Poc[0];
}

int AvcRefIdOf(const AvcSliceRefs* refs, const AvcPicture* pic) {
    // A matching id is not enough: the slot must hold this very picture, as the id may belong to
    // another one in this slice's snapshot.
    if (!pic || pic->RefId >= AVC_MAX_REFS || refs->RefById[pic->RefId] != pic)
        return -1;
    return pic->RefId;
}

// Copies the decoder's reference arrays into the slice and takes one reference count per occupied
// slot, so the pictures outlive later changes to the decoder's lists. Slots are overwritten
// without being released, so AvcReleaseRefSnapshots has to run between two calls.
void AvcTakeRefSnapshots(AvcSliceRefs* refs, AvcDecoder* dec, const AvcSps* sps) {
    AvcPicture* cur = refs->CurPicture;
    std::memset(refs->IsLongTermById, 0, sizeof(refs->IsLongTermById));
    uint8_t* ownPlane = cur->PlaneBase ? cur->PlaneBase + 2 * sps->Pitch : nullptr;
    for (int id = 0; id < 16; id++)
        refs->RefById[id] = cur;
    // Planes have 32 slots because ids of third and later occurrences carry bit 16; both halves
    // hold the same plane for a picture.
    for (int id = 0; id < 32; id++)
        refs->RefPlane[id] = ownPlane;
    refs->ShortTermCount = dec->ShortTermCount;
    refs->LongTermCount = dec->LongTermCount;
    for (int i = 0; i < AVC_MAX_REFS; i++) {
        for (int longTerm = 0; longTerm < 2; longTerm++) {
            AvcPicture* pic = longTerm ? dec->LongTerm[i] : dec->ShortTerm[i];
            (longTerm ? refs->LongTerm : refs->ShortTerm)[i] = pic;
            if (!pic)
                continue;
            // Counted before the id is checked, because the release below acts on every occupied
            // slot, whatever the picture's id.
            pic->RefCount++;
            int id = pic->RefId;
            if (id >= AVC_MAX_REFS)
                continue;
            refs->RefById[id] = pic;
            refs->IsLongTermById[id] = uint8_t(longTerm);
            // A frame that only fills a frame_num gap has no planes: it predicts from the
            // picture being decoded.
            if (pic->PlaneBase)
                refs->RefPlane[id] = refs->RefPlane[id + 16] = pic->PlaneBase;
        }
    }
}

void AvcReleaseRefSnapshots(AvcSliceRefs* refs, AvcDecoder* dec) {
    for (int i = 0; i < AVC_MAX_REFS; i++) {
        for (AvcPicture** slot : {&refs->ShortTerm[i], &refs->LongTerm[i]}) {
            // One release per slot matches the count taken in the snapshot; clearing the slot
            // keeps a repeated call from releasing it twice.
            if (*slot)
                AvcReleasePicture(dec, *slot);
            *slot = nullptr;
        }
    }
    refs->ShortTermCount = refs->LongTermCount = 0;
}

int AvcBuildRefLists(AvcSliceRefs* refs, BitReader* br, const AvcSps* sps, int /*rbspStopBit*/) {
    // Lists are reused as they stand while ListsValid is set, so it must be zero when the slice
    // type, active counts or reference pictures have changed.
    if (!refs->ListsValid) {
        BuildInitialLists(refs);
        refs->ListsValid = 1;
    }
    bool intra = refs->SliceType == AVC_SLICE_I || refs->SliceType == AVC_SLICE_SI;
    if (!intra) {
        int lists = refs->SliceType == AVC_SLICE_B ? 2 : 1;
        for (int list = 0; list < lists; list++) {
            if (BitReaderReadBits(br, 1)) {
                // Modification edits the lists in place, so the next slice has to start from
                // rebuilt initial lists.
                refs->ListsValid = 0;
                ModifyRefList(refs, br, list, sps);
            }
        }
    }
    // This must follow modification, as occurrence bits depend on the final order, and precede the
    // steps below, which read the finished ids.
    BuildRefIdxOfId(refs);
    if (refs->SliceType == AVC_SLICE_B) {
        int id = refs->RefPicList[1][0];
        const AvcPicture* col = refs->RefById[id & 15];
        if (!col->Motion[0])
            return ERR_INVALIDDATA;
        SetupColocated(refs, col, id);
        if (!refs->DirectSpatial)
            AvcTemporalDirectScale(refs);
    }
    AvcPicture* cur = refs->CurPicture;
    cur->ListHeads[0] = refs->RefPicList[0][0];
    cur->ListHeads[1] = refs->RefPicList[1][0];
    return 0;
}

namespace {

// The scale factor of clause 8.4.1.2.3 for a pair of POC distances, or 256 when td is 0.
int ScaleFactor(int64_t tbDistance, int64_t tdDistance) {
    int td = Clip(-128, 127, tdDistance);
    if (td == 0)
        return 256;
    int tb = Clip(-128, 127, tbDistance);
    // With the current picture at POC 4 between references at 0 and 8, tb is 4, td 8, tx 2048 and
    // the result 128, half of the unit factor 256.
    int tx = (16384 + std::abs(td / 2)) / td;
    return Clip(-1024, 1023, (tb * tx + 32) >> 6);
}

}  // namespace

void AvcTemporalDirectScale(AvcSliceRefs* refs) {
    int64_t poc1 = AvcPocOfId(refs, refs->RefPicList[1][0]);
    for (int j = 0; j < refs->NumRefIdxActive[0]; j++) {
        int id = refs->RefPicList[0][j];
        int64_t poc0 = AvcPocOfId(refs, id);
        // A long-term reference keeps 256, which leaves a vector at full length, since POC
        // distance does not scale its motion.
        int factor = 256;
        if (!refs->IsLongTermById[id & 15])
            factor = ScaleFactor(refs->CurPoc - poc0, poc1 - poc0);
        // Occurrences whose ids differ only in bit 32 share a slot; they are the same picture, so
        // the factor is the same.
        refs->DistScaleFactor[id & 31] = int16_t(factor);
    }
}

int AvcImplicitWeights(AvcSliceRefs* refs) {
    std::memset(refs->ImplicitWeight, 0, sizeof(refs->ImplicitWeight));
    int n0 = refs->NumRefIdxActive[0];
    int n1 = refs->NumRefIdxActive[1];
    // A single pair with the current picture exactly midway needs no weighting, and the table is
    // already zero. The sums are 64-bit so that large POCs cannot overflow.
    if (n0 == 1 && n1 == 1 &&
        2 * int64_t(refs->CurPoc) == int64_t(AvcPocOfId(refs, refs->RefPicList[0][0])) +
                                         AvcPocOfId(refs, refs->RefPicList[1][0]))
        return 0;
    int result = 0;
    for (int i = 0; i < n0; i++) {
        int id0 = refs->RefPicList[0][i];
        int64_t poc0 = AvcPocOfId(refs, id0);
        for (int j = 0; j < n1; j++) {
            int id1 = refs->RefPicList[1][j];
            int64_t poc1 = AvcPocOfId(refs, id1);
            int8_t stored = 0;
            if (!refs->IsLongTermById[id0 & 15] && !refs->IsLongTermById[id1 & 15] &&
                Clip(-128, 127, poc1 - poc0) != 0) {
                int w1 = ScaleFactor(refs->CurPoc - poc0, poc1 - poc0) >> 2;
                // The table holds the departure from the even weight 32. For POCs 0 and 8 and
                // current POC 2 the factor is 64, w1 is 16 and 16 is stored, meaning weights 48
                // and 16. The range test keeps the value within -96 to 96, so it fits int8_t;
                // pairs outside it stay at even weights.
                if (w1 >= -64 && w1 <= 128)
                    stored = int8_t(32 - w1);
            }
            refs->ImplicitWeight[id0 & 31][id1 & 31] = stored;
            if (stored != 0)
                result = 1;
        }
    }
    return result;
}

// Must run after AvcBuildRefLists, because entries are stored under the finished ids. Returns 1 if
// some weight differs from its default, 0 if none does, or an error, in which case earlier entries
// have already been overwritten.
int AvcParsePredWeightTable(AvcSliceRefs* refs, BitReader* br) {
    uint32_t lumaDenom = BitReaderReadUeLong(br);
    uint32_t chromaDenom = BitReaderReadUeLong(br);
    if (lumaDenom > 7 || chromaDenom > 7)
        return ERR_INVALIDDATA;
    refs->LumaLog2Denom = int(lumaDenom);
    refs->ChromaLog2Denom = int(chromaDenom);
    refs->ChromaWeighted = 0;
    int lumaDefault = 1 << lumaDenom;
    int chromaDefault = 1 << chromaDenom;
    int result = 0;
    int lists = refs->SliceType == AVC_SLICE_B ? 2 : 1;
    for (int list = 0; list < lists; list++) {
        for (int j = 0; j < refs->NumRefIdxActive[list]; j++) {
            // The full id is the key, so up to four occurrences of one picture have weights of
            // their own; from the fifth on, the last one read replaces the fourth's.
            AvcWeight& entry = refs->WeightTable[list][refs->RefPicList[list][j]];
            // The defaults (up to 1 << 7) are not read; read weights and offsets are 8-bit.
            int values[6] = {lumaDefault, 0, chromaDefault, 0, chromaDefault, 0};
            // Two rounds, each with its own flag: first 0 covers the luma weight and offset, first
            // 2 the weights and offsets of both chroma planes.
            for (int first = 0; first < 6; first += first == 0 ? 2 : 4) {
                if (!BitReaderReadBits(br, 1))
                    continue;
                for (int k = first; k < (first == 0 ? 2 : 6); k++) {
                    values[k] = BitReaderReadSeLong(br);
                    if (values[k] < -128 || values[k] > 127)
                        return ERR_INVALIDDATA;
                }
            }
            for (int k = 0; k < 6; k++)
                entry.Value[k] = int16_t(values[k]);
            // The values are compared, not the flags: with a denominator of 5, a transmitted
            // weight of 32 and offset 0 still count as unweighted.
            if (values[0] != lumaDefault || values[1] != 0)
                result = 1;
            if (values[2] != chromaDefault || values[3] != 0 || values[4] != chromaDefault ||
                values[5] != 0) {
                result = 1;
                refs->ChromaWeighted = 1;
            }
        }
    }
    return result;
}
