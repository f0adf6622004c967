// The Streams tab and its new-stream form over the engine's stream list.

#include "app/streaming_view_controller.h"

#include <gtest/gtest.h>

#include "engine/play_file.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_user_defaults.h"
#include "tests/support/launched_app.h"
#include "tests/support/loopback_server.h"

namespace {

// Runs against the whole launched application, so a test can act through taps and then compare the
// tab's arrays, the saved defaults and the list file.
class StreamsTabTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        launch();
        // The tab is opened before its controller is fetched, so taps on row texts find them on
        // the screen. A fatal failure in SetUp keeps the test body from running with a null
        // pointer.
        ASSERT_TRUE(sim.selectTab(2));
        streams = tab<StreamingViewController>(2);
        ASSERT_EQ(streams, streams_controller);
    }
    // Fills and saves the form as a finger and keyboard would.
    void save(const std::string &name, const std::string &url) {
        // The form is pushed on the tab's own navigation stack, so it is the top controller right
        // after the tap. Each field is tapped before typing because the text goes to the field
        // with the focus. Save must lead back to the list even when the entry is refused.
        ASSERT_TRUE(sim.tapText("+"));
        auto *form = dynamic_cast<NewPlaylistItem *>(streams->navigationController()->topViewController());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->title(), "New Stream Item");
        ASSERT_TRUE(sim.tapView(form->bmName.get()));
        sim.type(name);
        ASSERT_TRUE(sim.tapView(form->bmURL.get()));
        sim.type(url);
        ASSERT_TRUE(sim.tapText("Save"));
        EXPECT_EQ(streams->navigationController()->topViewController(), streams);
    }
    StreamingViewController *streams = nullptr;
};

TEST_F(StreamsTabTest, TheFormAddsOnlyNewWholeUrlsAndAlwaysKeepsTheTypedTexts) {
    // array2 holds the names and array the URLs, with one index for both. A fresh device root
    // starts with a single default stream.
    EXPECT_EQ(streams->array2, std::vector<std::string>{"Flash Video"});
    save("Radio", "http://127.0.0.1/radio.mp3");
    EXPECT_EQ(streams->array2, (std::vector<std::string>{"Flash Video", "Radio"}));
    EXPECT_TRUE(sim.labelVisible("http://127.0.0.1/radio.mp3"));
    snapshot("streams.png");

    // Three reasons for refusal: no URL at all, no scheme in front of the host, and a URL already
    // listed, even though its name is new.
    struct Case {
        std::string name, url;
    } refused[] = {
        {"Empty", ""},
        {"Bare", "127.0.0.1/radio.mp3"},
        {"Again", "http://127.0.0.1/radio.mp3"},
    };
    for (const Case &c : refused) {
        save(c.name, c.url);
        EXPECT_EQ(streams->array.size(), 2u) << c.url;
        ns::NSUserDefaults *defaults = ns::NSUserDefaults::standardUserDefaults();
        // The fallback "?" tells a missing key from a stored empty text, which the first case
        // needs because its URL is empty.
        EXPECT_EQ(defaults->objectForKey("NewPLItemURL").value_or("?"), c.url);
        EXPECT_EQ(defaults->objectForKey("NewPLItemName").value_or("?"), c.name);
    }
    // A name and a URL past the phone's 120 and 256 bytes are taken whole.
    save(std::string(200, 'n'), "http://127.0.0.1/" + std::string(300, 'u'));
    EXPECT_EQ(streams->array.size(), 3u);
    EXPECT_EQ(streams->array2.back(), std::string(200, 'n'));
    EXPECT_EQ(streams->array.back(), "http://127.0.0.1/" + std::string(300, 'u'));
}

TEST_F(StreamsTabTest, TypedLineBreaksNeverReachTheListFile) {
    // The list file keeps a name and a URL on lines of their own, so a typed break would start a
    // line that reads as another entry. The breaks are dropped without a space in their place, and
    // the array is already clean before the file is written.
    save("Two\r\n/var/x", "http://127.0.0.1/a.flv\r\n#Injected");
    EXPECT_EQ(streams->array2.back(), "Two/var/x");
    EXPECT_EQ(streams->array.back(), "http://127.0.0.1/a.flv#Injected");
    sim.home();
    std::string file = read_file(real_path(STREAMLIST_FILE_PATH));
    // Searches for the pair instead of comparing the whole file, because the default stream is
    // written ahead of it.
    EXPECT_NE(file.find("#Two/var/x\r\nhttp://127.0.0.1/a.flv#Injected\r\n"), std::string::npos) << file;
}

TEST_F(StreamsTabTest, SwipeDeleteAndDelAllEmptyTheListAndItsFile) {
    // Adding through the engine leaves the tab to be told, hence the reload. Row 0 is the default
    // stream, so the swipe must leave B.
    streamlist_add("B", "http://127.0.0.1/b.flv");
    ui_reload_streams_view();
    swipe_delete(streams->strTableView.get(), 0);
    EXPECT_EQ(streams->array2, std::vector<std::string>{"B"});
    ASSERT_TRUE(sim.tapText("Del All"));
    EXPECT_TRUE(streams->array.empty());
    sim.home();
    // An emptied list writes an empty file; the default entry does not come back at the home
    // button.
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "");
}

TEST_F(StreamsTabTest, UpperCaseMp4AndMovGoToTheMoviePlayerLowerCaseMp4ToTheEngine) {
    // Static, so the handler can reach it without a capture and stay convertible to a plain
    // function pointer. It is cleared because it outlives one run of the test.
    static std::vector<std::string> failures;
    failures.clear();
    player_failure.store([](const char *message) { failures.emplace_back(message); });
    // Nothing listens on this port, so the engine's attempt at c.mp4 fails quickly and reports a
    // message to look at.
    int port = unused_loopback_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The movie player plays streams: one that never answers keeps it up until it is closed.
    LoopbackServer silent([&](int fd, const std::string &, int) { silent.hold(fd); });
    streamlist_clear();
    for (const char *name : {"a.MP4", "b.mov"})
        streamlist_add(name, silent.url(std::string("/") + name).c_str());
    streamlist_add("c.mp4", (base + "c.mp4").c_str());
    ui_reload_streams_view();
    for (const char *row : {"a.MP4", "b.mov"}) {
        ASSERT_TRUE(sim.tapText(row));
        EXPECT_NE(streams->modalViewController(), nullptr) << row;
        // The movie player is modal and has to be closed before the next row can be tapped.
        close_movie_player(streams);
    }
    ASSERT_TRUE(sim.tapText("c.mp4"));
    EXPECT_EQ(streams->modalViewController(), nullptr);
    // Waits for the engine to finish before the handler is removed and the failures are read. The
    // URL in the message proves that the engine took the lower-case row.
    EXPECT_TRUE(wait_player_idle());
    player_failure.store(nullptr);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find(base + "c.mp4"), std::string::npos) << failures.front();
}

}  // namespace
