#pragma once
// A phone screen for the developer tools: the key window with a screen view in it and the player
// screen's subtitle labels over it, in a window on this machine's display when asked and one is
// present, headless otherwise, with PNG snapshots on demand. Everything here runs on the main thread; the
// player thread reaches the view through the screen bridges, which the host installs.

#include <string>
#include <vector>

#include "app/subtitle_labels.h"

struct ScreenHostOptions {
    bool tv = false;      // build the view for the TV output (a 780 x 440 surface)
    bool window = false;  // show it in a window when a display is present
    int scale = 1;        // window pixels per screen pixel
};

class ScreenHost {
  public:
    explicit ScreenHost(const ScreenHostOptions &options);
    ~ScreenHost();
    ScreenHost(const ScreenHost &) = delete;
    ScreenHost &operator=(const ScreenHost &) = delete;

    // Turns the picture as a tap on the player screen does.
    void setLandscape(bool landscape);
    // Shows the subtitle lines handed over as the player screen does (none clears them).
    void showSubtitle(const std::vector<std::string> &lines);
    // Runs the main loop for the time given, or until the window is closed; false when closed.
    bool pump(double seconds);
    // Runs what the main loop has ready.
    void drain();
    // The screen as composited (320 x 480, or the TV output's 780 x 440); 0 on success.
    int snapshot(const std::string &path);
    // The frame buffer as the outputs wrote it; 0 on success.
    int snapshotSurface(const std::string &path);
    bool windowShown() const { return window_shown_; }

  private:
    ns::Ref<ui::UIWindow> window_;
    // Empty for the TV output, whose window shows the picture only.
    std::vector<ns::Ref<ui::UILabel>> subtitle_labels_;
    bool window_shown_ = false;
    bool closed_ = false;
};
