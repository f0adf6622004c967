#pragma once
// The subtitle shown now and the container's own text lines, shared by the engine, the
// demuxers and the OSD on the player thread.

#include "subtitles/subtitle_record.h"

struct SubtitleData;

// The subtitle to show now, or null; the engine clears it at a seek and at the end of a file,
// and a demuxer clears it while the playback time lies before its own first subtitle.
extern SubtitleRecord *current_subtitle;
// The loaded subtitle file in use, or null.
extern SubtitleData *current_subtitle_data;
// The lines of the container's own text subtitles.
extern SubtitleRecord osd_text_subtitle;
