#include "tests/support/files.h"

#include <cstdio>
#include <fstream>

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

CommandOutput run_shell_command(const std::string &command) {
    CommandOutput result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    result.status = pclose(pipe);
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
