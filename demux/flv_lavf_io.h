#pragma once
// The demuxing library reads through our ByteStream: a custom I/O context whose read and seek
// callbacks go to the stream, so that files, network streams and the read-ahead cache all
// serve the library.

#include <cstdint>

struct AVIOContext;
struct ByteStream;

// The name the library is given for every input: a URL may carry a user name and password,
// which must not reach the library's context or its log.
inline constexpr const char *lavf_input_name = "mp:stream";

// An I/O context over the stream, not seekable when the stream cannot seek; null on failure.
AVIOContext *lavf_io_open(ByteStream *stream);
// Frees the context and its buffer (the library does not free a custom context); null is fine.
void lavf_io_close(AVIOContext **io);

// The callbacks, for tests: bytes copied or AVERROR_EOF; the new position relative to the
// stream's start, the size for AVSEEK_SIZE, or -1.
int mp_proto_read(void *opaque, uint8_t *buffer, int size);
int64_t mp_proto_seek(void *opaque, int64_t offset, int whence);

// Keeps the library's log quiet; installed once for the process.
void lavf_silence_log();
