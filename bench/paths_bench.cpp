// The player's own paths against FFmpeg's equivalents (and the cache over HTTP against curl) on
// the same generated files: CPU time of paired runs, several rounds, and the median ratio per path. Run by
// hand on a Release build:
//   paths_bench [--rounds N] [--dir DIR] [--cache-mb MB] [--wma-seconds S] [--only NAME]
// Files are made once in DIR (default /tmp/tovimar-bench) with Debian's ffmpeg and kept.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {
struct Settings {
    int rounds = 5;
    std::string dir = "/tmp/tovimar-bench";
    int cache_mb = 500;
    int wma_seconds = 600;
    std::string only;
};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// CPU seconds (user + system) the shell command and everything it waited for took; negative
// when it failed.
double cpu_seconds(const std::string &command) {
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool make(const std::string &path, const std::string &ffmpeg_args) {
    if (exists(path)) return true;
    std::fprintf(stderr, "making %s\n", path.c_str());
    std::string command = "ffmpeg -nostdin -loglevel error -y " + ffmpeg_args + " '" + path + "'";
    return std::system(command.c_str()) == 0 && exists(path);
}

bool make_plain(const std::string &path, int megabytes) {
    if (exists(path)) {
        struct stat st;
        stat(path.c_str(), &st);
        if (st.st_size == static_cast<off_t>(megabytes) << 20) return true;
    }
    std::fprintf(stderr, "making %s\n", path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    uint32_t x = 2463534242u;
    for (int mb = 0; mb < megabytes && out; mb++) {
        for (char &c : block) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

// A free loopback port: the system picks one for a socket that is closed again.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Python's HTTP server on DIR, outside the measured processes; 0 when it did not come up.
pid_t start_http_server(const std::string &dir, int port) {
    std::string port_text = std::to_string(port);
    const char *argv[] = {"python3",     "-m",        "http.server", port_text.c_str(), "--bind", "127.0.0.1",
                          "--directory", dir.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return 0;
    for (int i = 0; i < 100; i++) {
        if (accepts(port)) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
}

struct Row {
    std::string name;
    std::string ours;
    std::string theirs;
    std::string against;
    double goal;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: paths_bench [--rounds N] [--dir DIR] [--cache-mb MB] [--wma-seconds S] [--only NAME]\n");
    return 2;
}
}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--rounds" && has_value)
            settings.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir" && has_value)
            settings.dir = argv[++i];
        else if (arg == "--cache-mb" && has_value)
            settings.cache_mb = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--wma-seconds" && has_value)
            settings.wma_seconds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && has_value)
            settings.only = argv[++i];
        else
            return usage();
    }
    mkdir(settings.dir.c_str(), 0755);
    const std::string tool = TOVIMAR_TOOL_PATH;
    const std::string video = settings.dir + "/h264_640x360.mp4";
    const std::string wma = settings.dir + "/wmav2_" + std::to_string(settings.wma_seconds) + "s.wma";
    const std::string plain = settings.dir + "/plain.bin";
    // Both sides write 500 MB of y4m; on a disk the kernel's writeback of the other side's file
    // lands on whichever process truncates or closes next, and swung the ratio from 0.7 to 1.7.
    // Memory-backed files leave only the sinks' own costs.
    struct stat shm;
    const std::string y4m_out =
        (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                               : settings.dir) +
        "/tovimar-bench-" + std::to_string(getpid()) + ".y4m";
    // Video only, so that both sides decode the same streams.
    if (!make(video,
              "-f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v libx264 -preset fast -pix_fmt yuv420p") ||
        !make(wma, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                       std::to_string(settings.wma_seconds) + " -ac 2 -c:a wmav2 -b:a 128k") ||
        !make_plain(plain, settings.cache_mb)) {
        std::fprintf(stderr, "paths_bench: cannot make the files in %s\n", settings.dir.c_str());
        return 1;
    }
    // The HTTP row reads the same plain file from a local server.
    pid_t server = 0;
    std::string url;
    if (settings.only.empty() || settings.only == "http") {
        int port = free_port();
        server = port > 0 ? start_http_server(settings.dir, port) : 0;
        if (!server) {
            std::fprintf(stderr,
                         "paths_bench: the local HTTP server (python3 -m http.server) did not start\n");
            return 1;
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/plain.bin";
    }
    const std::string ff = "exec ffmpeg -nostdin -loglevel error -threads 1 ";
    // Model 3 is a phone that plays H.264 of this size; the simulator's default plays no video.
    const std::vector<Row> rows = {
        {"screen", "exec " + tool + " play --model 3 --vo screen --ao null " + video + " >/dev/null",
         ff + "-i " + video + " -vf scale=480:270 -pix_fmt bgr0 -f null -", "ffmpeg scale+convert", 1.0},
        {"wma-kit", "exec " + tool + " play --vo null --ao null " + wma + " >/dev/null",
         ff + "-i " + wma + " -f null -", "ffmpeg decode", 1.05},
        {"cache", "exec " + tool + " cat --cache 4096 " + plain + " >/dev/null",
         "exec " + tool + " cat " + plain + " >/dev/null", "uncached cat", 1.3},
        {"http", "exec " + tool + " cat --cache 4096 " + url + " >/dev/null",
         "exec curl -s -o /dev/null " + url, "curl", 1.2},
        {"y4m",
         "exec " + tool + " play --model 3 --vo y4m:" + y4m_out + " --ao null " + video + " >/dev/null",
         ff + "-i " + video + " -f yuv4mpegpipe -pix_fmt yuv420p -y " + y4m_out, "ffmpeg yuv4mpegpipe", 1.05},
    };
    std::printf("%-8s %-22s %6s %9s %9s %6s\n", "path", "against", "ratio", "ours s", "theirs s", "goal");
    int over = 0;
    for (const Row &row : rows) {
        if (!settings.only.empty() && settings.only != row.name) continue;
        std::vector<double> ratios, ours, theirs;
        bool failed = false;
        for (int round = 0; round < settings.rounds && !failed; round++) {
            double a = cpu_seconds(row.ours), b = cpu_seconds(row.theirs);
            if (a < 0 || b <= 0)
                failed = true;
            else
                ratios.push_back(a / b), ours.push_back(a), theirs.push_back(b);
        }
        if (failed) {
            std::printf("%-8s %-22s failed: %s\n", row.name.c_str(), row.against.c_str(), row.ours.c_str());
            over++;
            continue;
        }
        double ratio = median(ratios);
        if (ratio > row.goal) over++;
        std::printf("%-8s %-22s %6.2f %9.3f %9.3f %6.2f%s\n", row.name.c_str(), row.against.c_str(), ratio,
                    median(ours), median(theirs), row.goal, ratio > row.goal ? "  over" : "");
        std::fflush(stdout);
    }
    std::remove(y4m_out.c_str());
    if (server) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return over ? 1 : 0;
}
