/*
 * Checks the playlist, the stream list and the bookmark list through their free functions,
 * comparing order, current entry and random picks with written-out expectations. The lists and the
 * random source are global, so the fixture empties and resets them around each test. Small helpers
 * turn a status with an out-parameter into one string, with "none" for a failed call, which lets
 * tests compare whole sequences. Tables of cases replay add, select, remove and pick steps, and
 * the last test bounds the time long lists take.
 */
#include "engine/playlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/playlist_file.h"

namespace {
std::string current() {
    std::string path;
    return playlist_copy_current(&path) == 0 ? path : "none";
}

// Takes the count and the getter as function pointers, so that one loop reads any of the three
// lists. The null title relies on the getter taking null for a field the caller doesn't want.
std::vector<std::string> paths(int (*count)(), int (*get_entry)(int, std::string *, std::string *)) {
    std::vector<std::string> out;
    std::string path;
    for (int i = 0; i < count(); i++) {
        EXPECT_EQ(get_entry(i, nullptr, &path), 0);
        out.push_back(path);
    }
    return out;
}

std::vector<std::string> playlist_paths() {
    return paths(playlist_count_entries, playlist_get_entry);
}

// Not a plain query: each call uses up one pick of the random cycle, so the number and order of
// calls matter to a test.
std::string pick() {
    std::string path;
    return playlist_pick_random(&path) == 0 ? path : "none";
}

// With this source the picks come out in list order, which lets tests expect exact sequences.
int always_zero() {
    return 0;
}
// A source may return any int. In C++ -7 % 3 is -1, so a remainder taken straight from it would be
// no valid index.
int always_negative() {
    return -7;
}
std::mt19937 twister;
// The twister gives 32 unsigned bits; the shift leaves 31, so the largest value, 4294967295,
// becomes 2147483647 and still fits an int. The generator is global because the random source is a
// plain function pointer and can carry no state.
int from_twister() {
    return static_cast<int>(twister() >> 1);
}

class PlaylistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lists_free_all();
        // Null doesn't turn picking off: tests that set no source of their own still expect picks
        // to work.
        playlist_set_random_source(nullptr);
    }
    void TearDown() override {
        lists_free_all();
        playlist_set_random_source(nullptr);
    }
    static void add(std::initializer_list<const char *> list) {
        // ASSERT_NE returns from this helper only. After a refused path the rest of the list is
        // not added, yet the calling test runs on.
        for (const char *path : list) ASSERT_NE(playlist_add_item("t", path), 0) << path;
    }
};
}  // namespace

TEST_F(PlaylistTest, AddKeepsOrderRefusesDuplicatesAndMakesTheFirstCurrent) {
    EXPECT_EQ(current(), "none");
    EXPECT_NE(playlist_add_item("One", "/m/1.avi"), 0);
    EXPECT_NE(playlist_add_batch_item("Two", "/m/2.avi"), 0);
    // Duplicates are told by path, not by title, and the comparison minds case: "Again" is refused
    // for a known path, while /m/1.AVI below is a new entry.
    EXPECT_EQ(playlist_add_item("Again", "/m/1.avi"), 0);
    EXPECT_NE(playlist_add_item("Case", "/m/1.AVI"), 0);
    EXPECT_EQ(playlist_paths(), (std::vector<std::string>{"/m/1.avi", "/m/2.avi", "/m/1.AVI"}));
    EXPECT_EQ(current(), "/m/1.avi");

    std::string title, path;
    ASSERT_EQ(playlist_get_entry(1, &title, &path), 0);
    EXPECT_EQ(title, "Two");
    // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(playlist_get_entry(3, &title, &path), -1);
    EXPECT_EQ(playlist_get_entry(-1, &title, &path), -1);
}

// Titles and paths past the phone's fields are kept whole; only what no list line can hold is
// refused (a line break, a path past the entry bound, no path at all).
TEST_F(PlaylistTest, LongPathsAndTitlesAreKeptWhole) {
    const std::string long_path = "/" + std::string(299, 'p');
    const std::string long_url = "http://" + std::string(400, 'h');
    // 200 letters and a three-byte UTF-8 character: 203 bytes, so a cut anywhere near the end
    // would show, even inside the last character.
    const std::string long_title = std::string(200, 'b') + "\xe2\x82\xac";
    EXPECT_NE(playlist_add_item(long_title.c_str(), long_path.c_str()), 0);
    EXPECT_NE(streamlist_add(long_title.c_str(), long_url.c_str()), 0);
    EXPECT_EQ(current(), long_path);
    std::string title, path;
    ASSERT_EQ(playlist_get_entry(0, &title, &path), 0);
    EXPECT_EQ(title, long_title);
    ASSERT_EQ(streamlist_get_entry(0, &title, &path), 0);
    EXPECT_EQ(path, long_url);
    EXPECT_EQ(title, long_title);

    // A title's line break would end its line: it becomes a space.
    EXPECT_NE(playlist_add_item("two\r\nlines", "/m/t.avi"), 0);
    ASSERT_EQ(playlist_get_entry(1, &title, &path), 0);
    // Each of the two characters \r and \n becomes its own space, hence two spaces.
    EXPECT_EQ(title, "two  lines");
    const char *refused[] = {nullptr, "", "/m/a\nb.avi", "/m/a\r.avi"};
    for (const char *bad : refused) EXPECT_EQ(playlist_add_item("t", bad), 0) << (bad ? bad : "null");
    // The slash makes this path one byte longer than m3u_entry_max.
    EXPECT_EQ(playlist_add_item("t", ("/" + std::string(m3u_entry_max, 'x')).c_str()), 0);
    // The long path and the retitled /m/t.avi are all there is: a refused item leaves nothing
    // behind.
    EXPECT_EQ(playlist_count_entries(), 2);
}

TEST_F(PlaylistTest, WalkSteps) {
    struct Step {
        const char *action;  // "next", "prev" or a path to select
        const char *current;
    };
    add({"/m/a.avi", "/m/b.avi", "/m/c.avi"});
    // The steps build on each other, each starting where the one before stopped. Going forward
    // wraps from the last entry to the first, but going back stops at the first. A file URL with a
    // query selects the plain path, and an unknown path leaves the current entry alone.
    const Step steps[] = {
        {"prev", "/m/a.avi"},
        {"next", "/m/b.avi"},
        {"next", "/m/c.avi"},
        {"next", "/m/a.avi"},
        {"prev", "/m/a.avi"},
        {"file:///m/c.avi?start=1", "/m/c.avi"},
        {"/elsewhere/x.avi", "/m/c.avi"},
        {"prev", "/m/b.avi"},
        {"/m/a.avi", "/m/a.avi"},
    };
    for (const Step &step : steps) {
        std::string action = step.action;
        if (action == "next") {
            EXPECT_EQ(playlist_next(), 0);
        } else if (action == "prev") {
            playlist_prev();
        } else {
            playlist_select_by_path(step.action);
        }
        EXPECT_EQ(current(), step.current) << "after " << action;
    }
}

TEST_F(PlaylistTest, EmptyPlaylistHasNoCurrentAndNoPick) {
    // Moving forward reports -1 when there is nothing to move to; stepping back and selecting must
    // simply leave the list without a current entry.
    EXPECT_EQ(playlist_next(), -1);
    playlist_prev();
    playlist_select_by_path("/m/a.avi");
    EXPECT_EQ(current(), "none");
    EXPECT_EQ(pick(), "none");
    EXPECT_EQ(playlist_count_entries(), 0);
}

TEST_F(PlaylistTest, RemovalMovesCurrentAndFixesLinks) {
    struct Case {
        const char *current;  // selected before the removal
        const char *removed;
        std::vector<std::string> left;
        const char *current_after;
        std::vector<const char *> prevs;  // current after each of these playlist_prev calls
    };
    // Removing the current entry hands its place to the next one, or to the one before if it was
    // last: without /b, /c is current, while without /c it is /b. Removing another entry, or an
    // unknown path, keeps the current one. In the first case two steps back from /c give /a twice,
    // since the walk back stops at the first.
    const Case cases[] = {
        {"/b", "/b", {"/a", "/c"}, "/c", {"/a", "/a"}}, {"/c", "/c", {"/a", "/b"}, "/b", {"/a"}},
        {"/a", "/a", {"/b", "/c"}, "/b", {"/b"}},       {"/c", "/a", {"/b", "/c"}, "/c", {"/b", "/b"}},
        {"/a", "/c", {"/a", "/b"}, "/a", {"/a"}},       {"/b", "/x", {"/a", "/b", "/c"}, "/b", {"/a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("current ") + c.current + ", removing " + c.removed);
        // All cases run inside one test, so the fixture doesn't empty the list between them.
        playlist_clear();
        add({"/a", "/b", "/c"});
        playlist_select_by_path(c.current);
        playlist_remove(c.removed);
        EXPECT_EQ(playlist_paths(), c.left);
        EXPECT_EQ(current(), c.current_after);
        for (const char *expected : c.prevs) {
            playlist_prev();
            EXPECT_EQ(current(), expected);
        }
        // The walk forward reaches only the nodes left.
        std::set<std::string> seen;
        // Two full laps, six steps for three entries, cross the wrap from last to first twice. A
        // stale link would bring in the removed path or miss one that is left.
        for (size_t i = 0; i < 2 * c.left.size(); i++) {
            ASSERT_EQ(playlist_next(), 0);
            seen.insert(current());
        }
        EXPECT_EQ(seen, std::set<std::string>(c.left.begin(), c.left.end()));
    }
}

// Entries asked for by index in any order, and after edits at either end, are the list's own;
// a removed path can be added again, at the end.
TEST_F(PlaylistTest, EntriesByIndexFollowEdits) {
    add({"/a", "/b", "/c", "/d"});
    auto entry = [](int index) {
        std::string path;
        return playlist_get_entry(index, nullptr, &path) == 0 ? path : "none";
    };
    // The order mixes steps forward, back and in place with indexes out of range, so a position
    // remembered from one call must not spoil the next. The last one asked for is /d, which is the
    // entry removed right after.
    const struct {
        int index;
        const char *path;
    } asked[] = {{2, "/c"}, {3, "/d"}, {0, "/a"}, {1, "/b"}, {1, "/b"}, {4, "none"}, {-1, "none"}, {3, "/d"}};
    for (const auto &a : asked) EXPECT_EQ(entry(a.index), a.path) << a.index;
    playlist_remove("/d");
    EXPECT_EQ(entry(3), "none");
    EXPECT_EQ(entry(2), "/c");
    // The entry read last is now /c at index 2; taking the first away moves every index down by
    // one.
    playlist_remove("/a");
    EXPECT_EQ(entry(0), "/b");
    add({"/a", "/e"});
    EXPECT_EQ(playlist_add_item("t", "/e"), 0);
    EXPECT_EQ(playlist_paths(), (std::vector<std::string>{"/b", "/c", "/a", "/e"}));
    EXPECT_EQ(playlist_count_entries(), 4);
    // Back from the new last node to the first.
    playlist_select_by_path("/e");
    // Follows the back links through the re-added /a and the removals at both ends; the repeated
    // /b is the stop at the first entry.
    for (const char *expected : {"/a", "/c", "/b", "/b"}) {
        playlist_prev();
        EXPECT_EQ(current(), expected);
    }
    EXPECT_EQ(playlist_select_by_path("/nosuch"), -1);
    EXPECT_EQ(current(), "/b");
}

TEST_F(PlaylistTest, RemovingTheLastNodeLeavesNoCurrent) {
    add({"/only"});
    playlist_remove("/only");
    EXPECT_EQ(current(), "none");
    EXPECT_EQ(playlist_next(), -1);
    EXPECT_EQ(pick(), "none");
    // A list emptied by removal must behave like a new one: the next entry added becomes current.
    add({"/again"});
    EXPECT_EQ(current(), "/again");
    EXPECT_EQ(pick(), "/again");
}

TEST_F(PlaylistTest, RandomCyclesThroughEveryNodeOnce) {
    add({"/a", "/b", "/c"});
    for (int cycle = 0; cycle < 4; cycle++) {
        // A set keeps equal paths once, so it matches only if the three picks all differ.
        std::set<std::string> picked = {pick(), pick(), pick()};
        EXPECT_EQ(picked, (std::set<std::string>{"/a", "/b", "/c"})) << "cycle " << cycle;
    }
    // Twelve picks later the current entry is still the first: picking doesn't move it.
    EXPECT_EQ(current(), "/a");

    playlist_set_random_source(always_zero);
    playlist_clear();
    add({"/a", "/b", "/c"});
    std::vector<std::string> order;
    for (int i = 0; i < 6; i++) order.push_back(pick());
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/a", "/b", "/c"}));

    playlist_set_random_source(always_negative);
    EXPECT_NE(pick(), "none");
}

TEST_F(PlaylistTest, RandomNeverPicksARemovedNode) {
    playlist_set_random_source(always_zero);
    struct Case {
        int picks_before;
        std::vector<const char *> removed;
        std::vector<std::string> picks_after;
    };
    // Picks before the removal come in list order, as the source gives zero. With two picks, /a
    // and /b are used up; removing /c leaves nothing unpicked, so the next picks are /a, /b and
    // then /a of another cycle.
    const Case cases[] = {
        // A picked node leaves; the other two finish the cycle.
        {1, {"/a"}, {"/b", "/c", "/b", "/c"}},
        // The only unpicked node leaves: the cycle is over, a new one begins.
        {2, {"/c"}, {"/a", "/b", "/a"}},
        // Only picked nodes remain.
        {1, {"/b", "/c"}, {"/a", "/a"}},
        {0, {"/b"}, {"/a", "/c", "/a"}},
        {2, {"/a", "/b", "/c"}, {"none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.picks_before << " picks, " << c.removed.size() << " removed");
        playlist_clear();
        add({"/a", "/b", "/c"});
        for (int i = 0; i < c.picks_before; i++) pick();
        for (const char *path : c.removed) playlist_remove(path);
        std::vector<std::string> got;
        // Draws as many picks as the case expects, which in most cases runs past the end of a
        // cycle.
        for (size_t i = 0; i < c.picks_after.size(); i++) got.push_back(pick());
        EXPECT_EQ(got, c.picks_after);
    }
}

TEST_F(PlaylistTest, RandomWorksBeyondTwoHundredFiftySixNodes) {
    // A fixed seed makes each run draw the same numbers.
    twister.seed(1234);
    playlist_set_random_source(from_twister);
    constexpr int nodes = 300;
    for (int i = 0; i < nodes; i++) {
        ASSERT_NE(playlist_add_item("t", ("/n/" + std::to_string(i)).c_str()), 0);
    }
    // One removal falls below position 256 and one above it. The 298 entries left must each come
    // up once in 298 picks, the very last one included.
    playlist_remove("/n/5");
    playlist_remove("/n/290");
    for (int cycle = 0; cycle < 2; cycle++) {
        std::set<std::string> picked;
        for (int i = 0; i < nodes - 2; i++) picked.insert(pick());
        EXPECT_EQ(picked.size(), static_cast<size_t>(nodes - 2));
        EXPECT_EQ(picked.count("/n/5") + picked.count("/n/290"), 0u);
        EXPECT_EQ(picked.count("/n/299"), 1u);
    }
}

TEST_F(PlaylistTest, ClearEmptiesTheListAndTheRandomCycle) {
    playlist_set_random_source(always_zero);
    add({"/a", "/b"});
    EXPECT_EQ(pick(), "/a");
    playlist_clear();
    EXPECT_EQ(playlist_count_entries(), 0);
    EXPECT_EQ(current(), "none");
    add({"/a", "/b"});
    // One pick was already made before the clear. Had the cycle survived it, /a could count as
    // used and /b would come first.
    EXPECT_EQ(pick(), "/a");
    EXPECT_EQ(current(), "/a");
}

TEST_F(PlaylistTest, CountWordIsOnlyStored) {
    add({"/a"});
    // The count word stays 0 although an entry was added, and setting it adds none: it is separate
    // from playlist_count_entries.
    EXPECT_EQ(playlist_get_count(), 0);
    playlist_set_count(1);
    EXPECT_EQ(playlist_get_count(), 1);
    EXPECT_EQ(playlist_count_entries(), 1);
}

TEST_F(PlaylistTest, UrlListsAcceptOnlyNewUrls) {
    // Function pointers let the same cases run against both lists.
    struct UrlList {
        const char *name;
        int (*add)(const char *, const char *);
        void (*remove)(const char *);
        int (*count)();
        int (*get_entry)(int, std::string *, std::string *);
    };
    const UrlList lists[] = {
        {"streams", streamlist_add, streamlist_remove, streamlist_count_entries, streamlist_get_entry},
        {"bookmarks", bookmarklist_add, bookmarklist_remove, bookmarklist_count_entries,
         bookmarklist_get_entry},
    };
    struct Case {
        const char *url;
        bool added;
    };
    // What counts is "://" in the text, not a known scheme: "://bare" is taken and "host/path" is
    // not. The second radio URL is refused only because the first row added it, so the order of
    // rows matters.
    const Case cases[] = {
        {"http://radio.example.com/live", true},
        {"mms://host/a", true},
        {"/var/mobile/Media/a.avi", false},
        {"host/path", false},
        {"word", false},
        {"http://radio.example.com/live", false},
        {"rtsp://x", true},
        {"://bare", true},
    };
    for (const UrlList &list : lists) {
        SCOPED_TRACE(list.name);
        for (const Case &c : cases) EXPECT_EQ(list.add("T", c.url) != 0, c.added) << c.url;
        EXPECT_EQ(paths(list.count, list.get_entry),
                  (std::vector<std::string>{"http://radio.example.com/live", "mms://host/a", "rtsp://x",
                                            "://bare"}));
        list.remove("mms://host/a");
        // Removing a URL the list doesn't hold changes nothing.
        list.remove("http://absent/");
        EXPECT_EQ(paths(list.count, list.get_entry),
                  (std::vector<std::string>{"http://radio.example.com/live", "rtsp://x", "://bare"}));
        std::string title, url;
        EXPECT_EQ(list.get_entry(3, &title, &url), -1);
    }
    streamlist_clear();
    EXPECT_EQ(streamlist_count_entries(), 0);
    // Both lists took the same URLs, so duplicates are looked for within one list only, and
    // clearing one leaves the other's three entries.
    EXPECT_EQ(bookmarklist_count_entries(), 3);
    EXPECT_EQ(playlist_count_entries(), 0);
}

// Appending and reading by index take one step an entry, from the list's last node and from the
// node reached last: a list of 200,000 entries is built and read in a fraction of a second, where
// a walk from the first node for each (twenty thousand million steps) takes minutes. The bound
// is far above the first at twice the machine's load, and is checked as the work goes, so that
// the slow way fails at it instead of running on.
TEST_F(PlaylistTest, LongListsAreBuiltAndReadInOrderInTimeLinearInTheirLength) {
    constexpr int entries = 200'000;
    // One deadline covers both loops, so appending and reading share the 20 seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The clock is read only at every thousandth entry, 200 times a loop, to keep the check itself
    // cheap.
    auto late = [&](int i) { return i % 1000 == 0 && std::chrono::steady_clock::now() > give_up; };
    for (int i = 0; i < entries; i++) {
        ASSERT_NE(playlist_add_item("t", ("/n/" + std::to_string(i)).c_str()), 0);
        ASSERT_FALSE(late(i)) << "appending took over 20 s, at entry " << i;
    }
    std::string path;
    for (int i = 0; i < entries; i++) {
        ASSERT_EQ(playlist_get_entry(i, nullptr, &path), 0);
        ASSERT_EQ(path, "/n/" + std::to_string(i));
        ASSERT_FALSE(late(i)) << "reading in order took over 20 s, at entry " << i;
    }
}
