/*
 * Sets up a window holding the screen view, sized for the phone or the TV output, and drives it
 * through the main run loop. The constructor sets the shared mode values before it builds the
 * view, and the destructor detaches the bridges and handler and lets the views go. Between the
 * two, the caller turns the picture, shows subtitles, runs the loop and takes snapshots.
 */
#include "tools/screen_host.h"

#include <chrono>

#include "app/screen_view.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "platform/backend/sdl/sdl_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_display.h"

ScreenHost::ScreenHost(const ScreenHostOptions &options) {
    tv_out_mode.store(options.tv ? 1 : 0);
    screen_landscape.store(0);
    screen_view_install_bridges();
    if (options.window) {
        window_shown_ = ui::sdlDisplayStart(options.scale);
        // The handler only sets a flag, which pump looks at. It holds this, so the destructor has
        // to remove it.
        ui::sdlDisplaySetQuitHandler([this] { closed_ = true; });
    }
    // The TV output shows the whole surface: a window of its size with the view's bounds at the
    // top-left corner. The phone shows the view full screen.
    cg::CGRect window_frame = cg::CGRectMake(0, 0, 320, 480), view_frame = window_frame;
    if (options.tv) {
        window_frame = cg::CGRectMake(0, 0, tv_out_width.load(), tv_out_height.load());
        view_frame = cg::CGRectMake(0, 0, screen_width, screen_height);
    }
    window_ = ns::make<ui::UIWindow>(window_frame);
    window_->makeKeyAndVisible();
    auto view = ns::make<ScreenView>(view_frame);
    window_->addSubview(view.get());
    // Leaving the label list empty is what makes setLandscape and showSubtitle skip the labels for
    // the TV output.
    if (options.tv) return;
    for (int i = 0; i < subtitle_label_count; i++) subtitle_labels_.push_back(subtitle_label_make(i));
    for (int i = 0; i < 3; i++) window_->addSubview(subtitle_labels_[i].get());
}

ScreenHost::~ScreenHost() {
    // The bridges go first, so that no new call comes through them while the views are taken down.
    screen_bridges_install(nullptr, nullptr);
    ns::RunLoop::main().reset();
    if (window_shown_) ui::sdlDisplayStop();
    ui::sdlDisplaySetQuitHandler(nullptr);
    screen_view = nullptr;
    subtitle_labels_.clear();
    window_ = nullptr;
    ui::Display::shared().reset();
}

void ScreenHost::setLandscape(bool landscape) {
    if ((screen_landscape.load() == 1) == landscape) return;
    ui_rotate_screen(landscape ? 90 : 270);
    screen_landscape.store(landscape ? 1 : 0);
    // The labels turn with the picture, as the player screen's tap turns them.
    if (subtitle_labels_.empty()) return;
    for (int i = 0; i < subtitle_label_count; i++) {
        ui::UILabel *label = subtitle_labels_[static_cast<size_t>(i)].get();
        // Labels 0 to 2 belong to portrait and those from 3 up to landscape; one set is attached
        // while the other is taken off.
        if ((i >= 3) == landscape)
            window_->addSubview(label);
        else
            label->removeFromSuperview();
    }
}

void ScreenHost::showSubtitle(const std::vector<std::string> &lines) {
    if (subtitle_labels_.empty()) return;
    ui::UILabel *labels[subtitle_label_count];
    for (int i = 0; i < subtitle_label_count; i++) labels[i] = subtitle_labels_[static_cast<size_t>(i)].get();
    // The pointers borrow from lines and hold only for this call.
    std::vector<const char *> texts;
    for (const std::string &line : lines) texts.push_back(line.c_str());
    subtitle_labels_show(labels, screen_landscape.load() == 1, static_cast<int>(texts.size()), texts.data());
}

bool ScreenHost::pump(double seconds) {
    if (closed_) return false;
    auto start = std::chrono::steady_clock::now();
    ns::RunLoop::main().runUntil(
        [&] {
            return closed_ ||
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds;
        },
        seconds + 1);
    // The loop's own limit is a second longer, so the clock test above normally ends the wait.
    // Once closed, later calls return false at once.
    return !closed_;
}

void ScreenHost::drain() {
    ns::RunLoop::main().drain();
}

int ScreenHost::snapshot(const std::string &path) {
    return ui::Display::shared().snapshotPNG(path);
}

int ScreenHost::snapshotSurface(const std::string &path) {
    // No frame buffer yet gives -1. The size must follow the output mode, since it also sets the
    // row length of four bytes a pixel.
    uint8_t *pixels = screen_buffer.load();
    if (!pixels) return -1;
    int width = screen_width, height = screen_height;
    if (tv_out_mode.load() == 1) {
        width = tv_out_width.load();
        height = tv_out_height.load();
    }
    return cg::writePNGFromPixels(pixels, width, height, width * 4, path);
}
