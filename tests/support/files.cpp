#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

std::string read_file(const std::string &path) {
    // Sized once from the file's length: growing a string of tens of MB step by step touches
    // every page several times over, which costs more than the reading under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes;
    const std::streamoff length = in.tellg();
    if (length < 0)
        in.clear();  // not seekable: read from where it stands, the start
    else
        in.seekg(0);
    if (length > 0) {
        bytes.resize(static_cast<size_t>(length));
        in.read(bytes.data(), length);
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    // Whatever the length did not tell (a file still growing, or one that has none).
    char more[65536];
    while (in.read(more, sizeof more) || in.gcount() > 0) bytes.append(more, static_cast<size_t>(in.gcount()));
    return bytes;
}

std::vector<uint8_t> read_file_bytes(const std::string &path) {
    const std::string bytes = read_file(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool write_file(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return static_cast<bool>(out);
}

namespace {
// ffprobe's answers about the generated media and the shared samples are kept in the build folder
// for the other test processes: many ask the same of the same file, and every start of ffprobe
// loads all of FFmpeg's libraries again. An answer is keyed by the command and the size, time and
// inode of each file it names and of ffprobe itself, so a file made again is asked again. Other
// commands, and questions about files the tests write, always run.
const std::filesystem::path answers_folder =
    std::filesystem::path(TOVIMAR_TOOL_PATH).parent_path() / "reference-answers";

bool kept_input(const std::string &path) {
    for (const char *folder : {TOVIMAR_MEDIA_DIR "/", TOVIMAR_SHARED_DIR "/"})
        if (path.rfind(folder, 0) == 0 && path.find("/../") == std::string::npos) return true;
    return false;
}

std::string file_key(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// Empty when the answer is not to be kept.
std::string answer_key(const std::string &command) {
    if (command.rfind("ffprobe ", 0) != 0 || command.find_first_of("|;&<>`$") != std::string::npos) return {};
    static const std::string tool = file_key("/usr/bin/ffprobe");
    if (tool.empty()) return {};
    std::string key = command + "\n" + tool;
    int files = 0;
    for (size_t at = command.find('\''); at != std::string::npos; at = command.find('\'', at + 1)) {
        const size_t end = command.find('\'', at + 1);
        if (end == std::string::npos) return {};
        const std::string path = command.substr(at + 1, end - at - 1);
        const std::string stats = kept_input(path) ? file_key(path.c_str()) : std::string();
        if (stats.empty()) return {};
        key += "\n" + stats;
        files++;
        at = end;
    }
    return files ? key + "\n" : std::string();
}

std::filesystem::path answer_file(const std::string &key) {
    char name[17];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(key));
    return answers_folder / name;
}
}  // namespace

CommandOutput run_shell_command(const std::string &command) {
    const std::string key = answer_key(command);
    if (!key.empty()) {
        const std::string kept = read_file(answer_file(key));
        if (kept.size() >= key.size() && kept.compare(0, key.size(), key) == 0) return {0, kept.substr(key.size())};
    }
    CommandOutput result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    result.status = pclose(pipe);
    if (!key.empty() && result.status == 0) {
        // Written aside, then renamed: a reader sees a whole answer or none.
        std::error_code ignored;
        std::filesystem::create_directories(answers_folder, ignored);
        const std::filesystem::path file = answer_file(key);
        const std::string aside = file.string() + "." + std::to_string(getpid());
        if (write_file(aside, key + result.out)) std::filesystem::rename(aside, file, ignored);
        std::filesystem::remove(aside, ignored);
    }
    return result;
}

std::vector<std::string> output_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string join(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &part : parts) out += part;
    return out;
}
