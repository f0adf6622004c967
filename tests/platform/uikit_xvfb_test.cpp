// The scratch application in a real window on an Xvfb display: a scripted run's window, read
// back with xwd, shows the same pixels as the snapshot the script wrote headless-style.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/quartz/png_file.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

bool waitFor(const std::string &path, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

uint32_t be32(const std::string &d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
           static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]);
}

// A 24- or 32-bit ZPixmap XWD file as a canvas; false when it is anything else.
bool readXwd(const std::string &path, cg::Canvas *canvas) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return false;
    uint32_t header = be32(d, 0), format = be32(d, 8), width = be32(d, 16), height = be32(d, 20);
    uint32_t order = be32(d, 28), bpp = be32(d, 44), line = be32(d, 48), colours = be32(d, 76);
    uint32_t red = be32(d, 56), green = be32(d, 60), blue = be32(d, 64);
    uint64_t start = static_cast<uint64_t>(header) + static_cast<uint64_t>(colours) * 12;
    if (format != 2 || bpp != 32 || width == 0 || height == 0 || width > 4096 || height > 4096 ||
        start + static_cast<uint64_t>(line) * height > d.size() || line < width * 4)
        return false;
    auto shiftOf = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
    *canvas = cg::Canvas(static_cast<int>(width), static_cast<int>(height));
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const auto *p =
                reinterpret_cast<const uint8_t *>(d.data() + start + static_cast<uint64_t>(y) * line + x * 4);
            uint32_t v = order == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                                    : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            canvas->at(static_cast<int>(x), static_cast<int>(y)) =
                cg::rgb(static_cast<uint8_t>((v & red) >> shiftOf(red)),
                        static_cast<uint8_t>((v & green) >> shiftOf(green)),
                        static_cast<uint8_t>((v & blue) >> shiftOf(blue)));
        }
    }
    return true;
}

}  // namespace

TEST(UIKitWindow, ScriptedRunInXvfbMatchesItsSnapshot) {
    if (!exists("/usr/bin/Xvfb") || !exists("/usr/bin/xwd")) GTEST_SKIP() << "Xvfb or xwd is not installed";
    std::string dir = std::filesystem::absolute("uikit-snapshots/xvfb").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int number = 0;
    for (int n = 90 + getpid() % 400; n < 600; n++) {
        if (!exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            number = n;
            break;
        }
    }
    ASSERT_NE(number, 0);
    std::string display = ":" + std::to_string(number);
    pid_t server = spawn({"/usr/bin/Xvfb", display, "-screen", "0", "640x600x24", "-nolisten", "tcp"});
    if (!waitFor("/tmp/.X11-unix/X" + std::to_string(number), 10)) {
        stop(server);
        GTEST_SKIP() << "no X server could start on " << display;
    }
    std::string script = dir + "/run.script", shot = dir + "/headless.png";
    {
        std::ofstream out(script);
        out << "tap Row 2\nexpect-label Detail of Row 2\ntap List\ntap Rename\ntap File Name\ntype typed in "
               "a window\n"
            << "snapshot " << shot << "\nwait 60\n";
    }
    pid_t app = spawn({TOVIMAR_SCRATCH_APP_PATH, "--script", script},
                      {"DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"});
    bool written = waitFor(shot, 60);
    // The window shows the composite that the snapshot wrote; give the X server a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string xwd = dir + "/window.xwd";
    pid_t grab = spawn({"/usr/bin/xwd", "-silent", "-display", display, "-name", "tovimar", "-out", xwd});
    int status = 0;
    waitpid(grab, &status, 0);
    stop(app);
    stop(server);
    ASSERT_TRUE(written) << "the script wrote no snapshot";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xwd failed";
    cg::Canvas headless, window;
    ASSERT_EQ(cg::readPNG(shot, &headless), 0);
    ASSERT_TRUE(readXwd(xwd, &window));
    ASSERT_EQ(window.width, headless.width);
    ASSERT_EQ(window.height, headless.height);
    ASSERT_EQ(cg::writePNG(window, dir + "/window.png"), 0);
    int differing = 0;
    for (size_t i = 0; i < window.pixels.size(); i++) differing += window.pixels[i] != headless.pixels[i];
    EXPECT_EQ(differing, 0);
}

TEST(UIKitWindow, HeadlessScriptRunEndsWithTheScriptsResult) {
    std::string dir = std::filesystem::absolute("uikit-snapshots/headless-run").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        const char *script;
        int status;
    } cases[] = {
        {"tab 1\ntap Sheet\nsheet 2\nexpect-label Sheet: 2 Delete\nsnapshot SHOT\n", 0},
        {"tab 1\nexpect-label Not on any screen\nsnapshot SHOT\n", 1},
        {"home\nexpect-label Not on any screen\n", 0},  // the application ends itself at home
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string shot = dir + "/run" + std::to_string(n) + ".png",
                    script = dir + "/run" + std::to_string(n++) + ".script";
        std::string text = c.script;
        size_t at = text.find("SHOT");
        if (at != std::string::npos) text.replace(at, 4, shot);
        std::ofstream(script) << text;
        pid_t app = spawn({TOVIMAR_SCRATCH_APP_PATH, "--headless", "--script", script},
                          {"ASAN_OPTIONS=detect_leaks=0"});
        int status = 0;
        waitpid(app, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << c.script;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.script;
        EXPECT_EQ(exists(shot), c.status == 0 && text.find(shot) != std::string::npos) << c.script;
    }
}
