#pragma once
// The text helpers the subtitle loader and readers share: line reading straight from the byte
// stream's buffer, line storage in a record, bar splitting and clock times.

#include <cstddef>
#include <cstdint>

#include "subtitles/subtitle_record.h"

struct ByteStream;

// Room for one line read from a file: 999 bytes and the terminator.
constexpr int sub_line_size = 1000;

// Reads the next line, line feed included, into line (sub_line_size bytes); the rest of a
// longer line is dropped. False at the end of the file.
bool sub_read_line(ByteStream *stream, char *line);

inline bool sub_is_line_end(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

// Appends a copy of length bytes of text as the record's next line; false when it is full.
bool sub_add_line(SubtitleRecord *record, const char *text, size_t length);
bool sub_add_line(SubtitleRecord *record, const char *text);
void sub_free_lines(SubtitleRecord *record);
// Copies a record's times, alignment and lines (each line copied).
void sub_copy_record(SubtitleRecord *to, const SubtitleRecord &from);

// Cuts the text into the record's lines at "|"; a run of "|", carriage returns and line feeds
// is one cut; the text ends at its terminator, a carriage return or a line feed.
void sub_split_bars(SubtitleRecord *record, const char *text);

// h:m:s with hundredths, formed in 64 bits and kept modulo 2^32 as the record field does.
uint32_t sub_clock(long long hours, long long minutes, long long seconds, long long hundredths);

// A time from a computation, truncated into the unsigned field; NaN gives 0, beyond the range
// the nearest end.
uint32_t sub_time_from_float(double value);

// Removes white space at both ends, in place.
void sub_trim_spaces(char *text);

// The first occurrence of needle in text, ignoring the case of ASCII letters, or null.
const char *sub_find_nocase(const char *text, const char *needle);
