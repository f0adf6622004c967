/*
 * Starts and stops child programs, waits for them, and runs a private Xvfb server whose screen
 * dumps can be read back as pictures. XvfbDisplay picks a free display number, spawns the server
 * and waits for its socket before it publishes the display name; its end stops the server. The
 * waiting functions reap the child when it ends or when they give up on it, so its pid must not be
 * used after that.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

bool path_exists(const std::string &path) {
    // Any failure of stat counts as absent, including a link whose target is missing.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

pid_t spawn_program(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &output) {
    // On failure the parent gets -1, which stop_program ignores.
    pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer rather than a copy; the child's copy of `env` lives until execv
        // replaces the process.
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Without an output file only standard output is silenced and errors still reach the
        // parent's; with one, both streams go into it.
        int out = output.empty() ? open("/dev/null", O_WRONLY)
                                 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        if (out >= 0 && !output.empty()) dup2(out, 2);
        if (out > 2) close(out);
        // execv does not search PATH, so args[0] must be a path to the program.
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffers inherited from
        // the parent, and the caller sees the failure as exit status 127.
        _exit(127);
    }
    return pid;
}

void stop_program(pid_t pid) {
    // kill gives 0 and negative pids a wider meaning: -1 would signal every process it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    // Allows up to 50 waits of 50 ms, about 2.5 seconds, for an orderly end.
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop already reaped the child, waitpid returns -1 here rather than 0, so SIGKILL
    // cannot hit a pid that is no longer ours.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Polls for about a minute, 600 waits of 100 ms plus the time `up` takes. On false the child is
// already reaped; `status` is filled only if it ended by itself, not after a timeout.
bool wait_for_program_up(pid_t pid, const std::function<bool()> &up, int *status) {
    for (int i = 0; i < 600; i++) {
        if (up()) return true;
        if (waitpid(pid, status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop_program(pid);
    return false;
}

// Returns the seconds until the program was seen to end, to within a poll of 20 ms, or -1 after
// stopping it at the limit. The exit is checked before the time, so even a limit of 0 gets one
// look.
double wait_for_program_end(pid_t pid, double seconds, int *status) {
    const auto from = std::chrono::steady_clock::now();
    for (;;) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        if (waitpid(pid, status, WNOHANG) == pid) return took;
        if (took >= seconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop_program(pid);
    return -1;
}

double program_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which may hold blanks and brackets of its own.
    size_t at = text.rfind(')');
    if (at == std::string::npos) return -1;
    // Skips the bracket and the blank after it, so the next field is the state, the third of the
    // line.
    std::istringstream fields(text.substr(at + 2));
    std::string state, field;
    long long user = 0, system = 0;
    fields >> state;
    // A zombie has ended and only waits to be reaped, so it is reported like a missing process.
    if (state == "Z") return -1;
    // Counting goes on from field 4; fields 14 and 15 are user and system time in clock ticks.
    // With 100 ticks a second, 150 and 50 give 2.0 seconds.
    for (int i = 4; i <= 15 && fields >> field; i++) {
        if (i == 14) user = std::stoll(field);
        if (i == 15) system = std::stoll(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool wait_for_path(const std::string &path, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A limit of 0 returns false without looking at the path.
    while (std::chrono::steady_clock::now() < end) {
        if (path_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Needs at + 3 inside the string. Each char goes through uint8_t first, since a signed char of
// 0x80 or more would spread its sign over the higher bytes.
uint32_t be32(const std::string &d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
           static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]);
}

bool read_xwd(const std::string &path, cg::Canvas *canvas) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed part of an XWD header takes 100 bytes, which covers every be32 below.
    if (d.size() < 100) return false;
    uint32_t header = be32(d, 0), format = be32(d, 8), width = be32(d, 16), height = be32(d, 20);
    uint32_t order = be32(d, 28), bpp = be32(d, 44), line = be32(d, 48), colours = be32(d, 76);
    uint32_t red = be32(d, 56), green = be32(d, 60), blue = be32(d, 64);
    // The pixels follow the header and a colour table of 12 bytes an entry: a header of 107 bytes
    // and 256 colours put them at 3179.
    uint64_t start = static_cast<uint64_t>(header) + static_cast<uint64_t>(colours) * 12;
    // These checks keep every pixel read below inside `d`. The sums are 64-bit so that large
    // header values cannot wrap, and the size limit keeps width * 4 small. The canvas is untouched
    // on failure.
    if (format != 2 || bpp != 32 || width == 0 || height == 0 || width > 4096 || height > 4096 ||
        start + static_cast<uint64_t>(line) * height > d.size() || line < width * 4)
        return false;
    // The mask's trailing zeros give the shift: 0x00ff0000 moves red down by 16. The result is cut
    // to 8 bits, so masks are expected to be 8 bits wide.
    auto shiftOf = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
    *canvas = cg::Canvas(static_cast<int>(width), static_cast<int>(height));
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const auto *p =
                reinterpret_cast<const uint8_t *>(d.data() + start + static_cast<uint64_t>(y) * line + x * 4);
            // Byte order 0 means the lowest byte comes first.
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

XvfbDisplay::XvfbDisplay() {
    if (!path_exists("/usr/bin/Xvfb")) {
        problem_ = "Xvfb is not installed";
        return;
    }
    int number = 0;
    // Starting from the pid spreads test processes that run side by side: pid 1234 starts at 90 +
    // 34 = 124. A number counts as taken when either its socket or its lock file exists.
    for (int n = 90 + getpid() % 400; n < 600; n++) {
        if (!path_exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !path_exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            number = n;
            break;
        }
    }
    if (number == 0) {
        problem_ = "no free display number";
        return;
    }
    std::string display = std::string(":").append(std::to_string(number));
    server_ = spawn_program({"/usr/bin/Xvfb", display, "-screen", "0", "640x600x24", "-nolisten", "tcp"});
    // The socket's appearance is the sign that clients can connect. On a timeout `server_` keeps
    // the pid, so the destructor still stops the process.
    if (!wait_for_path("/tmp/.X11-unix/X" + std::to_string(number), 10)) {
        problem_ = "no X server could start on " + display;
        return;
    }
    display_ = display;
}

void XvfbDisplay::end() {
    stop_program(server_);
    // Makes a second call harmless, as when a test ends the server itself and the destructor
    // follows.
    server_ = -1;
}

XvfbDisplay::~XvfbDisplay() {
    end();
}
