// Which of the fourteen formats a file is written in, from its first lines.

#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_text.h"

namespace {
constexpr int detect_max_tries = 100;

struct Detected {
    int format;
    int time_based;
};

// The rules in order; the first that holds decides. -1: none holds.
Detected detect_line(const char *line) {
    int i[10];
    // Each must hold the 999 characters the SubRip rule may scan, plus the terminator.
    char s1[sub_line_size], s2[sub_line_size];
    char c;
    // sscanf counts conversions and does not report a mismatch after the last one, so the second
    // form accepts a line from its first number on.
    if (std::sscanf(line, "{%d}{%d}", &i[0], &i[1]) == 2 || std::sscanf(line, "{%d}{}", &i[0]) == 1)
        return {0, 0};
    if (std::sscanf(line, "[%d][%d]", &i[0], &i[1]) == 2) return {13, 1};
    if (std::sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6],
                    &i[7]) == 8)
        return {1, 1};
    if (std::sscanf(line, "%d:%d:%d%999[,.:]%d --> %d:%d:%d%999[,.:]%d", &i[0], &i[1], &i[2], s1, &i[3],
                    &i[4], &i[5], &i[6], s2, &i[7]) == 10)
        return {2, 1};
    if (std::sscanf(line, "{T %d:%d:%d:%d", &i[0], &i[1], &i[2], &i[3]) == 4) return {10, 1};
    if (std::strstr(line, "<SAMI>")) return {3, 1};
    if (std::sscanf(line, "%d:%d:%d.%d %d:%d:%d.%d", &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6],
                    &i[7]) == 8 ||
        std::sscanf(line, "@%d @%d", &i[0], &i[1]) == 2)
        return {12, 1};
    // This also matches lines such as "00:00:01.00,00:00:03.00", since the character after the
    // third number is not checked. The stricter clock rules must therefore stay above it.
    if (std::sscanf(line, "%d:%d:%d:", &i[0], &i[1], &i[2]) == 3 ||
        std::sscanf(line, "%d:%d:%d ", &i[0], &i[1], &i[2]) == 3)
        return {4, 1};
    // Takes any line opening with '<', so the <SAMI> test has to come first.
    if (line[0] == '<') return {5, 1};
    if (std::strncmp(line, "Dialogue: Marked", 16) == 0 || std::strncmp(line, "Dialogue: ", 10) == 0)
        return {6, 1};
    if (std::sscanf(line, "%d,%d,\"%c", &i[0], &i[1], &c) == 3) return {7, 1};
    if (std::sscanf(line, "FORMAT=%d", &i[0]) == 1) return {8, 0};
    // Scanning the last letter gives sscanf something to count; a purely literal pattern would
    // return 0 even on a match.
    if (std::sscanf(line, "FORMAT=TIM%c", &c) == 1 && c == 'E') return {8, 1};
    if (std::strstr(line, "-->>")) return {9, 0};
    if (std::sscanf(line, "[%d:%d:%d]", &i[0], &i[1], &i[2]) == 3) return {11, 1};
    return {-1, 0};
}
}  // namespace

int sub_detect_format(ByteStream *stream, int *time_based) {
    char line[sub_line_size];
    // Lines are judged singly, so headers and blank lines that fit no rule just use up a try.
    for (int tries = 0; tries < detect_max_tries; tries++) {
        if (!sub_read_line(stream, line)) return -1;
        Detected found = detect_line(line);
        if (found.format >= 0) {
            *time_based = found.time_based;
            return found.format;
        }
    }
    return -1;
}
