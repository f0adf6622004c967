#pragma once
// Reshaping an ffmpeg-made ASF file into what other writers make.

#include <string>

// The file as VLC writes it: each data packet sent at its payloads' time, so that the send times
// count the preroll as the payload times do (ffmpeg sends each packet the preroll before), and
// the header's play duration without the preroll. "" when the file does not read as ASF with
// data packets of one size.
std::string asf_sent_as_vlc_sends(const std::string &file);
