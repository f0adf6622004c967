#pragma once
// What the first frame of a variable-rate MP3 file says of the whole stream: the Xing/Info
// header (frame count, byte count, a table of contents in hundredths of the time) or the VBRI
// header (byte and frame counts, a table of byte lengths of equal stretches of time). The byte
// rate of one frame says nothing of the rest in such a file.

#include <cstddef>
#include <cstdint>
#include <vector>

struct Mp3VbrInfo {
    double seconds = 0;  // the length the frame count gives; 0 when no usable header was found
    // The same before data longer than the header counts stretched it: the length the header
    // itself claims, which data shorter than it were cut from.
    double stated_seconds = 0;
    double lead = 0;             // the header frame's own time, which is not sound of the stream
    bool constant_rate = false;  // an Info header: the encoder wrote every frame at one rate
    // The bytes a second over the whole stream, from the header's frame and byte counts (or the
    // data's size); 0 when it gives no byte count and the data's size is not known.
    double byte_rate = 0;
    int64_t base = 0;  // the file position the table's offsets count from
    // Byte offsets from `base` at evenly spaced times, the first at 0 and the last at the end;
    // empty when nothing tells where a time lies or the header says the rate is constant.
    std::vector<int64_t> offsets;
};

// Reads the header from the `length` bytes of the frame at `position`. `data_bytes` is how many
// bytes the stream holds from that frame on, 0 when not known; it bounds a frame count that
// cannot be true and stands in for a byte count the header does not give. False when the frame
// carries no header that can be used.
bool mp3_read_vbr_header(const uint8_t *frame, size_t length, int64_t position, int64_t data_bytes,
                         Mp3VbrInfo *info);

// The file position where the given time of the stream lies, by the header's table.
int64_t mp3_vbr_position(const Mp3VbrInfo &info, double seconds);
