// Where the records and vectors of a well-formed database file lie, found by walking its
// layout, for tests that damage files at chosen places.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/db.h"

// Walks a well-formed database file and notes the offsets where its parts start, so that a test
// can overwrite a length or cut the file at a chosen place. MapFile moves one offset through the
// little-endian words and fills a DbFileMap, which tests read directly or through Find. Lengths in
// the file are followed without bounds checks, so the intact bytes must be mapped first and a copy
// damaged afterwards.
inline uint32_t DbFileGet32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, low byte first, and does not grow the vector; 0x01000001 becomes
// 01 00 00 01.
inline void DbFilePut32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = uint8_t(v >> (8 * i));
}

// Where the records and vectors of a well-formed file lie, found by walking its layout.
struct DbFileMap {
    std::vector<size_t> Boundaries;   // starts of headers, terminators and vectors
    std::vector<size_t> Lengths;      // offsets of vector length words
    struct ColumnPlace {
        std::string Table, Column;
        size_t Header = 0, Cells = 0, Sparse = 0, Pool = 0;   // vector offsets (0: none)
    };
    std::vector<ColumnPlace> Columns;
    std::vector<std::pair<std::string, size_t>> Tables;   // header offsets
    // A missing column fails the test without stopping it: the first column is returned instead,
    // so Columns must not be empty.
    const ColumnPlace& Find(const std::string& table, const std::string& column) const {
        for (const ColumnPlace& c : Columns)
            if (c.Table == table && c.Column == column)
                return c;
        ADD_FAILURE() << table << " " << column;
        return Columns.front();
    }
};

inline std::string DbFileId(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

inline DbFileMap MapFile(const std::vector<uint8_t>& b) {
    DbFileMap m;
    size_t at = 12;
    m.Boundaries.push_back(0);
    auto vector = [&]() {
        m.Boundaries.push_back(at);
        m.Lengths.push_back(at);
        const size_t start = at;
        // The length word does not count itself: a vector at 100 with length 8 ends at 112.
        at += 4 + DbFileGet32(b, at);
        return start;
    };
    for (;;) {
        m.Boundaries.push_back(at);
        // The closing terminator is noted but not stepped over, so the last boundary plus 12 is
        // the file's size.
        if (DbFileGet32(b, at) == 0)
            break;
        const std::string table = DbFileId(b, at + 4);
        m.Tables.emplace_back(table, at);
        at += 12;
        const uint32_t n = DbFileGet32(b, at);
        at += 4;
        for (uint32_t k = 0; k < n; ++k)
            vector();
        for (;;) {
            m.Boundaries.push_back(at);
            if (DbFileGet32(b, at) == 0) {
                at += 12;
                break;
            }
            DbFileMap::ColumnPlace c;
            c.Table = table;
            c.Column = DbFileId(b, at + 4);
            c.Header = at;
            const uint32_t flags = DbFileGet32(b, at + 8);
            const uint32_t type = DbFileGet32(b, at + 12);
            at += 16;
            // A bit column has one more word and no vectors, so its vector offsets stay 0.
            if (type == DBTYPE_BIT) {
                at += 4;
            } else {
                if (flags & DBFLAG_REF)
                    at += 4;
                c.Cells = vector();
                if (flags & DBFLAG_SPARSE)
                    c.Sparse = vector();
                if (flags & DBFLAG_POOLED)
                    c.Pool = vector();
            }
            m.Columns.push_back(c);
        }
    }
    return m;
}
