/*
 * Ties each format number to its reader and restores the state the readers keep between calls, so
 * that one file's settings do not leak into the next load.
 */
#include "subtitles/subtitle_readers.h"

// Indexed by the numbers detect_line returns, so the order must match its rules.
const SubtitleFormat subtitle_formats[subtitle_format_count] = {
    {sub_read_microdvd, nullptr, "microdvd"},
    {sub_read_subrip, nullptr, "subrip"},
    {sub_read_subviewer, nullptr, "subviewer"},
    {sub_read_sami, nullptr, "sami"},
    {sub_read_vplayer, nullptr, "vplayer"},
    {sub_read_rt, nullptr, "rt"},
    {sub_read_ssa, sub_strip_ssa_overrides, "ssa"},
    {sub_read_pjs, nullptr, "pjs"},
    {sub_read_mpsub, nullptr, "mpsub"},
    {sub_read_aqt, nullptr, "aqt"},
    {sub_read_subviewer2, nullptr, "subviewer 2.0"},
    {sub_read_subrip09, nullptr, "subrip 0.9"},
    {sub_read_jacosub, nullptr, "jacosub"},
    {sub_read_mpl2, nullptr, "mpl2"},
};

void sub_reset_reader_state() {
    ssa_text_field_limit = 32;
    mpsub_clock = 0.0f;
    jacosub_time_resolution = 30;
    jacosub_shift = 0;
    sami_last_duration = 20000;
    sami_reset_cursor();
}
