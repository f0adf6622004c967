#pragma once
// The targets of the test-run program: each target source is compiled into it with its two entry
// points renamed for the target, and a table that the build generates lists them by name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzTarget {
    const char *name;
    int (*test_one_input)(const uint8_t *data, size_t size);
    std::vector<std::string> (*builtin_seeds)();
};

extern const FuzzTarget fuzz_targets[];
extern const size_t fuzz_target_count;
