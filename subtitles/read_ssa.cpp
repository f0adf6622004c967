// SSA/ASS: "Dialogue:" lines with two clock times; the text follows a number of fields that the
// first lines teach, and "\n" or "\N" cut it into lines. Override blocks go afterwards.

#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

int ssa_text_field_limit = 32;

namespace {
// Where the text starts in what follows the times, or null when nothing does.
const char *text_start(const char *rest) {
    const char *text = std::strchr(rest, ',');
    if (!text) return nullptr;
    int count = 4;
    for (; count < ssa_text_field_limit; count++) {
        const char *comma = std::strchr(text + 1, ',');
        // A blank after a comma means the text has begun.
        if (!comma || comma[1] == ' ') break;
        text = comma + 1;
    }
    if (count < ssa_text_field_limit) ssa_text_field_limit = count;
    if (*text == ',') text++;
    return text;
}
}  // namespace

SubRead sub_read_ssa(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size], rest[sub_line_size];
    int marked, a1, a2, a3, a4, b1, b2, b3, b4;
    const char *text = nullptr;
    while (!text) {
        if (!sub_read_line(stream, line)) return SubRead::end;
        rest[0] = '\0';
        int n = std::sscanf(line, "Dialogue: Marked=%d,%d:%d:%d.%d,%d:%d:%d.%d,%999[^\n\r]", &marked, &a1,
                            &a2, &a3, &a4, &b1, &b2, &b3, &b4, rest);
        if (n < 9)
            n = std::sscanf(line, "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d,%999[^\n\r]", &marked, &a1, &a2, &a3,
                            &a4, &b1, &b2, &b3, &b4, rest);
        if (n < 9) continue;
        if (n < 10) rest[0] = '\0';
        // A line whose times are followed by no field has no text; it is passed over.
        text = text_start(rest);
        record->start = sub_clock(a1, a2, a3, a4);
        record->end = sub_clock(b1, b2, b3, b4);
    }
    while (true) {
        const char *cut = std::strstr(text, "\\n");
        if (!cut) cut = std::strstr(text, "\\N");
        if (!cut) break;
        sub_add_line(record, text, static_cast<size_t>(cut - text));
        text = cut + 2;
        if (record->lines >= sub_max_lines) return SubRead::record;
    }
    sub_add_line(record, text);
    return SubRead::record;
}

void sub_strip_ssa_overrides(SubtitleRecord *record) {
    for (int i = 0; i < record->lines && i < sub_max_lines; i++) {
        char *line = record->text[i];
        if (!line) continue;
        char *out = line;
        const char *p = line;
        while (*p) {
            if (p[0] == '{' && p[1] == '\\') {
                const char *close = std::strchr(p, '}');
                if (close) {
                    p = close + 1;
                    continue;
                }
            }
            *out++ = *p++;
        }
        *out = '\0';
    }
}
