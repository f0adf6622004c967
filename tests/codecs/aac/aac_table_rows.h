#pragma once
// Reads a table file of ../shared/tables/aac: one row of fields per line, header lines dropped.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> data_rows(const std::string &name) {
    std::ifstream in(std::string(TOVIMAR_SHARED_DIR) + "/tables/aac/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}
