#pragma once
// Tags that taggers append behind the sound of an audio file, built as they write them.

#include <cstddef>
#include <cstdint>
#include <string>

// An APE tag (version 2000) holding `items`, with its 32-byte footer and, when asked, the header
// in front. `size` replaces the size both give (the items and the footer) when not 0.
std::string ape_tag(const std::string &items, bool with_header, uint32_t size = 0);

// The bytes of a cover picture as taggers store them: a PNG signature, then pseudo-random bytes
// in which MPEG audio and ADTS frame headers stand every few kilobytes, as the syncs a compressed
// picture holds that a reader takes for frames unless their chain goes on.
std::string cover_picture(size_t size, uint32_t seed = 1);
// An ID3v2 tag of `version` 3 or 4 holding `picture` in one APIC frame, ready to stand in front
// of the sound; version 4 has its footer, so that it can also be appended behind it.
std::string id3v2_picture_tag(int version, const std::string &picture);
// `tag`, an ID3v2 tag as id3v2_picture_tag makes it, whose header (and footer) give a size
// `change` bytes more than it holds, or less, as a damaged tag does.
std::string id3v2_resized(std::string tag, int change);
// `tag`, an ID3v2.3 tag as id3v2_picture_tag makes it, with an extended header in front of its
// frames, which then cannot be walked from the header on.
std::string id3v2_with_extended_header(std::string tag);
// An APE tag item "Cover Art (Front)" holding `picture`, as it goes into ape_tag().
std::string ape_picture_item(const std::string &picture);
