#pragma once
// The file driver's pieces, shared with the tests.

#include <cstdint>

struct ByteStream;

// Opens a path ("-" is standard input, or standard output in write mode) onto the stream: a
// seekable file, or a forward-only stream when the length cannot be found (a pipe).
int file_stream_open_path(ByteStream *s, int mode, const char *path);
int file_stream_seek(ByteStream *s, int64_t position);
// The seek of a pipe: reads forward to the position; a position behind fails.
int file_seek_by_reading(ByteStream *s, int64_t position);
