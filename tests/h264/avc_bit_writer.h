// Writes H.264 syntax for tests: fixed-width fields, Exp-Golomb codes, the stop bit, and NAL
// units with emulation prevention, in Annex B or length-prefixed framing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AvcBitWriter {
    std::vector<uint8_t> Bytes;
    int Bits = 0; // bits used in the last byte

    void U(int n, uint64_t value) {
        for (int i = n - 1; i >= 0; i--)
            Bit((value >> i) & 1);
    }
    void Bit(int b) {
        if (Bits == 0)
            Bytes.push_back(0);
        if (b)
            Bytes.back() |= uint8_t(0x80 >> Bits);
        Bits = (Bits + 1) % 8;
    }
    void Flag(bool b) { Bit(b ? 1 : 0); }
    // ue(v) of any codeNum up to 2^32 - 2.
    void Ue(uint64_t code_num) {
        uint64_t value = code_num + 1;
        int length = 0;
        while ((value >> length) > 1)
            length++;
        U(length, 0);
        U(length + 1, value);
    }
    void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // A string of '0' and '1'.
    void Code(const std::string& bits) {
        for (char c : bits)
            Bit(c == '1');
    }
    void Trailing() {
        Bit(1);
        while (Bits != 0)
            Bit(0);
    }
};

// Inserts 03 after every two zero bytes that precede a byte of 0..3.
inline std::vector<uint8_t> AvcEscape(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit (header byte, escaped payload) behind a four-byte start code.
inline std::vector<uint8_t> AvcAnnexB(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    std::vector<uint8_t> escaped = AvcEscape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

inline void AvcAppend(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) {
    to->insert(to->end(), bytes.begin(), bytes.end());
}
