// Loading one text subtitle file: format detection, one reader call per subtitle, records kept
// in start order, then end times repaired or overlaps merged.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/stream.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"
#include "subtitles/subtitle_timing.h"

int subtitle_format_id = -1;
float subtitle_time_factor = 1.0f;
uint32_t subtitle_pending_end = 0;
int subtitle_overlap_mode = 1;
int subtitle_raw_text = 0;

namespace {
constexpr int format_ssa = 6;
constexpr int format_jacosub = 12;
// More subtitles than any film has; the rest of a larger file is not read.
constexpr size_t max_records = 100000;

void rewind(ByteStream *stream) {
    // Taken before the flag is cleared: a stream that reached its end has an empty buffer, and
    // clearing the flag sets its position to 0, which would pass for the start being buffered.
    bool start_buffered = stream->buffer_len > 0 && stream->pos - stream->buffer_len == 0;
    stream_reset_eof(stream);
    if (start_buffered)
        stream->buffer_pos = 0;
    else
        stream_seek_to(stream, 0);
}

// Puts the record in start order; equal starts keep file order.
void place(std::vector<SubtitleRecord> &records, const SubtitleRecord &record) {
    uint32_t pending = subtitle_pending_end;
    subtitle_pending_end = 0;
    if (records.empty() || records.back().start <= record.start) {
        records.push_back(record);
        // The first record has no predecessor to take a pending end: it is dropped.
        if (pending && records.size() >= 2) records[records.size() - 2].end = pending;
        return;
    }
    size_t at = records.size();
    records.push_back({});
    while (at > 0 && records[at - 1].start > record.start) {
        records[at] = records[at - 1];
        at--;
    }
    records[at] = record;
    if (pending && at > 0) {
        records[at].end = records[at - 1].end;
        records[at - 1].end = pending;
    }
}

void free_records(std::vector<SubtitleRecord> &records) {
    for (SubtitleRecord &record : records) sub_free_lines(&record);
    records.clear();
}

bool should_merge(int format) {
    return subtitle_overlap_mode == 2 ||
           (subtitle_overlap_mode != 0 && (format == format_ssa || format == format_jacosub));
}
}  // namespace

SubtitleData *sub_load_file(const char *file_name, float fps) {
    if (!file_name) return nullptr;
    int file_format = 0;
    ByteStream *stream = stream_open_url(file_name, nullptr, &file_format);
    if (!stream) return nullptr;
    int time_based = 0;
    int format = sub_detect_format(stream, &time_based);
    subtitle_format_id = format;
    subtitle_time_factor = time_based ? 100.0f : 1.0f;
    if (format < 0) {
        stream_destroy(stream);
        return nullptr;
    }
    rewind(stream);
    sub_reset_reader_state();
    subtitle_pending_end = 0;
    const SubtitleFormat &reader = subtitle_formats[format];
    std::vector<SubtitleRecord> records;
    records.reserve(32);
    while (records.size() < max_records) {
        SubtitleRecord scratch;
        SubRead result = reader.reader(stream, &scratch);
        if (result != SubRead::record) {
            sub_free_lines(&scratch);
            if (result == SubRead::end) break;
            stream_destroy(stream);
            free_records(records);
            return nullptr;
        }
        if (!subtitle_raw_text && reader.post_process) reader.post_process(&scratch);
        place(records, scratch);
    }
    stream_destroy(stream);
    if (records.empty()) return nullptr;
    SubtitleTiming timing = sub_timing_for(time_based, fps);
    if (should_merge(format))
        sub_merge_overlaps(records, timing);
    else
        sub_repair_times(records, timing);

    auto *data = new SubtitleData;
    data->records = new SubtitleRecord[records.size()];
    std::copy(records.begin(), records.end(), data->records);
    data->count = static_cast<int>(records.size());
    data->file_name = strdup(file_name);
    data->time_based = time_based;
    return data;
}

void sub_data_free(SubtitleData *data) {
    if (!data) return;
    for (int i = 0; i < data->count; i++) sub_free_lines(&data->records[i]);
    delete[] data->records;
    std::free(data->file_name);
    delete data;
}

int sub_is_time_based(const SubtitleData *data) {
    return data && data->time_based;
}

SubtitleData *sub_print_list_stub(SubtitleData *data) {
    return data;
}
