// The program's handler of a lost X connection runs below Xlib's frames: the leak check's
// suppressions of what system libraries keep must not hide what the handler leaks.

#include "platform/backend/sdl/x_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/x_window_input.h"
#include "tests/support/xvfb.h"

namespace {

constexpr size_t leaked_bytes = 4321;

[[gnu::noinline]] void leak_a_block() {
    void *block = std::malloc(leaked_bytes);
    asm volatile("" : : "r"(block) : "memory");
}

// What is left of the block's address on the stack below here is written over, so that only a
// real reference would keep it.
[[gnu::noinline]] void scrub_the_stack() {
    volatile char scratch[8192];
    std::memset(const_cast<char *>(scratch), 0, sizeof scratch);
}

void leak_and_exit() {
    leak_a_block();
    scrub_the_stack();
    std::exit(0);
}

TEST(XConnectionDeathTest, ALeakInTheLostConnectionsHandlerIsReported) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a build without the sanitizers has no leak check";
#endif
    XvfbDisplay xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
    // The child starts anew with the leak check and the project's suppressions, whatever this
    // run was given; a leak found ends it with status 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *asan = std::getenv("ASAN_OPTIONS"), *lsan = std::getenv("LSAN_OPTIONS");
    const std::string asan_before = asan ? asan : "", lsan_before = lsan ? lsan : "";
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    setenv("LSAN_OPTIONS",
           "suppressions=" TOVIMAR_SOURCE_DIR "/scripts/lsan_suppressions.txt:print_suppressions=0", 1);
    EXPECT_EXIT(
        {
            ui::xConnectionOnLost(leak_and_exit);
            x_lose_connection(xvfb.display(), [&] { xvfb.end(); });
            std::_Exit(3);
        },
        testing::ExitedWithCode(1), "Direct leak of " + std::to_string(leaked_bytes) + " byte");
    for (auto [name, before, was_set] : {std::tuple{"ASAN_OPTIONS", asan_before, asan != nullptr},
                                         std::tuple{"LSAN_OPTIONS", lsan_before, lsan != nullptr}}) {
        if (was_set)
            setenv(name, before.c_str(), 1);
        else
            unsetenv(name);
    }
}

}  // namespace
