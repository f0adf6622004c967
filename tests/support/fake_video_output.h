#pragma once
// A video output driver for tests. It records every config (and clears audio_only_mode as the
// screen output does), the control requests the engine sends, and every picture that reaches
// draw_slice: its size, a hash of each plane and, on request, the planes themselves and a y4m
// file. draw_slice has no time stamp, so a frame's pts comes from pts_source, which the test
// points at whatever the player has set (for example the video header's pts).
//
//   FakeVideoOutput &vo = fake_video_output_reset();
//   vo.pts_source = [&] { return header->pts; };
//   const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
//   header->first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output/video_output.h"

struct FakeVideoConfig {
    uint32_t width;
    uint32_t height;
    uint32_t display_width;
    uint32_t display_height;
    uint32_t flags;
    std::string title;
    uint32_t format;
};

struct FakeVideoFrame {
    double pts;
    int width;
    int height;
    int x;
    int y;
    uint32_t format;                 // of the configuration in effect
    uint64_t plane_hash[3];          // FNV-1a over the visible bytes of Y, U and V
    std::vector<uint8_t> planes[3];  // only with keep_planes
};

struct FakeVideoOutput {
    // Settings.
    int config_result = 0;  // non-zero makes config fail with it
    bool keep_planes = false;
    std::string y4m_path;  // when set, every drawn picture is appended to this y4m file
    std::function<double()> pts_source;

    // Records.
    std::vector<std::string> preinit_subdevices;  // "(null)" for none
    std::vector<FakeVideoConfig> configs;
    std::vector<uint32_t> requests;  // control requests 3, 7, 8, 13, 17, 18 and 21, in order
    std::vector<FakeVideoFrame> frames;
    int draw_frame_calls = 0;
    int draw_osd_calls = 0;
    int flip_page_calls = 0;
    int check_events_calls = 0;
    int uninit_calls = 0;

    // Held by every slot; a test reading the records while a player thread runs takes it too.
    std::mutex mutex;
};

extern const VideoOutputDriver fake_video_output;

// The one instance behind the driver's slots.
FakeVideoOutput &fake_video_output_state();
// Back to the defaults with nothing recorded; closes a y4m file left open.
FakeVideoOutput &fake_video_output_reset();
