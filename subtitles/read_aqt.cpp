// AQTitle: "-->> frame" and up to two text lines; each subtitle ends where the next begins.

#include <cstdio>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

SubRead sub_read_aqt(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    long start = 0;
    do {
        if (!sub_read_line(stream, line)) return SubRead::end;
    } while (std::sscanf(line, "-->> %ld", &start) < 1);
    record->start = static_cast<uint32_t>(start);
    record->end = record->start;
    // The previous subtitle closes one frame before this start, so 100 gives 99. A start of 0 is
    // kept at 0, since the unsigned subtraction would wrap.
    subtitle_pending_end = record->start ? record->start - 1 : 0;
    if (!sub_read_line(stream, line)) return SubRead::end;
    size_t first = 0;
    while (!sub_is_line_end(line[first]) && line[first] != '|') first++;
    sub_add_line(record, line, first);
    // A file that ends after the first text line still yields its record.
    if (!sub_read_line(stream, line)) return SubRead::record;
    sub_split_bars(record, line);
    // With both text lines empty there is nothing to show, so reading ends and the pending end set
    // above is withdrawn.
    if (first == 0 && (record->lines == 1 || record->text[1][0] == '\0')) {
        subtitle_pending_end = 0;
        return SubRead::end;
    }
    return SubRead::record;
}
