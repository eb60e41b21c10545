// A CAVLC residual block writer for tests, following the encoding of ITU-T H.264 clause 9.2:
// coeff_token, trailing-one signs, levels with level_prefix/level_suffix and the escapes of
// prefixes 14 and 15 and above, total_zeros and run_before. It reads the code tables as text
// (the same files the table generator reads), so the decoder's lookup tables are checked
// against the plain code lists.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/h264/avc_bit_writer.h"

struct AvcCavlcCodes {
    // coeff_token by nC class (0: -1 chroma DC, 1: 0-1, 2: 2-3, 3: 4-7, 4: 8 and more), keyed
    // by (TotalCoeff, TrailingOnes); total_zeros by (TotalCoeff, total_zeros), 4x4 and chroma
    // DC; run_before by (zerosLeft with 7 for above 6, run_before).
    std::map<std::pair<int, int>, std::string> Token[5];
    std::map<std::pair<int, int>, std::string> TotalZeros;
    std::map<std::pair<int, int>, std::string> TotalZerosDc;
    std::map<std::pair<int, int>, std::string> RunBefore;

    static std::map<std::pair<int, int>, std::string> Load(const std::string& path) {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot open " + path);
        std::map<std::pair<int, int>, std::string> codes;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string bits, length, a, b;
            fields >> bits >> length >> a >> b;
            codes[{a == ">6" ? 7 : std::stoi(a), std::stoi(b)}] = bits;
        }
        return codes;
    }

    explicit AvcCavlcCodes(const std::string& dir) {
        const char* token[5] = {"coeff_token_chromaDC_nCm1.txt", "coeff_token_nC0to1.txt",
                                "coeff_token_nC2to3.txt", "coeff_token_nC4to7.txt",
                                "coeff_token_nC8up.txt"};
        for (int i = 0; i < 5; i++)
            Token[i] = Load(dir + "/" + token[i]);
        TotalZeros = Load(dir + "/total_zeros_4x4.txt");
        TotalZerosDc = Load(dir + "/total_zeros_chromaDC_420.txt");
        RunBefore = Load(dir + "/run_before.txt");
    }

    static const std::string& Find(const std::map<std::pair<int, int>, std::string>& codes,
                                   int a, int b) {
        auto it = codes.find({a, b});
        if (it == codes.end())
            throw std::runtime_error("no code for " + std::to_string(a) + "," + std::to_string(b));
        return it->second;
    }
};

// Writes one block. coeffs holds the block's values by scan index 0-15; only the indices of
// the block's range (maxNumCoeff 16: 0-15, 15: 1-15, 4: 12-15) are coded.
inline void AvcWriteCavlcBlock(AvcBitWriter& w, const AvcCavlcCodes& codes,
                               const int32_t coeffs[16], int nC, int maxNumCoeff) {
    const int first = maxNumCoeff == 15 ? 1 : maxNumCoeff == 4 ? 12 : 0;
    std::vector<int> nonZero;
    for (int i = first; i < first + maxNumCoeff; i++) {
        if (coeffs[i])
            nonZero.push_back(i);
    }
    const int totalCoeff = int(nonZero.size());
    std::vector<int32_t> levels; // highest scan index first
    for (int k = totalCoeff - 1; k >= 0; k--)
        levels.push_back(coeffs[nonZero[size_t(k)]]);
    int trailingOnes = 0;
    while (trailingOnes < totalCoeff && trailingOnes < 3 && std::abs(levels[size_t(trailingOnes)]) == 1)
        trailingOnes++;
    const int table = nC < 0 ? 0 : nC < 2 ? 1 : nC < 4 ? 2 : nC < 8 ? 3 : 4;
    w.Code(AvcCavlcCodes::Find(codes.Token[table], totalCoeff, trailingOnes));
    if (totalCoeff == 0)
        return;
    for (int i = 0; i < trailingOnes; i++)
        w.Bit(levels[size_t(i)] < 0);
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (int i = trailingOnes; i < totalCoeff; i++) {
        const int64_t level = levels[size_t(i)];
        int64_t levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2;
        int prefix;
        int64_t suffix = 0;
        int suffixSize;
        if (suffixLength == 0 && levelCode < 14) {
            prefix = int(levelCode);
            suffixSize = 0;
        } else if (suffixLength == 0 && levelCode < 30) {
            prefix = 14;
            suffix = levelCode - 14;
            suffixSize = 4;
        } else if (suffixLength > 0 && levelCode < (int64_t(15) << suffixLength)) {
            prefix = int(levelCode >> suffixLength);
            suffix = levelCode & ((1 << suffixLength) - 1);
            suffixSize = suffixLength;
        } else {
            const int64_t escape = levelCode - (int64_t(15) << suffixLength) - (suffixLength ? 0 : 15);
            prefix = 15;
            suffix = escape;
            while (suffix >= (int64_t(1) << (prefix - 3))) {
                prefix++;
                suffix = escape - ((int64_t(1) << (prefix - 3)) - 4096);
            }
            suffixSize = prefix - 3;
            if (prefix > 21)
                throw std::runtime_error("level " + std::to_string(level) + " needs a prefix above 21");
        }
        w.U(prefix, 0);
        w.Bit(1);
        if (suffixSize)
            w.U(suffixSize, uint64_t(suffix));
        if (suffixLength == 0)
            suffixLength = 1;
        if (std::abs(level) > (int64_t(3) << (suffixLength - 1)) && suffixLength < 6)
            suffixLength++;
    }
    int zerosLeft = 0;
    if (totalCoeff < maxNumCoeff) {
        zerosLeft = nonZero.back() - first + 1 - totalCoeff;
        w.Code(AvcCavlcCodes::Find(maxNumCoeff == 4 ? codes.TotalZerosDc : codes.TotalZeros,
                                   totalCoeff, zerosLeft));
    }
    for (int k = totalCoeff - 1; k > 0 && zerosLeft > 0; k--) {
        const int run = nonZero[size_t(k)] - nonZero[size_t(k - 1)] - 1;
        w.Code(AvcCavlcCodes::Find(codes.RunBefore, zerosLeft > 6 ? 7 : zerosLeft, run));
        zerosLeft -= run;
    }
}
