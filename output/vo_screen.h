#pragma once
// The screen video output: each YUV 4:2:0 picture becomes 32-bit pixels in the screen view's
// frame buffer, placed for portrait, landscape or the TV output, scaled through an RGB frame
// of the picture's own size when it does not fit as it is. All slots run on the player thread.

#include <atomic>
#include <cstdint>

#include "output/video_output.h"

extern const VideoOutputDriver screen_video_output;
extern const OutputDriverInfo screen_video_output_info;

// The RGB frame: vo_screen_width x vo_screen_height pixels in rows of vo_screen_width, with
// one spare row for an odd height; null until configured.
extern uint8_t *vo_screen_frame;
extern int32_t vo_screen_width;
extern int32_t vo_screen_height;
extern uint32_t vo_screen_aspect;       // width / height in 16.16
extern int32_t screen_landscape_drawn;  // screen_landscape when the last picture was drawn; 1 at start

// The largest picture side the output takes; larger ones make config fail.
constexpr int vo_screen_max_side = 8192;

// Where draw_osd hands the subtitle lines over; the subtitle display installs it.
using VoOsdHandoff = int (*)(int width, int height, VoDrawCallback draw);
extern std::atomic<VoOsdHandoff> vo_osd_handoff;

int vo_screen_preinit(const char *subdevice);
int vo_screen_config(uint32_t width, uint32_t height, uint32_t display_width, uint32_t display_height,
                     uint32_t flags, const char *title, uint32_t format);
int vo_screen_control(uint32_t request, void *data);
int vo_screen_draw_frame(uint8_t *planes[]);
int vo_screen_draw_slice(uint8_t *planes[], int strides[], int width, int height, int x, int y);
void vo_screen_draw_osd();
void vo_screen_flip_page();
void vo_screen_check_events();
void vo_screen_uninit();

// Back to the process-start state, the frame freed (tests).
void vo_screen_reset();
