// Runs the fuzz targets without libFuzzer, so that the gcc sanitizer build can run them in the
// tests. One program holds every target, linked once for all of them; the first argument names
// the one to run. It tries every seed (files matching the patterns given, then the target's
// built-in seeds) as it is, then a fixed number of mutations of each, from a fixed pseudo-random
// sequence. The same command line always tries the same inputs. On a sanitizer report, or when
// one input runs longer than the per-input limit, the input is written to the working folder and
// named on stderr; giving that file with --runs 0 runs it alone. A pattern after --if-present may
// match nothing (the samples beside the checkout, which a clone of the project alone lacks);
// the files of a pattern after --as-is run once as they are and are not mutated (inputs that
// once failed, too large to be mutated for long).
//
//   tovimar_fuzz TARGET [--runs N] [--seconds S] [--input-timeout S] [--write-seeds DIR]
//                [--if-present] [--as-is] PATTERN...

#include <glob.h>
// Only a sanitizer build can report the input it died on.
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_DRIVER_SANITIZED 1
#include <sanitizer/common_interface_defs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {
struct Seed {
    std::string name;
    std::string bytes;
};

const FuzzTarget *target = nullptr;

// The input being run, for the death callback.
const std::string *current_input = nullptr;
std::string current_label;

void save_current_input() {
    if (!current_input) return;
    const char *path = "fuzz-crash-input.bin";
    std::ofstream out(path, std::ios::binary);
    out.write(current_input->data(), static_cast<std::streamsize>(current_input->size()));
    std::fprintf(stderr, "fuzz_driver: failing input (%s, %zu bytes) written to %s\n", current_label.c_str(),
                 current_input->size(), path);
}

// A hang is a finding too. Not async-signal-safe, but the process ends right after.
void on_input_timeout(int) {
    std::fprintf(stderr, "fuzz_driver: one input ran too long\n");
    save_current_input();
    _exit(1);
}

// An exception escaping the target ends the program without a sanitizer report.
[[noreturn]] void on_terminate() {
    std::fprintf(stderr, "fuzz_driver: the program was terminated (an exception escaped?)\n");
    save_current_input();
    std::abort();
}

unsigned input_timeout = 20;

void run_one(const std::string &input, const std::string &label) {
    current_input = &input;
    current_label = label;
    alarm(input_timeout);
    target->test_one_input(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    alarm(0);
    current_input = nullptr;
}

// xorshift64: small, and the same sequence on every platform.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Headers sit at the start of most formats: half the positions fall in the first 4 KiB.
size_t pick_position(Random &random, size_t size) {
    return random.below(random.next() & 1 ? size : std::min<size_t>(size, 4096));
}

// Values that sit on the edges of length and count checks.
constexpr uint32_t edge_values[] = {0,      1,      0x7F,       0x80,       0xFF,      0x7FFF,
                                    0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

void mutate_once(std::string &bytes, Random &random) {
    size_t size = bytes.size();
    switch (random.below(7)) {
        case 0:  // one bit flipped
            if (size) bytes[pick_position(random, size)] ^= static_cast<char>(1 << random.below(8));
            break;
        case 1:  // one byte set
            if (size) bytes[pick_position(random, size)] = static_cast<char>(random.next());
            break;
        case 2: {  // an edge value over 1, 2 or 4 bytes, either byte order
            if (!size) break;
            uint32_t value = edge_values[random.below(std::size(edge_values))];
            int width = 1 << random.below(3);
            bool big_endian = random.next() & 1;
            size_t at = pick_position(random, size);
            for (int i = 0; i < width && at + i < size; i++) {
                int shift = 8 * (big_endian ? width - 1 - i : i);
                bytes[at + i] = static_cast<char>(value >> shift);
            }
            break;
        }
        case 3:  // cut short
            bytes.resize(random.below(size + 1));
            break;
        case 4: {  // a chunk repeated somewhere else
            if (!size) break;
            size_t from = random.below(size);
            size_t length = 1 + random.below(std::min<size_t>(size - from, 512));
            std::string chunk = bytes.substr(from, length);
            bytes.insert(pick_position(random, size + 1), chunk);
            break;
        }
        case 5: {  // a chunk removed
            if (!size) break;
            size_t from = random.below(size);
            bytes.erase(from, 1 + random.below(std::min<size_t>(size - from, 512)));
            break;
        }
        default: {  // a run of one byte
            if (!size) break;
            size_t at = pick_position(random, size);
            size_t length = std::min<size_t>(size - at, 1 + random.below(64));
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length,
                        static_cast<char>(random.next()));
            break;
        }
    }
    if (bytes.size() > fuzz_max_input) bytes.resize(fuzz_max_input);
}

bool read_file(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    *bytes = out.str();
    return true;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: tovimar_fuzz TARGET [--runs N] [--seconds S] [--input-timeout S] [--write-seeds DIR] "
        "[--if-present] [--as-is] PATTERN...\n");
    return 2;
}

const FuzzTarget *find_target(const std::string &name) {
    for (size_t k = 0; k < fuzz_target_count; k++)
        if (name == fuzz_targets[k].name) return &fuzz_targets[k];
    return nullptr;
}
}  // namespace

int main(int argc, char **argv) {
    long runs = 1000;
    double seconds = 0;  // 0: no time limit
    std::string write_seeds;
    struct Pattern {
        std::string glob;
        bool optional, as_is;
    };
    std::vector<Pattern> patterns;
    bool next_optional = false, next_as_is = false;
    if (argc < 2 || argv[1][0] == '-') return usage();
    target = find_target(argv[1]);
    if (!target) {
        std::string names;
        for (size_t k = 0; k < fuzz_target_count; k++)
            names += std::string(k ? ", " : "") + fuzz_targets[k].name;
        std::fprintf(stderr, "fuzz_driver: no target named %s; the targets: %s\n", argv[1], names.c_str());
        return 2;
    }
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--if-present") {
            next_optional = true;
        } else if (arg == "--as-is") {
            next_as_is = true;
        } else if ((arg == "--runs" || arg == "--seconds" || arg == "--input-timeout" ||
                    arg == "--write-seeds") &&
                   i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "--runs")
                runs = std::strtol(value, nullptr, 10);
            else if (arg == "--seconds")
                seconds = std::strtod(value, nullptr);
            else if (arg == "--input-timeout")
                input_timeout = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
            else
                write_seeds = value;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            patterns.push_back({arg, next_optional, next_as_is});
            next_optional = next_as_is = false;
        }
    }
    if (runs < 0 || seconds < 0) return usage();

    std::vector<Seed> seeds, as_is;
    for (const Pattern &pattern : patterns) {
        glob_t found{};
        // A pattern that matches nothing is an error: a missing seed would quietly shrink the run.
        if (glob(pattern.glob.c_str(), 0, nullptr, &found) != 0) {
            globfree(&found);
            if (pattern.optional) {
                std::printf("fuzz_driver: no seed file matches %s; going on without it\n",
                            pattern.glob.c_str());
                continue;
            }
            std::fprintf(stderr, "fuzz_driver: no seed file matches %s\n", pattern.glob.c_str());
            return 2;
        }
        for (size_t k = 0; k < found.gl_pathc; k++) {
            Seed seed{found.gl_pathv[k], {}};
            if (!read_file(seed.name, &seed.bytes)) {
                std::fprintf(stderr, "fuzz_driver: cannot read %s\n", seed.name.c_str());
                globfree(&found);
                return 2;
            }
            (pattern.as_is ? as_is : seeds).push_back(std::move(seed));
        }
        globfree(&found);
    }
    std::vector<std::string> builtin = target->builtin_seeds();
    for (size_t k = 0; k < builtin.size(); k++)
        seeds.push_back({"built-in seed " + std::to_string(k), builtin[k]});

    if (!write_seeds.empty()) {
        // A starting corpus for a libFuzzer run of the same target.
        for (size_t k = 0; k < builtin.size(); k++) {
            std::ofstream out(write_seeds + "/builtin-" + std::to_string(k), std::ios::binary);
            out.write(builtin[k].data(), static_cast<std::streamsize>(builtin[k].size()));
            if (!out) {
                std::fprintf(stderr, "fuzz_driver: cannot write into %s\n", write_seeds.c_str());
                return 2;
            }
        }
        return 0;
    }

#ifdef FUZZ_DRIVER_SANITIZED
    __sanitizer_set_death_callback(save_current_input);
#endif
    std::signal(SIGALRM, on_input_timeout);
    std::set_terminate(on_terminate);
    auto start = std::chrono::steady_clock::now();
    auto out_of_time = [&] {
        return seconds > 0 &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds;
    };

    long done = 0;
    for (const Seed &seed : seeds) run_one(seed.bytes, seed.name), done++;
    for (const Seed &seed : as_is) run_one(seed.bytes, seed.name), done++;
    // Round-robin over the seeds, so that a time limit still spreads the run over all of them.
    for (long n = 0; n < runs && !seeds.empty() && !out_of_time(); n++) {
        for (size_t k = 0; k < seeds.size(); k++) {
            Random random{0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(n) << 20) ^ k};
            for (int warm = 0; warm < 4; warm++) random.next();
            std::string input = seeds[k].bytes;
            int stacked = 1 + static_cast<int>(random.below(4));
            for (int m = 0; m < stacked; m++) mutate_once(input, random);
            run_one(input, seeds[k].name + ", mutation " + std::to_string(n));
            done++;
        }
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz_driver: %ld inputs from %zu seeds in %.1f s\n", done, seeds.size() + as_is.size(),
                elapsed);
    return 0;
}
