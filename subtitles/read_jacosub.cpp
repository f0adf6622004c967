// JACOsub: "h:m:s.f h:m:s.f [directive] text" or "@start @end [directive] text" lines in units
// of the "#TIMERES" resolution, moved by "#SHIFT"; the text has comments, escapes and "\n"
// line breaks, and a final backslash continues it on the next line.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

// Units per second. It outlives a call, so a directive governs the lines read after it.
unsigned jacosub_time_resolution = 30;
// In the same units; added to both times of each subtitle.
int jacosub_shift = 0;

namespace {
constexpr size_t continued_text_max = 1000;

// Turns units into hundredths of a second: 45 units at a resolution of 30 give 150.
uint32_t scaled_time(uint32_t units) {
    return sub_time_from_float(static_cast<double>(units) * 100.0 / jacosub_time_resolution);
}

// Takes "h:m:s", "m:s" or "s", each with an optional ".units", and finds the form by probing for a
// second and then a third field behind colons. "1:30.15" at a resolution of 30 gives 15 + 90 * 30
// = 2715. An argument without a leading number leaves the shift alone.
void read_shift(const char *argument) {
    int first;
    if (std::sscanf(argument, "%d", &first) < 1) return;
    int sign = 1;
    long long hours = 0, minutes = 0, seconds = 0, units = jacosub_shift;
    int value, unit_value;
    if (std::sscanf(argument, "%*d:%d", &value) == 1) {
        int m = value;
        if (std::sscanf(argument, "%*d:%*d:%d", &value) == 1) {
            int s = value;
            hours = first;
            minutes = m;
            seconds = s;
            if (std::sscanf(argument, "%*d:%*d:%*d.%d", &unit_value) == 1) units = unit_value;
        } else {
            int mm = 0, ss = 0;
            int n = std::sscanf(argument, "%d:%d.%d", &mm, &ss, &unit_value);
            minutes = mm;
            seconds = ss;
            if (n == 3) units = unit_value;
        }
    } else {
        int ss = 0;
        int n = std::sscanf(argument, "%d.%d", &ss, &unit_value);
        seconds = ss;
        if (n == 2) units = unit_value;
    }
    // The first number carries the sign.
    if (first < 0) {
        // The leading field is made positive and the sign is then applied to the whole sum.
        // "-1:30.15" thus gives -2715; otherwise the minute would count backwards and the seconds
        // forwards.
        sign = -1;
        if (hours)
            hours = std::llabs(hours);
        else if (minutes)
            minutes = std::llabs(minutes);
        else
            seconds = std::llabs(seconds);
    }
    long long shift = (units + (hours * 3600 + minutes * 60 + seconds) * jacosub_time_resolution) * sign;
    if (shift > INT32_MAX) shift = INT32_MAX;
    if (shift < INT32_MIN) shift = INT32_MIN;
    jacosub_shift = static_cast<int>(shift);
}

// Only the letter after "#" decides the kind, in either case. A further letter means the name is
// written out, and the offset then skips "#SHIFT" (6) or "#TIMERES" (8) instead of the two
// characters of "#S" or "#T".
void read_directive(const char *line) {
    size_t length = std::strlen(line);
    if (length < 2) return;
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(line[1])));
    if (kind != 'S' && kind != 'T') return;
    bool long_name = length > 2 && std::isalpha(static_cast<unsigned char>(line[2]));
    size_t offset = long_name ? (kind == 'S' ? 6 : 8) : 2;
    // A shortened name such as "#SH" would put the argument beyond the text's terminating zero.
    if (offset > length) return;
    const char *argument = line + offset;
    if (kind == 'T') {
        unsigned resolution;
        // A zero resolution would divide every time by zero; it is not taken.
        if (std::sscanf(argument, "%u", &resolution) == 1 && resolution != 0)
            jacosub_time_resolution = resolution;
    } else {
        read_shift(argument);
    }
}

// Empties the buffer whether or not the line was taken, so the next line starts fresh.
bool store_line(SubtitleRecord *record, std::string &line) {
    bool stored = sub_add_line(record, line.data(), line.size());
    line.clear();
    return stored;
}
}  // namespace

SubRead sub_read_jacosub(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size], text_field[sub_line_size], word[sub_line_size], after_word[sub_line_size];
    std::string text;
    while (true) {
        if (!sub_read_line(stream, line)) return SubRead::end;
        unsigned a1, a2, a3, a4, b1, b2, b3, b4;
        if (std::sscanf(line, "%u:%u:%u.%u %u:%u:%u.%u %999[^\n\r]", &a1, &a2, &a3, &a4, &b1, &b2, &b3, &b4,
                        text_field) == 9) {
            // "0:00:02.15" at a resolution of 30 is 2 * 30 + 15 = 75 units. A negative shift
            // becomes a large unsigned number, and the wrapping sum subtracts it: -30 leaves 45.
            uint32_t start = (a1 * 3600u + a2 * 60u + a3) * jacosub_time_resolution + a4 +
                             static_cast<uint32_t>(jacosub_shift);
            uint32_t end = (b1 * 3600u + b2 * 60u + b3) * jacosub_time_resolution + b4 +
                           static_cast<uint32_t>(jacosub_shift);
            record->start = scaled_time(start);
            record->end = scaled_time(end);
        } else if (std::sscanf(line, "@%u @%u %999[^\n\r]", &a1, &b1, text_field) == 3) {
            record->start = scaled_time(a1 + static_cast<uint32_t>(jacosub_shift));
            record->end = scaled_time(b1 + static_cast<uint32_t>(jacosub_shift));
        } else {
            // Directives are acted on here, and lines of any other shape are passed over.
            if (line[0] == '#') read_directive(line);
            continue;
        }
        sub_free_lines(record);
        const char *p = text_field;
        while (*p == ' ' || *p == '\t') p++;
        // A leading letter or "[" makes the first word a directive, which is kept out of the shown
        // text. If nothing follows that word, the line is malformed.
        if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '[') {
            if (std::sscanf(p, "%999s %999[^\n\r]", word, after_word) < 2) return SubRead::malformed;
            for (char *c = word; *c; c++)
                *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            // A line with one of these codes gives no subtitle; the next timed line overwrites the
            // times already stored.
            if (std::strstr(word, "RDB") || std::strstr(word, "RDC") || std::strstr(word, "RLB") ||
                std::strstr(word, "RLG"))
                continue;
            record->alignment = std::strstr(word, "JL") ? 1 : std::strstr(word, "JR") ? 3 : 2;
            text = after_word;
        } else {
            record->alignment = 0;
            text = p;
        }
        break;
    }

    std::string current;
    int comment_depth = 0;
    size_t i = 0;
    // Gives zero past the end, so the look-aheads below need no bounds checks. It refers to the
    // text itself and therefore sees lines appended later.
    auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
    while (!sub_is_line_end(at(i)) && record->lines < sub_max_lines) {
        char c = at(i);
        if (c == '{') {
            // Comments nest, hence a depth and not a flag: "{a{b}c}d" leaves only "d".
            comment_depth++;
            i++;
        } else if (c == '}') {
            if (comment_depth > 0) comment_depth--;
            i++;
            // Drops one space after a comment, so "a {x} b" becomes "a b" with a single space.
            if (at(i) == ' ') i++;
        } else if (comment_depth > 0) {
            i++;
        } else if (c == ' ' || c == '\t') {
            while (at(i) == ' ' || at(i) == '\t') i++;
            // A run of blanks shrinks to one space, while each "~" below adds its own, so "a~~b"
            // keeps two.
            current += ' ';
        } else if (c == '~') {
            current += ' ';
            i++;
        } else if (c == '\\') {
            char next = at(i + 1);
            if (next == 'n') {
                store_line(record, current);
                i += 2;
            } else if (next == 'C' || next == 'c' || next == 'F' || next == 'f') {
                // These codes take one more character, which is skipped with them unless the line
                // ends first.
                i += sub_is_line_end(at(i + 2)) ? 2 : 3;
            } else if (std::strchr("bBDINTUiu", next) && next != '\0') {
                i += 2;
            } else if (next == '~' || next == '\\' || next == '{') {
                current += next;
                i += 2;
            } else if (sub_is_line_end(next)) {
                // The text goes on with the next line of the file.
                if (!sub_read_line(stream, line)) return SubRead::end;
                sub_trim_spaces(line);
                // Cuts the text at the backslash and leaves i where it is, so the loop goes on
                // with the first character of the appended line.
                text.resize(i);
                // Continuation lines fill the text up to the limit; what does not fit is dropped.
                size_t room = text.size() < continued_text_max ? continued_text_max - text.size() : 0;
                text.append(line, std::min(room, std::strlen(line)));
            } else {
                current += c;
                i++;
            }
        } else {
            current += c;
            i++;
        }
    }
    // The last line has no "\n" behind it to store it: "a\nb" stores "a" in the loop and "b" here.
    if (record->lines < sub_max_lines) store_line(record, current);
    return SubRead::record;
}
