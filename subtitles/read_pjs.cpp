// PJS: one subtitle per line, "start,end,"text"" in tenths of a second; a line of another shape
// makes the file malformed.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

SubRead sub_read_pjs(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    if (!sub_read_line(stream, line)) return SubRead::end;
    const char *p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    // A blank line ends the subtitles, just as the end of the file does.
    if (*p == '\0') return SubRead::end;
    long start, end;
    if (std::sscanf(p, "%ld,%ld,", &start, &end) < 2) return SubRead::malformed;
    // sscanf counts only the two numbers and does not report a missing second comma, so the commas
    // are looked up again and a quote must follow directly. In 10,25,"Hi" the text starts at H.
    const char *comma = std::strchr(p, ',');
    comma = comma ? std::strchr(comma + 1, ',') : nullptr;
    if (!comma || comma[1] != '"') return SubRead::malformed;
    const char *text = comma + 2;
    // The line end also stops the text, so a missing closing quote is accepted.
    size_t length = 0;
    while (!sub_is_line_end(text[length]) && text[length] != '"') length++;
    record->start = static_cast<uint32_t>(static_cast<unsigned long>(start) * 10ul);
    record->end = static_cast<uint32_t>(static_cast<unsigned long>(end) * 10ul);
    sub_add_line(record, text, length);
    return SubRead::record;
}
