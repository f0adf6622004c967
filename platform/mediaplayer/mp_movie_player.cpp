/*
 * Carries a movie from load check to finish notice on the main run loop, and fits video onto a TV
 * window. The constructor checks the content, on a thread of its own for a web address, and posts
 * the result, which decides what play does. Playing builds a window and a decoder whose threads
 * only post work back, and every way of ending goes through finish, which undoes it all before it
 * sends its notice. The TV window measures the pixel contents below its video view at each layout,
 * then scales and places that view.
 */
#include "platform/mediaplayer/mp_movie_player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/url_shown.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/ns_string.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_display.h"

namespace mp {

const char *const MPMoviePlayerContentPreloadDidFinishNotification =
    "MPMoviePlayerContentPreloadDidFinishNotification";
const char *const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char *const MPMoviePlayerScalingModeDidChangeNotification =
    "MPMoviePlayerScalingModeDidChangeNotification";

namespace {
// Shared by all players and read only when a play starts, so a change leaves a running timer as it
// is.
double playing_time = 0;

bool is_network_scheme(const std::string &scheme) {
    return scheme == "http" || scheme == "https";
}

// Why a local file cannot be loaded, or "".
std::string file_unloadable(const ns::NSURL *url) {
    struct stat st;
    std::string path = platform_open_path(url->path().c_str());
    const bool found = stat(path.c_str(), &st) == 0;
    // A folder gets its own reason; anything else that is not a readable regular file, such as a
    // device or a file without read permission, counts as missing.
    if (found && S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (!found || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) return "no such file";
    return MovieDecoder::cannotLoad(path);
}
}  // namespace

void MPMoviePlayerController::setStandInPlayingTime(double seconds) {
    playing_time = seconds;
}

MPMoviePlayerController::MPMoviePlayerController(ns::NSURL *url) : url_(url) {
    NS_ASSERT_MAIN_THREAD();
    std::string scheme = url_ ? url_->scheme() : "";
    if (is_network_scheme(scheme)) {
        // Loading from a server may take long: it is done aside, and the notice comes only to a
        // player still there. Until it says otherwise the address is taken as playable, so a
        // play asked for at once starts; whichever comes first, a server that fails ends that
        // play with the finish notice and its reason.
        loadable_ = true;
        preload_alive_ = std::make_shared<MPMoviePlayerController *>(this);
        std::weak_ptr<MPMoviePlayerController *> alive = preload_alive_;
        // The thread uses the player itself only for the stop flag, which outlives it because the
        // destructor joins it. The result goes through the weak pointer, since the player may be
        // gone when the main loop gets to it.
        preload_ = std::thread([this, alive, location = url_->absoluteString()] {
            std::string why = MovieDecoder::cannotLoad(location, &preload_stop_);
            ns::RunLoop::main().post([alive, why] {
                if (auto player = alive.lock()) {
                    // Keeps the player through the notice, whose observers may let go of it.
                    ns::Ref<MPMoviePlayerController> keep(*player);
                    keep->preloaded(why);
                }
            });
        });
        return;
    }
    // A missing URL also has an empty scheme, so it must be tested first to get its own reason.
    std::string why = !url_              ? "no URL"
                      : scheme != "file" ? "not a file or web address"
                                         : file_unloadable(url_.get());
    ns::Ref<MPMoviePlayerController> self(this);
    // Posted and not called, so that the creator can still add an observer after the constructor
    // returns.
    ns::RunLoop::main().post([self, why] { self->preloaded(why); });
}

std::map<std::string, std::string> MPMoviePlayerController::failure(const std::string &why) const {
    if (why.empty()) return {};
    return {{"error", "The movie could not be loaded: " + (url_ ? url_shown(url_->absoluteString()) : "") +
                          " (" + why + ")"}};
}

void MPMoviePlayerController::preloaded(const std::string &why) {
    // Set before the notice, so that an observer that calls play from it finds the result in
    // place.
    loadable_ = why.empty();
    load_failure_ = why;
    ns::NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
        MPMoviePlayerContentPreloadDidFinishNotification, this, failure(why));
}

MPMoviePlayerController::~MPMoviePlayerController() {
    // The flag goes first: it ends a wait on the network, which the join would otherwise sit
    // through.
    preload_stop_.store(true);
    if (preload_.joinable()) preload_.join();
    // Must go before the members do: the decoder's threads use the picture lock and slot, which
    // are declared after the decoder and so would be destroyed before it.
    decoder_.reset();
    if (timer_) ns::RunLoop::main().cancelTimer(timer_);
}

// The value is kept as given and told even if unchanged. Play reads it once, so a movie already
// playing keeps its mode.
void MPMoviePlayerController::setScalingMode(int mode) {
    scaling_mode_ = mode;
    ns::NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
        MPMoviePlayerScalingModeDidChangeNotification, this);
}

void MPMoviePlayerController::play() {
    NS_ASSERT_MAIN_THREAD();
    if (playing_) return;
    if (!loadable_) {
        // A play after the load failed ends as one that the failure cut short.
        if (!load_failure_.empty()) {
            ns::Ref<MPMoviePlayerController> self(this);
            ns::RunLoop::main().post([self] {
                ns::NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
                    MPMoviePlayerPlaybackDidFinishNotification, self.get(),
                    self->failure(self->load_failure_));
            });
        }
        // With no failure recorded, a local file's result is still waiting on the main loop, and
        // this play does nothing.
        return;
    }
    playing_ = true;
    previous_key_ = ui::UIWindow::keyWindow();
    window_ = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    window_->setBackgroundColor(background_ ? background_ : 0x000000);
    // The platform plays movies full screen in landscape: everything lies on a 480 x 320 stage
    // turned a quarter across the portrait screen.
    auto stage = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 480, 320));
    stage->setBackgroundColor(std::nullopt);
    // Centred here, the unturned stage spans x -80 to 400 and y 80 to 400; the quarter turn about
    // its centre makes that 0 to 320 and 0 to 480, the whole window.
    stage->setCenter(cg::CGPoint{160, 240});
    stage->setRotationBy(90);
    window_->addSubview(stage.get());
    auto label = ns::make<ui::UILabel>(cg::CGRectMake(10, 140, 460, 40));
    label->setText(ns::lastPathComponent(url_->path()));
    label->setTextColor(0xFFFFFF);
    label->setBackgroundColor(std::nullopt);
    label->setTextAlignment(ui::UITextAlignment::Center);
    stage->addSubview(label.get());
    picture_ = ns::make<ui::UIImageView>(cg::CGRectMake(0, 0, 480, 320));
    // Clear, so that the title beneath shows until the first picture, and throughout when there
    // are none.
    picture_->setBackgroundColor(std::nullopt);
    picture_->setClipsToBounds(true);
    // The order follows the values of MPMovieScalingMode, which index it; a value outside 0 to 3,
    // such as 7, falls back to aspect fit.
    const ui::UIViewContentMode modes[] = {
        ui::UIViewContentMode::Center, ui::UIViewContentMode::ScaleAspectFit,
        ui::UIViewContentMode::ScaleAspectFill, ui::UIViewContentMode::ScaleToFill};
    const ui::UIViewContentMode mode = modes[scaling_mode_ >= 0 && scaling_mode_ <= 3 ? scaling_mode_ : 1];
    picture_->setContentMode(mode);
    stage->addSubview(picture_.get());
    if (control_mode_ == MPMovieControlModeDefault) {
        auto done = ns::make<ui::UIButton>(cg::CGRectMake(6, 6, 60, 30));
        done->setTitle("Done");
        done->setBackgroundColor(0x3A3A3A);
        done->addTarget_action_forControlEvents(this, SEL_OF(MPMoviePlayerController, doneTapped),
                                                ui::UIControlEventTouchUpInside);
        stage->addSubview(done.get());
    }
    window_->makeKeyAndVisible();

    // A new pointer for each play: blocks left over from an earlier one hold an expired pointer
    // and cannot show a picture in this play or end it.
    alive_ = std::make_shared<MPMoviePlayerController *>(this);
    std::weak_ptr<MPMoviePlayerController *> alive = alive_;
    std::string location =
        url_->scheme() == "file" ? platform_open_path(url_->path().c_str()) : url_->absoluteString();
    decoder_ = std::make_unique<MovieDecoder>(
        location,
        [this, alive](cg::Bitmap bitmap) {
            // A main loop that lags behind gets the newest picture, not a queue of old ones.
            {
                std::lock_guard<std::mutex> held(picture_lock_);
                // A filled slot means that a show is already on its way. Three pictures that
                // arrive before the main loop runs leave one posted block and the third picture.
                bool posted = next_picture_.has_value();
                next_picture_ = std::move(bitmap);
                if (posted) return;
            }
            ns::RunLoop::main().post([alive] {
                if (auto player = alive.lock()) (*player)->show();
            });
        },
        [alive](const std::string &why) {
            // Finishing destroys the decoder, which waits for its threads, so it has to happen on
            // the main loop and not on the thread that reports the end.
            ns::RunLoop::main().post([alive, why] {
                if (auto player = alive.lock()) (*player)->finish(why);
            });
        },
        // The pictures come as the view shows them, a pixel for a pixel of the screen.
        PictureBox{static_cast<int>(picture_->bounds().size.width),
                   static_cast<int>(picture_->bounds().size.height), mode});
    if (playing_time > 0) {
        ns::Ref<MPMoviePlayerController> self(this);
        timer_ = ns::RunLoop::main().addTimer(playing_time, false, [self] {
            // The timer has fired, so finish must not cancel it.
            self->timer_ = 0;
            self->finish();
        });
    }
}

void MPMoviePlayerController::show() {
    cg::Bitmap bitmap;
    {
        std::lock_guard<std::mutex> held(picture_lock_);
        if (!next_picture_) return;
        // Moved out under the lock, so that the decoder's thread does not wait while the view
        // takes the image.
        bitmap = std::move(*next_picture_);
        next_picture_.reset();
    }
    if (!playing_ || !picture_) return;
    picture_->setImage(ui::UIImage::imageWithBitmap(std::move(bitmap)).get());
    pictures_shown_++;
}

void MPMoviePlayerController::doneTapped(ns::Object *) {
    finish();
}

void MPMoviePlayerController::stop() {
    finish();
}

void MPMoviePlayerController::finish(const std::string &why) {
    NS_ASSERT_MAIN_THREAD();
    // Gives one notice for each play, whichever of the ways to end comes first; a stop when
    // nothing plays is silent.
    if (!playing_) return;
    ns::Ref<MPMoviePlayerController> keep(this);
    playing_ = false;
    // Waits for the threads, one of which may be about to take the picture lock, so that lock must
    // not be held here. Afterwards nothing can refill the slot, and emptying it below is final.
    decoder_.reset();
    alive_.reset();
    {
        // Its notice went with the decoder's player: a later play posts its own.
        std::lock_guard<std::mutex> held(picture_lock_);
        next_picture_.reset();
    }
    picture_ = nullptr;
    if (timer_) ns::RunLoop::main().cancelTimer(timer_);
    timer_ = 0;
    if (previous_key_) previous_key_->makeKeyAndVisible();
    previous_key_ = nullptr;
    window_ = nullptr;
    // Comes last, with the state cleared, so that an observer can start the next play from it.
    ns::NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
        MPMoviePlayerPlaybackDidFinishNotification, this, failure(why));
}

MPTVOutWindow::MPTVOutWindow(MPVideoView *videoView)
    : ui::UIWindow(cg::CGRectMake(0, 0, 720, 480)), video_(videoView) {
    setBackgroundColor(0x000000);
    if (videoView) addSubview(videoView);
}

void MPTVOutWindow::makeKeyAndVisible() {
    // The TV shows this window; the phone's screen goes on showing its own key window.
    setNeedsLayout();
    ui::Display::shared().setExternalWindow(this);
}

namespace {
// A bounding box that starts inside out, so that the first corner added sets all four sides.
struct Extent {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    // No width or no height counts as empty too, which keeps the scale's divisions from dividing
    // by zero.
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    // All four corners are mapped because a turn moves them about: a 10 x 20 box at the origin,
    // turned a quarter, covers x -20 to 0 and y 0 to 10.
    void add(const cg::CGRect &rect, const cg::CGAffineTransform &toVideo) {
        const double left = rect.origin.x, top = rect.origin.y;
        const double right = left + rect.size.width, bottom = top + rect.size.height;
        for (cg::CGPoint corner : {cg::CGPoint{left, top}, cg::CGPoint{right, top}, cg::CGPoint{left, bottom},
                                   cg::CGPoint{right, bottom}}) {
            cg::CGPoint p = cg::CGPointApplyAffineTransform(corner, toVideo);
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
};

// `toVideo` maps the layer's superlayer space into the video view's bounds.
void addPictures(const ca::CALayer &layer, const cg::CGAffineTransform &toVideo, Extent &extent) {
    const cg::CGRect frame = layer.frame();
    auto *pixels = dynamic_cast<const ca::CAPixelSource *>(layer.contents());
    if (pixels && pixels->pixelWidth() > 0 && pixels->pixelHeight() > 0) extent.add(frame, toVideo);
    // Sublayers are placed from this layer's origin: with the layer at (10, 20), a sublayer at (5,
    // 5) lands on (15, 25) before `toVideo` applies. A layer without pixels still passes this on.
    cg::CGAffineTransform inner = cg::CGAffineTransformConcat(
        cg::CGAffineTransformMakeTranslation(frame.origin.x, frame.origin.y), toVideo);
    for (const auto &sublayer : layer.sublayers()) addPictures(*sublayer, inner, extent);
}

// Here `toVideo` maps the view's own space, so its sublayers take it unchanged, while a subview's
// space goes through its superview's first. A hidden view leaves out everything below it.
void addPictures(const ui::UIView &view, const cg::CGAffineTransform &toVideo, Extent &extent) {
    if (view.isHidden()) return;
    for (const auto &sublayer : view.layer()->sublayers()) addPictures(*sublayer, toVideo, extent);
    for (const auto &subview : view.subviews())
        addPictures(*subview, cg::CGAffineTransformConcat(subview->transformToSuperview(), toVideo), extent);
}
}  // namespace

void MPTVOutWindow::layoutSubviews() {
    if (!video_ || video_->superview() != this) return;
    Extent pictures;
    // Measured in the video view's own space, so the transform set by the last layout does not add
    // to the next one.
    addPictures(*video_, cg::CGAffineTransformIdentity, pictures);
    const cg::CGRect tv = bounds();
    if (pictures.empty()) {
        video_->setTransform(cg::CGAffineTransformIdentity);
        return;
    }
    // The smaller ratio fits both ways: pictures of 320 x 240 give min(2.25, 2) = 2, so 640 x 480
    // with 40 free on each side.
    const double scale =
        std::min(tv.size.width / (pictures.x1 - pictures.x0), tv.size.height / (pictures.y1 - pictures.y0));
    // The middle of the pictures goes to the middle of the TV.
    const cg::CGRect own = video_->bounds();
    const double mid_x = own.origin.x + own.size.width / 2, mid_y = own.origin.y + own.size.height / 2;
    video_->setTransform(cg::CGAffineTransformMakeScale(scale, scale));
    // Scaling works about the view's middle, so the pictures' offset from it grows by the scale.
    // With a 320 x 480 view whose pictures fill the top 320 x 240 at scale 2, the centre goes to
    // (360, 480), which puts their middle at (360, 240).
    video_->setCenter({tv.origin.x + tv.size.width / 2 - scale * ((pictures.x0 + pictures.x1) / 2 - mid_x),
                       tv.origin.y + tv.size.height / 2 - scale * ((pictures.y0 + pictures.y1) / 2 - mid_y)});
}

}  // namespace mp
