// MicroDVD ("{start}{end}text", frame numbers) and MPL2 ("[start][end]text", tenths).

#include <cstdio>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

SubRead sub_read_microdvd(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size], text[sub_line_size];
    long start = 0, end = 0;
    while (true) {
        if (!sub_read_line(stream, line)) return SubRead::end;
        // A line that failed to match may have left its own end behind; without the reset, a later
        // "{10}{}text" would take it over.
        end = 0;
        // "%ld" cannot match empty braces, so this form needs its own pattern. Both patterns want
        // at least one character of text, so a bare "{10}{20}" is skipped.
        if (std::sscanf(line, "{%ld}{}%999[^\r\n]", &start, text) == 2) break;
        if (std::sscanf(line, "{%ld}{%ld}%999[^\r\n]", &start, &end, text) == 3) break;
    }
    record->start = static_cast<uint32_t>(start);
    record->end = static_cast<uint32_t>(end);
    sub_split_bars(record, text);
    return SubRead::record;
}

SubRead sub_read_mpl2(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size], text[sub_line_size];
    long start = 0, end = 0;
    do {
        if (!sub_read_line(stream, line)) return SubRead::end;
    } while (std::sscanf(line, "[%ld][%ld]%999[^\r\n]", &start, &end, text) < 3);
    // Tenths become hundredths, 15 giving 150. The product is unsigned because a huge number then
    // wraps instead of overflowing a signed type.
    record->start = static_cast<uint32_t>(static_cast<unsigned long>(start) * 10ul);
    record->end = static_cast<uint32_t>(static_cast<unsigned long>(end) * 10ul);
    sub_split_bars(record, text);
    return SubRead::record;
}
