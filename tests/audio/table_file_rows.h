// The data rows of a constant-table file (engine/tables/<format>/*.txt): comment lines start
// with '#', fields are separated by blanks. Tests read the files to check generated tables.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> TableFileRows(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field)
            row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}
