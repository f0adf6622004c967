/*
 * Gives the shared subtitle globals their storage; both pointers start null.
 */
#include "subtitles/current_subtitle.h"

SubtitleRecord *current_subtitle = nullptr;
SubtitleData *current_subtitle_data = nullptr;
SubtitleRecord osd_text_subtitle;
