#pragma once
// The platform's movie player, as a stand-in: it checks that the content can be loaded (a
// local file or an http(s) URL that libavformat opens, with a stream it can decode and media
// data it can read; a URL is checked on a thread of its own), tells so with the preload
// notification (user info "error", with the reason, when it cannot), plays the pictures in a
// window of its own and the sound through the audio queue (see MovieDecoder), and sends the
// playback-finished notification at the end of the content, when its "Done" button is tapped,
// when stop is called, or after the playing time set for tests; all but the end stop the sound
// at once. A play of content that failed (to load, or while playing) finishes with the same
// user info as the failed preload.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/ns_url.h"
#include "platform/mediaplayer/mp_movie_decoder.h"
#include "platform/uikit/ui_controls.h"

namespace mp {

extern const char *const MPMoviePlayerContentPreloadDidFinishNotification;
extern const char *const MPMoviePlayerPlaybackDidFinishNotification;
extern const char *const MPMoviePlayerScalingModeDidChangeNotification;

enum MPMovieScalingMode {
    MPMovieScalingModeNone = 0,
    MPMovieScalingModeAspectFit = 1,
    MPMovieScalingModeAspectFill = 2,
    MPMovieScalingModeFill = 3
};
enum MPMovieControlMode {
    MPMovieControlModeDefault = 0,
    MPMovieControlModeVolumeOnly = 1,
    MPMovieControlModeHidden = 2
};

class MPMoviePlayerController : public ns::Object {
  public:
    // initWithContentURL: the preload notification follows on the main run loop.
    explicit MPMoviePlayerController(ns::NSURL *url);
    ns::NSURL *contentURL() const { return url_.get(); }
    void play();
    void stop();
    bool isPlaying() const { return playing_; }
    int scalingMode() const { return scaling_mode_; }
    void setScalingMode(int mode);
    int movieControlMode() const { return control_mode_; }
    void setMovieControlMode(int mode) { control_mode_ = mode; }
    void setBackgroundColor(std::optional<uint32_t> colour) { background_ = colour; }
    // Pictures shown since play (tests).
    int picturesShown() const { return pictures_shown_; }
    // Seconds a play lasts before it finishes by itself; 0 (the default): until the content
    // ends, Done or stop.
    static void setStandInPlayingTime(double seconds);
    void doneTapped(ns::Object *);

  protected:
    ~MPMoviePlayerController() override;

  private:
    void preloaded(const std::string &why);
    // `why` the content failed, or "" for an end without a failure.
    void finish(const std::string &why = "");
    // The notices' user info for a failure: "error" with the reason; empty for none.
    std::map<std::string, std::string> failure(const std::string &why) const;
    void show();
    ns::Ref<ns::NSURL> url_;
    std::unique_ptr<MovieDecoder> decoder_;
    ns::Ref<ui::UIImageView> picture_;
    // Work posted by the decoder finds the player through this, and nothing once it is gone.
    std::shared_ptr<MPMoviePlayerController *> alive_;
    // The newest picture from the decoder, until the main loop shows it.
    std::mutex picture_lock_;
    std::optional<cg::Bitmap> next_picture_;
    std::thread preload_;
    std::atomic<bool> preload_stop_{false};
    std::shared_ptr<MPMoviePlayerController *> preload_alive_;
    int pictures_shown_ = 0;
    bool loadable_ = false, playing_ = false;
    std::string load_failure_;  // why the load failed, once it has
    int scaling_mode_ = 1, control_mode_ = 0;
    std::optional<uint32_t> background_ = 0x000000;
    ns::Ref<ui::UIWindow> window_;
    ns::Ref<ui::UIWindow> previous_key_;
    uint64_t timer_ = 0;
};

// The private video view: a plain view the TV-out window shows.
class MPVideoView : public ui::UIView {
  public:
    using ui::UIView::UIView;
};

// The private TV-out window: shows its video view on the external display (a second screen
// of its own here, see ui::Display::externalWindow), 720 x 480. The TV shows the video, not
// the phone's layout around it: the pictures the video view holds (its layers' pixel contents,
// wherever they lie) are fitted whole into the TV and centred, their shape kept.
class MPTVOutWindow : public ui::UIWindow {
  public:
    explicit MPTVOutWindow(MPVideoView *videoView);  // initWithVideoView:
    void makeKeyAndVisible() override;
    void layoutSubviews() override;
    MPVideoView *videoView() const { return video_.get(); }

  private:
    ns::Ref<MPVideoView> video_;
};

}  // namespace mp
