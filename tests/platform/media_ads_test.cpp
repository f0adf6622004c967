// The movie player, Celestial's volume notice, the advertising banner and the application's
// generated images.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/ads/ad_banner.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/mediaplayer/mp_movie_decoder.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "tests/support/media.h"
#include "tests/support/movie_player_fixture.h"

namespace {

class MediaTest : public MoviePlayerTest {};

// Logs the names of notifications in the order they come. `error` tells only of the latest one,
// since each call overwrites it, so it has to be checked before the next notice arrives.
struct Watcher : ns::Object {
    void note(ns::Object *n) {
        auto *notification = static_cast<ns::NSNotification *>(n);
        seen.push_back(notification->name());
        error = notification->userInfo().count("error") != 0;
    }
    std::vector<std::string> seen;
    bool error = false;
};

// The last view in the tree below `view` that shows a picture: the movie's.
ui::UIImageView *shown_picture(ui::UIView *view) {
    ui::UIImageView *picture = nullptr;
    // An image view without an image does not count, but its subviews are still searched. `view`
    // itself must not be null.
    if (auto *image = dynamic_cast<ui::UIImageView *>(view); image && image->image()) picture = image;
    for (const auto &sub : view->subviews())
        if (ui::UIImageView *below = shown_picture(sub.get())) picture = below;
    return picture;
}

// The test changes `id` between requests, to see what the banner makes of each answer.
struct Publisher : ads::AdBannerDelegate {
    std::string id;
    std::string publisherId() override { return id; }
};

}  // namespace

TEST_F(MediaTest, MoviePlayerPreloadsPlaysAndFinishes) {
    auto watcher = ns::make<Watcher>();
    auto *center = ns::NSNotificationCenter::defaultCenter();
    // One method takes all three names, so `seen` is a single log in which the order of different
    // notices can be checked.
    for (const char *name :
         {mp::MPMoviePlayerContentPreloadDidFinishNotification,
          mp::MPMoviePlayerPlaybackDidFinishNotification, mp::MPMoviePlayerScalingModeDidChangeNotification})
        center->addObserver_selector_name_object(watcher.get(), SEL_OF(Watcher, note), name, nullptr);
    // This window is the key window before playing, and must be so again afterwards.
    auto phone = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    phone->makeKeyAndVisible();

    auto missing =
        ns::make<mp::MPMoviePlayerController>(ns::NSURL::fileURLWithPath(root + "/none.mov").get());
    // Runs what is queued on the main loop, so the preload notice has arrived before the count is
    // checked. A failed preload posts the same notice as a good one, with an error in its user
    // info.
    ns::RunLoop::main().drain();
    ASSERT_EQ(watcher->seen.size(), 1u);
    EXPECT_TRUE(watcher->error);
    missing->play();
    EXPECT_FALSE(missing->isPlaying());
    // That play ends at once, with the finish notice and the reason.
    ns::RunLoop::main().drain();
    ASSERT_EQ(watcher->seen.size(), 2u);
    EXPECT_EQ(watcher->seen.back(), mp::MPMoviePlayerPlaybackDidFinishNotification);
    EXPECT_TRUE(watcher->error);

    // Content that libavformat cannot open fails to load like a missing file.
    write_file(root + "/fake.mov", "not really a movie");
    auto fake = ns::make<mp::MPMoviePlayerController>(ns::NSURL::fileURLWithPath(root + "/fake.mov").get());
    ns::RunLoop::main().drain();
    ASSERT_EQ(watcher->seen.size(), 3u);
    EXPECT_TRUE(watcher->error);

    // The copy gives the movie the name that is looked for on the screen further down, and an
    // extension other than its own.
    std::filesystem::copy_file(test_media_path("e2e_h264_aac.mp4"), root + "/movie.mov");
    auto player =
        ns::make<mp::MPMoviePlayerController>(ns::NSURL::fileURLWithPath(root + "/movie.mov").get());
    player->setScalingMode(mp::MPMovieScalingModeAspectFill);
    ns::RunLoop::main().drain();
    // The watcher also listens for scaling mode changes, so from here on the last name is checked
    // and no longer the count.
    EXPECT_EQ(watcher->seen.back(), mp::MPMoviePlayerContentPreloadDidFinishNotification);
    EXPECT_FALSE(watcher->error);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    // Playing brings up a window of the player's own, which becomes the key window.
    EXPECT_NE(ui::UIWindow::keyWindow(), phone.get());
    ui::Simulator sim;
    EXPECT_TRUE(sim.labelVisible("movie.mov"));
    // Done stops the movie at once: the finish notice and the return of the phone's window are
    // checked without running the loop in between.
    ASSERT_TRUE(sim.tapText("Done"));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(watcher->seen.back(), mp::MPMoviePlayerPlaybackDidFinishNotification);
    EXPECT_EQ(ui::UIWindow::keyWindow(), phone.get());
    center->removeObserver(watcher.get());
}

// Left alone, the player shows the movie's pictures at their times and finishes at its end.
TEST_F(MediaTest, MoviePlayerPlaysThePicturesAndFinishesAtTheEnd) {
    auto watcher = ns::make<Watcher>();
    // Only the finish notice is watched here, so the preload notice does not get into `seen`.
    ns::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        watcher.get(), SEL_OF(Watcher, note), mp::MPMoviePlayerPlaybackDidFinishNotification, nullptr);
    auto phone = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    phone->makeKeyAndVisible();
    auto player = ns::make<mp::MPMoviePlayerController>(
        ns::NSURL::fileURLWithPath(test_media_path("e2e_h264_aac.mp4")).get());
    player->setScalingMode(mp::MPMovieScalingModeAspectFill);
    ns::RunLoop::main().drain();
    player->play();
    // Pictures appear only while the main loop runs, so the loop is run until the first has been
    // shown, for 10 seconds at most.
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return player->picturesShown() > 0; }, 10));
    // The movie plays in landscape: the picture lies 480 wide across the turned screen, so the
    // 176 x 144 movie fills it by its whole width, cropped only at the top and bottom.
    ui::UIImageView *picture = shown_picture(ui::UIWindow::keyWindow());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->bounds().size, (cg::CGSize{480, 320}));
    EXPECT_EQ(picture->contentMode(), ui::UIViewContentMode::ScaleAspectFill);
    // Its long side runs down the portrait screen, from the top edge to the bottom edge.
    cg::CGPoint left = picture->convertPoint_toView({0, 160}, nullptr);
    cg::CGPoint right = picture->convertPoint_toView({480, 160}, nullptr);
    // The absolute value leaves open which way the picture is turned. Both points are the middles
    // of its short sides, so they lie at x = 160, the middle of a screen 320 wide.
    EXPECT_NEAR(std::fabs(right.y - left.y), 480, 0.5);
    EXPECT_NEAR(left.x, 160, 0.5);
    std::filesystem::create_directories("uikit-snapshots");
    ASSERT_EQ(ui::Display::shared().snapshotPNG("uikit-snapshots/movie-player.png"), 0);
    const cg::Canvas &screen = ui::Display::shared().canvas();
    // One point close to each edge of the screen: none may be black, or the picture would not
    // reach that far. The mask takes off the alpha, which would make even opaque black differ from
    // zero.
    EXPECT_NE(screen.at(5, 240) & 0xFFFFFF, 0u);
    EXPECT_NE(screen.at(315, 240) & 0xFFFFFF, 0u);
    EXPECT_NE(screen.at(160, 470) & 0xFFFFFF, 0u);
    EXPECT_NE(screen.at(160, 5) & 0xFFFFFF, 0u);
    // Two seconds of movie take about two seconds.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return !player->isPlaying(); }, 10));
    // The lower bound is well below two seconds because part of the movie has already run during
    // the checks above. It still catches a player that shows pictures as fast as it can decode
    // them.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_GT(player->picturesShown(), 10);
    ASSERT_FALSE(watcher->seen.empty());
    EXPECT_EQ(watcher->seen.back(), mp::MPMoviePlayerPlaybackDidFinishNotification);
    EXPECT_EQ(ui::UIWindow::keyWindow(), phone.get());
    ns::NSNotificationCenter::defaultCenter()->removeObserver(watcher.get());
}

// A phone's portrait movie (1080 x 1920: red and lime above blue and white) on the landscape
// screen: each picture comes at the size it is shown at, the screen's pixel a picture's pixel,
// fitted whole in the middle between black bars (180 x 320) or filling the screen with its middle
// (480 x 320), its shape kept either way: the colours meet in the middle of what is shown.
TEST_F(MediaTest, APortraitMovieComesAtTheSizeTheLandscapeScreenShowsIt) {
    // 320 high and 1080 : 1920 in shape makes a width of 320 x 1080 / 1920 = 180 when fitted
    // whole; filling takes the full 480 and crops the height.
    struct Case {
        mp::MPMovieScalingMode mode;
        const char *snapshot;
        double width;  // of the picture on the turned screen, 320 high
    };
    for (const Case &c : {Case{mp::MPMovieScalingModeAspectFit, "movie-player-portrait-fit.png", 180},
                          Case{mp::MPMovieScalingModeAspectFill, "movie-player-portrait-fill.png", 480}}) {
        SCOPED_TRACE(c.snapshot);
        auto player = ns::make<mp::MPMoviePlayerController>(
            ns::NSURL::fileURLWithPath(test_media_path("mp_portrait_1080x1920.mp4")).get());
        player->setScalingMode(c.mode);
        ns::RunLoop::main().drain();
        player->play();
        // Allows more time than the small movie gets, as each of these pictures has far more
        // pixels to decode.
        ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return player->picturesShown() > 0; }, 30));
        ui::UIImageView *picture = shown_picture(ui::UIWindow::keyWindow());
        ASSERT_TRUE(picture);
        // This is the size of the image itself, not of its view, so it shows that the scaling was
        // done before the picture came to the view.
        EXPECT_EQ(picture->image()->size(), (cg::CGSize{c.width, 320}));
        std::filesystem::create_directories("uikit-snapshots");
        ASSERT_EQ(ui::Display::shared().snapshotPNG(std::string("uikit-snapshots/") + c.snapshot), 0);
        const cg::Canvas &screen = ui::Display::shared().canvas();
        // The screen's colour at a point of the picture's view (480 x 320, turned).
        auto colour_at = [&](double x, double y) {
            // Uses the view's own conversion, so the spots below can be given in the upright
            // coordinates of the movie whichever way the screen is turned.
            cg::CGPoint p = picture->convertPoint_toView({x, y}, nullptr);
            return screen.at(static_cast<int>(p.x), static_cast<int>(p.y)) & 0xFFFFFFu;
        };
        auto near = [](uint32_t colour, uint32_t expected) {
            // Each colour channel may be off by up to 24 of 255, because video compression does
            // not keep colours exactly.
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((colour >> shift) & 0xFF) -
                             static_cast<int>((expected >> shift) & 0xFF)) > 24)
                    return false;
            return true;
        };
        // Fitted, the picture runs from 150 to 330; filling, from 0 to 480.
        const double left = (480 - c.width) / 2, right = left + c.width;
        struct Spot {
            double x, y;
            uint32_t colour;
        };
        // Two spots in each quarter, one near an outer edge and one near the centre at 240,160.
        // The distance of 2.5 keeps them off the blurred line where colours meet, yet is small
        // enough to notice a picture that is shifted or stretched.
        std::vector<Spot> spots = {{left + 2.5, 2.5, 0xFF0000},   {237.5, 157.5, 0xFF0000},
                                   {242.5, 2.5, 0x00FF00},        {right - 2.5, 157.5, 0x00FF00},
                                   {left + 2.5, 317.5, 0x0000FF}, {237.5, 162.5, 0x0000FF},
                                   {242.5, 162.5, 0xFFFFFF},      {right - 2.5, 317.5, 0xFFFFFF}};
        // Only the fitted picture has bars. Half a pixel outside it, at 149.5 and 330.5, must be
        // black already, so the bars begin exactly where the picture ends. When filling, these
        // points would lie off the view.
        if (left > 0) {
            for (double y : {2.5, 317.5}) {
                spots.push_back({left - 0.5, y, 0x000000});
                spots.push_back({right + 0.5, y, 0x000000});
            }
        }
        for (const Spot &spot : spots)
            EXPECT_TRUE(near(colour_at(spot.x, spot.y), spot.colour))
                << spot.x << "," << spot.y << ": " << std::hex << colour_at(spot.x, spot.y);
        // Ends this movie before the next round starts one, as the round looks for its picture in
        // the key window.
        player->stop();
    }
}

TEST_F(MediaTest, MoviePicturesOfEveryPlanarLayoutShowAsTheirFourTwoZeroCopy) {
    // The first picture of each file, as the movie player hands it to its screen.
    auto first_picture = [](const std::string &file) {
        // The mutex guards `picture` and `ended`, which the decoder's callbacks write while this
        // function waits for them.
        std::mutex lock;
        std::condition_variable seen;
        std::optional<cg::Bitmap> picture;
        bool ended = false;
        {
            // The block ends the decoder's life before `picture` is returned, while the mutex and
            // the condition variable its callbacks refer to still exist.
            mp::MovieDecoder decoder(
                test_media_path(file),
                [&](cg::Bitmap bitmap) {
                    std::lock_guard<std::mutex> held(lock);
                    // Later pictures are dropped, since the files are compared by their first one.
                    if (!picture) picture = std::move(bitmap);
                    seen.notify_all();
                },
                [&](const std::string &) {
                    std::lock_guard<std::mutex> held(lock);
                    // The end wakes the waiter as well, so a file that gives no picture fails at
                    // once instead of after 30 seconds.
                    ended = true;
                    seen.notify_all();
                });
            // Declared after the decoder and so released before it is destroyed: a callback
            // waiting for the mutex can then finish while the decoder shuts down.
            std::unique_lock<std::mutex> held(lock);
            // The condition is checked before waiting, so a picture that came before this line is
            // not missed.
            seen.wait_for(held, std::chrono::seconds(30), [&] { return picture || ended; });
        }
        return picture;
    };
    const std::optional<cg::Bitmap> reference = first_picture("mp_layout_420.mp4");
    ASSERT_TRUE(reference);
    for (const char *file : {"mp_layout_444.mp4", "mp_layout_422_10.mp4"}) {
        SCOPED_TRACE(file);
        const std::optional<cg::Bitmap> picture = first_picture(file);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width, reference->width);
        ASSERT_EQ(picture->height, reference->height);
        // Only the chroma's sampling differs: the colours agree but at the bars' edges.
        double difference = 0;
        // Adds up the differences of the three colour bytes of each pixel; the top byte is left
        // out. The sizes were compared above, so the same index is the same place in both
        // pictures.
        for (size_t i = 0; i < picture->pixels.size(); i++)
            for (int shift : {0, 8, 16})
                difference += std::abs(static_cast<int>((picture->pixels[i] >> shift) & 0xFF) -
                                       static_cast<int>((reference->pixels[i] >> shift) & 0xFF));
        // The mean over all colour values, three to a pixel, must stay under 6 of 255. A mean lets
        // the few pixels at the edges differ strongly, while colours wrong over whole areas would
        // exceed it.
        EXPECT_LT(difference / (3.0 * static_cast<double>(picture->pixels.size())), 6.0);
    }
}

TEST_F(MediaTest, TvOutWindowShowsOnTheExternalScreenWhileThePhoneKeepsItsWindow) {
    auto phone = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    phone->makeKeyAndVisible();
    auto video = ns::make<mp::MPVideoView>(cg::CGRectMake(0, 0, 320, 480));
    auto tv = ns::make<mp::MPTVOutWindow>(video.get());
    // The TV window asks to be key and visible, and then the phone's window does the same. Neither
    // may push the other out: the phone's ends as key window, and the TV's stays on the external
    // screen.
    tv->makeKeyAndVisible();
    phone->makeKeyAndVisible();
    EXPECT_EQ(ui::UIWindow::keyWindow(), phone.get());
    EXPECT_EQ(ui::Display::shared().externalWindow(), tv.get());
}

TEST_F(MediaTest, VolumeChangePostsTheCelestialNotification) {
    auto watcher = ns::make<Watcher>();
    AVSystemController *avs = AVSystemController::sharedAVSystemController();
    // Starts from a known level and clears any notice of it before the watcher is registered, so
    // the count below is that of the key press alone.
    avs->setActiveCategoryVolume(1.0f);
    ns::RunLoop::main().drain();
    ns::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        watcher.get(), SEL_OF(Watcher, note), AVSystemController_SystemVolumeDidChangeNotification, avs);
    // One press lowers the volume by a sixteenth, from 1 to 15/16 = 0.9375.
    ui::deliverKey(ui::Key::VolumeDown);
    ns::RunLoop::main().drain();
    ASSERT_EQ(watcher->seen.size(), 1u);
    float volume = 0;
    avs->getActiveCategoryVolume_andName(&volume, nullptr);
    EXPECT_FLOAT_EQ(volume, 15.0f / 16);
    // Setting the volume from code posts the same notice as the key, which makes two.
    avs->setActiveCategoryVolume(1.0f);
    ns::RunLoop::main().drain();
    EXPECT_EQ(watcher->seen.size(), 2u);
    ns::NSNotificationCenter::defaultCenter()->removeObserver(watcher.get());
}

TEST_F(MediaTest, BannerTakesTheDelegatesPublisherIdWhichDefaultsToFifteenZeros) {
    // Reads the defaults of this test's own root, where no publisher id has been stored yet.
    ns::NSUserDefaults::standardUserDefaults()->reload();
    EXPECT_EQ(ads::publisherIdSetting(), "000000000000000");
    ns::NSUserDefaults::standardUserDefaults()->setObject_forKey("a1b2c3d4e5f6a7b", "AdPublisherId");
    EXPECT_EQ(ads::publisherIdSetting(), "a1b2c3d4e5f6a7b");
    // The same id in capitals is not accepted, and the setting falls back to the zeros instead of
    // converting it.
    ns::NSUserDefaults::standardUserDefaults()->setObject_forKey("A1B2C3D4E5F6A7B", "AdPublisherId");
    EXPECT_EQ(ads::publisherIdSetting(), "000000000000000");
    Publisher publisher;
    publisher.id = ads::publisherIdSetting();
    auto banner = ads::AdBannerView::requestAdWithDelegate(&publisher);
    EXPECT_EQ(banner->frame(), cg::CGRectMake(0, 0, 320, 48));
    EXPECT_EQ(banner->publisherId(), "000000000000000");
    // The fallback belongs to the setting, not to the banner: an unfit id that comes straight from
    // the delegate leaves the banner with an empty one.
    publisher.id = "short";
    EXPECT_EQ(ads::AdBannerView::requestAdWithDelegate(&publisher)->publisherId(), "");
}

TEST(AppImages, EveryImageTheScreensNameIsInTheBundle) {
    // Spelling and case are part of a name: Pause.png and pause.png are separate entries.
    const char *names[] = {
        "BackgroundShape.png",
        "Pause.png",
        "PlayButton.png",
        "PlaylistImage.png",
        "StreamsImage.png",
        "WebBrowserTabBarIcon.png",
        "aac.png",
        "about.png",
        "appIcon.png",
        "asf.png",
        "avi.png",
        "back.png",
        "bmicon.png",
        "divx.png",
        "file_icon.png",
        "flv.png",
        "foldericon.png",
        "foreward.png",
        "list.png",
        "m3u.png",
        "mka.png",
        "mkv.png",
        "mov.png",
        "mp3icon.png",
        "mp4i.png",
        "next.png",
        "nextButton.png",
        "norandom.png",
        "norepeat.png",
        "pause.png",
        "play.png",
        "prev.png",
        "previousButton.png",
        "random.png",
        "repeat.png",
        "rm.png",
        "rmvb.png",
        "setting.png",
        "stop.png",
        "tv.png",
        "unknownIcon.png",
        "wma.png",
        "wmv.png",
    };
    for (const char *name : names) {
        ns::Ref<ui::UIImage> image = ui::UIImage::imageNamed(name);
        // ASSERT and not EXPECT, as the lines after it use the image.
        ASSERT_TRUE(image) << name;
        size_t opaque = 0;
        // The top byte is the alpha; a pixel counts when it is more than half opaque.
        for (uint32_t px : image->bitmap().pixels) opaque += (px >> 24) > 128;
        // More than a twentieth of the pixels must count, for example over 51 of the 1024 in a 32
        // x 32 icon. An image that loads but comes out blank fails here.
        EXPECT_GT(opaque, image->bitmap().pixels.size() / 20) << name;
    }
    // An unknown name gives null and no substitute picture, without which the check for each name
    // above would prove nothing.
    EXPECT_FALSE(ui::UIImage::imageNamed("no-such-image.png"));
}
