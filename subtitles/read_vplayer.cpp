// VPlayer: "h:m:s" and one separator character, then a "|" separated text; no end time.

#include <cstdio>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

SubRead sub_read_vplayer(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    while (record->lines == 0) {
        int h, m, s, consumed = 0;
        char separator;
        if (!sub_read_line(stream, line)) return SubRead::end;
        // "%n" is not counted among the conversions, so 4 means that the separator was read;
        // consumed is then the index of the text after it.
        if (std::sscanf(line, "%d:%d:%d%c%n", &h, &m, &s, &separator, &consumed) < 4) continue;
        uint32_t start = sub_clock(h, m, s, 0);
        // Entries at time 0, or whose text begins with a bar, are passed over.
        if (start == 0) continue;
        const char *text = line + consumed;
        if (*text == '|') continue;
        record->start = start;
        sub_split_bars(record, text);
    }
    return SubRead::record;
}
