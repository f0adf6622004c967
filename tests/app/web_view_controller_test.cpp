// The Browser tab: which links it offers for streaming, the chooser and its "Stream" answer,
// the address field's rule, the bookmark list over it, and the download path no control
// reaches, in its safe form.

#include "app/web_view_controller.h"

#include <gtest/gtest.h>

#include "app/bookmarks_view_controller.h"
#include "app/streaming_view_controller.h"
#include "engine/play_file.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_alert.h"
#include "tests/support/files.h"
#include "tests/support/launched_app.h"
#include "tests/support/loopback_server.h"

namespace {

TEST(WebLinks, MediaLinksAreTheCaseExactEndingsAndTheMmsPrefix) {
    struct Case {
        const char *url;
        bool media;
    } cases[] = {
        {"http://h/clip.flv", true},    {"http://h/clip.FLV", true},  {"http://h/song.mp3", true},
        {"http://h/song.MP3", true},    {"http://h/song.Mp3", false}, {"http://h/clip.flv?x=1", false},
        {"http://h/clip.flv#t", false}, {"mms://h/live", true},       {"MMS://h/live", true},
        {"mmsfoo://h/page", true},      {"http://h/Ravi", true},      {"http://h/page.html", false},
        {"http://h/a.divx", true},      {"http://h/a.wma", true},     {"http://h/a.asf", false},
        {"Mms://h/live", false},        {"http://h/a.mkv", false},    {"http://h/x.MOV", true},
    };
    for (const Case &c : cases) EXPECT_EQ(web_is_media_link(c.url), c.media) << c.url;
}

TEST(WebLinks, AddressFieldPutsHttpInFrontUnlessItOccursAnywhere) {
    struct Case {
        const char *typed, *loaded;
    } cases[] = {
        {"example.com/video", "http://example.com/video"},
        {"https://example.com", "http://https://example.com"},
        {"http://example.com", "http://example.com"},
        {"go http://example.com", "go http://example.com"},
    };
    for (const Case &c : cases) EXPECT_EQ(web_address_text(c.typed), c.loaded) << c.typed;
}

// What follows the last slash is the name. "dir/" leaves nothing, and "." and ".." also become
// empty, because joined to a folder they would name a folder and not a file in it.
TEST(WebLinks, DownloadsKeepOnlyAPlainLastName) {
    struct Case {
        const char *typed, *name;
    } cases[] = {
        {"clip.flv", "clip.flv"},
        {"../../etc/passwd", "passwd"},
        {"/abs/x.mp3", "x.mp3"},
        {"dir/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a/..", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(web_download_name(c.typed), c.name) << c.typed;
}

// follow() finds these links by their text, so each text must stay unique. Relative links resolve
// to the loopback server, whereas the absolute ones carry no port and do not point at it.
const char *const page_html =
    "<html><head><title>Media page</title></head><body>"
    "<a href=\"clip.flv\">Flash clip</a>"
    "<a href=\"song.Mp3\">Mixed case</a>"
    "<a href=\"clip.flv?x=1\">With query</a>"
    "<a href=\"mms://127.0.0.1/live\">MMS stream</a>"
    "<a href=\"movie.mov\">QuickTime</a>"
    "<a href=\"video.mp4\">MPEG-4</a>"
    "<a href=\"other.html\">Other page</a>"
    "<a href=\"http://127.0.0.1/bookmarked.flv\">Bookmarked</a>"
    "</body></html>";

// The fixture launches the app with a loopback server as its home page. The server must exist
// before the launch and outlive the app, which fixes the order in SetUp and TearDown.
class BrowserTabTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        // The handler reaches the server member through this. That member is set by the time a
        // request can come, since the URL the app loads is made from it afterwards.
        server = std::make_unique<LoopbackServer>([this](int fd, const std::string &request, int) {
            std::string line = request_line(request);
            // rfind with position 0 tests for a prefix. The space after the path makes the match
            // exact: "GET /clip.flv?x=1" does not match "GET /clip.flv " and ends in the 404
            // reply.
            if (line.rfind("GET / ", 0) == 0 || line.rfind("GET /other.html ", 0) == 0)
                send_all(fd, http_reply("200 OK", {"Content-Type: text/html"}, page_html));
            else if (line.rfind("GET /clip.flv ", 0) == 0)
                send_all(fd, http_reply("200 OK", {"Content-Type: video/x-flv"}, "not really a movie"));
            else if (line.rfind("GET /movie.mov ", 0) == 0)
                server->hold(fd);  // the movie player plays it until it is closed
            else
                send_all(fd, http_reply("404 Not Found", {"Content-Type: text/plain"}, "no"));
        });
        home = server->url("/");
        // The home page has to be stored before launch(), because the browser loads its first page
        // during the launch.
        ns::NSUserDefaults::standardUserDefaults()->setObject_forKey(home, "BrowserHomePage");
        launch();
        web = tab<WebViewController>(0);
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(page_loaded());
        // The tests count stream entries from zero, so the list is emptied first and the Streams
        // view is then reloaded to agree with it.
        streamlist_clear();
        ui_reload_streams_view();
    }
    void TearDown() override {
        // The app goes down first, while the server can still answer it or be disconnected from.
        LaunchedAppTest::TearDown();
        server.reset();
    }
    // True once loading has ended and the page has links, false when the wait runs out. A page
    // without links, such as the 404 text, never satisfies it, so it suits the home page and not
    // every load.
    bool page_loaded() {
        return ns::RunLoop::main().runUntil(
            [&] { return !web->webView->isLoading() && !web->webView->page().links.empty(); }, 10);
    }
    // Follows the link with that text; the chooser's alert when one opened.
    ui::UIAlertView *follow(const std::string &text) {
        // This refers to the links of the page now shown. Following one may replace that page, so
        // nothing reads the reference after followLink().
        const auto &links = web->webView->page().links;
        for (size_t i = 0; i < links.size(); i++)
            if (links[i].text == text) {
                web->webView->followLink(i);
                sim.settle();
                // The cast gives null both when no box is open and when the topmost one is not an
                // alert view, so null means that no chooser was offered.
                return dynamic_cast<ui::UIAlertView *>(ui::UIModalBox::topmost());
            }
        // ADD_FAILURE does not stop the test. A misspelt text is therefore reported even where the
        // caller expects null.
        ADD_FAILURE() << "no link " << text;
        return nullptr;
    }

    std::unique_ptr<LoopbackServer> server;
    std::string home;
    // Not owned: the controller belongs to the launched app, so the pointer is good from launch()
    // until the base TearDown.
    WebViewController *web = nullptr;
};

TEST_F(BrowserTabTest, MediaLinksAreStoppedAndNamedOthersLoad) {
    EXPECT_EQ(web->title(), "Browser");
    EXPECT_EQ(web->webView->pageURL(), home);
    EXPECT_EQ(web->urlField->text(), home);
    EXPECT_FALSE(web->act->isAnimating());
    snapshot("browser.png");

    ui::UIAlertView *chooser = follow("Flash clip");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->title(), "Alert");
    EXPECT_EQ(chooser->message(),
              "Supported File ('" + server->url("/clip.flv") + "') found. What do you want to do now ?");
    EXPECT_EQ(chooser->buttonTitleAtIndex(0), "Nothing");
    EXPECT_EQ(chooser->buttonTitleAtIndex(1), "Stream");
    // The global holds the resolved address of the link, not the relative "clip.flv" written in
    // the page.
    EXPECT_EQ(std::string(web_link_url), server->url("/clip.flv"));
    snapshot("browser-chooser.png");
    ASSERT_TRUE(sim.tapAlertButton(0));
    // Answering "Nothing" leaves the browser where it was: the link was stopped before it became a
    // page load, and no stream entry was made.
    EXPECT_EQ(web->webView->pageURL(), home);
    EXPECT_EQ(streamlist_count_entries(), 0);

    ASSERT_NE(follow("MMS stream"), nullptr);
    ASSERT_TRUE(sim.tapAlertButton(0));
    // Mixed case and a query after the extension: loaded as pages.
    for (const char *text : {"Mixed case", "With query"}) {
        EXPECT_EQ(follow(text), nullptr) << text;
        // page_loaded() would not do here. Both links get the 404 text, which has no links, so the
        // wait is for the end of loading alone.
        ns::RunLoop::main().runUntil([&] { return !web->webView->isLoading(); }, 10);
        // Back to the home page, since the next link can be found only there.
        web->webView->goBack();
        ASSERT_TRUE(page_loaded());
    }
}

TEST_F(BrowserTabTest, StreamAddsAnUntitledEntryAndPlaysTheOfferedUrl) {
    // Static because the handler is a lambda without captures and could not reach an ordinary
    // local. A static keeps its content when the test is repeated, hence the clear().
    static std::vector<std::string> failures;
    failures.clear();
    player_failure.store([](const char *message) { failures.emplace_back(message); });
    ASSERT_NE(follow("Flash clip"), nullptr);
    // The alert keeps what it named, whatever the browser is asked about meanwhile.
    std::snprintf(web_link_url, web_link_url_size, "%s", "http://127.0.0.1/elsewhere.flv");
    ASSERT_TRUE(sim.tapAlertButton(1));
    ASSERT_NE(streams_controller, nullptr);
    EXPECT_EQ(streams_controller->array, std::vector<std::string>{server->url("/clip.flv")});
    EXPECT_EQ(streams_controller->array2, std::vector<std::string>{"Untitled"});
    EXPECT_EQ(web->modalViewController(), nullptr);
    // Playing goes on outside this call. Waiting for idle lets the failure report arrive before
    // the handler is removed and the vector is read.
    EXPECT_TRUE(wait_player_idle());
    player_failure.store(nullptr);
    // The served body is plain text, so playing it must fail. The URL in the message shows which
    // address the player was given: the one the alert named, not the one written over
    // web_link_url.
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find(server->url("/clip.flv")), std::string::npos) << failures.front();

    // Again: played, not added twice.
    ASSERT_NE(follow("Flash clip"), nullptr);
    ASSERT_TRUE(sim.tapAlertButton(1));
    EXPECT_EQ(streams_controller->array.size(), 1u);
    EXPECT_TRUE(wait_player_idle());

    // ".mov" goes to the movie player; lower-case ".mp4" to the engine.
    ASSERT_NE(follow("QuickTime"), nullptr);
    ASSERT_TRUE(sim.tapAlertButton(1));
    // The server holds the request for "/movie.mov" open, so the movie player is still on screen
    // until the test closes it.
    EXPECT_NE(web->modalViewController(), nullptr);
    close_movie_player(web);
    ASSERT_NE(follow("MPEG-4"), nullptr);
    ASSERT_TRUE(sim.tapAlertButton(1));
    EXPECT_EQ(web->modalViewController(), nullptr);
    EXPECT_TRUE(wait_player_idle());
    // Three distinct URLs were streamed: clip.flv, movie.mov and video.mp4. The last has no file
    // behind it on the server, but the entry is added without regard to whether playing works.
    EXPECT_EQ(streams_controller->array.size(), 3u);
}

TEST_F(BrowserTabTest, AnOverLongLinkIsOfferedButNeverStreamed) {
    // With 600 letters in its path the URL is too long for web_link_url. currentURL still has it
    // whole, while the fixed buffer is left empty instead of holding a shortened address.
    std::string url = server->url("/" + std::string(600, 'a') + ".flv");
    web->openURL(ns::NSURL::URLWithString(url).get());
    ASSERT_NE(ui::UIModalBox::topmost(), nullptr);
    EXPECT_EQ(web->currentURL, url);
    EXPECT_STREQ(web_link_url, "");
    // "Stream" with an empty offered URL does nothing: no entry is added and the player is not
    // started.
    ASSERT_TRUE(sim.tapAlertButton(1));
    EXPECT_EQ(streamlist_count_entries(), 0);
    EXPECT_FALSE(player_busy());
}

TEST_F(BrowserTabTest, TypedAddressGetsHttpInFront) {
    ASSERT_TRUE(sim.tapView(web->urlField.get()));
    // The field already shows the home page's address, so it is emptied before typing.
    web->urlField->setText("");
    std::string hostless = home.substr(std::string("http://").size()) + "other.html";
    sim.type(hostless);
    sim.pressReturn();
    EXPECT_EQ(web->urlField->text(), "http://" + hostless);
    ASSERT_TRUE(
        ns::RunLoop::main().runUntil([&] { return web->webView->pageURL() == "http://" + hostless; }, 10));
}

TEST_F(BrowserTabTest, BookmarksOpenModallyAddOpenAndDelete) {
    ASSERT_TRUE(sim.tapText("Bookmarks"));
    BookmarksViewController *list = bookmarks_controller;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wvController(), web);
    EXPECT_NE(web->modalViewController(), nullptr);
    EXPECT_EQ(list->array2, std::vector<std::string>{"Delvantrix"});
    EXPECT_TRUE(sim.labelVisible("Delvantrix"));
    snapshot("bookmarks.png");

    // Add through the form; a URL without "://" and a repeated URL add nothing.
    struct Case {
        const char *name, *url;
        // The size of the list after the save. It begins with one default bookmark, so 2 after
        // "Clip", and still 2 after the two that are refused.
        size_t count;
    } saves[] = {
        {"Clip", "http://127.0.0.1/bookmarked.flv", 2},
        {"Bare", "127.0.0.1/page", 2},
        {"Same", "http://127.0.0.1/bookmarked.flv", 2},
    };
    for (const Case &c : saves) {
        // Each round starts by tapping "+" again, so it also needs "Save" to have returned to the
        // list, even when nothing was added.
        ASSERT_TRUE(sim.tapText("+"));
        auto *form =
            dynamic_cast<NewBookmarkViewController *>(list->navigationController()->topViewController());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->title(), "New Bookmark");
        ASSERT_TRUE(sim.tapView(form->bmName.get()));
        sim.type(c.name);
        ASSERT_TRUE(sim.tapView(form->bmURL.get()));
        sim.type(c.url);
        ASSERT_TRUE(sim.tapText("Save"));
        EXPECT_EQ(list->array.size(), c.count) << c.url;
        EXPECT_EQ(ns::NSUserDefaults::standardUserDefaults()->objectForKey("NewBookmarkURL").value_or("?"),
                  c.url);
        EXPECT_EQ(ns::NSUserDefaults::standardUserDefaults()->objectForKey("NewBookmarkName").value_or("?"),
                  c.name);
    }
    // Delete the default one by swipe.
    swipe_delete(list->bmTableView.get(), 0);
    // The view's array and the engine's own list must agree after a delete, so both are checked.
    EXPECT_EQ(list->array2, std::vector<std::string>{"Clip"});
    EXPECT_EQ(bookmarklist_count_entries(), 1);

    // Opening the flv bookmark closes the list and offers it for streaming.
    ASSERT_TRUE(sim.tapText("Clip"));
    EXPECT_EQ(web->modalViewController(), nullptr);
    // The global is cleared when the list closes. The raw pointer list, taken at the start, is not
    // used from here on.
    EXPECT_EQ(bookmarks_controller, nullptr);
    ui::UIModalBox *chooser = ui::UIModalBox::topmost();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->title(), "Alert");
    ASSERT_TRUE(sim.tapAlertButton(0));

    // "Close" also closes; after the home button the file holds what is left.
    ASSERT_TRUE(sim.tapText("Bookmarks"));
    ASSERT_NE(bookmarks_controller, nullptr);
    ASSERT_TRUE(sim.tapText("Close"));
    EXPECT_EQ(bookmarks_controller, nullptr);
    sim.home();
    // An entry is a "#" line with the name and then a line with the URL, each ended by CR LF. The
    // deleted default and the two refused entries leave no trace.
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)), "#Clip\r\nhttp://127.0.0.1/bookmarked.flv\r\n");
}

TEST_F(BrowserTabTest, TheUnreachableDownloadWritesOnlyAPlainNameInTheDownloadsFolder) {
    ui::UIAlertView *chooser = follow("Flash clip");
    ASSERT_NE(chooser, nullptr);
    // Keeps the alert alive past its dismissal, because it is still passed to the delegate method
    // below.
    ns::Ref<ui::UIAlertView> keep(chooser);
    // Index 0 is "Nothing", so closing the alert starts no stream.
    chooser->dismissWithClickedButtonIndex_animated(0, false);
    // Only an answer at index 2 would reach it; the chooser has no such button.
    web->alertView_clickedButtonAtIndex(chooser, 2);
    ui::UIModalBox *prompt = ui::UIModalBox::topmost();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->title(), "Save as..");
    // Of this path only "playlist.m3u" may be used. The checks below look for the body in the
    // downloads folder and for none in the app's own playlist.
    web->alertFileField->setText("../../../private/var/mobile/.tovimar/playlist.m3u");
    ASSERT_TRUE(sim.tapAlertButton(1));
    // The transfer needs the run loop to turn, so the test runs it until no connection is active
    // before it looks at the file.
    ASSERT_TRUE(ns::RunLoop::main().runUntil([] { return ns::NSURLConnection::activeTransfers() == 0; }, 10));
    sim.settle();
    EXPECT_EQ(read_file(real_path("/var/mobile/Library/Downloads/playlist.m3u")), "not really a movie");
    // read_file gives an empty string for a missing file as well, so this holds whether the
    // playlist is absent or empty.
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "");
    ui::UIModalBox *done = ui::UIModalBox::topmost();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->title(), "Success!");
    ASSERT_TRUE(sim.tapAlertButton(0));
}

}  // namespace
