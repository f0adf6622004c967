// Foundation stand-ins: path texts, URLs, the file manager on device paths, user defaults,
// notifications and URL loading.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/foundation/ns_file_manager.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/ns_string.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_root.h"

namespace {

// The run loop and the notification centre are shared by the whole process, so both are emptied
// before and after each test; otherwise a registration or a queued call from one test could reach
// objects of another.
class FoundationTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ns::RunLoop::main().reset();
        ns::NSNotificationCenter::defaultCenter()->reset();
    }
    void TearDown() override {
        // Transfers still under way get up to 10 seconds to deliver their ends through the loop.
        // This has to come before the reset, which would drop those deliveries.
        ns::RunLoop::main().runUntil([] { return ns::NSURLConnection::activeTransfers() == 0; }, 10);
        ns::RunLoop::main().reset();
        ns::NSNotificationCenter::defaultCenter()->reset();
        TempRootTest::TearDown();
    }
};

// Serves both as a notification observer, through note, and as a connection delegate. `done` stays
// empty until the connection has ended one way or the other, and load waits for exactly that.
// Nothing is cleared between uses, so each load needs a fresh recorder.
struct Recorder : ns::Object, ns::NSURLConnectionDelegate {
    void note(ns::Object *notification) {
        names.push_back(static_cast<ns::NSNotification *>(notification)->name());
    }
    void connection_didReceiveResponse(ns::NSURLConnection *, ns::NSURLResponse *response) override {
        status = response->statusCode();
    }
    // The body may come in several pieces, so each is appended.
    void connection_didReceiveData(ns::NSURLConnection *, const std::string &data) override { body += data; }
    void connectionDidFinishLoading(ns::NSURLConnection *) override { done = "finished"; }
    void connection_didFailWithError(ns::NSURLConnection *, ns::NSError *error) override {
        done = "failed: " + error->localizedDescription();
    }
    std::vector<std::string> names;
    int status = 0;
    std::string body, done;
};

// Turns an asynchronous load into a plain call by running the main loop, through which the
// delegate is told, until the recorder has an end. If none comes within 20 seconds the result is
// empty, which matches no expected text. The local `connection` holds its reference for the whole
// wait.
std::string load(const std::string &url, Recorder *recorder) {
    auto request = ns::NSURLRequest::requestWithURL(ns::NSURL::URLWithString(url).get());
    auto connection = ns::NSURLConnection::connectionWithRequest_delegate(request.get(), recorder);
    ns::RunLoop::main().runUntil([&] { return !recorder->done.empty(); }, 20);
    return recorder->done;
}

}  // namespace

TEST(NSString, PathComponentsAndExtensions) {
    struct Case {
        const char *path, *extension, *last, *parent;
    } cases[] = {
        {"/var/mobile/Media/clip.avi", "avi", "clip.avi", "/var/mobile/Media"},
        {"/var", "", "var", "/"},
        {"/", "", "/", "/"},
        {"/a/b.tar.gz", "gz", "b.tar.gz", "/a"},
        {"/a/.hidden", "", ".hidden", "/a"},
        {"/a/README", "", "README", "/a"},
        {"/a/dir/", "", "dir", "/a"},
        {"name.MP4", "MP4", "name.MP4", ""},
    };
    // Rules behind the table: a dot that begins a name starts no extension, only the last of
    // several extensions counts and its case is kept, a trailing slash is ignored, the root is its
    // own last component and its own parent, and a bare name has an empty parent.
    for (const Case &c : cases) {
        EXPECT_EQ(ns::pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(ns::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(ns::stringByDeletingLastPathComponent(c.path), c.parent) << c.path;
    }
    // Joining leaves exactly one slash, whether or not the first part ends in one.
    EXPECT_EQ(ns::stringByAppendingPathComponent("/", "var"), "/var");
    EXPECT_EQ(ns::stringByAppendingPathComponent("/var/", "mobile"), "/var/mobile");
    EXPECT_EQ(ns::caseInsensitiveCompare("Movie.AVI", "movie.avi"), 0);
    // By character code "B" (66) would come before "a" (97); with case ignored it comes after.
    EXPECT_LT(ns::caseInsensitiveCompare("a", "B"), 0);
    // C3 opens a two-byte sequence, but 28 is no continuation byte, so the whole text is refused
    // instead of being repaired.
    EXPECT_FALSE(ns::stringWithUTF8String("bad \xC3\x28 text").has_value());
    EXPECT_FALSE(ns::stringWithUTF8String("\xED\xA0\x80").has_value());  // a surrogate
    EXPECT_EQ(ns::stringWithUTF8String("caf\xC3\xA9").value(), "caf\xC3\xA9");
    // Decoding, unlike the strict conversion above, puts U+FFFD for the bad byte and carries on.
    // The literal is in two parts because a hex escape takes in every hex digit after it, and b is
    // one.
    EXPECT_EQ(ns::decodeUTF8("a\xFF"
                             "b"),
              (std::vector<uint32_t>{'a', 0xFFFD, 'b'}));
}

// Mirrors Objective-C, where a message to nil does nothing and answers zero. ns::send takes the
// receiver and a member function, so the null check happens before the call; calling through the
// null pointer directly would be undefined behaviour.
TEST(NSObject, SendingToNilAnswersZero) {
    struct Thing : ns::Object {
        int answer() { return 42; }
        void touch(int *n) { ++*n; }
    };
    Thing *none = nullptr;
    auto thing = ns::make<Thing>();
    int touched = 0;
    EXPECT_EQ(ns::send(none, &Thing::answer), 0);
    // A void method has no answer to check, so the untouched counter shows that it did not run.
    ns::send(none, &Thing::touch, &touched);
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(ns::send(thing, &Thing::answer), 42);
    ns::send(thing, &Thing::touch, &touched);
    EXPECT_EQ(touched, 1);
}

TEST(NSURL, InvalidTextsGiveNoURLAndLinksResolveAgainstTheirPage) {
    // In turn: no text, a bare space, bare quotes, a percent sign without two hex digits, and
    // letters outside ASCII that are not escaped.
    for (const char *bad : {"", "http://a b/", "http://x/\"q\"", "http://x/%zz", "http://x/\xC3\xA9"})
        EXPECT_FALSE(ns::NSURL::URLWithString(bad)) << bad;
    // Port, query and fragment are all present, to show that host() and path() leave them out.
    auto base = ns::NSURL::URLWithString("http://host:8080/dir/page.html?q=1#top");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->scheme(), "http");
    EXPECT_EQ(base->host(), "host");
    EXPECT_EQ(base->path(), "/dir/page.html");
    struct Case {
        const char *href, *resolved;
    } cases[] = {
        {"other.html", "http://host:8080/dir/other.html"},
        {"../up.flv", "http://host:8080/up.flv"},
        {"/root", "http://host:8080/root"},
        {"//cdn.example/x.mp3", "http://cdn.example/x.mp3"},
        {"?p=2", "http://host:8080/dir/page.html?p=2"},
        {"#part", "http://host:8080/dir/page.html?q=1#part"},
        {"mms://stream.example/live", "mms://stream.example/live"},
        {"./a/./b/../c", "http://host:8080/dir/a/c"},
    };
    // A relative path replaces what follows the last slash of the base: "../up.flv" starts in
    // /dir/ and climbs to /up.flv, and in "./a/./b/../c" the b is taken back, giving /dir/a/c. A
    // link of just a query keeps the path but loses the old fragment, and one of just a fragment
    // keeps the query too. "//" keeps only the scheme, so port 8080 goes with the host.
    for (const Case &c : cases) {
        auto url = ns::NSURL::URLWithString_relativeToURL(c.href, base.get());
        ASSERT_TRUE(url) << c.href;
        EXPECT_EQ(url->absoluteString(), c.resolved) << c.href;
    }
    // The space and the # are escaped in the text, since a bare # would begin a fragment; path()
    // turns them back.
    EXPECT_EQ(ns::NSURL::fileURLWithPath("/var/mobile/a b#.mov")->absoluteString(),
              "file:///var/mobile/a%20b%23.mov");
    EXPECT_EQ(ns::NSURL::fileURLWithPath("/var/mobile/a b#.mov")->path(), "/var/mobile/a b#.mov");
    // A relative path from the current folder.
    EXPECT_EQ(ns::NSURL::fileURLWithPath("films/clip.mp4")->path(),
              std::filesystem::current_path().string() + "/films/clip.mp4");
}

TEST_F(FoundationTest, FileManagerListsMovesAndRemovesWithoutFollowingLinks) {
    auto *fm = ns::NSFileManager::defaultManager();
    // The file manager takes device paths, while the helpers that write and read need real_path to
    // find the same place below the test's root.
    ASSERT_TRUE(fm->createDirectoryAtPath("/var/mobile/Media/sub"));
    write_file(real_path("/var/mobile/Media/clip.avi"), "x");
    write_file(real_path("/var/mobile/Media/.hidden"), "x");
    write_file(real_path("/var/mobile/Media/sub/inner.mp3"), "x");
    // Something the removal must never reach, linked from inside the folder.
    ASSERT_TRUE(fm->createDirectoryAtPath("/keep"));
    write_file(real_path("/keep/precious.txt"), "keep");
    ASSERT_EQ(read_file(real_path("/keep/precious.txt")), "keep");
    // Removing "sub" must delete this link itself and not go through it into /keep.
    std::filesystem::create_directory_symlink(real_path("/keep"), real_path("/var/mobile/Media/sub/link"));

    ns::Ref<ns::NSError> error;
    std::vector<std::string> names = fm->contentsOfDirectoryAtPath_error("/var/mobile/Media", &error);
    // Sorted here because this test is about which names are listed; their order has a test of its
    // own below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "clip.avi", "sub"}));
    // A file has no contents to list. The empty answer looks like that of an empty folder, so the
    // error is what tells them apart.
    EXPECT_TRUE(fm->contentsOfDirectoryAtPath_error("/var/mobile/Media/clip.avi", &error).empty());
    EXPECT_TRUE(error);

    bool folder = false;
    EXPECT_TRUE(fm->fileExistsAtPath_isDirectory("/var/mobile/Media/sub", &folder));
    EXPECT_TRUE(folder);
    // The target exists, so the move is refused. A plain POSIX rename would silently replace it.
    EXPECT_FALSE(
        fm->moveItemAtPath_toPath_error("/var/mobile/Media/clip.avi", "/var/mobile/Media/.hidden", &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedFailureReason().empty());
    EXPECT_TRUE(
        fm->moveItemAtPath_toPath_error("/var/mobile/Media/clip.avi", "/var/mobile/Media/new.avi", nullptr));
    EXPECT_TRUE(fm->fileExistsAtPath("/var/mobile/Media/new.avi"));

    EXPECT_TRUE(fm->removeItemAtPath_error("/var/mobile/Media/sub", nullptr));
    EXPECT_FALSE(fm->fileExistsAtPath("/var/mobile/Media/sub"));
    EXPECT_EQ(read_file(real_path("/keep/precious.txt")), "keep");
    // ".." stops at the top of the data root.
    EXPECT_EQ(ns::NSFileManager::realPath("/var/../../../etc"), real_path("/etc"));
    // By the same rule "/.." is the data root itself, and removing that would take everything with
    // it.
    EXPECT_FALSE(fm->removeItemAtPath_error("/..", nullptr));
    EXPECT_TRUE(fm->fileExistsAtPath("/keep/precious.txt"));
}

// As the phone's file system keeps them: by name, comparing character codes, so upper case and
// digits come before lower case and UTF-8 letters after ASCII; made in another order here.
TEST_F(FoundationTest, FolderContentsComeInNameOrderByCharacterCode) {
    auto *fm = ns::NSFileManager::defaultManager();
    ASSERT_TRUE(fm->createDirectoryAtPath("/var/mobile/Media/order"));
    const std::vector<std::string> sorted = {".hidden", "10.avi", "9.avi", "B",           "Zeta.mp3",
                                             "_x",      "a.mp3",  "b.avi", "\xC3\xA4.avi"};
    // Each index from 0 to 8 comes once, in mixed order, so neither the order of creation nor its
    // reverse could pass for the sorted one.
    for (size_t i : {5u, 8u, 2u, 0u, 7u, 3u, 6u, 1u, 4u})
        write_file(real_path(("/var/mobile/Media/order/" + sorted[i]).c_str()), "x");
    ns::Ref<ns::NSError> error;
    // Compared without sorting. Digits go by code and not by value, so "10.avi" comes before
    // "9.avi", and "_" falls between the capitals and the small letters.
    EXPECT_EQ(fm->contentsOfDirectoryAtPath_error("/var/mobile/Media/order", &error), sorted);
    EXPECT_FALSE(error);
}

TEST_F(FoundationTest, UserDefaultsAreKeptInAFileUnderTheDeviceRoot) {
    auto *defaults = ns::NSUserDefaults::standardUserDefaults();
    // The defaults object is shared by the process and the root is this test's own, so it is read
    // anew before use.
    defaults->reload();
    // A line break, a tab and a backslash are what a text file would most easily mangle; they must
    // come back unchanged.
    defaults->setObject_forKey("line one\nline\ttwo \\ end", "Key");
    defaults->setObject_forKey("http://example/", "Url");
    EXPECT_TRUE(std::filesystem::exists(ns::NSUserDefaults::filePath()));
    EXPECT_EQ(ns::NSUserDefaults::filePath(),
              real_path("/private/var/mobile/Library/Preferences/tovimar.defaults"));
    // Reads the file again, so the values below come from disk and not from what was just set in
    // memory.
    defaults->reload();
    EXPECT_EQ(defaults->objectForKey("Key").value_or(""), "line one\nline\ttwo \\ end");
    EXPECT_EQ(defaults->objectForKey("Url").value_or(""), "http://example/");
    EXPECT_FALSE(defaults->objectForKey("Missing"));
}

TEST_F(FoundationTest, MutableDataGrowsShrinksAndIsWrittenToADevicePath) {
    auto data = ns::make<ns::NSMutableData>();
    data->appendData("abc");
    // The length is given because the text begins with a zero byte, at which a C string would end.
    // 3 and 2 bytes make 5.
    data->appendData(std::string("\0d", 2));
    EXPECT_EQ(data->length(), 5u);
    ASSERT_TRUE(ns::NSFileManager::defaultManager()->createDirectoryAtPath("/var/mobile/Library/Downloads"));
    // Both ways must leave the same bytes, and the second pass writes over the file of the first.
    for (bool atomically : {false, true}) {
        EXPECT_TRUE(data->writeToFile_atomically("/var/mobile/Library/Downloads/f.bin", atomically));
        EXPECT_EQ(read_file(real_path("/var/mobile/Library/Downloads/f.bin")), std::string("abc\0d", 5));
    }
    data->setLength(0);
    EXPECT_EQ(data->length(), 0u);
    // Writing does not create the folders that lead to the file.
    EXPECT_FALSE(data->writeToFile_atomically("/no/such/folder/f.bin", false));
}

TEST_F(FoundationTest, NotificationsReachEachRegistrationAndHonourTheSender) {
    auto a = ns::make<Recorder>(), b = ns::make<Recorder>(), sender = ns::make<Recorder>(),
         other = ns::make<Recorder>();
    auto *center = ns::NSNotificationCenter::defaultCenter();
    // A null object means any sender. So a post from `sender` matches both registrations of a,
    // while b listens to `other` alone and hears nothing.
    center->addObserver_selector_name_object(a.get(), SEL_OF(Recorder, note), "Ping", nullptr);
    center->addObserver_selector_name_object(a.get(), SEL_OF(Recorder, note), "Ping", sender.get());
    center->addObserver_selector_name_object(b.get(), SEL_OF(Recorder, note), "Ping", other.get());
    center->postNotificationName_object_userInfo("Ping", sender.get());
    EXPECT_EQ(a->names.size(), 2u);  // registered twice, told twice
    EXPECT_TRUE(b->names.empty());
    center->postNotificationName_object_userInfo("Pong", sender.get());
    EXPECT_EQ(a->names.size(), 2u);
    // Takes back only the registration tied to `sender`. The one for any sender stays, so the next
    // post brings a from 2 to 3, and b gets its first.
    center->removeObserver_name_object(a.get(), "Ping", sender.get());
    center->postNotificationName_object_userInfo("Ping", other.get());
    EXPECT_EQ(a->names.size(), 3u);
    EXPECT_EQ(b->names.size(), 1u);
    // Without a name, all that is left for the observer goes, so the last post changes nothing.
    center->removeObserver(a.get());
    center->removeObserver(b.get());
    center->postNotificationName_object_userInfo("Ping", other.get());
    EXPECT_EQ(a->names.size(), 3u);
}

TEST_F(FoundationTest, ConnectionsLoadHttpAndFilesOnlyAndRefuseARedirectToAFile) {
    write_file(real_path("/page.txt"), "local bytes");
    LoopbackServer server([&](int fd, const std::string &request, int) {
        // The space after each path below ends the match there, so a longer path with the same
        // beginning falls through to the "hello" reply.
        std::string line = request_line(request);
        if (line.find("GET /to-file ") == 0) {
            // The target exists and can be loaded directly, as a case below shows, so only the
            // refusal of the redirect can stop this load.
            send_all(fd, http_reply("302 Found",
                                    {"Location: file://" + real_path("/page.txt"), "Content-Length: 0"}));
        } else if (line.find("GET /missing ") == 0) {
            send_all(fd, http_reply("404 Not Found", {"Content-Length: 4"}, "gone"));
        } else {
            send_all(fd, http_reply("200 OK", {"Content-Length: 5"}, "hello"));
        }
    });
    struct Case {
        std::string url, done, body;
        int status;
    } cases[] = {
        {server.url("/hello"), "finished", "hello", 200},
        {server.url("/missing"), "finished", "gone", 404},
        {"file://" + real_path("/page.txt"), "finished", "local bytes", 200},
        {server.url("/to-file"), "failed: redirect refused", "", 0},
        {"ftp://127.0.0.1/x", "failed: unsupported URL", "", 0},
    };
    // An HTTP error is not a failed load: 404 finishes with its body, and a local file reports
    // 200. When the load fails the status stays at the recorder's initial 0 and the body stays
    // empty, so nothing of the redirect reaches the delegate.
    for (const Case &c : cases) {
        auto recorder = ns::make<Recorder>();
        EXPECT_EQ(load(c.url, recorder.get()), c.done) << c.url;
        EXPECT_EQ(recorder->body, c.body) << c.url;
        EXPECT_EQ(recorder->status, c.status) << c.url;
    }
}

TEST_F(FoundationTest, AConnectionCountsUntilItsEndHasReachedTheDelegate) {
    // A refused connection ends on its thread at once; the main loop is left idle meanwhile, so
    // its end waits there. Until it is handed over the transfer still counts: a test that waits
    // for none and then drops the loop would leave the connection and its delegate holding each
    // other.
    auto recorder = ns::make<Recorder>();
    auto request = ns::NSURLRequest::requestWithURL(
        ns::NSURL::URLWithString("http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/").get());
    auto connection = ns::NSURLConnection::connectionWithRequest_delegate(request.get(), recorder.get());
    // Sleeping, unlike runUntil, leaves the main loop standing still.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Either the transfer still counts or the delegate has its end. What must not happen is a
    // count of zero with the end not yet delivered.
    EXPECT_TRUE(ns::NSURLConnection::activeTransfers() > 0 || !recorder->done.empty());
    ASSERT_TRUE(ns::RunLoop::main().runUntil([] { return ns::NSURLConnection::activeTransfers() == 0; }, 20));
    // rfind from position 0 asks whether the text starts with "failed: "; the reason after it is
    // left open.
    EXPECT_EQ(recorder->done.rfind("failed: ", 0), 0u) << recorder->done;
}
