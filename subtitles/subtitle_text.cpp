/*
 * Supplies the line reading, line storage and number conversion the subtitle code shares.
 * sub_read_line takes bytes straight from the stream's buffer, refilling it when used up.
 * sub_add_line stores allocated copies in a record, sub_split_bars and sub_copy_record build on
 * it, and sub_free_lines releases them. A plain struct copy of a record shares the same text
 * pointers, so just one of the two may be freed.
 */
#include "subtitles/subtitle_text.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "stream/stream.h"

bool sub_read_line(ByteStream *stream, char *line) {
    int stored = 0;
    bool read_any = false;
    while (true) {
        if (stream->buffer_pos >= stream->buffer_len && stream_refill(stream) <= 0) break;
        unsigned char byte = stream->buffer[stream->buffer_pos++];
        read_any = true;
        // Bytes past the limit are still consumed, so the next call starts on a new line; the
        // stored part then lacks its line feed.
        if (stored < sub_line_size - 1) line[stored++] = static_cast<char>(byte);
        if (byte == '\n') break;
    }
    line[stored] = '\0';
    return read_any;
}

bool sub_add_line(SubtitleRecord *record, const char *text, size_t length) {
    if (record->lines < 0 || record->lines >= sub_max_lines) return false;
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy) return false;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    record->text[record->lines++] = copy;
    return true;
}

bool sub_add_line(SubtitleRecord *record, const char *text) {
    return sub_add_line(record, text, std::strlen(text));
}

void sub_free_lines(SubtitleRecord *record) {
    // All slots are visited, whatever the line count says, so unused ones must be null.
    for (char *&line : record->text) {
        std::free(line);
        line = nullptr;
    }
    record->lines = 0;
}

void sub_copy_record(SubtitleRecord *to, const SubtitleRecord &from) {
    to->start = from.start;
    to->end = from.end;
    to->alignment = from.alignment;
    // Lines are appended to those already in the target, so an exact copy needs an empty one.
    for (int i = 0; i < from.lines && i < sub_max_lines; i++) sub_add_line(to, from.text[i]);
}

void sub_split_bars(SubtitleRecord *record, const char *text) {
    const char *p = text;
    if (sub_is_line_end(*p)) return;
    while (record->lines < sub_max_lines) {
        const char *q = p;
        while (!sub_is_line_end(*q) && *q != '|') q++;
        // A leading bar gives an empty line, but a run of bars counts once: "|a||b" becomes "",
        // "a" and "b".
        sub_add_line(record, p, static_cast<size_t>(q - p));
        while (*q == '|' || *q == '\r' || *q == '\n') q++;
        if (*q == '\0') return;
        p = q;
    }
}

uint32_t sub_clock(long long hours, long long minutes, long long seconds, long long hundredths) {
    // Unsigned arithmetic: hostile fields wrap like the 32-bit field does, never overflow.
    unsigned long long value = static_cast<unsigned long long>(hours) * 360000ull +
                               static_cast<unsigned long long>(minutes) * 6000ull +
                               static_cast<unsigned long long>(seconds) * 100ull +
                               static_cast<unsigned long long>(hundredths);
    // 1:02:03.45 gives 360000 + 12000 + 300 + 45 = 372345.
    return static_cast<uint32_t>(value);
}

uint32_t sub_time_from_float(double value) {
    // NaN is the one value unequal to itself. It and the range ends are handled first because
    // converting an out-of-range double is undefined.
    if (!(value == value) || value <= 0) return 0;
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

void sub_trim_spaces(char *text) {
    size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && std::isspace(static_cast<unsigned char>(text[first]))) first++;
    while (length > first && std::isspace(static_cast<unsigned char>(text[length - 1]))) length--;
    // Source and destination can overlap, which memmove allows.
    std::memmove(text, text + first, length - first);
    text[length - first] = '\0';
}

const char *sub_find_nocase(const char *text, const char *needle) {
    size_t n = std::strlen(needle);
    for (const char *p = text; *p; p++) {
        if (strncasecmp(p, needle, n) == 0) return p;
    }
    // Reached with an empty needle only when the text is empty too, since the loop matches it at
    // the first character.
    return n == 0 ? text : nullptr;
}
