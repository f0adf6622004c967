#pragma once
// What a fuzz target gives besides LLVMFuzzerTestOneInput. The same target sources build as
// libFuzzer binaries (clang) and, all in one program with fuzz_driver.cpp, for the test run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A few typical inputs built into the target; the driver mutates them like seed files.
std::vector<std::string> fuzz_builtin_seeds();

// Longer inputs are skipped: they add run time, not new paths.
constexpr size_t fuzz_max_input = 1 << 20;
