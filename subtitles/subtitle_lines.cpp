// Line edits of a subtitle record for text carried inside the container.

#include <cstdlib>

#include "base/timestamp.h"
#include "subtitles/subtitle_record.h"

int sub_clear_expired_lines(SubtitleRecord *record, double pts) {
    int removed = 0;
    int line = 0;
    while (line < record->lines) {
        double end = record->end_pts[line];
        if (pts != no_pts_value && (end == no_pts_value || pts < end)) {
            line++;
            continue;
        }
        std::free(record->text[line]);
        for (int later = line + 1; later < record->lines; later++) {
            record->text[later - 1] = record->text[later];
            record->end_pts[later - 1] = record->end_pts[later];
        }
        record->lines--;
        record->text[record->lines] = nullptr;
        removed = 1;
    }
    return removed;
}
