#pragma once
// The system's own MPEG-4 Part 2 video decoder: rectangular, progressive, 8-bit I-, P- and
// B-VOPs with half-sample motion, under the FourCCs of the Xvid/DivX family. One decoder per
// process; not reentrant. The planes handed out point into the decoder's own frames and stay
// valid until the next decode or close.

#include <cstdint>

struct M4vPicture {
    uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
    int32_t stride = 0;  // luma; chroma is half of it
    int32_t ready = 0;
};

int m4vdec_version();
// 1 when open, 0 when refused (interface version outside 310..500, an unknown FourCC, a size
// outside 1..1008, no memory, or a decoder already open).
int m4vdec_open(int width, int height, uint32_t fourcc, int api_version, int flags);
// 1 with the four outputs filled, 0 when this call hands out no picture. The caller supplies
// at least 8 readable bytes after `length`.
int m4vdec_decode(int handle, const uint8_t *data, int length, uint8_t **y, uint8_t **cb, uint8_t **cr,
                  int *stride, int skip_b);
// At the end of the stream: 1 with the outputs filled when the latest reference is still held
// back for the B-VOPs before it (it is handed out once), else 0.
int m4vdec_drain(int handle, uint8_t **y, uint8_t **cb, uint8_t **cr, int *stride);
// The pictures' size: the stream's own, from its VOL header, once one was read before the first
// VOP; until then the size the decoder was opened with.
void m4vdec_picture_size(int handle, int *width, int *height);
// Coding tools that the VOL headers read so far ask for and that the decoder does not decode:
// their pictures come out wrong or not at all. A set of M4vTool bits, 0 when there are none.
enum M4vTool : int {
    m4v_tool_quarter_sample = 1,
    m4v_tool_gmc = 2,
    m4v_tool_static_sprite = 4,
    m4v_tool_interlaced = 8,
    m4v_tool_data_partitioned = 16,
    // Interlacing where the VOL header does not rule B-VOPs out, and with quarter-sample motion;
    // only m4vdec_vol_tools tells them.
    m4v_tool_interlaced_b_vops = 32,
    m4v_tool_interlaced_quarter_sample = 64,
    // Pictures larger than the decoder takes each way (m4vdec_max_side), which a VOL header
    // after the first may give.
    m4v_tool_oversized = 128,
};
inline constexpr int m4vdec_max_side = 1008;
int m4vdec_unsupported_tools(int handle);
// The M4vTool bits of the first VOL header in the data, decoded or not by this decoder; 0 when
// the data holds none. Reads the data alone: no decoder need be open.
int m4vdec_vol_tools(const uint8_t *data, int length);
// For a restart at a key frame (a seek): the picture held back for reordering and a packed VOP
// kept for the next call are dropped, so the next picture handed out is one decoded after this.
void m4vdec_flush(int handle);
// Frees everything; closing twice is harmless.
void m4vdec_close(int handle);
