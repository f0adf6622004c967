/*
 * Shows decoded pictures by converting them to RGB and placing them in the shared screen buffer.
 * Configuring allocates the RGB frame, stores the picture's size and aspect and ends audio-only
 * mode; until then drawing a slice does nothing. Each slice then takes one of three routes: scaled
 * for the TV, copied unscaled when small, or scaled for the phone screen in either orientation.
 * The state is plain globals, so the slots must stay on one thread; only values shared with other
 * threads are atomic.
 */
#include "output/vo_screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/checked.h"
#include "output/rgb_scale.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/video_output.h"
#include "output/yuv2rgb.h"

const OutputDriverInfo screen_video_output_info = {"video output drv", "null", "", ""};

// Filled by position: the order must follow the slots of VideoOutputDriver.
const VideoOutputDriver screen_video_output = {
    &screen_video_output_info, vo_screen_preinit,    vo_screen_config,   vo_screen_control,
    vo_screen_draw_frame,      vo_screen_draw_slice, vo_screen_draw_osd, vo_screen_flip_page,
    vo_screen_check_events,    vo_screen_uninit,
};

uint8_t *vo_screen_frame = nullptr;
int32_t vo_screen_width = 0;
int32_t vo_screen_height = 0;
uint32_t vo_screen_aspect = 0;
// Starting at 1 makes a first picture in portrait clear the buffer.
int32_t screen_landscape_drawn = 1;
std::atomic<VoOsdHandoff> vo_osd_handoff{nullptr};

namespace {

constexpr int64_t portrait_limit = 0x10000;   // 1.0: wider pictures fill the 320 box's width
constexpr int64_t landscape_limit = 0x18000;  // 1.5: the 480 x 320 screen

// Adds 7 and drops the low three bits: 427 becomes 432, 432 stays.
int64_t round_up_8(int64_t v) {
    return (v + 7) & ~int64_t{7};
}
int64_t round_up_2(int64_t v) {
    return (v + 1) & ~int64_t{1};
}

// A display box inside a frame buffer of the given width.
struct Placement {
    int64_t dw, dh, x, y;
};

// Fits the picture inside the surface, limited by height if the surface is the wider shape, else
// by width. A 1280 x 720 picture (aspect 116508) on 720 x 480 gets width 720 and height 405,
// rounded up to 406, at y = 37. Both height and aspect are divisors and must not be 0.
Placement place_tv(int64_t aspect, int64_t width, int64_t height) {
    int64_t surface_aspect = ((width << 16) + height / 2) / height;
    Placement p;
    if (surface_aspect > aspect) {
        p.dw = (height * aspect + 0x8000) >> 16;
        p.dh = height;
    } else {
        p.dw = width;
        p.dh = ((width << 16) + aspect / 2) / aspect;
    }
    // Rounding up must not leave the surface: a picture as wide as the surface would reach 784.
    p.dw = std::min(round_up_8(p.dw), width);
    p.dh = std::min(round_up_2(p.dh), height);
    p.x = width > p.dw ? (width - p.dw) / 2 : 0;
    p.y = height > p.dh ? (height - p.dh) / 2 : 0;
    return p;
}

// Fits the picture into a 480 or 320 wide box, 320 high, centred in the 480 x 320 buffer. For 320
// x 240 (aspect 87381), portrait gives 320 x 240 at (80, 40); landscape gives 427 x 320, widened
// to 432, at (24, 0).
Placement place_screen(int64_t aspect, bool landscape) {
    const int64_t box = landscape ? screen_width : screen_height;
    const int64_t limit = landscape ? landscape_limit : portrait_limit;
    Placement p;
    if (aspect < limit) {
        p.dw = (aspect * screen_height + 0x8000) >> 16;
        p.dh = screen_height;
    } else {
        p.dw = box;
        p.dh = round_up_2(((box << 16) + aspect / 2) / aspect);
    }
    p.dw = std::min<int64_t>(round_up_8(p.dw), screen_width);
    p.dh = std::min<int64_t>(p.dh, screen_height);
    p.x = p.dw < screen_width ? (screen_width - p.dw) / 2 : 0;
    p.y = p.dh < screen_height ? (screen_height - p.dh) / 2 : 0;
    return p;
}

}  // namespace

// Any subdevice text is refused; only a null pointer succeeds.
int vo_screen_preinit(const char *subdevice) {
    return subdevice ? 78 : 0;
}

int vo_screen_config(uint32_t width, uint32_t height, uint32_t, uint32_t, uint32_t, const char *, uint32_t) {
    // Sizes come from the file: a zero or absurd size would divide by zero or overflow below.
    if (width == 0 || height == 0 || width > vo_screen_max_side || height > vo_screen_max_side) return -1;
    // One spare row, so that no picture height leaves the frame.
    size_t frame_bytes = static_cast<size_t>(width) * round_up_2(height) * 4;
    if (!alloc_size_ok(frame_bytes)) return -1;
    // Allocated before the old frame is freed, so a failure leaves the previous frame, size and
    // aspect in place.
    auto *frame = static_cast<uint8_t *>(std::calloc(frame_bytes, 1));
    if (!frame) return -1;  // the filter then counts the output as not configured

    audio_only_mode.store(0, std::memory_order_relaxed);
    // Rounded 16.16 from the picture's own size; the display size is ignored. The side limit keeps
    // it above 0 (1 x 8192 gives 8), which the placement divisions need.
    vo_screen_aspect = static_cast<uint32_t>(((uint64_t{width} << 16) + height / 2) / height);
    vo_screen_height = static_cast<int32_t>(height);
    vo_screen_width = static_cast<int32_t>(width);
    std::free(vo_screen_frame);
    vo_screen_frame = frame;
    if (uint8_t *buffer = screen_buffer.load(std::memory_order_acquire)) std::memset(buffer, 0, screen_bytes);
    return 0;
}

int vo_screen_control(uint32_t request, void *) {
    return request == VOCTRL_QUERY_FORMAT ? 1 : VO_NOTIMPL;
}

int vo_screen_draw_frame(uint8_t *[]) {
    return 0;
}

int vo_screen_draw_slice(uint8_t *planes[], int strides[], int width, int height, int, int) {
    uint8_t *buffer = screen_buffer.load(std::memory_order_acquire);
    if (!buffer || audio_only_mode.load(std::memory_order_relaxed) != 0) return 0;
    const int w = vo_screen_width, h = vo_screen_height;
    if (w <= 0 || h <= 0) return 0;

    // The converter takes luma, V, U; the exchange stays in the caller's array.
    std::swap(planes[1], planes[2]);
    const uint8_t *const yuv[3] = {planes[0], planes[1], planes[2]};
    // The planes hold the picture handed over: never convert more than it has.
    const int picture_w = std::min(w, width), picture_h = std::min(h, height);

    // Read once, so that clearing and placement agree even if the screen turns meanwhile.
    const int landscape = screen_landscape.load(std::memory_order_relaxed);
    // Pictures overwrite only their own box, so a change of orientation must wipe what the old
    // placement left around it.
    auto clear_on_mode_change = [&](size_t bytes) {
        if (landscape != screen_landscape_drawn) std::memset(buffer, 0, bytes);
        screen_landscape_drawn = landscape;
    };
    const int64_t aspect = vo_screen_aspect;
    int result;

    // Only the TV's own buffer is drawn with the TV's geometry (see tv_screen_buffer).
    if (tv_out_mode.load(std::memory_order_relaxed) == 1 && screen_buffer_is_tv(buffer)) {
        const int64_t tv_w = tv_out_width.load(std::memory_order_relaxed);
        const int64_t tv_h = tv_out_height.load(std::memory_order_relaxed);
        if (tv_w <= 0 || tv_h <= 0) return 0;
        Placement p = place_tv(aspect, tv_w, tv_h);
        clear_on_mode_change(static_cast<size_t>(tv_w * tv_h * 4));
        // Uninit frees the frame but keeps the size, so a positive size does not prove there is a
        // frame.
        if (!vo_screen_frame) return 0;
        yuv420_to_rgb32(yuv, strides, vo_screen_frame, w, picture_w, picture_h);
        uint8_t *target = buffer + (p.y * tv_w + p.x) * 4;
        result = scale_rgb32_image(target, static_cast<int>(p.dw), static_cast<int>(p.dh),
                                   static_cast<int>(tv_w * 4), vo_screen_frame, w, h, w * 4);
    } else if (w < 240 || (landscape == 0 && w <= screen_height && h <= screen_height)) {
        const int mw = std::min(w, screen_height), mh = std::min(h, screen_height);
        const int columns = std::min(mw, picture_w), rows = std::min(height, mh);
        clear_on_mode_change(screen_bytes);
        int x = 80 + (screen_height - mw) / 2, y = (screen_height - mh) / 2;
        yuv420_to_rgb32(yuv, strides, buffer + (static_cast<ptrdiff_t>(y) * screen_width + x) * 4,
                        screen_width, columns, rows);
        result = 0;
    } else {
        Placement p = place_screen(aspect, landscape == 1);
        clear_on_mode_change(screen_bytes);
        if (!vo_screen_frame) return 0;
        yuv420_to_rgb32(yuv, strides, vo_screen_frame, w, picture_w, picture_h);
        uint8_t *target = buffer + (p.y * screen_width + p.x) * 4;
        result = scale_rgb32_image(target, static_cast<int>(p.dw), static_cast<int>(p.dh), screen_width * 4,
                                   vo_screen_frame, w, h, w * 4);
    }
    // A failed scale asks for no redisplay, yet the caller still gets 0.
    if (result == 0) ui_request_screen_redraw();
    return 0;
}

void vo_screen_draw_osd() {
    if (VoOsdHandoff handoff = vo_osd_handoff.load(std::memory_order_acquire)) {
        handoff(vo_screen_width, vo_screen_height, vo_draw_callback_noop);
    }
}

void vo_screen_flip_page() {}

void vo_screen_check_events() {}

void vo_screen_uninit() {
    std::free(vo_screen_frame);
    vo_screen_frame = nullptr;
}

// The installed OSD handoff and audio_only_mode are left as they are.
void vo_screen_reset() {
    vo_screen_uninit();
    vo_screen_width = 0;
    vo_screen_height = 0;
    vo_screen_aspect = 0;
    screen_landscape_drawn = 1;
}
