#pragma once
// The movie-player screen: MP4 and MOV paths are handed to the platform's movie player rather
// than the engine. Playback starts once the content has preloaded; the screen closes when
// playback finishes, or shortly after the content failed to load.

#include "platform/foundation/ns_notification.h"
#include "platform/foundation/ns_timer.h"
#include "platform/foundation/ns_url.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/uikit/ui_view_controller.h"

class Mp4PlayerController : public ui::UIViewController {
  public:
    Mp4PlayerController() = default;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(ui::UIInterfaceOrientation) override { return false; }

    // The content: the current path's URL, or the bundle's "Zarezor.m4v" when there is none.
    ns::NSURL *movieURL();
    void initMoviePlayer();
    void moviePreloadDidFinish(ns::Object *notification);
    void moviePlayBackDidFinish(ns::Object *notification);
    void movieScalingModeDidChange(ns::Object *) {}
    void handleTimer(ns::Object *timer);
    void playMovie(ns::Object *);

    ns::Ref<mp::MPMoviePlayerController> mMoviePlayer;
    ns::Ref<ns::NSURL> mMovieURL;
    ns::Ref<ns::NSTimer> timer;

  protected:
    ~Mp4PlayerController() override;
};

// 1 once the live movie screen has handled its first preload notification.
extern int movie_preload_seen;

// The URL of a path: a network URL stays one, anything else is a file.
ns::Ref<ns::NSURL> movie_url_for_path(const std::string &path);
