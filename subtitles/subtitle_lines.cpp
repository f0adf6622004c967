// Line edits of a subtitle record for text carried inside the container.

#include <cstdlib>
#include <string>

#include "base/timestamp.h"
#include "subtitles/subtitle_record.h"
#include "subtitles/subtitle_text.h"

int sub_clear_expired_lines(SubtitleRecord *record, double pts) {
    int removed = 0;
    int line = 0;
    while (line < record->lines) {
        double end = record->end_pts[line];
        // A line stays only while its end lies after pts, so an end equal to pts has passed: at
        // pts 10.0 an end of 10.0 goes and 10.5 stays.
        if (pts != no_pts_value && (end == no_pts_value || pts < end)) {
            line++;
            continue;
        }
        std::free(record->text[line]);
        // The later lines move down one place and line is not advanced, so the one now in this
        // slot is tested next.
        for (int later = line + 1; later < record->lines; later++) {
            record->text[later - 1] = record->text[later];
            record->end_pts[later - 1] = record->end_pts[later];
        }
        record->lines--;
        // The last slot still holds a pointer that was moved down or just freed; left there,
        // sub_free_lines would free it a second time.
        record->text[record->lines] = nullptr;
        removed = 1;
    }
    return removed;
}

namespace {
constexpr size_t appended_line_max = 511;

void close_line(SubtitleRecord *record, std::string &line, double end_pts) {
    // Taken before the call, because sub_add_line advances the count when it stores the line.
    int index = record->lines;
    if (sub_add_line(record, line.data(), line.size())) record->end_pts[index] = end_pts;
    line.clear();
}
}  // namespace

void sub_append_text(SubtitleRecord *record, const char *text, int length, double end_pts) {
    if (record->lines >= sub_max_lines) return;
    std::string line;
    bool in_angle = false, in_brace = false;
    int i = 0;
    while (i < length) {
        // A full line breaks, and the character is looked at again on the next one.
        bool line_break = line.size() >= appended_line_max;
        char c = text[i];
        if (!line_break) {
            i++;
            if (c == '<') in_angle = true;
            if (c == '{') in_brace = true;
            // The two flags are independent: after "<a{b>" the brace is still open, and text stays
            // hidden until "}".
            if (in_angle || in_brace) {
                if (c == '>') in_angle = false;
                if (c == '}') in_brace = false;
                continue;
            }
            if (c == '\\' && i < length) {
                char escaped = text[i++];
                if (escaped == 'n' || escaped == 'N')
                    line_break = true;
                else
                    line += escaped;
            } else if (c == '\n' || c == '\r' || c == '\0') {
                line_break = true;
            } else {
                line += c;
            }
        }
        if (!line_break || line.empty()) continue;
        // With 11 lines stored the loop stops with a line in hand, which the final close_line
        // stores as the twelfth.
        if (record->lines >= sub_max_lines - 1) break;  // the rest is dropped
        close_line(record, line, end_pts);
    }
    if (!line.empty() && record->lines < sub_max_lines) close_line(record, line, end_pts);
}
