#pragma once
// A temporary data root for one test: the device paths land in a fresh folder that is
// removed afterwards.

#include <gtest/gtest.h>

#include <string>

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The real location of a device path under the temporary root.
    std::string real_path(const char *device_path) const;
    // Whole contents of a file, or "" when it cannot be read.
    static std::string read_file(const std::string &path);
    static void write_file(const std::string &path, const std::string &contents);

    std::string root;
};
