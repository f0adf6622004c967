#pragma once
// The subtitle options the engine sets and the subtitle code reads, all on the player thread.

#include <string>

extern float subtitle_delay;  // seconds added to the playback time for the lookup
extern float subtitle_fps;    // of frame-based files; 0 takes the video's rate once
// The preferred language for the file search; empty means none. The engine empties it per file.
extern std::string subtitle_language;
// 0: only files named as the movie; 1: also names containing it; 2: every subtitle beside it.
extern int subtitle_match_level;
// Which dumper the engine runs after loading: 3 none, 4 MPsub, 6 SubRip, 7 MicroDVD,
// 8 JACOsub, 9 SAMI; any other value nothing.
extern int subtitle_dump_kind;
