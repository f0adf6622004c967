/*
 * Holds the option values shared by subtitle search, lookup and timing.
 */
#include "subtitles/subtitle_options.h"

float subtitle_delay = 0;
float subtitle_fps = 0;
std::string subtitle_language;
int subtitle_match_level = 0;
int subtitle_dump_kind = 0;
