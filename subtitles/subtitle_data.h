#pragma once
// A loaded text subtitle file, the fourteen formats the loader recognises, and the loader's
// process-wide state. Everything here runs on the player thread and is not re-entrant.

#include <cstdint>

#include "subtitles/subtitle_record.h"

struct ByteStream;

struct SubtitleData {
    SubtitleRecord *records = nullptr;  // sorted by start, owned (new[])
    char *file_name = nullptr;          // owned (malloc)
    int time_based = 0;                 // 1: hundredths of a second; 0: frame numbers
    int count = 0;
    int errors = 0;  // always 0: a reader error abandons the whole file
};

// What a reader answers for one call.
enum class SubRead {
    end,        // the file holds no further subtitle
    record,     // the record handed in was filled
    malformed,  // the file is abandoned whole
};

using SubtitleReader = SubRead (*)(ByteStream *stream, SubtitleRecord *record);

struct SubtitleFormat {
    SubtitleReader reader;
    void (*post_process)(SubtitleRecord *record);  // null: none
    const char *name;
};

constexpr int subtitle_format_count = 14;
extern const SubtitleFormat subtitle_formats[subtitle_format_count];

// Set by every load: the detected format number (-1 none) and 100.0 for time-based formats,
// else 1.0.
extern int subtitle_format_id;
extern float subtitle_time_factor;
// An end time a reader leaves for the record before the one it returns; 0 means none.
extern uint32_t subtitle_pending_end;
// 0 never merge overlaps, 1 only for "ssa" and "jacosub", 2 always.
extern int subtitle_overlap_mode;
// Non-zero: no post-processing, and the SAMI reader keeps brace blocks.
extern int subtitle_raw_text;

// Loads one subtitle file for a video of that frame rate; null when the file cannot be opened,
// is of no known format, is malformed, or holds no subtitle.
SubtitleData *sub_load_file(const char *file_name, float fps);
// Null is accepted.
void sub_data_free(SubtitleData *data);
// 1 when the records are in hundredths of a second.
int sub_is_time_based(const SubtitleData *data);
// The engine's dump kind 3: nothing.
SubtitleData *sub_print_list_stub(SubtitleData *data);

// The format of the text at the stream's read position, tried line by line; -1 when none of
// the first 100 lines tells. *time_based is set for a recognised format.
int sub_detect_format(ByteStream *stream, int *time_based);
// The readers' own state back to its start values; every load begins with it.
void sub_reset_reader_state();
