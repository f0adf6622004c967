#pragma once
// Tags that taggers append behind the sound of an audio file, built as they write them.

#include <cstdint>
#include <string>

// An APE tag (version 2000) holding `items`, with its 32-byte footer and, when asked, the header
// in front. `size` replaces the size both give (the items and the footer) when not 0.
std::string ape_tag(const std::string &items, bool with_header, uint32_t size = 0);
