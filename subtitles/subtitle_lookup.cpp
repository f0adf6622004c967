/*
 * Turns a playback key into the record to show. sub_find_current first answers from what earlier
 * calls left: the current record if it still covers the key, or the stored gap when nothing is
 * shown. Failing that, it tries the record after subtitle_index and then a binary search, which
 * relies on the records being in start order. sub_step uses the same index but moves
 * subtitle_delay instead, so that a later lookup with the new delay lands on the chosen record.
 */
#include "subtitles/subtitle_lookup.h"

#include "base/log.h"
#include "subtitles/current_subtitle.h"
#include "subtitles/osd.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_text.h"

int subtitle_index = 0;
// Both ends of the gap are excluded, so -1 to -1 contains no key and the first lookup has to
// search.
int subtitle_gap_start = -1;
int subtitle_gap_end = -1;

namespace {
constexpr int gap_open_end = 0x7FFFFFFF;

void set_gap(int64_t start, int64_t end) {
    // The record times are unsigned; kept in the int gap as the engine's keys are.
    subtitle_gap_start = static_cast<int>(static_cast<uint32_t>(start));
    subtitle_gap_end = static_cast<int>(static_cast<uint32_t>(end));
    current_subtitle = nullptr;
}

bool covers(const SubtitleRecord &record, uint32_t key) {
    return record.start <= key && key <= record.end;
}
}  // namespace

void sub_lookup_reset() {
    subtitle_index = 0;
    subtitle_gap_start = -1;
    subtitle_gap_end = -1;
}

void sub_find_current(SubtitleData *data, int key) {
    if (!data || data->count <= 0) return;
    const uint32_t ukey = static_cast<uint32_t>(key);
    if (current_subtitle) {
        if (covers(*current_subtitle, ukey)) return;
    } else if (subtitle_gap_start < key && key < subtitle_gap_end) {
        return;
    }
    osd_mark_changed(osd_type_subtitle);
    if (key <= 0) {
        current_subtitle = nullptr;
        return;
    }
    SubtitleRecord *records = data->records;
    const int count = data->count;
    // An index from another file may lie beyond this one.
    if (subtitle_index >= count) subtitle_index = count - 1;

    int i = subtitle_index;
    if (i >= 0 && i + 1 < count) {
        // With one record ending at 500 and the next starting at 800, key 600 stores the gap 500
        // to 800, and keys 501 to 799 then return early.
        if (ukey > records[i].end && ukey < records[i + 1].start) {
            set_gap(records[i].end, records[i + 1].start);
            return;
        }
        // Forward playback usually reaches the next record, so it is tried before searching; a
        // miss is overwritten by the search below.
        subtitle_index = i + 1;
        current_subtitle = &records[i + 1];
        if (covers(records[i + 1], ukey)) return;
    }

    int low = 0, high = count - 1;
    while (high >= low) {
        int mid = (low + high + 1) / 2;
        subtitle_index = mid;
        current_subtitle = &records[mid];
        if (ukey < records[mid].start)
            high = mid - 1;
        else if (ukey > records[mid].end)
            low = mid + 1;
        else
            return;
    }

    // The search missed, and c is the last record probed. The key may lie on either side of it, so
    // the gap is formed with the neighbour on that side.
    int c = subtitle_index;
    const SubtitleRecord *examined = &records[c];
    if (ukey < records[c].start) {
        if (c <= 0) {
            // No record lies before the first, so the gap starts just below the key: key 50 before
            // a start of 200 gives 49 to 200.
            set_gap(int64_t{key} - 1, records[c].start);
            return;
        }
        subtitle_index = --c;
        examined = &records[c];
        if (ukey > records[c].end && ukey < records[c + 1].start) {
            set_gap(records[c].end, records[c + 1].start);
            return;
        }
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "HEH????  ");
    } else if (ukey > records[c].end) {
        if (c == count - 1) {
            set_gap(records[c].end, gap_open_end);
            return;
        }
        if (ukey < records[c + 1].start) {
            set_gap(records[c].end, records[c + 1].start);
            return;
        }
    } else {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "JAJJ!  ");
    }
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "SUB ERROR:  %d  ?  %d --- %d  [%d]  \n", key,
              static_cast<int>(examined->start), static_cast<int>(examined->end), subtitle_index);
    current_subtitle = nullptr;
}

void sub_step(SubtitleData *data, float pts, int n) {
    if (!data || data->count <= 0) return;
    float factor = data->time_based ? 100.0f : subtitle_fps;
    uint32_t key = sub_time_from_float(factor * (pts + subtitle_delay));
    osd_mark_changed(osd_type_subtitle);
    int c = subtitle_index;
    if (c < 0) c = 0;
    if (c >= data->count) c = data->count - 1;
    const SubtitleRecord &current = data->records[c];
    // Before the current record starts, that record itself counts as the first step forward;
    // likewise, once it has ended, it is the first step back.
    if (n > 0 && key < current.start) n--;
    if (n < 0 && key >= current.end) n++;
    int64_t index = int64_t{c} + n;
    if (index > data->count - 1) index = data->count - 1;
    if (index < 0) index = 0;
    subtitle_index = static_cast<int>(index);
    // Solves factor * (pts + delay) = start for the delay: start 1500, factor 100 and pts 12 give
    // 3 seconds. A zero rate leaves the delay alone.
    if (factor != 0) subtitle_delay = static_cast<float>(data->records[index].start) / factor - pts;
}
