// MPEG-4 part 2 codes: MCBPC, CBPY, DQUANT, motion codes, intra DC sizes and the coefficient
// table with its three escapes.
#include "video/mpeg4/mpeg4_vlc.h"

#include "engine/vlc.h"
#include "tables/mpeg4_tables.h"

namespace {

// A code table looked up by the whole 12-bit peek: one load per code in the coefficient loop.
struct Mpeg4FullCoefTable {
    uint16_t Entries[4096];
};

Mpeg4FullCoefTable ExpandCoefTable(const uint16_t* codes) {
    Mpeg4FullCoefTable table;
    BitReader br{};
    for (uint32_t peek = 0; peek < 4096; peek++) {
        br.Cache = peek << 20;
        br.Pos = 0;
        table.Entries[peek] = Mpeg4LookupCoef(codes, &br);
    }
    return table;
}

const Mpeg4FullCoefTable kIntraFull = ExpandCoefTable(Mpeg4TcoefIntra);
const Mpeg4FullCoefTable kInterFull = ExpandCoefTable(Mpeg4TcoefInter);

}  // namespace

const Mpeg4CoefSet MPEG4_INTRA_COEFS = {Mpeg4TcoefIntra, Mpeg4TcoefIntraLmax, Mpeg4TcoefIntraRmax,
                                        kIntraFull.Entries};
const Mpeg4CoefSet MPEG4_INTER_COEFS = {Mpeg4TcoefInter, Mpeg4TcoefInterLmax, Mpeg4TcoefInterRmax,
                                        kInterFull.Entries};

namespace {

constexpr int kCoefLengthShift = 12;
constexpr int kCoefRunShift = 5;
constexpr int kCoefLevelMask = 0x1F;
constexpr int kCoefRunMask = 0x7F;
constexpr int kCoefLastRun = 64;

// Splits a lookup entry that is not the escape (level != 0) into run, |level| and last.
inline void SplitCoef(uint16_t entry, Mpeg4Coef* coef) {
    int runLast = (entry >> kCoefRunShift) & kCoefRunMask;
    coef->Level = entry & kCoefLevelMask;
    coef->Run = runLast & (kCoefLastRun - 1);
    coef->Last = runLast >= kCoefLastRun;
}

// A code after an escape of mode 1 or 2: never the escape itself.
bool ReadEscapedCode(BitWindow* w, const Mpeg4CoefSet& set, Mpeg4Coef* coef) {
    const uint16_t entry = set.Full[BitWindowPeek(w, 12)];
    if (entry == 0 || (entry & kCoefLevelMask) == 0)
        return false;
    BitWindowSkip(w, entry >> kCoefLengthShift);
    SplitCoef(entry, coef);
    return true;
}

}  // namespace

int Mpeg4ReadMcbpcIntra(BitReader* br) {
    return VlcDecode(Mpeg4McbpcIntra, MPEG4_VLC_FIRST_BITS, br);
}

int Mpeg4ReadMcbpcInter(BitReader* br) {
    BitReaderRefill(br);
    if (BitReaderPeekFlag(br)) {
        BitReaderSkip(br, 1);
        return 0;
    }
    return VlcDecode(Mpeg4McbpcInter, MPEG4_VLC_FIRST_BITS, br);
}

int Mpeg4ReadCbpy(BitReader* br, bool intra) {
    int cbpy = VlcDecode(Mpeg4Cbpy, MPEG4_VLC_FIRST_BITS, br);
    if (cbpy == MPEG4_NO_CODE)
        return -1;
    return intra ? cbpy : 15 - cbpy;
}

int Mpeg4ReadDquant(BitReader* br, int quant) {
    static const int8_t kDquant[4] = {-1, -2, 1, 2};
    quant += kDquant[BitReaderRead(BitReaderRefill(br), 2)];
    return quant < 1 ? 1 : quant > 31 ? 31 : quant;
}

int Mpeg4ReadMotionCode(BitReader* br) {
    BitReaderRefill(br);
    if (BitReaderPeekFlag(br)) {
        BitReaderSkip(br, 1);
        return 0;
    }
    uint32_t peek = BitReaderPeek(br, 13);
    int16_t entry;
    if (peek >= 512)
        entry = Mpeg4MotionCode[peek >> 8];
    else if (peek >= 128)
        entry = Mpeg4MotionCode[32 + (peek >> 2)];
    else
        entry = Mpeg4MotionCode[160 + peek];
    if (entry == 0)
        return MPEG4_NO_CODE;
    BitReaderSkip(br, entry & 0xFF);
    return entry >> 8;
}

bool Mpeg4DecodeVectorComponent(BitReader* br, int fCode, int predictor, int* component) {
    *component = predictor;
    int code = Mpeg4ReadMotionCode(br);
    if (code == MPEG4_NO_CODE)
        return false;
    int difference = code;
    if (code != 0 && fCode > 1) {
        int residual = int(BitReaderRead(BitReaderRefill(br), fCode - 1));
        int magnitude = (((code < 0 ? -code : code) - 1) << (fCode - 1)) + residual + 1;
        difference = code < 0 ? -magnitude : magnitude;
    }
    int range = 1 << (fCode + 4);
    int value = predictor + difference;
    if (value < -range)
        value += 2 * range;
    else if (value >= range)
        value -= 2 * range;
    *component = value;
    return true;
}

bool Mpeg4ReadIntraDc(BitReader* br, bool luma, int* differential) {
    *differential = 0;
    int size = VlcDecode(luma ? Mpeg4DcSizeLuma : Mpeg4DcSizeChroma, MPEG4_VLC_FIRST_BITS, br);
    if (size == MPEG4_NO_CODE)
        return false;
    if (size == 0)
        return true;
    int value = int(BitReaderRead(BitReaderRefill(br), size));
    // A differential whose top bit is 0 is negative: its bits count up from -(2^size - 1).
    if ((value >> (size - 1)) == 0)
        value -= (1 << size) - 1;
    *differential = value;
    if (size > 8)
        BitReaderSkip(br, 1);  // marker
    return true;
}

bool Mpeg4ReadCoefEscape(BitReader* br, const Mpeg4CoefSet& set, uint16_t entry, Mpeg4Coef* coef) {
    BitWindow w;
    BitWindowOpen(&w, br);
    const bool ok = Mpeg4ReadCoefEscapeAt(&w, set, entry, coef);
    BitWindowStore(&w, br);
    return ok;
}

// The window holds the code of entry. After it, one refill leaves enough for the longest
// rest: the mode (2 bits) and the 21 bits of mode 11, or a code of 12 bits and its sign.
bool Mpeg4ReadCoefEscapeAt(BitWindow* w, const Mpeg4CoefSet& set, uint16_t entry, Mpeg4Coef* coef) {
    static_assert(BIT_WINDOW_MIN_BITS >= 2 + 21);
    if (entry == 0)
        return false;
    BitWindowSkip(w, entry >> kCoefLengthShift);
    BitWindowRefill(w);
    if ((entry & kCoefLevelMask) != 0) {
        SplitCoef(entry, coef);
    } else if (BitWindowPeek(w, 1) == 0) {
        // 0: the level is offset by the largest level coded for its last and run.
        BitWindowSkip(w, 1);
        if (!ReadEscapedCode(w, set, coef))
            return false;
        coef->Level += set.Lmax[coef->Last][coef->Run];
    } else if (BitWindowPeek(w, 2) == 2) {
        // 10: the run is offset by the largest run coded for its last and level, plus 1.
        BitWindowSkip(w, 2);
        if (!ReadEscapedCode(w, set, coef))
            return false;
        coef->Run += set.Rmax[coef->Last][coef->Level] + 1;
    } else {
        // 11: last (1), run (6), marker, level (12, two's complement), marker.
        BitWindowSkip(w, 2);
        coef->Last = BitWindowRead(w, 1) != 0;
        coef->Run = int(BitWindowRead(w, 6));
        BitWindowSkip(w, 1);
        const int level = int32_t(BitWindowRead(w, 12) << 20) >> 20;
        BitWindowSkip(w, 1);
        if (level == 0)
            return false;
        coef->Level = level;
        return true;
    }
    coef->Level = BitWindowRead(w, 1) ? -coef->Level : coef->Level;
    return true;
}
