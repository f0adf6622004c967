#pragma once
// The 4-byte MPEG audio frame header (layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5).

#include <cstdint>

// The frame length in bytes, or -1 when the bytes are not a valid header. Each output is
// written when it is given, except samples per frame, which is written only when the sample
// rate is asked for too. The bitrate is in kbit/s.
int mp3_parse_header(const uint8_t *header, int *channels, int *sample_rate, int *samples_per_frame,
                     int *layer, int *bitrate);
