// The MPEG-4 ASP stream headers: frame boundaries, start codes, VOL, VOP, sprite trajectory,
// matrices and the encoder named in user data; and the DIVX class table.
#include "video/mpeg4/mpeg4_headers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tables/mpeg4_tables.h"
#include "video/mpeg4/mpeg4_macroblock.h"

namespace {

// Start codes are held with their 000001 prefix, as the whole 32-bit value that DivxReadHeader
// peeks and DivxFindFrame compares. A VOL code is a range because its low four bits carry a layer
// number.
inline constexpr uint32_t VOL_FIRST = 0x120;
inline constexpr uint32_t VOL_LAST = 0x12F;
inline constexpr uint32_t VOP_START = 0x1B6;
inline constexpr uint32_t USER_DATA_START = 0x1B2;
inline constexpr uint32_t GOV_START = 0x1B3;
inline constexpr int ASPECT_EXTENDED = 15;
inline constexpr int VBV_PARAMETER_BITS = 79;
inline constexpr int SPRITE_GEOMETRY_BITS = 56;
inline constexpr int SCALABILITY_BITS = 27;
inline constexpr int MAX_DMV_LENGTH = 14;
inline constexpr int FIXED_ONE = 0x10000;
// Indexed by the VOP's 3-bit code. An intra DC is coded separately while the quantiser is below
// the entry, so for quantisers 1 to 31 the first entry, 32, means every time and the last, 1,
// means not at all.
inline constexpr int INTRA_DC_THRESHOLDS[8] = {32, 13, 15, 17, 19, 21, 23, 1};
// ffmpeg named this build in user data before it wrote its version.
inline constexpr int FFMPEG_PLAIN_BUILD = 4600;

uint32_t Get(Mpeg4Node* m, int n) { return BitReaderReadBits(&m->Bits, n); }

// Passes over fields longer than one read takes, in pieces of at most 24 bits: 79 bits go as 24 +
// 24 + 24 + 7.
void Skip(Mpeg4Node* m, int n) {
    for (; n > 24; n -= 24)
        Get(m, 24);
    if (n > 0)
        Get(m, n);
}

// Pixel aspect as 16.16 fixed point: 0x10000 is 1:1 and 0x11745 is 12:11. The extended form
// divides two 8-bit numbers, so the shifted width fits an int; a zero height, like an unlisted
// code, gives 0.
int AspectOf(int info, int parWidth, int parHeight) {
    switch (info) {
    case 1: return 0x10000;
    case 2: return 0x11745;
    case 3: return 0xE8BA;
    case 4: return 0x1745D;
    case 5: return 0x1364D;
    case ASPECT_EXTENDED: return parHeight ? (parWidth << 16) / parHeight : 0;
    default: return 0;
    }
}

// Number of significant bits: 0 gives 0, 24 gives 5. ReadVolTiming sizes the time increment with
// it and Log2 builds on it.
int BitsOf(uint32_t value) {
    int bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

// Sets or clears a Mode bit of the IDCT node. 1 when the VOL parse must end: the node switch
// is under way, or the stream went to another decoder; a refusal shows the message once and
// leaves the bit cleared.
bool RequestMode(Mpeg4Node* m, int bit, int on, int message) {
    const int result = IdctCodecSetMode(&m->Codec, bit, on);
    if (!result)
        return false;
    if (result == ERR_INCOMPATIBLEPLUGIN)
        return true;
    // The bit is cleared before the message goes out, so the refused mode is off whichever answer
    // the report gives.
    IdctCodecSetMode(&m->Codec, bit, 0);
    return Mpeg4VideoReportFeature(m, message) != 0;
}

// A value that reads as a number after its prefix: the whitespace before a number is skipped;
// digits past the int range saturate.
bool ScanInt(const char*& p, int* value) {
    // The casts to unsigned char matter: text comes from the stream, and a negative char is not a
    // valid argument for the ctype functions.
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // On failure p has already moved past the whitespace and sign, so a caller that wants to go on
    // must have kept its own position.
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    // Clamping after each digit keeps v at INT_MAX or less, so the next multiplication by ten
    // stays far inside 64 bits however long the run of digits is.
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        v = std::min<int64_t>(v * 10 + (*p - '0'), INT_MAX);
    *value = int(negative ? -v : v);
    return true;
}

// Matches a pattern of literal characters and %d against text as sscanf would: the number of
// values read before the first mismatch.
int ScanPattern(const char* text, const char* pattern, int* values, int count) {
    int found = 0;
    const char* p = text;
    // The end of the text needs no test of its own: its zero byte differs from every literal and
    // is no digit, so the match stops there. "DivX503b1393" against "DivX%d" yields one value,
    // 503, and the rest is not looked at.
    for (const char* q = pattern; *q && found < count; ++q) {
        if (q[0] == '%' && q[1] == 'd') {
            if (!ScanInt(p, &values[found]))
                return found;
            ++found;
            ++q;
        } else if (isspace(static_cast<unsigned char>(*q))) {
            // Whitespace in the pattern matches any amount in the text, including none.
            while (isspace(static_cast<unsigned char>(*p)))
                ++p;
        } else if (*p++ != *q) {
            return found;
        }
    }
    return found;
}

// A value of the sprite trajectory: its length code, the value and the marker after it.
int ReadWarpingCode(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    BitReaderRefill(br);
    int length = 0;
    // The short code 00 is tested before three bits are read, so the code read next is at least 2
    // and the length taken from it at least 1.
    if (BitReaderPeek(br, 2) == 0) {
        BitReaderSkip(br, 2);
    } else if (const uint32_t code = BitReaderRead(br, 3); code < 7) {
        length = int(code) - 1;  // 010..110: lengths 1..5
    } else {
        // 111, then one more length per further 1.
        length = 6;
        // Both the count of ones and the length are capped, so a damaged run of ones ends after 14
        // further bits and the value stays within one short read.
        for (int ones = 0; ones < MAX_DMV_LENGTH && Get(m, 1); ++ones)
            length = std::min(length + 1, MAX_DMV_LENGTH);
    }
    int value = 0;
    if (length) {
        value = int(Get(m, length));
        // A clear top bit marks a negative value, offset so that no two codes mean the same. With
        // length 3, bits 101 give 5 and bits 010 give 2 - 8 + 1 = -5.
        if (!(value >> (length - 1)))
            value = value - (1 << length) + 1;
    }
    Get(m, 1);
    return value;
}

// Nearest integer, halves going away from zero: 7/2 gives 4 and -7/2 gives -4. The denominator
// must be positive; DivxReadSprite passes a picture size held to at least 1.
int64_t RoundedRatio(int64_t numerator, int64_t denominator) {
    const int64_t half = denominator / 2;
    return (numerator + (numerator < 0 ? -half : half)) / denominator;
}

// Smallest power of two not below value: 720 gives 1024, and 1 or less gives 1. The 2^30 bound
// keeps the doubling from overflowing an int.
int PowerAtLeast(int value) {
    int power = 1;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

// Exact for powers of two, as PowerAtLeast makes them: 1024 has 11 significant bits and gives 10.
int Log2(int power) { return BitsOf(uint32_t(power)) - 1; }

// A left shift is done as a multiplication because the warp terms can be negative; a right shift
// rounds down, so -5 by one place gives -3.
int64_t ShiftBy(int64_t value, int shift) {
    return shift >= 0 ? value * (int64_t(1) << shift) : value >> -shift;
}

int32_t Clamp32(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Time distances are kept within a range whose 32.32 ratios fit 64 bits.
int ClampDistance(int64_t value) {
    return int(std::clamp<int64_t>(value, -(int64_t(1) << 30), int64_t(1) << 30));
}

// The VOP time as whole time increments: seconds counted by modulo_time_base from the earlier
// reference's base for bidirectional pictures, from the later one's for the others.
void ReadVopTime(Mpeg4Node* m) {
    int64_t seconds = 0;
    // Each 1 bit stands for a whole second and a 0 ends the run. The end-of-data test stops the
    // loop when damaged data supplies no 0.
    while (Get(m, 1)) {
        BitReaderRefill(&m->Bits);
        if (BitReaderAtEnd(&m->Bits))
            break;
        ++seconds;
    }
    Get(m, 1);
    const int increment = int(Get(m, m->TimeBits));
    const int64_t resolution = m->TimeResolution;
    m->PictureTimed = 1;
    if (m->PictureType == MPEG4_PICTURE_B) {
        // With 25 increments a second, an earlier base of 10 s, no extra second and increment 12,
        // the time is 262. If the later reference is at 265, TrdMinusTrb is 3. The reference state
        // is left alone, since a bidirectional picture is no reference.
        const int64_t time = (m->PrevTimeBase + seconds) * resolution + increment;
        m->PictureTime = time;
        m->TrdMinusTrb = ClampDistance(m->LastRefTime - time);
        return;
    }
    // The old base is saved before the seconds are added, because bidirectional pictures count
    // from it. Likewise Trd needs the old LastRefTime: a reference at 275 after one at 262 gives
    // Trd 13, and then 275 becomes LastRefTime.
    m->PrevTimeBase = m->TimeBase;
    m->TimeBase += seconds;
    const int64_t time = m->TimeBase * resolution + increment;
    m->PictureTime = time;
    m->Trd = ClampDistance(time - m->LastRefTime);
    m->LastRefTime = time;
}

// The VOL control parameters, when present: low delay (no bidirectional pictures) and the
// buffer model, which is passed over.
void ReadVolControl(Mpeg4Node* m) {
    // Without control parameters LowDelay and the buffer count stay as they were.
    if (!Get(m, 1))
        return;
    IdctCodecNode* c = &m->Codec;
    Get(m, 2);
    m->LowDelay = int(Get(m, 1));
    if (!m->LowDelay) {
        // Bidirectional pictures may follow: they need a third buffer.
        c->PreferredBuffers = std::max(c->PreferredBuffers, MPEG4_B_BUFFERS);
        IdctCodecSetBufCount(c, MPEG4_B_BUFFERS);
    }
    if (Get(m, 1))
        Skip(m, VBV_PARAMETER_BITS);
}

// The VOL's time resolution, and the fixed picture rate, which is passed over.
void ReadVolTiming(Mpeg4Node* m) {
    const uint32_t resolution = Get(m, 16);
    // A resolution of 0 is taken as 1, since the VOP time is counted in these units.
    m->TimeResolution = resolution ? int(resolution) : 1;
    // The increment runs from 0 to resolution - 1, so its width comes from that largest value: 25
    // gives 24 and 5 bits. A resolution of 1 would give 0 bits, yet the field takes at least one.
    m->TimeBits = std::max(BitsOf(uint32_t(m->TimeResolution - 1)), 1);
    Get(m, 1);
    if (Get(m, 1))
        Skip(m, m->TimeBits);
}

// The VOL's sprite mode and warping parameters: true when the VOL parse must end.
bool ReadVolSprite(Mpeg4Node* m, int verid) {
    // A version 1 layer codes the sprite mode in one bit, later ones in two. A value that is
    // neither static nor GMC is treated as no sprite, so no warping fields are read for it.
    const int sprite = int(Get(m, verid == 1 ? 1 : 2));
    m->SpriteMode = sprite == MPEG4_SPRITE_STATIC || sprite == MPEG4_SPRITE_GMC
                        ? sprite : MPEG4_SPRITE_NONE;
    // Asked for even when the VOL has no GMC, so that a mode left on by an earlier VOL is switched
    // off.
    if (RequestMode(m, MPEG4_MODE_GMC, m->SpriteMode == MPEG4_SPRITE_GMC, MPEG4_MSG_GMC))
        return true;
    if (m->SpriteMode != MPEG4_SPRITE_NONE) {
        if (m->SpriteMode == MPEG4_SPRITE_STATIC)
            Skip(m, SPRITE_GEOMETRY_BITS);
        m->WarpingPoints = int(Get(m, 6));
        // The two bits 0 to 3 are kept as 1 to 4; DivxReadSprite takes the 1 off again when it
        // picks its rounding term.
        m->WarpingAccuracy = int(Get(m, 2)) + 1;
        Get(m, 1);
        if (m->SpriteMode == MPEG4_SPRITE_STATIC)
            Get(m, 1);
    }
    return false;
}

// The VOL's quantiser precision, quantisation type and matrices.
void ReadVolQuantisation(Mpeg4Node* m) {
    m->QuantPrecision = MPEG4_DEFAULT_QUANT_PRECISION;
    if (Get(m, 1)) {
        // The standard allows 3 to 9 bits; other values would read no quantiser at all.
        m->QuantPrecision = std::clamp(int(Get(m, 4)), 3, 9);
        Get(m, 4);
    }
    m->QuantType = int(Get(m, 1));
    // The defaults go in first, so a matrix sent by an earlier VOL does not linger when this one
    // sends none. The InterBlock function chosen below must agree with QuantType.
    memcpy(m->IntraMatrix, Mpeg4DefaultIntraMatrix, sizeof(m->IntraMatrix));
    memcpy(m->InterMatrix, Mpeg4DefaultInterMatrix, sizeof(m->InterMatrix));
    if (m->QuantType) {
        if (Get(m, 1))
            DivxReadMatrix(m, m->IntraMatrix, Mpeg4DefaultIntraMatrix);
        if (Get(m, 1))
            DivxReadMatrix(m, m->InterMatrix, Mpeg4DefaultInterMatrix);
        m->InterBlock = Mpeg4InterBlockMpeg;
    } else {
        m->InterBlock = Mpeg4InterBlockH263;
    }
}

}  // namespace

// A frame ends at the first VOL or VOP code after a VOP. FindState is 0 before either, 1 after a
// VOL and 2 after a VOP, so a VOL stays with the VOP that follows it. Other start codes do not end
// a frame.
int DivxFindFrame(IdctCodecNode* codec) {
    PictureManager* p = &AsMpeg4(codec)->Pictures;
    return PictureFindFrame<true>(codec, p, [p](uint32_t reg, size_t at, size_t) {
        const bool vol = reg >= VOL_FIRST && reg <= VOL_LAST;
        if (!vol && reg != VOP_START)
            return PICTURE_NO_END;
        // at is the position of the code's last byte, so the frame ends three bytes earlier: a
        // code ending at 103 gives 100. The test on at keeps the unsigned subtraction from
        // wrapping.
        if (p->FindState == 2 && at >= 3) {
            p->FindState = 0;
            return at - 3;
        }
        p->FindState = vol ? 1 : 2;
        return PICTURE_NO_END;
    });
}

// Walks the start codes up to and including the first VOP, letting each parser update the node.
// Returns 1 once a VOP header has been read, also for one without a picture, and 0 when the data
// ends first.
int DivxReadHeader(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    for (;;) {
        // Headers can end inside a byte while start codes begin on one, so each round first moves
        // to a byte boundary. The code is peeked and not consumed: each parser skips the 32 bits
        // itself.
        BitReaderAlign(br);
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return 0;
        const uint32_t code = BitReaderPeek(br, 32);
        if (code >= VOL_FIRST && code <= VOL_LAST) {
            DivxReadVol(m);
        } else if (code == VOP_START) {
            // Taken before the parser runs, so it is the position of the VOP start code and not of
            // the data behind it.
            m->PictureStart = BitReaderBytePos(br);
            DivxReadVop(m);
            return 1;
        } else if (code == USER_DATA_START) {
            DivxDetectEncoder(m);
        } else if (code == GOV_START) {
            DivxReadGov(m);
        } else {
            // One byte at a time, so a start code at any byte position is found, including after a
            // parser that stopped early.
            BitReaderSkip(br, 8);
        }
    }
}

void DivxReadGov(Mpeg4Node* m) {
    Skip(m, 32);
    const int hours = int(Get(m, 5));
    const int minutes = int(Get(m, 6));
    Get(m, 1);
    const int seconds = int(Get(m, 6));
    // Seconds since midnight: 01:02:03 gives 3723. The next VOP adds its own whole seconds to this
    // base. The bits left after the time code are dropped by the alignment in DivxReadHeader.
    const int64_t timeBase = (int64_t(hours) * 60 + minutes) * 60 + seconds;
    // A byte stream times its pictures from their headers: once its pictures are timed, a time
    // code that leaps away from them (a damaged one reads 31 hours) is told and passed over.
    constexpr int64_t kMaxStepSeconds = MPEG4_MAX_TIME_STEP / TICKS_PER_SECOND;
    if (m->AnchorTime >= 0 &&
        (timeBase > m->TimeBase + kMaxStepSeconds || timeBase < m->TimeBase - kMaxStepSeconds)) {
        Mpeg4ReportTimeJump(m);
        return;
    }
    m->TimeBase = timeBase;
}

// The fields are read strictly in stream order, and several have a width or presence set by
// earlier ones, so a read may not be moved or dropped. A return before the end does not set
// HeaderValid to 1.
void DivxReadVol(Mpeg4Node* m) {
    IdctCodecNode* c = &m->Codec;
    Skip(m, 32 + 1 + 8);
    int verid = 1;
    // A layer without an identifier counts as version 1, which decides below on the sprite field's
    // width and on the quarter-sample and later fields.
    if (Get(m, 1)) {
        verid = int(Get(m, 4));
        Get(m, 3);
    }
    const int aspectInfo = int(Get(m, 4));
    int parWidth = 0;
    int parHeight = 0;
    if (aspectInfo == ASPECT_EXTENDED) {
        parWidth = int(Get(m, 8));
        parHeight = int(Get(m, 8));
    }
    const int aspect = AspectOf(aspectInfo, parWidth, parHeight);
    ReadVolControl(m);
    Get(m, 2 + 1);
    ReadVolTiming(m);
    Get(m, 1);
    const int width = int(Get(m, 13));
    Get(m, 1);
    const int height = int(Get(m, 13));
    Get(m, 1);
    m->Interlaced = int(Get(m, 1));
    if (m->Interlaced && Mpeg4VideoReportFeature(m, MPEG4_MSG_INTERLACED))
        return;
    Get(m, 1);
    // A size given by the container wins; the one in the stream is then read just to keep the
    // position. Otherwise an aspect already set is kept, and the stream's fills in for a missing
    // one.
    if (!m->SizeFromContainer) {
        if (!c->InFormat.Video.Aspect)
            c->InFormat.Video.Aspect = aspect;
        if (IdctCodecSetSize(c, PF_YUV420, width, height, width, height,
                             c->InFormat.Video.Aspect, 1)) {
            m->HeaderValid = 0;
            return;
        }
    }
    if (ReadVolSprite(m, verid))
        return;
    ReadVolQuantisation(m);
    // Version 1 layers have no quarter-sample bit, so reading one would shift all the fields after
    // it.
    if (verid != 1) {
        m->QuarterPel = int(Get(m, 1));
        if (RequestMode(m, MPEG4_MODE_QPEL, m->QuarterPel, MPEG4_MSG_QPEL))
            return;
        DivxSelectChromaRounding(m, m->QuarterPel);
    } else {
        m->QuarterPel = 0;
    }
    Get(m, 1);
    m->ResyncDisabled = int(Get(m, 1));
    if (Get(m, 1)) {
        Get(m, 1);
        if (Mpeg4VideoReportFeature(m, MPEG4_MSG_PARTITIONED))
            return;
    }
    if (verid != 1) {
        if (Get(m, 1))
            Get(m, 3);
        Get(m, 1);
    }
    if (Get(m, 1))
        Skip(m, SCALABILITY_BITS);
    // Reached just when every field was read and no feature report or mode request ended the
    // parse.
    m->HeaderValid = 1;
    m->ReportsArmed = 0;
}

void DivxReadVop(Mpeg4Node* m) {
    Skip(m, 32);
    m->PictureType = int(Get(m, 2));
    // ReadVopTime moves the reference times before the bit that says whether a picture follows can
    // be read, so the old values are kept for putting back. TimeBase is deliberately not among
    // them.
    const int64_t prevTimeBase = m->PrevTimeBase;
    const int64_t lastRefTime = m->LastRefTime;
    const int trd = m->Trd;
    ReadVopTime(m);
    Get(m, 1);
    if (!Get(m, 1)) {
        // No picture: the references of the bidirectional pictures that follow (the placeholder
        // after a packed pair) stay the two decoded ones. Its whole seconds still count.
        m->PictureType = MPEG4_PICTURE_NOT_CODED;
        m->PrevTimeBase = prevTimeBase;
        m->LastRefTime = lastRefTime;
        m->Trd = trd;
        return;
    }
    const int type = m->PictureType;
    // P and S pictures alone carry the rounding bit; for the others nothing is read and the value
    // is 0.
    m->Rounding = type == MPEG4_PICTURE_P || type == MPEG4_PICTURE_S ? int(Get(m, 1)) : 0;
    m->IntraDcThreshold = INTRA_DC_THRESHOLDS[Get(m, 3)];
    if (m->Interlaced)
        Get(m, 2);
    if (type == MPEG4_PICTURE_S && m->SpriteMode != MPEG4_SPRITE_NONE)
        DivxReadSprite(m);
    m->Quantiser = int(Get(m, m->QuantPrecision));
    if (type != MPEG4_PICTURE_I)
        m->FcodeForward = int(Get(m, 3));
    if (type == MPEG4_PICTURE_B)
        m->FcodeBackward = int(Get(m, 3));
}

// Turns the trajectory's point offsets into the warp: A to D are the 16.16 matrix, LumaX to
// ChromaY the offsets. Codec.Format and the VOL's sprite fields must be set before. The work is
// done in 64 bits and clamped to 32 at the end.
void DivxReadSprite(Mpeg4Node* m) {
    int du[3] = {};
    int dv[3] = {};
    for (int i = 0; i < m->WarpingPoints; ++i) {
        const int u = ReadWarpingCode(m);
        const int v = ReadWarpingCode(m);
        // Every point sent is read, to keep the position for the fields that follow, but the warp
        // uses at most three.
        if (i < 3) {
            du[i] = u;
            dv[i] = v;
        }
    }
    Mpeg4Gmc& g = m->Gmc;
    const int points = std::min(m->WarpingPoints, 3);
    const int width = std::max(m->Codec.Format.Width, 1);
    const int height = std::max(m->Codec.Format.Height, 1);
    int64_t a = FIXED_ONE;
    int64_t b = 0;
    int64_t c = 0;
    int64_t d = FIXED_ONE;
    if (points >= 2) {
        const int s = PowerAtLeast(width);
        // Working at a power-of-two scale leaves just one rounded division. For width 720, s is
        // 1024: no offset gives 16 x 1024 = 16384, and the later shift by 12 - 10 makes it 65536,
        // which is 1.0. An offset of 1 adds 11, giving 65580.
        a = RoundedRatio(int64_t(8) * s * du[1], width) + 16 * int64_t(s);
        c = RoundedRatio(int64_t(8) * s * dv[1], width);
        int power = s;
        if (points == 2) {
            // Two points fix a rotation with uniform zoom, so the second column follows from the
            // first. A third point gives it its own values.
            b = -c;
            d = a;
        } else {
            const int t = PowerAtLeast(height);
            b = RoundedRatio(int64_t(8) * t * du[2], height);
            d = RoundedRatio(int64_t(8) * t * dv[2], height) + 16 * int64_t(t);
            // The columns were scaled by different powers and must meet at the larger before the
            // common shift. For 720 x 480, t is 512, so b and d move up one place: 16 x 512 = 8192
            // becomes 16384.
            if (s < t) {
                a = ShiftBy(a, Log2(t) - Log2(s));
                c = ShiftBy(c, Log2(t) - Log2(s));
                power = t;
            } else if (t < s) {
                b = ShiftBy(b, Log2(s) - Log2(t));
                d = ShiftBy(d, Log2(s) - Log2(t));
            }
        }
        // Negative for sizes above 4096, where ShiftBy then shifts right.
        const int shift = 12 - Log2(power);
        a = ShiftBy(a, shift);
        b = ShiftBy(b, shift);
        c = ShiftBy(c, shift);
        d = ShiftBy(d, shift);
    }
    g.Accuracy = m->WarpingAccuracy;
    g.A = Clamp32(a);
    g.B = Clamp32(b);
    g.C = Clamp32(c);
    g.D = Clamp32(d);
    if (points <= 1) {
        // A translation: the chroma offset is the luma one halved with its lowest bit kept
        // (moved up one place).
        g.Points = 1;
        // An offset of 5 gives luma 5 x 32768 = 163840; for chroma its lowest bit moves up, 4 | 2
        // = 6, giving 6 x 16384 = 98304.
        g.LumaX = du[0] * (1 << 15);
        g.LumaY = dv[0] * (1 << 15);
        g.ChromaX = ((du[0] & ~1) | ((du[0] & 1) << 1)) * (1 << 14);
        g.ChromaY = ((dv[0] & ~1) | ((dv[0] & 1) << 1)) * (1 << 14);
        return;
    }
    // Several points may still describe a plain shift. It is then marked as one point and gets no
    // rounding term; otherwise the term is 16384 at accuracy 1 and halves with each step, down to
    // 2048 at 4.
    const bool identity = a == FIXED_ONE && b == 0 && c == 0 && d == FIXED_ONE;
    const int code = std::clamp(m->WarpingAccuracy - 1, 0, 3);
    const int64_t v = identity ? 0 : int64_t(1) << (14 - code);
    g.Points = identity ? 1 : points;
    g.LumaX = Clamp32(int64_t(du[0]) * 0x8000 + v);
    g.LumaY = Clamp32(int64_t(dv[0]) * 0x8000 + v);
    // Half the luma shift plus a quarter of a + b - 1.0, as a chroma sample lies between two luma
    // columns and two rows. For an identity matrix and an offset of 3 this is 3 x 65536 / 4 =
    // 49152, half the luma value.
    g.ChromaX = Clamp32((b + 4 * v + int64_t(du[0]) * 0x10000 + a - FIXED_ONE) >> 2);
    g.ChromaY = Clamp32((d + int64_t(dv[0]) * 0x10000 + 4 * v + c - FIXED_ONE) >> 2);
}

void DivxReadMatrix(Mpeg4Node* m, uint8_t* matrix, const uint8_t* fallback) {
    int last = int(Get(m, 8));
    if (!last) {
        // No weight was sent: the list has no last non-zero value to repeat.
        memcpy(matrix, fallback, 64);
        return;
    }
    int i = 0;
    matrix[Mpeg4ScanZigzag[i++]] = uint8_t(last);
    // Weights arrive in zigzag order and are stored in raster order. A zero ends the list and the
    // last weight fills the rest: 8, 16, 0 gives 8 at the first position and 16 at the other 63.
    for (; i < 64; ++i) {
        const int value = int(Get(m, 8));
        if (!value)
            break;
        matrix[Mpeg4ScanZigzag[i]] = uint8_t(value);
        last = value;
    }
    for (; i < 64; ++i)
        matrix[Mpeg4ScanZigzag[i]] = uint8_t(last);
}

// The first pattern that matches wins. A DivX name is ignored once xvidSeen is set. Lavc versions
// are packed into one number: 56.1.2 becomes 56 x 65536 + 256 + 2 = 3670274. With no match kind is
// MPEG4_ENCODER_NONE and build is left untouched.
void DivxParseEncoder(const char* text, int xvidSeen, int* kind, int* build) {
    int values[4] = {};
    *kind = MPEG4_ENCODER_NONE;
    if (!xvidSeen && ScanPattern(text, "DivX%d", values, 1) == 1) {
        *kind = MPEG4_ENCODER_DIVX;
        *build = values[0];
    } else if (ScanPattern(text, "XviD%d", values, 1) == 1) {
        *kind = MPEG4_ENCODER_XVID;
        *build = values[0];
    } else if (ScanPattern(text, "FFmpeg v%d.%d.%d / libavcodec build: %d", values, 4) == 4) {
        *kind = MPEG4_ENCODER_FFMPEG;
        *build = values[3];
    } else if (ScanPattern(text, "Lavc%d.%d.%d", values, 3) == 3) {
        *kind = MPEG4_ENCODER_FFMPEG;
        *build = int((unsigned(values[0]) << 16) | (unsigned(values[1]) << 8) | unsigned(values[2]));
    } else if (strncmp(text, "FFmpe", 5) == 0) {
        // Takes the first b with a number behind it, so "FFmpeg0.4.6b4602" gives 4602. Each try
        // scans from a fresh p, since ScanInt moves it even when it fails.
        for (const char* b = strchr(text, 'b'); b; b = strchr(b + 1, 'b')) {
            const char* p = b + 1;
            if (ScanInt(p, &values[0])) {
                *kind = MPEG4_ENCODER_FFMPEG;
                *build = values[0];
                break;
            }
        }
    } else if (strcmp(text, "ffmpeg") == 0) {
        *kind = MPEG4_ENCODER_FFMPEG;
        *build = FFMPEG_PLAIN_BUILD;
    }
}

void DivxDetectEncoder(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    Skip(m, 32);
    char text[DIVX_USER_TEXT_MAX + 1];
    int length = 0;
    for (;;) {
        BitReaderRefill(br);
        // 24 bits of value 0 or 1 are zero bytes or the prefix of the next start code, so the text
        // ends there with that code unread. Text past the maximum is left to the byte-wise search
        // in DivxReadHeader.
        if (BitReaderAtEnd(br) || BitReaderPeek(br, 24) <= 1 || length == DIVX_USER_TEXT_MAX)
            break;
        text[length++] = char(BitReaderRead(br, 8));
    }
    text[length] = 0;
    int kind = MPEG4_ENCODER_NONE;
    int build = 0;
    DivxParseEncoder(text, m->EncoderKind == MPEG4_ENCODER_XVID, &kind, &build);
    // Unrecognised text keeps the encoder found earlier, as a stream may hold several user data
    // sections.
    if (kind != MPEG4_ENCODER_NONE) {
        m->EncoderKind = kind;
        m->EncoderBuild = build;
    }
    // User data can come after the VOL that set QuarterPel, so the choice is made again here as
    // well as in DivxReadVol.
    DivxSelectChromaRounding(m, m->QuarterPel);
}

void DivxSelectChromaRounding(Mpeg4Node* m, int quarterPel) {
    const int build = m->EncoderBuild;
    // Null means no special halving is chosen, as without quarter-sample motion. Otherwise the
    // halving must match the encoder's: for DivX, builds above 502 round, 500 to 502 keep the odd
    // bit and earlier ones truncate.
    if (!quarterPel)
        m->ChromaRound = nullptr;
    else if (m->EncoderKind == MPEG4_ENCODER_DIVX)
        m->ChromaRound = build > 502   ? Mpeg4ChromaHalfRound
                         : build >= 500 ? Mpeg4ChromaHalfSticky
                                        : Mpeg4ChromaHalfTrunc;
    else if (m->EncoderKind == MPEG4_ENCODER_XVID)
        m->ChromaRound = build == 0 || build == 1 ? Mpeg4ChromaHalfSticky : Mpeg4ChromaHalfTrunc;
    else
        m->ChromaRound = Mpeg4ChromaHalfTrunc;
}

// Odd values go down or up by bit 2: 1, 3, 5 and 7 give 0, 1, 3 and 4. Even values are simply
// halved.
IdctVector Mpeg4ChromaHalfRound(IdctVector v) {
    auto half = [](int c) { return int16_t((c + ((c >> 2) & 1)) >> 1); };
    return IdctVector{half(v.X), half(v.Y)};
}

// An odd value stays odd after halving: 1, 3 and 5 give 1, 1 and 3, and -5 gives -3.
IdctVector Mpeg4ChromaHalfSticky(IdctVector v) {
    auto half = [](int c) { return int16_t((c >> 1) | (c & 1)); };
    return IdctVector{half(v.X), half(v.Y)};
}

// Division, not a shift, so that negative values also go towards zero: 5 gives 2 and -5 gives -2,
// where a shift would give -3.
IdctVector Mpeg4ChromaHalfTrunc(IdctVector v) {
    return IdctVector{int16_t(v.X / 2), int16_t(v.Y / 2)};
}

// One set of functions serves all the listed content types. InterBlock starts as the H.263 form
// and is replaced by ReadVolQuantisation according to the stream's QuantType.
const NodeMeta DivxClassTable[] = {
    NM_CLASS(CLASS_DIVX),
    NM_SIZE(sizeof(Mpeg4Node)),
    NM_STRING(CLASS_STRING_CONTENTTYPES,
              u"vcodec/divx,vcodec/dx50,vcodec/xvid,vcodec/mrs2,vcodec/3iv2,vcodec/mp4s,"
              u"vcodec/pm4v,vcodec/blz0,vcodec/ump4,vcodec/m4s2,vcodec/mp4v,vcodec/fmp4,"
              u"vcodec/em4a,vcodec/sedg"),
    NM_DEFAULT_FN(IdctCodecNode, FindFrame, DivxFindFrame),
    NM_DEFAULT_FN(Mpeg4Node, ReadHeader, DivxReadHeader),
    NM_DEFAULT_FN(Mpeg4Node, DecodeI, DivxDecodeI),
    NM_DEFAULT_FN(Mpeg4Node, DecodeP, DivxDecodeP),
    NM_DEFAULT_FN(Mpeg4Node, DecodeB, DivxDecodeB),
    NM_DEFAULT_FN(Mpeg4Node, InterBlock, Mpeg4InterBlockH263),
    NM_END(CLASS_MP4B),
};
