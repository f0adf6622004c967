#pragma once
// The loader's timing passes over the records of one file, in start order: end times repaired
// and overlaps split, or overlapping subtitles merged into records that keep each line's place.
// Both also scale time-based files from subtitle_fps to the video's rate.

#include <cstdint>
#include <vector>

#include "subtitles/subtitle_record.h"

struct SubtitleTiming {
    uint32_t default_duration;  // given to a record without a usable end
    uint32_t tolerance;         // overlaps up to this much are split in the middle
    bool time_based;
    float video_fps;
};

// 600 and 20 hundredths for time-based files; six and a fifth of a second in frames otherwise.
SubtitleTiming sub_timing_for(bool time_based, float video_fps);

void sub_repair_times(std::vector<SubtitleRecord> &records, const SubtitleTiming &timing);
// Replaces the records by the merged ones; the old records' lines are freed.
void sub_merge_overlaps(std::vector<SubtitleRecord> &records, const SubtitleTiming &timing);
