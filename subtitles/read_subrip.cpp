// The two "-->" timing forms: "subrip" (h:m:s.cc,h:m:s.cc and a "|" or "[br]" separated text
// line) and "subviewer" (h:m:s,mmm --> h:m:s,mmm and one record line per file line).

#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

// Skips lines until one gives all eight numbers, then takes the single line after it as the text.
// Pieces are appended to the record, so record->lines should be 0 on entry.
SubRead sub_read_subrip(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    int a1, a2, a3, a4, b1, b2, b3, b4;
    do {
        if (!sub_read_line(stream, line)) return SubRead::end;
    } while (std::sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &a1, &a2, &a3, &a4, &b1, &b2, &b3, &b4) < 8);
    record->start = sub_clock(a1, a2, a3, a4);
    record->end = sub_clock(b1, b2, b3, b4);
    if (!sub_read_line(stream, line)) return SubRead::end;
    const char *p = line;
    const char *piece = p;
    // One less than the record can hold; pieces beyond it are dropped.
    constexpr int max_lines = sub_max_lines - 1;
    while (record->lines < max_lines) {
        // The last piece has no separator after it, so the line end stores it: "a|b[br]c" gives
        // three lines.
        if (sub_is_line_end(*p)) {
            sub_add_line(record, piece, static_cast<size_t>(p - piece));
            break;
        }
        if (*p == '|') {
            sub_add_line(record, piece, static_cast<size_t>(p - piece));
            piece = ++p;
        } else if (std::strncmp(p, "[br]", 4) == 0) {
            sub_add_line(record, piece, static_cast<size_t>(p - piece));
            p += 3;  // on the "]" of "[br]"
            piece = ++p;
        } else {
            p++;
        }
    }
    return SubRead::record;
}

namespace {
// Copies text without "<...>" markup and without the line end.
void add_unmarked_line(SubtitleRecord *record, const char *text) {
    char out[sub_line_size];
    size_t n = 0;
    for (const char *p = text; !sub_is_line_end(*p); p++) {
        if (*p == '<') {
            while (!sub_is_line_end(*p) && *p != '>') p++;
            // A "<" that is never closed drops the rest of the line. Otherwise the loop's own step
            // passes the ">", so "<i>Hi</i>" gives "Hi".
            if (*p != '>') break;
            continue;
        }
        out[n++] = *p;
    }
    sub_add_line(record, out, n);
}

// A line of blanks and tabs counts as blank too, so stray spaces do not join two subtitles.
bool is_blank_line(const char *line) {
    for (const char *p = line; !sub_is_line_end(*p); p++) {
        if (*p != ' ' && *p != '\t') return false;
    }
    return true;
}
}  // namespace

// Repeats until a timing line is followed by text, so an entry without text is passed over.
SubRead sub_read_subviewer(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    char sep1[sub_line_size], sep2[sub_line_size];
    int a1, a2, a3, a4, b1, b2, b3, b4;
    while (record->lines == 0) {
        do {
            if (!sub_read_line(stream, line)) return SubRead::end;
        } while (std::sscanf(line, "%d:%d:%d%999[,.:]%d --> %d:%d:%d%999[,.:]%d", &a1, &a2, &a3, sep1, &a4,
                             &b1, &b2, &b3, sep2, &b4) < 10);
        // Thousandths become hundredths: ",500" gives 50.
        record->start = sub_clock(a1, a2, a3, a4 / 10);
        record->end = sub_clock(b1, b2, b3, b4 / 10);
        while (record->lines < sub_max_lines) {
            // The end of the file also ends the text. Lines already stored are still returned, and
            // the next call reports the end.
            if (!sub_read_line(stream, line) || is_blank_line(line)) break;
            add_unmarked_line(record, line);
        }
    }
    return SubRead::record;
}
