#pragma once
// The fourteen format readers the loader calls, one subtitle per call, and the state they keep
// between calls. Each reads lines with sub_read_line and fills the zeroed record it is given.

#include <cstdint>

#include "subtitles/subtitle_data.h"

SubRead sub_read_microdvd(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_subrip(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_subviewer(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_sami(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_vplayer(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_rt(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_ssa(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_pjs(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_mpsub(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_aqt(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_subviewer2(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_subrip09(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_jacosub(ByteStream *stream, SubtitleRecord *record);
SubRead sub_read_mpl2(ByteStream *stream, SubtitleRecord *record);

// Removes "{\...}" override blocks from every line; the "ssa" post-processor.
void sub_strip_ssa_overrides(SubtitleRecord *record);

// Reader state kept between calls.
extern int ssa_text_field_limit;          // fields skipped before the SSA text; only lowered
extern float mpsub_clock;                 // MPsub running time in the file's unit
extern unsigned jacosub_time_resolution;  // JACOsub units per second; never 0
extern int jacosub_shift;                 // JACOsub offset in resolution units
extern int sami_last_duration;            // hundredths given to a final SAMI subtitle without end
// Forgets the SAMI line in hand, so that the next call reads a new one.
void sami_reset_cursor();
