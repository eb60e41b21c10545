// The decoder instance: set-up and tear-down, the assembly of access units from the three
// framings, and the dispatch of one access unit's NAL units per call.
#include "h264/avc_decoder.h"

#include <cstring>
#include <new>

#include "h264/avc_bits.h"
#include "h264/avc_picture.h"
#include "h264/avc_slice_header.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"

namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalAud = 9;
constexpr int kStreamStep = 4096;
constexpr int kStreamSlack = 256;

int AvcAllocSliceContexts(AvcDecoder* decoder, uint32_t cpu_caps, int count) {
    size_t size = sizeof(AvcSliceContext) * size_t(count) + 64;
    void* block = decoder->Allocator->Alloc(decoder->Allocator, size);
    if (!block)
        return 0;
    decoder->SliceContextBlock = block;
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
    AvcSliceContext* contexts = reinterpret_cast<AvcSliceContext*>(first);
    for (int i = 0; i < count; i++) {
        AvcSliceContext* slice = new (&contexts[i]) AvcSliceContext{};
        slice->Decoder = decoder;
        AvcDspInit(&slice->Dsp, cpu_caps);
        slice->ScanLayout4x4 = slice->Dsp.ScanLayout4x4;
        AvcMbStateInit(&slice->Mb);
        AvcReconInit(&slice->Recon, &slice->Mb, &slice->Refs, &slice->Dsp);
        slice->Next = decoder->FreeSliceContexts;
        decoder->FreeSliceContexts = slice;
    }
    return 1;
}

void CopyUserData(AvcDecoder* decoder, uint8_t* to, const void* from) {
    memcpy(to, from, size_t(decoder->UserDataSize));
}

// Appends the call's bytes to the stream buffer; when it cannot grow they are dropped.
void AppendStream(AvcDecoder* decoder, const uint8_t* data, int length) {
    if (decoder->StreamStart > 0) {
        int kept = decoder->StreamEnd - decoder->StreamStart;
        memmove(decoder->StreamBuf, decoder->StreamBuf + decoder->StreamStart, size_t(kept));
        decoder->ScanPos -= decoder->StreamStart;
        for (int i = 0; i < decoder->MarkCount; i++)
            decoder->Marks[i].Offset -= decoder->StreamStart;
        decoder->StreamEnd = kept;
        decoder->StreamStart = 0;
    }
    if (length <= 0)
        return;
    int64_t needed = int64_t(decoder->StreamEnd) + length;
    if (needed > decoder->StreamCap) {
        int64_t cap = (needed + kStreamSlack + kStreamStep - 1) / kStreamStep * kStreamStep;
        if (cap > INT32_MAX)
            return;
        void* grown = decoder->Allocator->Realloc(decoder->Allocator, decoder->StreamBuf, size_t(cap));
        if (!grown)
            return;
        decoder->StreamBuf = static_cast<uint8_t*>(grown);
        decoder->StreamCap = int(cap);
    }
    memcpy(decoder->StreamBuf + decoder->StreamEnd, data, size_t(length));
    decoder->StreamEnd += length;
}

// The mark of a call's bytes, which begin at offset. A call without bytes gets one too when it
// brings user data (it starts no picture, so its data waits in Saved once the scan is past
// it). With every mark in use the call's user data is dropped and its bytes count as the
// previous call's.
void PushMark(AvcDecoder* decoder, int offset, const void* user_data, bool bytes) {
    const bool has_data = user_data && decoder->UserDataSize > 0;
    if ((!bytes && !has_data) || decoder->MarkCount == AVC_USER_DATA_MARKS)
        return;
    AvcUserDataMark& mark = decoder->Marks[decoder->MarkCount++];
    mark.Offset = offset;
    mark.HasData = has_data;
    mark.Started = 0;
    if (has_data)
        CopyUserData(decoder, mark.Data, user_data);
}

// The scan has passed the marks before the one holding position p (all of them with
// everything): a call in whose bytes no picture started keeps its user data in Saved for the
// next picture start.
void PassMarks(AvcDecoder* decoder, int p, bool everything) {
    int passed = 0;
    while (passed < decoder->MarkCount &&
           (everything || (passed + 1 < decoder->MarkCount && decoder->Marks[passed + 1].Offset <= p))) {
        const AvcUserDataMark& mark = decoder->Marks[passed++];
        if (!mark.Started && mark.HasData) {
            memcpy(decoder->Saved, mark.Data, sizeof decoder->Saved);
            decoder->SavedValid = 1;
        }
    }
    decoder->MarkCount -= passed;
    memmove(decoder->Marks, decoder->Marks + passed, sizeof(AvcUserDataMark) * size_t(decoder->MarkCount));
}

// A picture starts: its access unit begins at unit_at (its delimiter, SEI, parameter sets or
// first slice) and its first slice at p. It takes the user data of the call whose bytes hold
// the unit's beginning (a packet's time belongs to the first access unit that begins in it),
// else that of the call whose bytes hold the slice (a unit whose parameter sets came in a
// call without user data), else what an earlier call without a picture start kept.
void StartPending(AvcDecoder* decoder, int unit_at, int p) {
    PassMarks(decoder, unit_at, false);
    AvcUserDataMark* unit = decoder->MarkCount > 0 && decoder->Marks[0].Offset <= unit_at ? &decoder->Marks[0] : nullptr;
    AvcUserDataMark* slice = nullptr;
    for (int i = 0; i < decoder->MarkCount && decoder->Marks[i].Offset <= p; i++)
        slice = &decoder->Marks[i];
    for (AvcUserDataMark* mark : {unit, slice})
        if (mark)
            mark->Started = 1;
    if (decoder->PendingValid || decoder->UserDataSize == 0)
        return;
    for (AvcUserDataMark* mark : {unit, slice}) {
        if (mark && mark->HasData) {
            memcpy(decoder->Pending, mark->Data, sizeof decoder->Pending);
            decoder->PendingValid = 1;
            mark->HasData = 0;
            return;
        }
    }
    if (decoder->SavedValid) {
        memcpy(decoder->Pending, decoder->Saved, sizeof decoder->Pending);
        decoder->PendingValid = 1;
        decoder->SavedValid = 0;
    }
}

struct AccessUnit {
    const uint8_t* Data;
    int Length;
    bool HasUserData;
    uint8_t UserData[AVC_USER_DATA_MAX];
};

// Scans the stream buffer for the end of the picture that has begun. True with the picture's
// bytes in unit; false when no complete picture is buffered yet.
bool CutPicture(AvcDecoder* decoder, bool flush, AccessUnit* unit) {
    const uint8_t* buf = decoder->StreamBuf;
    int end = decoder->StreamEnd;
    int p = decoder->ScanPos;
    uint32_t word = decoder->ScanWord;
    // From three bytes past where this call began, the bytes before p are in the buffer: the
    // scan jumps from start code to start code instead of stepping a byte at a time.
    const int first = p;
    const uint32_t first_word = word;
    auto word_before = [&](int q) {
        const uint32_t oldest = q - 4 >= first ? buf[q - 4] : first_word & 0xFF;
        return oldest << 24 | uint32_t(buf[q - 3]) << 16 | uint32_t(buf[q - 2]) << 8 | buf[q - 1];
    };
    bool found = false;
    for (; p < end; p++) {
        if ((word & 0xFFFFFF) != 1 && p >= first + 3) {
            const int next = int(AvcFindStartCode(buf + p - 3, buf + end) - buf) + 3;
            p = next < end ? next : end;
            word = word_before(p);
            if (p == end)
                break;
        }
        if ((word & 0xFFFFFF) == 1) {
            int type = buf[p] & 0x1F;
            int start_code = p - 3;
            bool slice = type == kNalSlice || type == kNalIdr;
            if (slice && p + 1 >= end)
                break; // the slice's first byte is not here yet
            bool new_picture = slice && (buf[p + 1] & 0x80);
            // A parameter set, an SEI or an access-unit delimiter after a slice begins the next
            // access unit: the SEI's recovery point belongs to the picture that follows it.
            bool ends_picture = new_picture || type == kNalSps || type == kNalPps ||
                                type == kNalSei || type == kNalAud;
            if (decoder->PictureBegun && ends_picture) {
                unit->Data = buf + decoder->StreamStart;
                unit->Length = start_code - decoder->StreamStart;
                unit->HasUserData = decoder->PendingValid != 0;
                memcpy(unit->UserData, decoder->Pending, sizeof unit->UserData);
                decoder->PendingValid = 0;
                decoder->StreamStart = start_code;
                decoder->PictureBegun = new_picture;
                if (new_picture)
                    StartPending(decoder, decoder->StreamStart, p);
                found = true;
            } else if (new_picture) {
                decoder->PictureBegun = 1;
                StartPending(decoder, decoder->StreamStart, p);
            }
        }
        word = word << 8 | buf[p];
        if (found) {
            p++;
            break;
        }
    }
    decoder->ScanPos = p;
    decoder->ScanWord = word;
    // Every buffered byte scanned: no later picture starts in the calls so far.
    if (p >= end)
        PassMarks(decoder, p, true);
    if (found)
        return true;
    if (!flush || decoder->StreamEnd == decoder->StreamStart)
        return false;
    unit->Data = buf + decoder->StreamStart;
    unit->Length = decoder->StreamEnd - decoder->StreamStart;
    unit->HasUserData = decoder->PendingValid != 0;
    memcpy(unit->UserData, decoder->Pending, sizeof unit->UserData);
    decoder->PendingValid = 0;
    AvcClearScanner(decoder);
    return true;
}

// Runs the NAL units of one access unit: parameter sets and SEI are parsed, the first slice
// starts the picture.
int DecodeUnit(AvcDecoder* decoder, const uint8_t* data, int length, int nal_length_size,
               uint32_t flags, bool want_output, const void* user_data) {
    AvcSliceContext* slice = decoder->FreeSliceContexts;
    if (!slice)
        return ERR_OUTOFMEMORY;
    decoder->FreeSliceContexts = slice->Next;
    slice->Next = nullptr;
    slice->InputPtr = data;
    slice->InputLeft = length;
    slice->NalLengthSize = nal_length_size;
    slice->Flags = flags;
    int result = want_output ? ERR_NEEDMOREDATA : 0;
    for (;;) {
        int header = AvcNextNal(slice);
        if (header < 0)
            break;
        int type = header & 0x1F;
        if (type == kNalSlice || type == kNalIdr) {
            if (flags & AVCDEC_START_NOW)
                decoder->State = 0;
            slice->IsReference = (header & 0x60) != 0;
            slice->IsIdr = type == kNalIdr;
            if (slice->IsIdr)
                AvcResetForIdr(decoder);
            result = AvcDecodeSlice(slice, true, user_data);
            if (result != 0) {
                AvcFinishPicture(slice);
                break;
            }
            AvcDecodeSliceData(slice);
            break;
        }
        int parsed = 0;
        if (type == kNalSei)
            parsed = AvcParseSei(slice, decoder);
        else if (type == kNalSps)
            parsed = AvcParseSps(slice, decoder);
        else if (type == kNalPps)
            parsed = AvcParsePps(slice, decoder);
        if (parsed != 0) {
            result = parsed;
            break;
        }
    }
    AvcReleaseSliceContext(slice);
    return result;
}

// A unit that held a picture or none asks for a picture to hand out.
int DecodeAndOutput(AvcDecoder* decoder, const uint8_t* data, int length, int nal_length_size,
                    uint32_t flags, const void* unit_user_data, const void* user_data,
                    AvcOutput* output, void* user_data_out, int* structure_out) {
    int result = DecodeUnit(decoder, data, length, nal_length_size, flags, output != nullptr,
                            unit_user_data);
    if (!output || (result != 0 && result != ERR_NEEDMOREDATA))
        return result;
    return AvcOutputPicture(decoder, output, user_data_out, structure_out, flags, user_data, false);
}

} // namespace

void AvcClearScanner(AvcDecoder* decoder) {
    decoder->StreamStart = 0;
    decoder->StreamEnd = 0;
    decoder->ScanPos = 0;
    decoder->ScanWord = 0xFFFFFFFF;
    decoder->PictureBegun = 0;
    decoder->MarkCount = 0;
}

void AvcReleaseSliceContext(AvcSliceContext* slice) {
    AvcDecoder* decoder = slice->Decoder;
    slice->Next = decoder->FreeSliceContexts;
    decoder->FreeSliceContexts = slice;
}

int AvcInit(AvcDecoder* decoder, uint32_t cpu_caps, AvcHostAllocator* allocator, int user_data_size) {
    if (user_data_size < 0 || user_data_size > AVC_USER_DATA_MAX)
        return ERR_NOTSUPPORTED;
    memset(decoder, 0, sizeof *decoder);
    decoder->Allocator = allocator;
    decoder->UserDataSize = user_data_size;
    if (!AvcAllocSliceContexts(decoder, cpu_caps, 1)) {
        memset(decoder, 0, sizeof *decoder);
        return ERR_OUTOFMEMORY;
    }
    AvcClearScanner(decoder);
    decoder->ReorderProbe = 10;
    decoder->LastOutputPoc = -1;
    decoder->DelayRaisedPoc = -1;
    decoder->PicStruct = -1;
    decoder->OutputDelay = 0;
    decoder->State = 2;
    return 0;
}

void AvcDone(AvcDecoder* decoder) {
    AvcHostAllocator* allocator = decoder->Allocator;
    if (!allocator)
        return;
    AvcReset(decoder);
    AvcFreeAllPictures(decoder);
    for (AvcSliceContext* slice = decoder->FreeSliceContexts; slice; slice = slice->Next)
        allocator->Free(allocator, slice->NalCopy.Buf);
    allocator->Free(allocator, decoder->SliceContextBlock);
    allocator->Free(allocator, decoder->StreamBuf);
    for (AvcSps* sps = decoder->SpsList; sps;) {
        AvcSps* next = sps->Next;
        allocator->Free(allocator, sps);
        sps = next;
    }
    for (AvcPps* pps = decoder->PpsList; pps;) {
        AvcPps* next = pps->Next;
        AvcReleaseDequant(decoder, pps->DequantBlock);
        allocator->Free(allocator, pps);
        pps = next;
    }
    memset(decoder, 0, sizeof *decoder);
}

int AvcDecode(AvcDecoder* decoder, const uint8_t* data, int length, const void* user_data,
              AvcOutput* output, void* user_data_out, int* structure_out, uint32_t flags) {
    AvcFreeRetiredPicture(decoder);
    if (output)
        memset(output, 0, sizeof *output);
    if (structure_out)
        *structure_out = 0;
    if (!data || length < 0)
        length = 0;
    if (flags & AVCDEC_NAL_UNITS)
        return DecodeUnit(decoder, data, length, decoder->NalLengthSize, flags, output != nullptr, nullptr);
    bool flush = (flags & AVCDEC_FLUSH) != 0;
    if (decoder->NalLengthSize > 0) {
        if (length == 0) {
            if (flush)
                return AvcOutputPicture(decoder, output, user_data_out, structure_out, flags, user_data, true);
            return ERR_NEEDMOREDATA;
        }
        return DecodeAndOutput(decoder, data, length, decoder->NalLengthSize, flags, user_data, user_data,
                               output, user_data_out, structure_out);
    }
    const int offset = decoder->StreamEnd - decoder->StreamStart;
    AppendStream(decoder, data, length);
    PushMark(decoder, offset, user_data, decoder->StreamEnd > offset);
    AccessUnit unit;
    if (!CutPicture(decoder, flush, &unit)) {
        if (flush)
            return AvcOutputPicture(decoder, output, user_data_out, structure_out, flags, user_data, true);
        return ERR_NEEDMOREDATA;
    }
    return DecodeAndOutput(decoder, unit.Data, unit.Length, 0, flags | AVCDEC_IN_PLACE | AVCDEC_WRITABLE,
                           unit.HasUserData ? unit.UserData : nullptr, user_data, output, user_data_out,
                           structure_out);
}
