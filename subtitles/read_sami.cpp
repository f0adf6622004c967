// SAMI: a character stream across lines; "<SYNC Start=ms>" opens a subtitle, "<P>" its text,
// "<br>" breaks lines, and the next "Start=" ends it. The scan position is kept between calls.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

// Length given to a subtitle that the end of the file closes, in hundredths of a second: 20000 is
// 200 seconds. A "Slacktime:" value replaces it and stays in force for later calls.
int sami_last_duration = 20000;

namespace {
// Kept between calls, because the "Start=" that ends one subtitle also opens the next one.
char sami_line[sub_line_size + 1];
// Index into sami_line; -1: a new line must be read first.
int sami_cursor = -1;

// Limit on the text gathered between two breaks; further characters are dropped while the cursor
// still moves over them.
constexpr size_t accumulator_max = 1000;

// Base 0 lets the prefix choose the base, so "0x10" is 16. Text that does not begin with a number
// gives 0.
long number_after(const char *p) {
    return std::strtol(p, nullptr, 0);
}

// A failed read leaves the cursor at -1, so the next call asks the stream again instead of
// scanning an old line.
bool read_sami_line(ByteStream *stream) {
    if (!sub_read_line(stream, sami_line)) {
        sami_cursor = -1;
        return false;
    }
    sami_cursor = 0;
    return true;
}

// Moves the cursor past the next ">" on the line; false (cursor at the line end) when none.
bool skip_past_tag_end() {
    const char *close = std::strchr(sami_line + sami_cursor, '>');
    if (!close) {
        sami_cursor = static_cast<int>(std::strlen(sami_line));
        return false;
    }
    sami_cursor = static_cast<int>(close - sami_line) + 1;
    return true;
}

// Trims a copy in place, then takes its length again from the terminator. An empty result adds no
// line, so two breaks in a row leave no blank line; the accumulator is cleared either way.
void store_accumulated(SubtitleRecord *record, std::string &text) {
    std::string trimmed = text;
    sub_trim_spaces(trimmed.data());
    trimmed.resize(std::strlen(trimmed.c_str()));
    if (!trimmed.empty()) sub_add_line(record, trimmed.data(), trimmed.size());
    text.clear();
}

// Stops at the terminator, so a step longer than the rest of the line cannot leave the buffer.
void move_cursor(int by) {
    int length = static_cast<int>(std::strlen(sami_line));
    sami_cursor = std::min(sami_cursor + by, length);
}

// "{\aN}" alignment codes, searched in the rest of the line.
void read_alignment(SubtitleRecord *record) {
    struct Code {
        const char *text;
        uint8_t alignment;
    };
    static const Code codes[] = {{"\\a2", 2}, {"\\a3", 3}, {"\\a4", 7}, {"\\a5", 7},  {"\\a8", 7},
                                 {"\\a6", 8}, {"\\a7", 9}, {"\\a9", 4}, {"\\a10", 5}, {"\\a11", 6}};
    if (sub_find_nocase(sami_line + sami_cursor, "\\a1")) {
        record->alignment = 1;
        move_cursor(3);
    }
    // The first code in table order found anywhere in the rest of the line decides, not the
    // leftmost one.
    for (const Code &code : codes) {
        if (sub_find_nocase(sami_line + sami_cursor, code.text)) {
            record->alignment = code.alignment;
            move_cursor(static_cast<int>(std::strlen(code.text)));
            break;
        }
    }
}
}  // namespace

// Must be called before reading another stream or position; otherwise the rest of the old line
// would be scanned first.
void sami_reset_cursor() {
    sami_cursor = -1;
}

SubRead sub_read_sami(ByteStream *stream, SubtitleRecord *record) {
    record->lines = 0;
    record->start = 0;
    record->end = 0;
    record->alignment = 2;
    // 0 looks for "Start=", 1 for a "<P" tag or bare text, 2 for the end of that tag; 3 collects
    // text, 4 handles a tag inside it and 5 a brace block.
    int state = 0;
    std::string text;
    // A cursor of 0 or more resumes on the kept line, without touching the stream.
    if (sami_cursor < 0 && !read_sami_line(stream)) return SubRead::end;
    while (true) {
        const char *s = sami_line + sami_cursor;
        // The cases only ask for a line; the read after the switch serves them all and handles the
        // end of the file there.
        bool need_line = false;
        switch (state) {
            case 0: {
                if (const char *slack = sub_find_nocase(s, "Slacktime:"))
                    sami_last_duration = static_cast<int>(number_after(slack + 10) / 10);
                const char *start = sub_find_nocase(s, "Start=");
                if (!start) {
                    need_line = true;
                    break;
                }
                // Milliseconds become hundredths: "Start=1250" gives 125.
                record->start = static_cast<uint32_t>(number_after(start + 6) / 10);
                sami_cursor = static_cast<int>(start - sami_line) + 6;
                // The result can be ignored: without a ">" the cursor is at the line end, and
                // state 1 then asks for the next line.
                skip_past_tag_end();
                state = 1;
                break;
            }
            case 1:
                while (*s == ' ' || *s == '\t') s++;
                sami_cursor = static_cast<int>(s - sami_line);
                if (*s == '\0') {
                    need_line = true;
                } else if (*s != '<') {
                    // The character is not consumed; state 3 looks at it again as the first of the
                    // text.
                    state = 3;
                    text.clear();
                } else if (s[1] == 'P' || s[1] == 'p') {
                    sami_cursor++;
                    state = 2;
                } else {
                    skip_past_tag_end();
                }
                break;
            case 2:
                if (skip_past_tag_end()) {
                    state = 3;
                    text.clear();
                } else {
                    // The tag goes on in the next line, so the state stays 2.
                    need_line = true;
                }
                break;
            case 3:
                if (*s == '\0') {
                    // Nothing is stored at a line end: text spread over several file lines is
                    // joined, and only "<br>" or the end of the subtitle cuts it.
                    need_line = true;
                } else if (strncasecmp(s, "<br>", 4) == 0) {
                    store_accumulated(record, text);
                    move_cursor(4);
                } else if (*s == '{' && !subtitle_raw_text) {
                    // The cursor stays on the "{", which state 5 steps over. With
                    // subtitle_raw_text set, braces are kept as ordinary text.
                    state = 5;
                } else if (*s == '<') {
                    state = 4;
                } else {
                    if (strncasecmp(s, "&nbsp;", 6) == 0) {
                        if (text.size() < accumulator_max) text += ' ';
                        move_cursor(6);
                    } else {
                        if (*s != '\r' && *s != '\n' && text.size() < accumulator_max)
                            text += *s == '\t' ? ' ' : *s;
                        move_cursor(1);
                    }
                    size_t n = text.size();
                    // Runs of blanks shrink to one as they arrive: "a", blank, blank loses its
                    // last blank.
                    if (n > 2 && text[n - 1] == ' ' && text[n - 2] == ' ') text.pop_back();
                }
                break;
            case 4:
                if (const char *start = sub_find_nocase(s, "Start=")) {
                    // Ends one hundredth before the next subtitle starts: "Start=2000" gives 199.
                    record->end = static_cast<uint32_t>(number_after(start + 6) / 10 - 1);
                    store_accumulated(record, text);
                    // Left on "Start=" itself, so that state 0 finds it again, in the next call or
                    // in this one.
                    sami_cursor = static_cast<int>(start - sami_line);
                    if (record->lines > 0) return SubRead::record;
                    // Nothing to show before it: this "Start=" opens the subtitle.
                    record->end = 0;
                    state = 0;
                } else if (skip_past_tag_end()) {
                    state = 3;
                } else {
                    need_line = true;
                }
                break;
            case 5:
                if (s[0] == '\\' && (s[1] == 'a' || s[1] == 'A') && !subtitle_raw_text)
                    read_alignment(record);
                // read_alignment may have moved the cursor, so the pointer is taken anew.
                s = sami_line + sami_cursor;
                if (*s == '\0') {
                    need_line = true;
                    break;
                }
                if (*s == '}') state = 3;
                move_cursor(1);
                break;
        }
        if (need_line && !read_sami_line(stream)) {
            // The end of the file completes a subtitle that has begun and has text.
            if (record->start == 0) return SubRead::end;
            if (record->end == 0) {
                // No following "Start=" gave an end, so the default length is used: a start of 500
                // ends at 20500 unless a "Slacktime:" changed it.
                record->end = record->start + static_cast<uint32_t>(sami_last_duration);
                store_accumulated(record, text);
            }
            return record->lines > 0 ? SubRead::record : SubRead::end;
        }
    }
}
