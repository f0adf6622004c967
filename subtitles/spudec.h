#pragma once
// The DVD sub-picture decoder: sub-picture units (run-length coded four-colour pictures with
// their control sequences) assembled from packets, decoded when their time comes into a luma
// and an alpha plane, and drawn through a callback, as they are or scaled to the output size.
// Times are ticks of 1/90000 s. Player thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel rows of luma and alpha: alpha 0 is transparent, otherwise the drawn pixel becomes
// background x alpha / 256 + luma.
using SpuDrawCallback = void (*)(int x0, int y0, int width, int height, uint8_t *luma, uint8_t *alpha,
                                 int stride);

// An output that takes whole packets itself ("hardware" sub-pictures).
struct SpuOutput {
    int (*control)(uint32_t request, void *data);
    int (*draw_frame)(uint8_t *planes[]);
};
// What an attached output's draw_frame receives in planes[0].
struct SpuPacketForOutput {
    uint8_t *data;
    unsigned size;
    uint32_t time;
};
constexpr uint32_t spu_output_set_palette = 14;

// One display of a unit, waiting in the queue until its start time.
struct SpuPacket {
    std::vector<uint8_t> packet;  // the whole unit
    uint8_t colors[4] = {};       // palette indices, in command order (entry k is pixel colour 3 - k)
    uint8_t alpha[4] = {};
    unsigned control_start = 0;       // byte offset of the first control sequence
    unsigned current_nibble[2] = {};  // RLE position of each field, in nibbles
    int field = 0;
    unsigned start_col = 0, end_col = 0, start_row = 0, end_row = 0;
    unsigned width = 0, height = 0, stride = 0;
    uint32_t start_pts = 0, end_pts = 0;
    SpuPacket *next = nullptr;
};

struct SpuDecoder {
    SpuPacket *queue_head = nullptr, *queue_tail = nullptr;
    uint32_t global_palette[16] = {};  // luma in bits 16 to 23
    unsigned orig_frame_width = 720, orig_frame_height = 576;
    // Assembly.
    std::vector<uint8_t> packet;
    unsigned packet_received = 0, packet_size = 0;
    uint32_t packet_pts = 0;
    uint8_t palette[4] = {}, alpha[4] = {};  // of the last colour and alpha commands
    uint32_t custom_palette[4] = {};
    int custom = 0;
    uint32_t now_pts = 0, start_pts = 0, end_pts = 0;
    unsigned start_col = 0, end_col = 0, start_row = 0, end_row = 0, width = 0, height = 0, stride = 0;
    std::vector<uint8_t> image;  // luma plane, then the alpha plane
    unsigned scaled_frame_width = 0, scaled_frame_height = 0;
    unsigned scaled_start_col = 0, scaled_start_row = 0, scaled_width = 0, scaled_height = 0,
             scaled_stride = 0;
    std::vector<uint8_t> scaled_image;
    int auto_palette = 0;
    int font_start_level = 0;
    const SpuOutput *output = nullptr;
    int changed = 0;
    unsigned forced_only = 0;
    unsigned is_forced = 0;

    uint8_t *luma() { return image.data(); }
    uint8_t *alpha_plane() { return image.data() + static_cast<size_t>(stride) * height; }
};

// Settings: the scaling method (low 4 bits, 0 to 3) with 0x10 "always scale"; the alignment
// (-1 keep the position, 0 top, 1 centre, 2 bottom at the subtitle position); the subtitle
// position in percent of the output height.
extern int spu_scaling_mode;
extern int spu_alignment;
extern int sub_position;

SpuDecoder *spudec_create(const uint32_t *palette);
SpuDecoder *spudec_create_sized(const uint32_t *palette, unsigned ignored, unsigned frame_height);
SpuDecoder *spudec_create_for_vobsub(const uint32_t *palette, const uint32_t *custom_colors, int custom,
                                     unsigned ignored, unsigned frame_height);
void spudec_destroy(SpuDecoder *spu);

void spudec_add_packet(SpuDecoder *spu, const uint8_t *data, int length, uint32_t time);
void spudec_advance(SpuDecoder *spu, uint32_t now);
void spudec_clear(SpuDecoder *spu);
bool spudec_changed_or_expired(const SpuDecoder *spu);
bool spudec_is_visible(const SpuDecoder *spu);
void spudec_set_forced_only(SpuDecoder *spu, unsigned flag);
void spudec_set_scale_factor(SpuDecoder *spu, double factor);
void spudec_set_palette(SpuDecoder *spu, const uint32_t *palette);
void spudec_attach_vo(SpuDecoder *spu, const SpuOutput *output);

void spudec_draw_image(SpuDecoder *spu, SpuDrawCallback draw);
void spudec_draw_scaled_image(SpuDecoder *spu, unsigned width, unsigned height, SpuDrawCallback draw);
// box: x0, x1, y0, y1.
void spudec_compute_box(SpuDecoder *spu, unsigned width, unsigned height, int box[4]);
void spudec_noop();
