// MPsub: "wait duration" pairs that advance a running clock, in seconds ("FORMAT=TIME") or
// frames, each followed by its text lines up to an empty line.

#include <cctype>
#include <cstdio>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

float mpsub_clock = 0.0f;

SubRead sub_read_mpsub(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    float wait, duration;
    do {
        if (!sub_read_line(stream, line)) return SubRead::end;
    } while (std::sscanf(line, "%f %f", &wait, &duration) < 2);
    mpsub_clock += wait * subtitle_time_factor;
    record->start = sub_time_from_float(mpsub_clock);
    mpsub_clock += duration * subtitle_time_factor;
    record->end = sub_time_from_float(mpsub_clock);
    while (sub_read_line(stream, line)) {
        const char *p = line;
        while (std::isspace(static_cast<unsigned char>(*p))) p++;
        if (*p == '\0') break;
        size_t length = 0;
        while (!sub_is_line_end(p[length])) length++;
        sub_add_line(record, p, length);
        // A twelfth line ends the file.
        if (record->lines == sub_max_lines) return SubRead::end;
    }
    return record->lines > 0 ? SubRead::record : SubRead::end;
}
