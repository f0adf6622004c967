#include "subtitles/subtitle_timing.h"

#include <algorithm>
#include <cstdlib>

#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_text.h"

namespace {
uint32_t scaled(uint32_t value, float video_fps) {
    return sub_time_from_float(static_cast<float>(value) * subtitle_fps * (1.0f / video_fps));
}

void scale_record(SubtitleRecord &record, const SubtitleTiming &timing) {
    // A video without a rate gives nothing to scale to.
    if (!timing.time_based || subtitle_fps == 0 || timing.video_fps == 0) return;
    record.start = scaled(record.start, timing.video_fps);
    record.end = scaled(record.end, timing.video_fps);
}

void give_missing_end(SubtitleRecord &record, const SubtitleTiming &timing) {
    if (record.end <= record.start) record.end = record.start + timing.default_duration;
}

// Cues that start together would each end where the next one starts, before their own start,
// and all but the last would never be shown: they take turns, in file order, in equal shares of
// the time until the first of them ends or the next cue starts.
void stagger_equal_starts(std::vector<SubtitleRecord> &records, const SubtitleTiming &timing) {
    for (size_t first = 0; first < records.size();) {
        const uint64_t start = records[first].start;
        size_t after = first + 1;
        while (after < records.size() && records[after].start == start) after++;
        uint64_t until = after < records.size() ? records[after].start : UINT64_MAX;
        for (size_t i = first; i < after; i++) {
            const SubtitleRecord &record = records[i];
            const uint64_t end = record.end > record.start ? record.end : start + timing.default_duration;
            until = std::min({until, end + 1, uint64_t{UINT32_MAX}});
        }
        const uint64_t share = (until - start) / (after - first);
        for (size_t i = first + 1; i < after; i++)
            records[i].start = static_cast<uint32_t>(start + (i - first) * share);
        first = after;
    }
}

// Where an overlap is split, the next cue starts later: only while it is still shown from
// there, before its own end and before the cue after it starts.
bool shown_from(const std::vector<SubtitleRecord> &records, size_t index, uint32_t from) {
    const SubtitleRecord &record = records[index];
    if (record.end > record.start && from >= record.end) return false;
    return index + 1 >= records.size() || from < records[index + 1].start;
}

// The lines of one interval of a block: which record holds each screen line (-1 free).
using SlotRow = std::vector<int>;

// The first run of free slots exactly `need` long, else the shortest longer one; -1 when none.
int find_free_run(const SlotRow &slots, int need) {
    int slot_count = static_cast<int>(slots.size());
    int best_length = slot_count + 1, best = -1, run = 0;
    for (int s = 0; s < slot_count; s++) {
        if (slots[s] < 0) {
            run++;
            if (s == slot_count - 1 && run >= need && run < best_length) best = s - run + 1;
            continue;
        }
        if (run == need) return s - run;
        if (run > need && run < best_length) {
            best = s - run;
            best_length = run;
        }
        run = 0;
    }
    return best;
}

void set_line_count(SubtitleRecord &record, int lines) {
    for (int i = lines; i < sub_max_lines; i++) {
        std::free(record.text[i]);
        record.text[i] = nullptr;
    }
    if (record.lines > lines) record.lines = lines;
    while (record.lines < lines) sub_add_line(&record, " ");
}

// Blocks of more records are kept unmerged: merging costs the square of their size.
constexpr size_t merge_max_block = 1000;

// Merges records [first, first + size) into out; false when they need more than 12 lines.
bool merge_block(const std::vector<SubtitleRecord> &in, size_t first, size_t size, uint32_t block_start,
                 uint32_t block_end, int slot_count, std::vector<SubtitleRecord> &out) {
    size_t rows = 2 * size - 1;
    SlotRow previous(static_cast<size_t>(slot_count), -1), slots(previous.size(), -1);
    int top = 0;
    uint32_t interval_end = block_start - 1;
    size_t made = out.size();
    auto give_up = [&] {
        for (size_t k = made; k < out.size(); k++) sub_free_lines(&out[k]);
        out.resize(made);
        return false;
    };
    for (size_t row = 0; interval_end != block_end; row++) {
        if (row >= rows) return give_up();
        uint32_t interval_start = interval_end + 1;
        interval_end = block_end;
        for (size_t j = first; j < first + size; j++) {
            uint32_t before = in[j].start - 1;
            if (interval_start < before && before < interval_end)
                interval_end = before;
            else if (interval_start < in[j].end && in[j].end < interval_end)
                interval_end = in[j].end;
        }
        std::fill(slots.begin(), slots.end(), -1);
        for (size_t j = first; j < first + size; j++) {
            const SubtitleRecord &record = in[j];
            if (!(record.start <= interval_end && record.end > interval_start)) continue;
            int id = static_cast<int>(j - first);
            bool held = false;
            if (row > 0) {
                for (int s = 0; s < slot_count; s++) {
                    if (previous[s] == id) {
                        slots[s] = id;
                        held = true;
                    }
                }
            }
            if (held) continue;
            int at = find_free_run(slots, record.lines);
            if (at < 0) {
                top = 13;
                break;
            }
            for (int s = at; s < at + record.lines; s++) slots[s] = id;
        }
        for (int s = top + 1; s < slot_count && slots[s] >= 0; s++) top = s;
        if (top >= sub_max_lines) return give_up();
        SubtitleRecord merged;
        merged.start = interval_start;
        merged.end = interval_end;
        merged.alignment = in[first].alignment;
        int walk = std::min(slot_count, sub_max_lines);
        for (int s = 0; s < walk;) {
            int id = slots[s];
            if (id < 0) {
                sub_add_line(&merged, " ");
                s++;
                continue;
            }
            const SubtitleRecord &holder = in[first + static_cast<size_t>(id)];
            for (int l = 0; l < holder.lines; l++) sub_add_line(&merged, holder.text[l]);
            s += std::max(1, holder.lines);
        }
        out.push_back(merged);
        std::swap(previous, slots);
    }
    for (size_t k = made; k < out.size(); k++) set_line_count(out[k], top + 1);
    return true;
}
}  // namespace

SubtitleTiming sub_timing_for(bool time_based, float video_fps) {
    if (time_based) return {600, 20, true, video_fps};
    return {sub_time_from_float(video_fps * 6.0f), sub_time_from_float(video_fps * 0.2f), false, video_fps};
}

void sub_repair_times(std::vector<SubtitleRecord> &records, const SubtitleTiming &timing) {
    stagger_equal_starts(records, timing);
    for (size_t i = 0; i < records.size(); i++) {
        SubtitleRecord &record = records[i];
        give_missing_end(record, timing);
        if (i + 1 < records.size()) {
            SubtitleRecord &next = records[i + 1];
            if (record.end > next.start && uint64_t{record.end} <= uint64_t{next.start} + timing.tolerance) {
                uint32_t half = (record.end - next.start) / 2;
                if (shown_from(records, i + 1, record.end - half)) {
                    next.start = record.end - half;
                    record.end = record.end - half - 1;
                }
            }
            if (record.end >= next.start) {
                uint64_t limit = uint64_t{record.start} + timing.default_duration;
                // Cues too many for the time they share each keep at least their start.
                uint64_t before_next = std::max<uint64_t>(next.start, uint64_t{record.start} + 1) - 1;
                record.end = static_cast<uint32_t>(std::min(before_next, limit));
            }
        }
        scale_record(record, timing);
    }
}

void sub_merge_overlaps(std::vector<SubtitleRecord> &records, const SubtitleTiming &timing) {
    for (SubtitleRecord &record : records) {
        give_missing_end(record, timing);
        scale_record(record, timing);
    }
    std::vector<SubtitleRecord> out;
    size_t i = 0;
    while (i < records.size()) {
        size_t size = 1;
        uint32_t block_start = records[i].start, block_end = records[i].end;
        int slot_count = records[i].lines;
        while (i + size < records.size() && records[i + size].start < block_end) {
            const SubtitleRecord &next = records[i + size];
            slot_count += next.lines;
            block_start = std::min(block_start, next.start);
            block_end = std::max(block_end, next.end);
            size++;
        }
        // A block whose end wrapped below its start, or without lines, is kept as it is.
        bool mergeable = block_end >= block_start && slot_count > 0 && size <= merge_max_block;
        if (!mergeable || !merge_block(records, i, size, block_start, block_end, slot_count, out)) {
            for (size_t k = i; k < i + size; k++) {
                SubtitleRecord copy;
                sub_copy_record(&copy, records[k]);
                out.push_back(copy);
            }
        }
        i += size;
    }
    for (SubtitleRecord &record : records) sub_free_lines(&record);
    records = std::move(out);
}
