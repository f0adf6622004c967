#pragma once
// Rewrites of the index of key frames that ffmpeg writes into an FLV file's metadata
// ("-flvflags add_keyframe_index"), for files whose index disagrees with their tags.

#include <string>

// Where the rewritten index's positions point.
enum class FlvIndexPlaces { kept, at_the_next_tag, past_the_end, left_out };

// The file with its index's positions moved: to the tag after each key frame's, or past the end
// by the file's length (as a recording cut short keeps them); or the index made unknown to
// readers (its name changed). "" when the file has no such index.
std::string flv_with_index_places(std::string flv, FlvIndexPlaces places);
