// MPEG-4 part 2 vectors: median prediction with packet boundaries, the motion-vector
// differences, chroma vectors, global-motion and direct-mode vectors.
#include "video/mpeg4/mpeg4_vectors.h"

#include "video/mpeg4/mpeg4_vlc.h"

namespace {

struct Candidate {
    int8_t Macroblock;  // index offset: 0, -1 (left), -64 (above), -63 (above right)
    int8_t Block;
};

constexpr Candidate kCandidates[4][3] = {
    {{-1, 1}, {-64, 2}, {-63, 2}},
    {{0, 0}, {-64, 3}, {-63, 2}},
    {{-1, 3}, {0, 0}, {0, 1}},
    {{0, 2}, {0, 0}, {0, 1}},
};

inline int Median(int a, int b, int c) {
    int low = a < b ? a : b;
    int high = a < b ? b : a;
    return c < low ? low : c > high ? high : c;
}

// Division by 2^d to the nearest, halves away from zero: (S - (S <= 0) + 2^(d - 1)) >> d.
inline int64_t RoundShift(int64_t s, int d) {
    return (s - (s <= 0 ? 1 : 0) + (int64_t(1) << (d - 1))) >> d;
}

// Product and division truncating toward zero, as the standard's "/".
inline int ScaleVector(int v, int numerator, int denominator) {
    return denominator == 0 ? 0 : int(int64_t(v) * numerator / denominator);
}

}  // namespace

IdctVector Mpeg4PredictVector(const Mpeg4VectorEntry* store, int mask, int kind, int mbIndex, int packetStart) {
    IdctVector vectors[3];
    int valid = 0;
    IdctVector lastValid{0, 0};
    bool column0 = (mbIndex & 63) == 0;
    bool isValid[3];
    for (int i = 0; i < 3; i++) {
        const Candidate& c = kCandidates[kind][i];
        int index = mbIndex + c.Macroblock;
        isValid[i] = index >= packetStart && !(c.Macroblock == -1 && column0);
        vectors[i] = isValid[i] ? store[index & mask].V[c.Block] : IdctVector{0, 0};
        if (isValid[i]) {
            valid++;
            lastValid = vectors[i];
        }
    }
    if (valid <= 1)
        return lastValid;
    return Mpeg4MakeVector(Median(vectors[0].X, vectors[1].X, vectors[2].X),
                           Median(vectors[0].Y, vectors[1].Y, vectors[2].Y));
}

bool Mpeg4DecodeVector(BitReader* br, int fCode, IdctVector predictor, IdctVector* vector) {
    int x, y;
    bool ok = Mpeg4DecodeVectorComponent(br, fCode, predictor.X, &x);
    ok = ok && Mpeg4DecodeVectorComponent(br, fCode, predictor.Y, &y);
    *vector = ok ? Mpeg4MakeVector(x, y) : predictor;
    return ok;
}

int Mpeg4ChromaComponent4(int sum) {
    static const int8_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};
    return (sum >> 3) + kRound[sum & 15];
}

IdctVector Mpeg4ChromaVector4(const IdctVector* vectors, bool quarterPel) {
    // Quarter-pel vectors are halved one by one, each truncating toward zero, before they are
    // summed: halving the sum once instead moves chroma in direct and four-vector macroblocks.
    const int halve = quarterPel ? 2 : 1;
    int sx = 0, sy = 0;
    for (int i = 0; i < 4; i++) {
        sx += vectors[i].X / halve;
        sy += vectors[i].Y / halve;
    }
    return Mpeg4MakeVector(Mpeg4ChromaComponent4(sx), Mpeg4ChromaComponent4(sy));
}

int DivxGmcVectorPair(int fCode, const Mpeg4Gmc& gmc, int mbIndex, bool quarterPel, int component) {
    int q = quarterPel ? 1 : 0;
    int64_t s;
    int d;
    if (gmc.Points <= 1) {
        s = component == 0 ? gmc.LumaX : gmc.LumaY;
        d = 15 - q;
    } else {
        int accuracy = gmc.Accuracy - 1;
        int shift = 16 - (accuracy + 1);
        // The displacement at (x, y): x component (a - 1) x + b y + offset, y component
        // c x + (d - 1) y + offset, in 16.16.
        int64_t fx = component == 0 ? int64_t(gmc.A) - 0x10000 : int64_t(gmc.C);
        int64_t fy = component == 0 ? int64_t(gmc.B) : int64_t(gmc.D) - 0x10000;
        int64_t offset = component == 0 ? gmc.LumaX : gmc.LumaY;
        int x0 = (mbIndex & 63) * 16;
        int y0 = (mbIndex >> 6) * 16;
        s = 0;
        for (int y = y0; y < y0 + 16; y++) {
            for (int x = x0; x < x0 + 16; x++)
                s += (fx * x + fy * y + offset) >> shift;
        }
        d = accuracy + 8 - q;
    }
    int64_t value = RoundShift(s, d);
    int range = 1 << (fCode + 4);
    return int(value < -range ? -range : value > range - 1 ? range - 1 : value);
}

IdctVector DivxGmcVector(int fCode, const Mpeg4Gmc& gmc, int mbIndex, bool quarterPel) {
    return Mpeg4MakeVector(DivxGmcVectorPair(fCode, gmc, mbIndex, quarterPel, 0),
                           DivxGmcVectorPair(fCode, gmc, mbIndex, quarterPel, 1));
}

void Mpeg4DirectVector(IdctVector colocated, IdctVector delta, int trb, int trd, IdctVector* forward,
                       IdctVector* backward) {
    int result[2][2];
    for (int c = 0; c < 2; c++) {
        int mv = c == 0 ? colocated.X : colocated.Y;
        int dv = c == 0 ? delta.X : delta.Y;
        int f = ScaleVector(mv, trb, trd) + dv;
        result[0][c] = f;
        result[1][c] = dv != 0 ? f - mv : ScaleVector(mv, trb - trd, trd);
    }
    *forward = Mpeg4MakeVector(result[0][0], result[0][1]);
    *backward = Mpeg4MakeVector(result[1][0], result[1][1]);
}
