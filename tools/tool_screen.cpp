// "screen-test": draws colour bars through the screen video output into the screen view, as
// the player thread would, and writes PNG snapshots of the composited screen and of the frame
// buffer. With --show the screen also appears in a window when a display is present.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/player_state.h"
#include "output/screen_state.h"
#include "output/video_output.h"
#include "tools/screen_host.h"
#include "tools/tool_command.h"
#include "tools/tool_snapshot_folder.h"

namespace {

// Studio-range bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv bars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                         {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Planes are in Y, U, V order with chroma halved both ways. Each stride equals its plane's width,
// so rows are packed without padding.
struct ScreenPicture {
    int width, height;
    std::vector<uint8_t> planes[3];
    int strides[3];
};

// Halved sizes round up, so an odd edge still has chroma: 5x3 gives 3x2 U and V planes.
ScreenPicture colour_bars(int width, int height) {
    ScreenPicture picture{width, height, {}, {width, (width + 1) / 2, (width + 1) / 2}};
    const int chroma_w = (width + 1) / 2, chroma_h = (height + 1) / 2;
    picture.planes[0].resize(static_cast<size_t>(width) * height);
    picture.planes[1].resize(static_cast<size_t>(chroma_w) * chroma_h);
    picture.planes[2].resize(static_cast<size_t>(chroma_w) * chroma_h);
    // Scales the column to a bar index. At width 320 a bar is 40 pixels wide: x = 39 gives 312 /
    // 320 = 0 and x = 40 gives 1. As x stays below width the index never passes 7; a width under 8
    // skips bars, so width 4 shows bars 0, 2, 4 and 6.
    auto bar_at = [&](int x) { return bars[x * 8 / width]; };
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) picture.planes[0][static_cast<size_t>(y) * width + x] = bar_at(x).y;
    }
    for (int y = 0; y < chroma_h; y++) {
        for (int x = 0; x < chroma_w; x++) {
            // One chroma sample covers two luma columns and takes the colour of the left one.
            Yuv bar = bar_at(std::min(2 * x, width - 1));
            picture.planes[1][static_cast<size_t>(y) * chroma_w + x] = bar.u;
            picture.planes[2][static_cast<size_t>(y) * chroma_w + x] = bar.v;
        }
    }
    return picture;
}

// The trailing %c catches leftovers: "320x240" converts two fields and passes, "320x240p" converts
// three and "320" one, and both fail. The outputs may already be overwritten when it returns
// false, so a caller must not go on with them.
bool parse_size(const std::string &text, int *width, int *height) {
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", width, height, &tail) != 2) return false;
    return *width > 0 && *height > 0 && *width <= 4096 && *height <= 4096;
}

int run_screen_test(const std::vector<std::string> &args) {
    bool landscape = false, tv = false;
    int width = 320, height = 240;
    double show_seconds = 0;
    std::string dir;
    ToolWords words;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        // Options that take a value are checked for one here, before the branches below, which is
        // what lets those use args[++i] without a bounds test of their own.
        const bool valued = arg == "--size" || arg == "--snapshot" || arg == "--show";
        if (!words.is_option(arg)) {
            return tool_mistake("screen-test", arg + ": not an option (screen-test takes no file)");
        } else if (valued && i + 1 == args.size()) {
            return tool_mistake("screen-test", arg + ": needs a value");
        } else if (arg == "--landscape") {
            landscape = true;
        } else if (arg == "--tv") {
            tv = true;
        } else if (arg == "--size") {
            // arg stays bound to the option's own element after the increment, so the message
            // names the option and then its value.
            if (!parse_size(args[++i], &width, &height))
                return tool_mistake("screen-test", arg + " " + args[i] + ": not a size WxH, 1 to 4096 each");
        } else if (arg == "--snapshot") {
            dir = args[++i];
            if (dir.empty()) return tool_mistake("screen-test", empty_name_line(arg + " \"\"", "folder"));
        } else if (arg == "--show") {
            if (!tool_read_seconds(args[++i], &show_seconds) || show_seconds <= 0)
                return tool_mistake(
                    "screen-test",
                    arg + " " + args[i] + ": not a time in seconds above 0 and " + tool_seconds_bound);
        } else {
            return tool_mistake("screen-test", arg + ": no such option");
        }
    }
    // A run with no output asked for is a usage mistake and exits with 2; failures while running
    // exit with 1.
    if (dir.empty() && show_seconds <= 0) {
        std::fprintf(stderr, "screen-test: give --snapshot DIR or --show SECONDS\n");
        return 2;
    }
    // Made before any video is set up, so an unusable folder ends the run early.
    if (!dir.empty() && !tool_make_snapshot_folder("screen-test", dir)) return 1;

    ScreenHost host({tv, show_seconds > 0, 1});
    host.setLandscape(landscape);

    const VideoOutputDriver *driver = vo_open_best_driver(nullptr);
    audio_only_mode.store(1);  // as at the start of a file
    // A null driver short-circuits the test, so vo_configure is never called without one, and both
    // failures share the message.
    if (!driver ||
        vo_configure(driver, width, height, width, height, 0, "tovimar", 0x30323449 /* I420 */) != 0) {
        std::fprintf(stderr, "screen-test: the video output refused %dx%d\n", width, height);
        return 1;
    }
    ScreenPicture picture = colour_bars(width, height);
    // The picture is drawn on a thread of its own, as the player thread draws.
    std::thread player([&] {
        // The lambda captures by reference: picture, driver and the sizes must outlive the thread,
        // which the join below ensures.
        uint8_t *planes[3] = {picture.planes[0].data(), picture.planes[1].data(), picture.planes[2].data()};
        driver->draw_slice(planes, picture.strides, width, height, 0, 0);
    });
    // Joining first means the slice has been handed over completely before the host is drained and
    // the snapshots are taken.
    player.join();
    host.drain();

    int status = 0;
    if (!dir.empty()) {
        // The tv name wins over landscape, so --tv --landscape at the default size writes
        // screen-tv-320x240.png, the same file as --tv alone.
        std::string name = std::string(tv          ? "tv"
                                       : landscape ? "landscape"
                                                   : "portrait") +
                           "-" + std::to_string(width) + "x" + std::to_string(height);
        std::string screen_png = dir + "/screen-" + name + ".png";
        std::string surface_png = dir + "/surface-" + name + ".png";
        // A failed screen snapshot skips the surface one. Either failure only sets the status, so
        // a requested --show still runs and the driver is still shut down.
        if (host.snapshot(screen_png) != 0 || host.snapshotSurface(surface_png) != 0) {
            std::fprintf(stderr, "screen-test: cannot write the snapshots into %s\n", dir.c_str());
            status = 1;
        } else {
            std::printf("%s\n%s\n", screen_png.c_str(), surface_png.c_str());
        }
    }
    // Lack of a display is reported but leaves the status alone, and the host is pumped for the
    // full time regardless.
    if (show_seconds > 0) {
        if (!host.windowShown()) std::fprintf(stderr, "screen-test: no display, nothing shown\n");
        host.pump(show_seconds);
    }
    driver->uninit();
    return status;
}

ToolRegistration screen_test_registration(
    {"screen-test", "[--landscape] [--tv] [--size WxH] [--snapshot DIR] [--show SECONDS]", run_screen_test});

}  // namespace
