// SubViewer 2.0: "{T h:m:s:cc" opens a subtitle whose lines follow up to a "}" line; SubRip 0.9:
// "[h:m:s]" and one "|" separated text line, each subtitle ending where the next begins.

#include <cstdio>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

namespace {
// Length without the line end; 0 marks the empty line that also closes a subtitle.
size_t text_length(const char *line) {
    size_t n = 0;
    while (!sub_is_line_end(line[n])) n++;
    return n;
}
}  // namespace

SubRead sub_read_subviewer2(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    while (record->lines == 0) {
        int h, m, s, f;
        do {
            if (!sub_read_line(stream, line)) return SubRead::end;
        } while (line[0] != '{' || std::sscanf(line, "{T %d:%d:%d:%d", &h, &m, &s, &f) < 4);
        // The fourth number is divided by 10 before it reaches sub_clock: 50 is passed as 5.
        record->start = sub_clock(h, m, s, f / 10);
        while (record->lines < sub_max_lines) {
            // If this comes before any text, the outer loop goes on to the next "{T" line.
            if (!sub_read_line(stream, line) || line[0] == '}' || text_length(line) == 0) break;
            sub_add_line(record, line, text_length(line));
        }
    }
    return SubRead::record;
}

SubRead sub_read_subrip09(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    int h, m, s;
    do {
        if (!sub_read_line(stream, line)) return SubRead::end;
    } while (std::sscanf(line, "[%d:%d:%d]", &h, &m, &s) < 3);
    record->start = sub_clock(h, m, s, 0);
    // This start also closes the subtitle before it, one unit earlier. The test for 0 keeps the
    // unsigned value from wrapping to a huge end time.
    subtitle_pending_end = record->start ? record->start - 1 : 0;
    if (!sub_read_line(stream, line)) return SubRead::end;
    sub_split_bars(record, line);
    if (record->lines == 0) {
        // Without text there is no new subtitle, so the end time just set is withdrawn.
        subtitle_pending_end = 0;
        return SubRead::end;
    }
    return SubRead::record;
}
