#pragma once
// A private temporary folder for the targets that feed their input through a file; it and
// everything in it are removed when the program ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string &fuzz_temp_folder() {
    // Never destroyed, so that the removal at exit can still read it.
    static const std::string *folder = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovimar-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        auto *made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fuzz_temp_folder(), ignored);
        });
        return made;
    }();
    return *folder;
}
