#pragma once
// The name a person knows each coding by, whatever container holds it: one table for the FourCCs,
// codec tags and wave format tags the containers give a track and for the Matroska codec IDs that
// stand for no tag, so that a line about a track names its coding the same in every container.

#include <cstdint>
#include <string>
#include <string_view>

// The name of the coding a FourCC, codec tag or wave format tag stands for in a sound track
// (`audio` 1) or a picture track (0); null when the table does not know it.
const char *coding_name(uint32_t tag, int audio);

// What a line about a track calls its coding: its name, else "format " and the FourCC as text or
// the tag in hexadecimal.
std::string coding_name_or_tag(uint32_t tag, int audio);

// The name of the coding a Matroska codec ID stands for, among the IDs that give a track no tag;
// null when the table does not know it.
const char *coding_name_of_matroska_id(std::string_view codec_id);
