/*
 * Gives each test its own fresh folder as the data root, and removes it afterwards. The root must
 * be set before real_path is used, since paths resolve against it.
 */
#include "tests/support/temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system/data_root.h"
#include "tests/support/files.h"

void TempRootTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so pattern holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    platform_set_data_root(root);
    platform_make_dirs(real_path("/Applications/tovimar.app"));
    platform_make_dirs(real_path("/private/var/mobile/.tovimar"));
}

void TempRootTest::TearDown() {
    platform_set_data_root("");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(root, ignored);
}

std::string TempRootTest::real_path(const char *device_path) const {
    return platform_path(device_path);
}

std::string TempRootTest::read_file(const std::string &path) {
    // The leading :: selects the free function; without it the method would call itself.
    return ::read_file(path);
}

void TempRootTest::write_file(const std::string &path, const std::string &contents) {
    ::write_file(path, contents);
}
