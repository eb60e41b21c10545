// Writes MPEG-4 Part 2 stream headers bit by bit for tests and fuzz seeds: a VOL and VOPs with
// the fields a test chooses, the rest as an ordinary encoder writes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class Mpeg4BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            PutBit(value >> i & 1);
    }
    void PutBit(uint32_t bit) {
        if (Used == 0)
            Bytes.push_back(0);
        if (bit)
            Bytes.back() |= uint8_t(0x80 >> Used);
        Used = (Used + 1) & 7;
    }
    // MPEG-4 stuffing: a 0, then 1s up to the byte boundary.
    void Stuff() {
        PutBit(0);
        while (Used)
            PutBit(1);
    }
    void StartCode(uint32_t code) {
        while (Used)
            PutBit(0);
        Put(code, 32);
    }
    void Append(const std::vector<uint8_t>& more) {
        while (Used)
            PutBit(0);
        Bytes.insert(Bytes.end(), more.begin(), more.end());
    }

    std::vector<uint8_t> Bytes;
    int Used = 0;  // bits of the last byte written
};

struct Mpeg4VolFields {
    int Verid = 1;               // 1: no object layer identifier
    int AspectInfo = 1;
    int ParWidth = 0;
    int ParHeight = 0;
    bool ControlParameters = true;
    int LowDelay = 1;
    int Resolution = 25;
    int FixedIncrement = 0;      // 0: no fixed rate
    int Width = 176;
    int Height = 144;
    int Interlaced = 0;
    int Sprite = 0;              // 0 none, 1 static, 2 GMC
    int WarpingPoints = 0;
    int WarpingAccuracy = 0;     // the 2-bit code
    int QuantPrecision = 0;      // 0: 8-bit video, else not_8_bit with this precision
    int QuantType = 0;
    std::vector<int> IntraMatrix;   // sent when not empty (zigzag order, 0 ends the list)
    std::vector<int> InterMatrix;
    int QuarterSample = 0;
    int DataPartitioned = 0;
    int Scalability = 0;
};

inline int Mpeg4BitsFor(int value) {
    int bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

inline void Mpeg4WriteVol(Mpeg4BitWriter& w, const Mpeg4VolFields& f) {
    w.StartCode(0x120);
    w.Put(0, 1);
    w.Put(1, 8);
    w.Put(f.Verid != 1, 1);
    if (f.Verid != 1) {
        w.Put(uint32_t(f.Verid), 4);
        w.Put(1, 3);
    }
    w.Put(uint32_t(f.AspectInfo), 4);
    if (f.AspectInfo == 15) {
        w.Put(uint32_t(f.ParWidth), 8);
        w.Put(uint32_t(f.ParHeight), 8);
    }
    w.Put(f.ControlParameters, 1);
    if (f.ControlParameters) {
        w.Put(1, 2);
        w.Put(uint32_t(f.LowDelay), 1);
        w.Put(0, 1);
    }
    w.Put(0, 2);
    w.Put(1, 1);
    w.Put(uint32_t(f.Resolution), 16);
    w.Put(1, 1);
    const int timeBits = std::max(Mpeg4BitsFor(f.Resolution - 1), 1);
    w.Put(f.FixedIncrement != 0, 1);
    if (f.FixedIncrement)
        w.Put(uint32_t(f.FixedIncrement), timeBits);
    w.Put(1, 1);
    w.Put(uint32_t(f.Width), 13);
    w.Put(1, 1);
    w.Put(uint32_t(f.Height), 13);
    w.Put(1, 1);
    w.Put(uint32_t(f.Interlaced), 1);
    w.Put(1, 1);
    w.Put(uint32_t(f.Sprite), f.Verid == 1 ? 1 : 2);
    if (f.Sprite == 1 || f.Sprite == 2) {
        if (f.Sprite == 1)
            w.Put(0, 56);
        w.Put(uint32_t(f.WarpingPoints), 6);
        w.Put(uint32_t(f.WarpingAccuracy), 2);
        w.Put(0, 1);
        if (f.Sprite == 1)
            w.Put(0, 1);
    }
    w.Put(f.QuantPrecision != 0, 1);
    if (f.QuantPrecision) {
        w.Put(uint32_t(f.QuantPrecision), 4);
        w.Put(8, 4);
    }
    w.Put(uint32_t(f.QuantType), 1);
    if (f.QuantType) {
        for (const std::vector<int>* matrix : {&f.IntraMatrix, &f.InterMatrix}) {
            w.Put(!matrix->empty(), 1);
            for (int value : *matrix)
                w.Put(uint32_t(value), 8);
        }
    }
    if (f.Verid != 1)
        w.Put(uint32_t(f.QuarterSample), 1);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(uint32_t(f.DataPartitioned), 1);
    if (f.DataPartitioned)
        w.Put(0, 1);
    if (f.Verid != 1) {
        w.Put(0, 1);
        w.Put(0, 1);
    }
    w.Put(uint32_t(f.Scalability), 1);
    if (f.Scalability)
        w.Put(0, 27);
    w.Stuff();
}

// One value of a sprite trajectory with its length code and marker.
inline void Mpeg4WriteWarpingCode(Mpeg4BitWriter& w, int value) {
    const int magnitude = value < 0 ? -value : value;
    const int length = Mpeg4BitsFor(magnitude);
    if (length == 0) {
        w.Put(0, 2);
    } else if (length <= 5) {
        w.Put(uint32_t(length + 1), 3);
    } else {
        w.Put(7, 3);
        for (int i = 6; i < length; ++i)
            w.PutBit(1);
        w.PutBit(0);
    }
    if (length)
        w.Put(uint32_t(value > 0 ? value : value + (1 << length) - 1), length);
    w.PutBit(1);
}

struct Mpeg4VopFields {
    int Type = 0;                // 0 I, 1 P, 2 B, 3 S
    int Seconds = 0;             // modulo_time_base 1 bits
    int Increment = 0;
    int TimeBits = 5;            // of the VOL's resolution
    int Coded = 1;
    int Rounding = 0;
    int DcThreshold = 0;         // the 3-bit code
    std::vector<int> Trajectory; // du0, dv0, du1, dv1, ... for S pictures
    int Quantiser = 4;
    int QuantPrecision = 5;
    int FcodeForward = 1;
    int FcodeBackward = 1;
};

inline void Mpeg4WriteVop(Mpeg4BitWriter& w, const Mpeg4VopFields& f) {
    w.StartCode(0x1B6);
    w.Put(uint32_t(f.Type), 2);
    for (int i = 0; i < f.Seconds; ++i)
        w.PutBit(1);
    w.PutBit(0);
    w.PutBit(1);
    w.Put(uint32_t(f.Increment), f.TimeBits);
    w.PutBit(1);
    w.Put(uint32_t(f.Coded), 1);
    if (f.Coded) {
        if (f.Type == 1 || f.Type == 3)
            w.Put(uint32_t(f.Rounding), 1);
        w.Put(uint32_t(f.DcThreshold), 3);
        for (int value : f.Trajectory)
            Mpeg4WriteWarpingCode(w, value);
        w.Put(uint32_t(f.Quantiser), f.QuantPrecision);
        if (f.Type != 0)
            w.Put(uint32_t(f.FcodeForward), 3);
        if (f.Type == 2)
            w.Put(uint32_t(f.FcodeBackward), 3);
    }
    // Some macroblock bytes, never a start code.
    w.Stuff();
    w.Append({0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA});
}

inline std::vector<uint8_t> Mpeg4UserData(const char* text) {
    Mpeg4BitWriter w;
    w.StartCode(0x1B2);
    for (const char* p = text; *p; ++p)
        w.Put(uint8_t(*p), 8);
    return w.Bytes;
}
