#pragma once
// Multi-resolution coding of WMV3: the geometry of each resolution index, the switch between
// them, the resampling of the reference, and the output of a picture at the display size.

#include <cstdint>

struct wmvdec_ctx;
struct wmvdec_plane_set;

// Builds the four geometry records from the context's (full-resolution) geometry.
void wmvdec_multires_init(wmvdec_ctx *ctx);
// Makes record `index` the context's geometry.
void wmvdec_multires_select(wmvdec_ctx *ctx, int index);
// Brings the reference to the current picture's resolution. 0, or 6 when a resampling kernel is
// missing.
int wmvdec_multires_resample_reference(wmvdec_ctx *ctx);
int wmvdec_multires_downsample(wmvdec_ctx *ctx, uint8_t *src_y, uint8_t *src_u, uint8_t *src_v,
                               uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v);
int wmvdec_multires_upsample(wmvdec_ctx *ctx, uint8_t *src_y, uint8_t *src_u, uint8_t *src_v, uint8_t *dst_y,
                             uint8_t *dst_u, uint8_t *dst_v);
// Sets the output planes and their geometry for the picture about to be handed out: a
// reduced-range picture expanded, a reduced-resolution one up-sampled to the display size, both
// into buffers of their own so that the reference planes stay as decoded.
void wmvdec_prepare_output(wmvdec_ctx *ctx);
// Keeps a copy of `set` for the output of this decode call, taken before the set is changed in
// place (later pictures predict from the changed planes).
void wmvdec_keep_for_output(wmvdec_ctx *ctx, const wmvdec_plane_set *set);
void wmvdec_forget_kept_output(wmvdec_ctx *ctx);
