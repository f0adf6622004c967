#pragma once
// What the stream tests do with a stream as the engine would: open a URL, read it to its end,
// start its cache; and how long a wait took.

#include <chrono>
#include <string>

#include "tests/support/scripted_stream.h"

// Opens the URL with the driver its protocol names; the demuxer hint goes to `file_format` when
// one is given.
StreamPtr open_url(const std::string &url, int *file_format = nullptr);
// Every byte to the end, asked for `piece` bytes at a time.
std::string read_all(ByteStream *s, int piece = 4096);
// Starts the cache as the engine does, from the size the stream chose.
int start_engine_cache(ByteStream *s);
double seconds_since(std::chrono::steady_clock::time_point start);
