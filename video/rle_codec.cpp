// The RLE8 decoder: runs, end of line, end of bitmap, deltas and absolute runs, written
// bottom-up into the kept picture.
#include "video/rle_codec.h"

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "video/kept_frame.h"

namespace {

// Escape codes after a zero count.
enum : uint8_t { RLE_END_OF_LINE = 0, RLE_END_OF_BITMAP = 1, RLE_DELTA = 2 };

constexpr int RLE_BITS = 8;

struct RleNode {
    CodecNode Codec;
    KeptFrame Frame;
};

RleNode* AsRle(CodecNode* codec) { return reinterpret_cast<RleNode*>(codec); }

// Writes pixels along the coded rows: `Row` counts down from the picture's last row, a row
// that is full wraps to the next one up, and nothing is written once no row is left.
struct RleWriter {
    uint8_t* Picture;
    ptrdiff_t Pitch;
    int Width;
    int Row;
    int X = 0;

    bool RowsLeft() const { return Row >= 0; }
    void NextRow() {
        --Row;
        X = 0;
    }
    // False when the picture has no row left for the pixel.
    bool Put(uint8_t value) {
        if (X == Width)
            NextRow();
        if (!RowsLeft())
            return false;
        Picture[Row * Pitch + X++] = value;
        return true;
    }
};

int RleUpdateInput(CodecNode* codec) {
    RleNode* rle = AsRle(codec);
    KeptFrameFree(codec, &rle->Frame);
    if (codec->InFormat.Type != PACKET_VIDEO)
        return 0;
    // The copy keeps the palette the input carries in its extra data.
    PacketFormatCopy(&codec->OutFormat, &codec->InFormat);
    PixelFormat& pixels = codec->OutFormat.Video.PixelFormat;
    pixels.Flags = PF_PALETTE;
    if (pixels.BitCount != RLE_BITS)
        return ERR_NOTSUPPORTED;
    return KeptFrameAlloc(codec, &rle->Frame);
}

int RleDecode(CodecNode* codec, const Packet* packet, const FlowState*) {
    if (!packet)
        return ERR_NEEDMOREDATA;
    RleNode* rle = AsRle(codec);
    uint8_t* picture = rle->Frame.Planes.Plane[0];
    if (!picture)
        return ERR_NOTSUPPORTED;
    const VideoFormat& video = codec->OutFormat.Video;
    const size_t length = packet->Data[0] && packet->Length > 0 ? size_t(packet->Length) : 0;
    RleDecodePicture(picture, video.Pitch, video.Width, video.Height, packet->Data[0], length);
    KeptFrameDecoded(codec, &rle->Frame, packet->RefTime);
    return 0;
}

int RleResend(Node* node) {
    CodecNode* codec = AsCodec(node);
    return KeptFrameResend(codec, &AsRle(codec)->Frame);
}

}  // namespace

void RleDecodePicture(uint8_t* picture, ptrdiff_t pitch, int width, int height,
                      const uint8_t* data, size_t length) {
    RleWriter out{picture, pitch, width, height - 1};
    const uint8_t* p = data;
    const uint8_t* const end = data + length;
    while (out.RowsLeft() && end - p >= 2) {
        const uint8_t count = p[0];
        const uint8_t value = p[1];
        p += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                if (!out.Put(value))
                    return;
        } else if (value == RLE_END_OF_LINE) {
            out.NextRow();
        } else if (value == RLE_END_OF_BITMAP) {
            return;
        } else if (value == RLE_DELTA) {
            if (end - p < 2)
                return;
            out.X += p[0];
            while (out.X > width) {
                --out.Row;
                out.X -= width;
            }
            out.Row -= p[1];
            p += 2;
        } else {
            // An absolute run: `value` pixels as they are, padded to an even count.
            for (int i = 0; i < value && p < end; ++i)
                if (!out.Put(*p++))
                    return;
            if ((value & 1) && p < end)
                ++p;
        }
    }
}

const NodeMeta RleClassTable[] = {
    NM_CLASS(CLASS_RLE_),
    NM_SIZE(sizeof(RleNode)),
    NM_STRING(CLASS_STRING_NAME, u"RLE"),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/rle8"),
    NM_DEFAULT_FN(CodecNode, UpdateInput, RleUpdateInput),
    NM_DEFAULT_FN(CodecNode, Process, RleDecode),
    NM_ACTION(CODEC_RESEND, RleResend),
    NM_END(CLASS_CODC),
};
