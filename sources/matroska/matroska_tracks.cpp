// Track entries: one record per kept track, with its codec private data inflated when it is
// stored zlib-compressed.
#include <zlib.h>

#include <cstring>

#include "sources/matroska/matroska_internal.h"

namespace {

// Together with the limit on compression settings, this keeps sizes small enough for the int and
// 32-bit casts in MkvReadBytes.
constexpr uint32_t MKV_MAX_CODEC_PRIVATE = 262144;
constexpr uint64_t MKV_MAX_COMP_SETTINGS = 256;
// Inflated codec private data beyond this is refused, as the readers refuse larger headers.
constexpr uint32_t MKV_MAX_INFLATED = 16u << 20;
// Output of the counting pass goes here and is overwritten each round, since only its length
// matters.
constexpr uint32_t MKV_INFLATE_SCRATCH = 64;
// Rates and scales are held as fixed-point numbers with 32 fraction bits, so this is 1.0 and the
// line below is 8000.0.
constexpr int64_t MKV_FIXED_ONE = int64_t{1} << 32;
constexpr int64_t MKV_DEFAULT_SAMPLING = int64_t{8000} << 32;
// The flags a track has until its own flag elements set or clear them.
constexpr uint32_t MKV_DEFAULT_TRACK_FLAGS = 0xF;
// Scope is a bit set: 3 means that both the frames and the codec private data are encoded.
constexpr uint64_t MKV_SCOPE_FRAMES = 0x1;
constexpr uint64_t MKV_SCOPE_PRIVATE = 0x2;
constexpr uint8_t MKV_MAX_STEREO_MODE = 3;
constexpr uint8_t MKV_MAX_DISPLAY_UNIT = 2;
constexpr uint8_t MKV_MAX_ASPECT_TYPE = 2;
constexpr uint64_t MKV_MAX_TRACK_TYPE = 254;

// The IDs include their length marker bits, as they stand in the file: 0xAE takes one byte, 0x6D80
// two and 0x23E383 three.
enum : uint32_t {
    MKV_ID_TRACK_ENTRY = 0xAE,
    MKV_ID_TRACK_NUMBER = 0xD7,
    MKV_ID_TRACK_TYPE = 0x83,
    MKV_ID_TRACK_OVERLAY = 0x6FAB,
    MKV_ID_TRACK_UID = 0x73C5,
    MKV_ID_MIN_CACHE = 0x6DE7,
    MKV_ID_MAX_CACHE = 0x6DF8,
    MKV_ID_DEFAULT_DURATION = 0x23E383,
    MKV_ID_TRACK_TIMECODE_SCALE = 0x23314F,
    MKV_ID_CODEC_PRIVATE = 0x63A2,
    MKV_ID_MAX_BLOCK_ADDITION_ID = 0x55EE,
    MKV_ID_FLAG_ENABLED = 0xB9,
    MKV_ID_FLAG_DEFAULT = 0x88,
    MKV_ID_FLAG_LACING = 0x9C,
    MKV_ID_CODEC_DECODE_ALL = 0xAA,
    MKV_ID_NAME = 0x536E,
    MKV_ID_LANGUAGE = 0x22B59C,
    MKV_ID_CODEC_ID = 0x86,
    MKV_ID_VIDEO = 0xE0,
    MKV_ID_AUDIO = 0xE1,
    MKV_ID_CONTENT_ENCODINGS = 0x6D80,
    MKV_ID_CONTENT_ENCODING = 0x6240,
    MKV_ID_ENCODING_SCOPE = 0x5032,
    MKV_ID_ENCODING_TYPE = 0x5033,
    MKV_ID_CONTENT_COMPRESSION = 0x5034,
    MKV_ID_COMP_ALGO = 0x4254,
    MKV_ID_COMP_SETTINGS = 0x4255,
    MKV_ID_STEREO_MODE = 0x53B8,
    MKV_ID_DISPLAY_UNIT = 0x54B2,
    MKV_ID_ASPECT_RATIO_TYPE = 0x54B3,
    MKV_ID_PIXEL_WIDTH = 0xB0,
    MKV_ID_PIXEL_HEIGHT = 0xBA,
    MKV_ID_DISPLAY_WIDTH = 0x54B0,
    MKV_ID_DISPLAY_HEIGHT = 0x54BA,
    MKV_ID_CROP_LEFT = 0x54CC,
    MKV_ID_CROP_TOP = 0x54BB,
    MKV_ID_CROP_RIGHT = 0x54DD,
    MKV_ID_CROP_BOTTOM = 0x54AA,
    MKV_ID_COLOUR_SPACE = 0x2EB524,
    MKV_ID_GAMMA = 0x2FB523,
    MKV_ID_FLAG_INTERLACED = 0x9A,
    MKV_ID_SAMPLING_FREQUENCY = 0xB5,
    MKV_ID_OUTPUT_SAMPLING_FREQUENCY = 0x78B5,
    MKV_ID_CHANNELS = 0x9F,
    MKV_ID_BIT_DEPTH = 0x6264,
};

// The pieces of a track entry being read; what is not handed to the kept record is freed.
struct MkvTrackDraft {
    MatroskaParser* parser;
    // Collects the plain values. Its pointers stay null until MkvKeepTrack sets them in the kept
    // copy.
    MatroskaTrackInfo record;
    char* codecId;
    char* name;
    uint8_t* codecPrivate;
    uint32_t codecPrivateLength;
    uint8_t* settings;
    uint32_t settingsLength;
    uint64_t scope;
    // Set once a ContentEncoding has been seen; a second one makes the track unsupported.
    bool encoded;
    // Asks for the entry to be skipped without an error, so that the other tracks of the file can
    // still be read.
    bool drop;

    explicit MkvTrackDraft(MatroskaParser* p)
        : parser(p), record{}, codecId(nullptr), name(nullptr), codecPrivate(nullptr),
          codecPrivateLength(0), settings(nullptr), settingsLength(0), scope(0), encoded(false),
          drop(false) {
        record.TrackFlags = MKV_DEFAULT_TRACK_FLAGS;
        record.TimecodeScale = MKV_FIXED_ONE;
    }
    // Runs on each way out of MkvParseTrackEntry. Pieces the entry lacked are passed as null, so
    // the Io table's Free has to accept null.
    ~MkvTrackDraft() {
        MatroskaIo* io = parser->Io;
        io->Free(io, codecId);
        io->Free(io, name);
        io->Free(io, codecPrivate);
        io->Free(io, settings);
    }
    // A copy would free the same pieces a second time.
    MkvTrackDraft(const MkvTrackDraft&) = delete;
    MkvTrackDraft& operator=(const MkvTrackDraft&) = delete;
};

// Reads an unsigned value that must fit 32 bits.
int MkvReadU32(MatroskaParser* parser, uint64_t size, uint32_t* out, const char* tooLarge) {
    uint64_t value;
    int r = EbmlReadUInt(parser, size, &value);
    if (r < 0)
        return r;
    if (value > UINT32_MAX)
        return MatroskaError(parser, tooLarge);
    *out = static_cast<uint32_t>(value);
    return 0;
}

// Reads an unsigned value into a byte, refusing values above max.
int MkvReadU8(MatroskaParser* parser, uint64_t size, uint8_t* out, uint64_t max,
              const char* message) {
    uint64_t value;
    int r = EbmlReadUInt(parser, size, &value);
    if (r < 0)
        return r;
    if (value > max)
        return MatroskaError(parser, message, static_cast<int>(value));
    *out = static_cast<uint8_t>(value);
    return 0;
}

// Gives the caller a block it must free. Size must fit an int, which both callers ensure with
// their limits. A short read is not an error: the rest of the block is filled with zeros.
int MkvReadBytes(MatroskaParser* parser, uint64_t size, uint8_t** out) {
    // At least one byte is allocated, so an empty element still gives a non-null pointer and
    // counts as present in the duplicate check and in MkvKeepTrack.
    MatroskaOwned block(parser, parser->Io->Alloc(parser->Io, static_cast<uint32_t>(size ? size : 1)));
    if (!block.Get())
        return MatroskaError(parser, "Out of memory");
    int got = parser->Io->ReadBuffer(parser->Io, block.Get(), static_cast<int>(size));
    if (got < static_cast<int>(size))
        memset(static_cast<uint8_t*>(block.Get()) + (got > 0 ? got : 0), 0,
               static_cast<size_t>(size) - static_cast<size_t>(got > 0 ? got : 0));
    *out = static_cast<uint8_t*>(block.Release());
    return 0;
}

int MkvParseVideo(MatroskaParser* parser, uint64_t size, MatroskaVideoInfo* video) {
    // These record whether a display size was given. Until then it follows the pixel size, so the
    // order of the elements does not matter: DisplayWidth 1024 survives a PixelWidth of 720 that
    // comes after it.
    bool displayWidth = false, displayHeight = false;
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint32_t value = 0;
        uint64_t flag;
        switch (id) {
            case MKV_ID_STEREO_MODE:
                r = MkvReadU8(parser, childSize, &video->StereoMode, MKV_MAX_STEREO_MODE, "Invalid stereo mode");
                break;
            case MKV_ID_DISPLAY_UNIT:
                r = MkvReadU8(parser, childSize, &video->DisplayUnit, MKV_MAX_DISPLAY_UNIT, "Invalid DisplayUnit: %d");
                break;
            case MKV_ID_ASPECT_RATIO_TYPE:
                r = MkvReadU8(parser, childSize, &video->AspectRatioType, MKV_MAX_ASPECT_TYPE, "Invalid AspectRatioType: %d");
                break;
            case MKV_ID_PIXEL_WIDTH:
                r = MkvReadU32(parser, childSize, &value, "PixelWidth is too large");
                video->PixelWidth = value;
                if (!displayWidth)
                    video->DisplayWidth = value;
                break;
            case MKV_ID_PIXEL_HEIGHT:
                r = MkvReadU32(parser, childSize, &value, "PixelHeight is too large");
                video->PixelHeight = value;
                if (!displayHeight)
                    video->DisplayHeight = value;
                break;
            case MKV_ID_DISPLAY_WIDTH:
                r = MkvReadU32(parser, childSize, &video->DisplayWidth, "DisplayWidth is too large");
                displayWidth = true;
                break;
            case MKV_ID_DISPLAY_HEIGHT:
                r = MkvReadU32(parser, childSize, &video->DisplayHeight, "DisplayHeight is too large");
                displayHeight = true;
                break;
            case MKV_ID_CROP_LEFT: r = MkvReadU32(parser, childSize, &video->CropLeft, "PixelCropLeft is too large"); break;
            case MKV_ID_CROP_TOP: r = MkvReadU32(parser, childSize, &video->CropTop, "PixelCropTop is too large"); break;
            case MKV_ID_CROP_RIGHT: r = MkvReadU32(parser, childSize, &video->CropRight, "PixelCropRight is too large"); break;
            case MKV_ID_CROP_BOTTOM: r = MkvReadU32(parser, childSize, &video->CropBottom, "PixelCropBottom is too large"); break;
            case MKV_ID_COLOUR_SPACE: {
                // Always four bytes, whatever the size says.
                uint64_t colour;
                r = EbmlReadUInt(parser, 4, &colour);
                video->ColourSpace = static_cast<uint32_t>(colour);
                break;
            }
            case MKV_ID_GAMMA: r = EbmlReadFloat(parser, childSize, &video->Gamma); break;
            case MKV_ID_FLAG_INTERLACED:
                r = EbmlReadUInt(parser, childSize, &flag);
                video->VideoFlags = flag ? video->VideoFlags | MATROSKA_VIDEO_INTERLACED
                                         : video->VideoFlags & ~MATROSKA_VIDEO_INTERLACED;
                break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
}

int MkvParseAudio(MatroskaParser* parser, uint64_t size, MatroskaAudioInfo* audio) {
    int walked = EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint64_t value;
        switch (id) {
            case MKV_ID_SAMPLING_FREQUENCY: r = EbmlReadFloat(parser, childSize, &audio->SamplingFrequency); break;
            case MKV_ID_OUTPUT_SAMPLING_FREQUENCY:
                r = EbmlReadFloat(parser, childSize, &audio->OutputSamplingFrequency);
                break;
            case MKV_ID_CHANNELS:
                r = EbmlReadUInt(parser, childSize, &value);
                // Zero is refused when it is written in the file; only a missing Channels element
                // takes the default of 1 below.
                if (r == 0 && (value == 0 || value > UINT8_MAX))
                    r = MatroskaError(parser, "Invalid Channels value");
                audio->Channels = static_cast<uint8_t>(value);
                break;
            case MKV_ID_BIT_DEPTH:
                r = EbmlReadUInt(parser, childSize, &value);
                audio->BitDepth = static_cast<uint8_t>(value);
                break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r;
    });
    if (walked < 0)
        return walked;
    // Defaults are filled in after the walk, when it is known what the element left out. They
    // apply only to tracks that have an Audio element at all.
    if (audio->Channels == 0)
        audio->Channels = 1;
    // Only the whole part is tested, so a rate below 1 Hz is treated as missing too.
    if (MatroskaFixedToInt(audio->SamplingFrequency) == 0)
        audio->SamplingFrequency = MKV_DEFAULT_SAMPLING;
    // Must follow the default above: with neither rate given, both become 8000. With only a
    // sampling rate of 24000 given, the output rate is 24000 as well.
    if (MatroskaFixedToInt(audio->OutputSamplingFrequency) == 0)
        audio->OutputSamplingFrequency = audio->SamplingFrequency;
    return 0;
}

int MkvParseCompression(MatroskaParser* parser, uint64_t size, MkvTrackDraft* draft) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        if (id == MKV_ID_COMP_ALGO) {
            uint64_t algo;
            r = EbmlReadUInt(parser, childSize, &algo);
            draft->encoded = true;
            // Any other algorithm cannot be undone here, so the track is dropped instead of
            // handing out frames nobody can decode.
            if (algo == MATROSKA_COMP_ZLIB || algo == MATROSKA_COMP_HEADER_STRIP)
                draft->record.CompressionAlgo = static_cast<uint32_t>(algo);
            else
                draft->drop = true;
        } else if (id == MKV_ID_COMP_SETTINGS) {
            if (childSize > MKV_MAX_COMP_SETTINGS) {
                draft->drop = true;
            } else {
                // A repeated element replaces the earlier settings. The pointer is cleared before
                // the read, as a failure there would otherwise leave the draft's destructor to
                // free the old block again.
                parser->Io->Free(parser->Io, draft->settings);
                draft->settings = nullptr;
                r = MkvReadBytes(parser, childSize, &draft->settings);
                draft->settingsLength = static_cast<uint32_t>(childSize);
            }
        } else {
            EbmlSkip(parser, childSize);
        }
        // Each nested level tests drop after its child and stops its own walk, so an unsupported
        // track is left at once, all the way up to MkvParseTrackEntry. A read error takes
        // precedence.
        return r < 0 || !draft->drop ? r : EBML_WALK_STOP;
    });
}

int MkvParseContentEncoding(MatroskaParser* parser, uint64_t size, MkvTrackDraft* draft) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        int r = 0;
        uint64_t value;
        switch (id) {
            case MKV_ID_ENCODING_SCOPE: r = EbmlReadUInt(parser, childSize, &draft->scope); break;
            case MKV_ID_ENCODING_TYPE:
                r = EbmlReadUInt(parser, childSize, &value);
                draft->drop = value != 0;  // encryption
                break;
            case MKV_ID_CONTENT_COMPRESSION: r = MkvParseCompression(parser, childSize, draft); break;
            default: EbmlSkip(parser, childSize); break;
        }
        return r < 0 || !draft->drop ? r : EBML_WALK_STOP;
    });
}

// Accepts a single encoding per track. Later code can undo only one layer, so a track with two is
// dropped.
int MkvParseContentEncodings(MatroskaParser* parser, uint64_t size, MkvTrackDraft* draft) {
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id != MKV_ID_CONTENT_ENCODING) {
            EbmlSkip(parser, childSize);
            return 0;
        }
        if (draft->encoded) {
            draft->drop = true;  // two encodings
            return EBML_WALK_STOP;
        }
        // These values are set before the children are read, which then overwrite them. A
        // ContentEncoding with no children thus means zlib applied to the frames only.
        draft->encoded = true;
        draft->record.CompressionAlgo = MATROSKA_COMP_ZLIB;
        draft->scope = MKV_SCOPE_FRAMES;
        int r = MkvParseContentEncoding(parser, childSize, draft);
        return r < 0 || !draft->drop ? r : EBML_WALK_STOP;
    });
}

// Routes zlib's memory through the Io table, which MkvInflatePrivate passes as opaque.
void* MkvZlibAlloc(void* opaque, unsigned items, unsigned size) {
    auto* io = static_cast<MatroskaIo*>(opaque);
    // Checks by division, since the product could wrap: 70000 items of 70000 bytes exceed 32 bits
    // and would ask for far too small a block. Null makes zlib report that it is out of memory.
    if (size && items > UINT32_MAX / size)
        return nullptr;
    return io->Alloc(io, items * size);
}

void MkvZlibFree(void* opaque, void* block) {
    auto* io = static_cast<MatroskaIo*>(opaque);
    io->Free(io, block);
}

// An inflate state that ends itself.
struct MkvInflater {
    z_stream stream{};
    // Set only after inflateInit succeeds, so that inflateEnd is not called on a state that was
    // never set up.
    bool ready = false;
    ~MkvInflater() {
        if (ready)
            inflateEnd(&stream);
    }
};

// Inflates the codec private data in two passes: count, then into a buffer of that size.
int MkvInflatePrivate(MatroskaParser* parser, MkvTrackDraft* draft) {
    MkvInflater z;
    z.stream.zalloc = MkvZlibAlloc;
    z.stream.zfree = MkvZlibFree;
    z.stream.opaque = parser->Io;
    z.stream.next_in = draft->codecPrivate;
    z.stream.avail_in = draft->codecPrivateLength;
    if (inflateInit(&z.stream) != Z_OK)
        return MatroskaError(parser, "inflateInit failed");
    z.ready = true;
    uint8_t scratch[MKV_INFLATE_SCRATCH];
    int status;
    // Private data of 100 bytes takes two rounds, 64 and then 36. Input that is cut short ends the
    // loop with a zlib error status, and output that runs past the limit ends it with Z_OK; the
    // check below refuses both.
    do {
        z.stream.next_out = scratch;
        z.stream.avail_out = sizeof(scratch);
        status = inflate(&z.stream, Z_NO_FLUSH);
    } while (status == Z_OK && z.stream.total_out <= MKV_MAX_INFLATED);
    if (status != Z_STREAM_END)
        return MatroskaError(parser, "invalid compressed data in CodecPrivate");
    // Must be read before inflateReset, which sets total_out back to 0.
    uint32_t length = static_cast<uint32_t>(z.stream.total_out);
    inflateReset(&z.stream);
    // The reset keeps zlib's memory but does not rewind the input, so the input pointer and length
    // are set again.
    z.stream.next_in = draft->codecPrivate;
    z.stream.avail_in = draft->codecPrivateLength;
    MatroskaOwned out(parser, parser->Io->Alloc(parser->Io, length ? length : 1));
    if (!out.Get())
        return MatroskaError(parser, "Out of memory");
    z.stream.next_out = static_cast<Bytef*>(out.Get());
    z.stream.avail_out = length;
    // The buffer has exactly the counted size, so a single call must reach the end of the stream;
    // any other status is an error.
    if (inflate(&z.stream, Z_FINISH) != Z_STREAM_END)
        return MatroskaError(parser, "inflate failed");
    parser->Io->Free(parser->Io, draft->codecPrivate);
    draft->codecPrivate = static_cast<uint8_t*>(out.Release());
    draft->codecPrivateLength = length;
    return 0;
}

void MkvSetFlag(uint32_t* flags, uint32_t flag, uint64_t value) {
    *flags = value ? *flags | flag : *flags & ~flag;
}

// Reads one child into the draft. Children may come in any order, so checks that involve several
// of them wait until MkvParseTrackEntry has walked the whole entry.
int MkvParseTrackChild(MatroskaParser* parser, uint32_t id, uint64_t size, MkvTrackDraft* draft) {
    MatroskaTrackInfo* t = &draft->record;
    uint64_t value;
    int r;
    switch (id) {
        case MKV_ID_TRACK_NUMBER: return MkvReadU8(parser, size, &t->Number, UINT8_MAX, "Track number is >255 (%d)");
        case MKV_ID_TRACK_TYPE:
            r = MkvReadU8(parser, size, &t->Type, MKV_MAX_TRACK_TYPE, "Invalid track type: %d");
            // MkvReadU8 checks only the upper bound, so 0 is refused here, leaving types 1 to 254.
            if (r == 0 && t->Type == 0)
                r = MatroskaError(parser, "Invalid track type: %d", 0);
            return r;
        case MKV_ID_TRACK_OVERLAY:
            return MkvReadU8(parser, size, &t->Overlay, UINT8_MAX, "Track number in TrackOverlay is too large: %d");
        case MKV_ID_TRACK_UID: return EbmlReadUInt(parser, size, &t->UID);
        case MKV_ID_MIN_CACHE:
            r = EbmlReadUInt(parser, size, &t->MinCache);
            // The field has 64 bits, but only values that fit 32 are accepted.
            return r == 0 && t->MinCache > UINT32_MAX ? MatroskaError(parser, "MinCache is too large") : r;
        case MKV_ID_MAX_CACHE:
            r = EbmlReadUInt(parser, size, &t->MaxCache);
            return r == 0 && t->MaxCache > UINT32_MAX ? MatroskaError(parser, "MaxCache is too large") : r;
        case MKV_ID_DEFAULT_DURATION: return EbmlReadUInt(parser, size, &t->DefaultDuration);
        case MKV_ID_TRACK_TIMECODE_SCALE: return EbmlReadFloat(parser, size, &t->TimecodeScale);
        case MKV_ID_MAX_BLOCK_ADDITION_ID:
            r = EbmlReadUInt(parser, size, &value);
            t->MaxBlockAdditionID = static_cast<uint32_t>(value);
            return r;
        case MKV_ID_FLAG_ENABLED:
        case MKV_ID_FLAG_DEFAULT:
        case MKV_ID_FLAG_LACING:
        case MKV_ID_CODEC_DECODE_ALL: {
            r = EbmlReadUInt(parser, size, &value);
            uint32_t flag = id == MKV_ID_FLAG_ENABLED   ? MATROSKA_TRACK_ENABLED
                            : id == MKV_ID_FLAG_DEFAULT ? MATROSKA_TRACK_DEFAULT
                            : id == MKV_ID_FLAG_LACING  ? MATROSKA_TRACK_LACING
                                                        : MATROSKA_TRACK_DECODE_ALL;
            MkvSetFlag(&t->TrackFlags, flag, value);
            return r;
        }
        case MKV_ID_CODEC_ID:
            // Reading a second one would overwrite the pointer and leak the first string. The same
            // holds for the name and the codec private data.
            if (draft->codecId)
                return MatroskaError(parser, "Duplicate CodecID");
            return EbmlReadText(parser, size, &draft->codecId);
        case MKV_ID_NAME:
            if (draft->name)
                return MatroskaError(parser, "Duplicate Track Name");
            return EbmlReadText(parser, size, &draft->name);
        case MKV_ID_CODEC_PRIVATE:
            if (draft->codecPrivate)
                return MatroskaError(parser, "Duplicate CodecPrivate");
            // Tested before the length is narrowed and before memory is allocated for it.
            if (size > MKV_MAX_CODEC_PRIVATE)
                return MatroskaError(parser, "CodecPrivate is too large: %d", static_cast<int>(size));
            draft->codecPrivateLength = static_cast<uint32_t>(size);
            return MkvReadBytes(parser, size, &draft->codecPrivate);
        case MKV_ID_LANGUAGE: return EbmlReadCode(parser, size, t->Language);
        case MKV_ID_VIDEO: return MkvParseVideo(parser, size, &t->Video);
        case MKV_ID_AUDIO: return MkvParseAudio(parser, size, &t->Audio);
        case MKV_ID_CONTENT_ENCODINGS: return MkvParseContentEncodings(parser, size, draft);
        default: EbmlSkip(parser, size); return 0;
    }
}

// A UID of 0 stands for none given, so any number of tracks may have it.
bool MkvDuplicateUid(const MatroskaParser* parser, uint64_t uid) {
    for (uint32_t i = 0; uid && i < parser->Tracks.Count; ++i)
        if (parser->Tracks.Items[i]->UID == uid)
            return true;
    return false;
}

// One allocation: the record, the codec private data, the settings, the name, the codec ID.
int MkvKeepTrack(MatroskaParser* parser, MkvTrackDraft* draft) {
    MatroskaTrackInfo* t = &draft->record;
    uint32_t nameLength = draft->name ? static_cast<uint32_t>(strlen(draft->name)) : 0;
    uint32_t idLength = static_cast<uint32_t>(strlen(draft->codecId));
    // Private data of 40 bytes, settings of 3, the name Main and the ID A_AAC add 40 + 3 + 5 + 6 =
    // 54 bytes to the record. A missing name still takes one unused byte.
    uint32_t total = sizeof(MatroskaTrackInfo) + draft->codecPrivateLength + draft->settingsLength +
                     nameLength + 1 + idLength + 1;
    MatroskaOwned block(parser, parser->Io->Alloc(parser->Io, total));
    if (!block.Get())
        return MatroskaError(parser, "Out of memory");
    auto* kept = static_cast<MatroskaTrackInfo*>(block.Get());
    *kept = *t;
    // Only bytes and characters follow the record, so the pieces need no alignment and are packed
    // one after another.
    auto* tail = reinterpret_cast<uint8_t*>(kept + 1);
    // The copied record's pointers are replaced by ones into this block, because the draft frees
    // its own pieces when it goes.
    kept->CodecPrivate = draft->codecPrivate ? tail : nullptr;
    kept->CodecPrivateLength = draft->codecPrivate ? draft->codecPrivateLength : 0;
    if (draft->codecPrivate)
        memcpy(tail, draft->codecPrivate, draft->codecPrivateLength);
    tail += kept->CodecPrivateLength;
    kept->CompressionSettings = draft->settings ? tail : nullptr;
    kept->CompressionSettingsLength = draft->settings ? draft->settingsLength : 0;
    if (draft->settings)
        memcpy(tail, draft->settings, draft->settingsLength);
    tail += kept->CompressionSettingsLength;
    kept->Name = draft->name ? reinterpret_cast<char*>(tail) : nullptr;
    if (draft->name)
        memcpy(tail, draft->name, nameLength + 1);
    tail += nameLength + 1;
    kept->CodecID = reinterpret_cast<char*>(tail);
    memcpy(tail, draft->codecId, idLength + 1);
    // Matroska defines English as the language of a track that names none; the fourth byte is the
    // terminator.
    if (!kept->Language[0])
        memcpy(kept->Language, "eng", 4);
    MatroskaTrackInfo** slot;
    // The block is released to the array only once there is a slot for it, so a failed append
    // frees it on return.
    int r = MatroskaArrayAppend(parser, &parser->Tracks, &slot);
    if (r < 0)
        return r;
    *slot = static_cast<MatroskaTrackInfo*>(block.Release());
    return 0;
}

int MkvParseTrackEntry(MatroskaParser* parser, uint64_t size) {
    // The seek code keeps per-track arrays of this fixed size and indexes them by track, so the
    // count must not go beyond it.
    if (parser->Tracks.Count >= MATROSKA_MAX_TRACKS)
        return MatroskaError(parser, "Too many tracks.");
    MkvTrackDraft draft(parser);
    // Kept so that an entry abandoned partway can still be stepped over as a whole.
    uint64_t end = MatroskaTell(parser) + size;
    int r = EbmlWalk(parser, end, [&](uint32_t id, uint64_t childSize) {
        int read = MkvParseTrackChild(parser, id, childSize, &draft);
        return read < 0 || !draft.drop ? read : EBML_WALK_STOP;
    });
    if (r < 0)
        return r;
    // Comes before the CodecID check, because the walk may have stopped before reaching that
    // element, and a dropped track must not fail the whole file.
    if (draft.drop) {
        MatroskaSeekTo(parser, end);
        return 0;
    }
    if (!draft.codecId)
        return MatroskaError(parser, "Track has no Codec ID");
    // The first track with a given UID wins; a later one is left out without an error.
    if (MkvDuplicateUid(parser, draft.record.UID))
        return 0;
    if (draft.encoded) {
        draft.record.TrackFlags |= MATROSKA_TRACK_COMPRESSED;
        // Codec private data is inflated once, here, so that users of the track see it in plain
        // form. Header stripping leaves it as stored.
        if (draft.record.CompressionAlgo == MATROSKA_COMP_ZLIB && (draft.scope & MKV_SCOPE_PRIVATE) &&
            draft.codecPrivate) {
            r = MkvInflatePrivate(parser, &draft);
            if (r < 0)
                return r;
        }
        // With a scope of 2 only the private data was encoded, and it is plain by now. The flag
        // and settings are removed so that the frames are not treated as compressed.
        if (!(draft.scope & MKV_SCOPE_FRAMES)) {
            draft.record.TrackFlags &= ~MATROSKA_TRACK_COMPRESSED;
            parser->Io->Free(parser->Io, draft.settings);
            // Cleared so that the destructor does not free it again and MkvKeepTrack stores no
            // settings.
            draft.settings = nullptr;
            draft.settingsLength = 0;
        }
    }
    return MkvKeepTrack(parser, &draft);
}

}  // namespace

// Unlike damaged cues, a bad track entry is not forgiven: its error ends the walk and goes to the
// caller. Tracks kept before it stay in the array.
int MatroskaParseTracks(MatroskaParser* parser, uint64_t size) {
    parser->Parsed |= MKV_PARSED_TRACKS;
    return EbmlWalk(parser, MatroskaTell(parser) + size, [&](uint32_t id, uint64_t childSize) {
        if (id == MKV_ID_TRACK_ENTRY)
            return MkvParseTrackEntry(parser, childSize);
        EbmlSkip(parser, childSize);
        return 0;
    });
}
