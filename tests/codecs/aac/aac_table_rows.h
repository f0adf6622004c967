#pragma once
// Reads a table file of ../shared/tables/aac: one row of fields per line, header lines dropped.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/media.h"

// A table's path in the shared folder, for REQUIRE_SHARED_FILES.
inline std::string aac_table(const std::string &name) {
    return "tables/aac/" + name;
}

inline std::vector<std::vector<std::string>> data_rows(const std::string &name) {
    std::ifstream in(shared_path(aac_table(name)));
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
