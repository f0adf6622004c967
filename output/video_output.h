#pragma once
// The video output drivers: a table of slots per driver, a list to choose from, and the
// configure step shared by all of them.

#include <atomic>
#include <cstdint>

// Shared with the audio outputs.
struct OutputDriverInfo {
    const char *name;
    const char *short_name;  // matched when a driver is chosen by name
    const char *author;
    const char *comment;
};

// Requests of the control slot.
enum : uint32_t {
    VOCTRL_QUERY_FORMAT = 2,
    VOCTRL_RESET = 3,
    VOCTRL_PAUSE = 7,
    VOCTRL_RESUME = 8,
    VOCTRL_GET_IMAGE = 9,
    VOCTRL_DRAW_IMAGE = 13,
    VOCTRL_SET_EQUALIZER = 17,
    VOCTRL_GET_EQUALIZER = 18,
    VOCTRL_START_SLICE = 21,
    VOCTRL_SCREEN_INFO = 32,
};
constexpr int VO_NOTIMPL = -3;

struct VideoOutputDriver {
    const OutputDriverInfo *info;
    int (*preinit)(const char *subdevice);  // 0 when usable
    int (*config)(uint32_t width, uint32_t height, uint32_t display_width, uint32_t display_height,
                  uint32_t flags, const char *title, uint32_t format);  // 0 on success
    int (*control)(uint32_t request, void *data);                       // 1 done or supported, VO_NOTIMPL
    int (*draw_frame)(uint8_t *planes[]);
    int (*draw_slice)(uint8_t *planes[], int strides[], int width, int height, int x, int y);
    void (*draw_osd)();
    void (*flip_page)();
    void (*check_events)();
    void (*uninit)();
};

// Null-terminated; the system has one driver, the screen output.
extern const VideoOutputDriver *video_output_drivers[];

// 1 until the video output is configured for a file: the audio queue then feeds the
// visualiser and nothing draws pictures. The player sets it back at each file's start.
extern std::atomic<int> audio_only_mode;

// The OSD's drawing callback: a bitmap and its alpha to blend at (x0, y0).
using VoDrawCallback = void (*)(int x0, int y0, int width, int height, uint8_t *src, uint8_t *srca,
                                int stride);
// Draws nothing: text subtitles go to the player screen's labels instead of the picture.
void vo_draw_callback_noop(int x0, int y0, int width, int height, uint8_t *src, uint8_t *srca, int stride);

const VideoOutputDriver *vo_last_driver();
// Sets every byte of `rows` rows of `width` pixels, rows `stride` pixels apart, to 100.
void vo_fill_rows(uint8_t *pixels, int width, int rows, int stride);

// list: null-terminated texts "name" or "name:subdevice", or null for the default choice.
const VideoOutputDriver *vo_open_best_driver(const char *const *list);

// 0 on success, else the driver's config result.
int vo_configure(const VideoOutputDriver *driver, uint32_t width, uint32_t height, uint32_t display_width,
                 uint32_t display_height, uint32_t flags, const char *title, uint32_t format);
