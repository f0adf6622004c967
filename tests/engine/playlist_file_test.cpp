/*
 * Checks how the playlist, the stream list and the bookmark list are read from M3U text and
 * written back without losing what other programs put there. A typical test writes a list file
 * below a temporary root, loads it, edits the list through the engine's functions, saves, and
 * compares entries or exact bytes. The three lists are state shared by the whole process, so the
 * fixture empties them around each test and table-driven tests reset them between rows. Later
 * tests change the file between load and save, block the write, or kill a child process in the
 * middle of it.
 */
#include "engine/playlist_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/playlist.h"
#include "platform/system/data_root.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_root.h"

namespace {
using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads a list through its own pair of functions, so the same comparison serves all three lists. A
// failed read is reported with EXPECT because an ASSERT can't be used in a function that returns a
// value; the loop then carries on.
Entries entries(int (*count)(), int (*get_entry)(int, std::string *, std::string *)) {
    Entries out;
    std::string title, path;
    for (int i = 0; i < count(); i++) {
        EXPECT_EQ(get_entry(i, &title, &path), 0);
        out.emplace_back(title, path);
    }
    return out;
}

// Bundles the functions of one list so that a table row can choose which reading rules apply. The
// path is the one on the device and goes through real_path before a file is touched.
struct ListKind {
    const char *name;
    const char *device_path;
    void (*load)(const char *);
    int (*count)();
    int (*get_entry)(int, std::string *, std::string *);
};
const ListKind playlist_kind{"playlist", PLAYLIST_FILE_PATH, playlist_load_m3u, playlist_count_entries,
                             playlist_get_entry};
const ListKind stream_kind{"streams", STREAMLIST_FILE_PATH, streamlist_load_m3u, streamlist_count_entries,
                           streamlist_get_entry};
const ListKind bookmark_kind{"bookmarks", BOOKMARKLIST_FILE_PATH, bookmarklist_load_m3u,
                             bookmarklist_count_entries, bookmarklist_get_entry};

// A playlist as desktop players and people write them: a header, a path past the phone's
// 256 bytes, a relative path, a title past its 120, a blank line, a line of another format, LF
// line ends and no line end at the very end.
const std::string long_path = "/var/mobile/Media/" + std::string(282, 'p');  // 300 bytes
const std::string long_title = std::string(200, 'T');
// Built from the two strings above, which must stay defined before it: objects in one source file
// are initialised in order of definition. Line ends are mixed on purpose, LF in some places and
// CRLF in others, so a write-back that evened them out would fail the byte comparisons.
const std::string mixed_playlist = "#EXTM3U\n#EXTINF:61,Artist - Song\n" + long_path + "\n\n[playlist]\n#" +
                                   long_title + "\r\nmusic/b.mp3\r\n#Last\n/var/mobile/Media/d.avi";

// Used for the inode number, which tells a file left alone from one replaced by a new file with
// the same bytes. The result of stat is not checked, so the file must exist.
struct stat stat_of(const std::string &path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info;
}

// Empties the lists on both sides of a test, while the temporary root exists, so entries can't
// pass from one test to the next.
class ListFileTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        lists_free_all();
    }
    void TearDown() override {
        lists_free_all();
        TempRootTest::TearDown();
    }
};
}  // namespace

TEST(M3uTrimLine, RemovesOnlyOuterBlanks) {
    // Blanks inside a line stay: "\t# t \r" becomes "# t", with the space after the # kept. A line
    // of blanks alone becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {"  /a b.avi \t\r\n", "/a b.avi"},
        {"\r", ""},
        {" \t \n ", ""},
        {"", ""},
        {"#x", "#x"},
        {"\t# t \r", "# t"},
    };
    for (const auto &[line, trimmed] : cases) {
        // Trimming works in place, so it gets a copy and the untouched line is left for the
        // failure message.
        std::string copy = line;
        m3u_trim_line(copy);
        EXPECT_EQ(copy, trimmed) << line;
    }
}

TEST_F(ListFileTest, ReadingRules) {
    struct Case {
        const char *what;
        const ListKind &list;
        std::string file;
        Entries expected;
    };
    // What happens to a waiting title is the subtle part. A duplicate or ignored line leaves it
    // waiting: the second /m/a.avi is refused, so "Second" goes to /m/b.avi and /m/c.avi is
    // "Untitled". A line past the entry bound uses it up: the slash plus m3u_entry_max letters is
    // one byte too long, and /m/short.avi gets no "Huge". A later title replaces an earlier one,
    // as #EXTINF does #EXTM3U. The NUL row passes its length, 27, because a plain C string would
    // end at the NUL.
    const Case cases[] = {
        {"titled entry", playlist_kind, "#Movie\r\n/m/movie.avi\r\n", {{"Movie", "/m/movie.avi"}}},
        {"untitled entry", playlist_kind, "/m/b.avi\r\n", {{"Untitled", "/m/b.avi"}}},
        {"LF endings, no final newline",
         playlist_kind,
         "#One\n/m/1.avi\n/m/2.avi",
         {{"One", "/m/1.avi"}, {"Untitled", "/m/2.avi"}}},
        {"blanks around lines", playlist_kind, "  #T1 \t\r\n\t/x y.avi  \r\n", {{"T1", "/x y.avi"}}},
        {"title survives ignored lines",
         playlist_kind,
         "#Kept\r\n[playlist]\r\n\r\nhttp://h/s\r\n   \r\nNumberOfEntries\r\n/m/ok.avi\r\n",
         {{"Kept", "/m/ok.avi"}}},
        {"relative paths",
         playlist_kind,
         "music/b.mp3\r\n#Up\r\n../up one.mp3\r\nc.avi\r\n",
         {{"Untitled", "music/b.mp3"}, {"Up", "../up one.mp3"}, {"Untitled", "c.avi"}}},
        {"another player's playlist",
         playlist_kind,
         mixed_playlist,
         {{"EXTINF:61,Artist - Song", long_path},
          {long_title, "music/b.mp3"},
          {"Last", "/var/mobile/Media/d.avi"}}},
        {"duplicate carries the title over",
         playlist_kind,
         "#First\r\n/m/a.avi\r\n#Second\r\n/m/a.avi\r\n/m/b.avi\r\n/m/c.avi\r\n",
         {{"First", "/m/a.avi"}, {"Second", "/m/b.avi"}, {"Untitled", "/m/c.avi"}}},
        {"directive lines are titles",
         playlist_kind,
         "#EXTM3U\r\n#EXTINF:123,Song\r\n/m/s.mp3\r\n",
         {{"EXTINF:123,Song", "/m/s.mp3"}}},
        {"an empty title", playlist_kind, "#\r\n/m/e.avi\r\n", {{"", "/m/e.avi"}}},
        {"a line holding a NUL byte is no entry",
         bookmark_kind,
         std::string("#Nul\nhttp://a/\0b\nhttp://c/\n", 27),
         {{"Nul", "http://c/"}}},
        {"a line past the entry bound is kept, not taken, with the title above it",
         playlist_kind,
         "#Huge\r\n/" + std::string(m3u_entry_max, 'h') + "\r\n/m/short.avi\r\n",
         {{"Untitled", "/m/short.avi"}}},
        {"empty file", playlist_kind, "", {}},
        {"stream entries",
         stream_kind,
         "#Radio\r\nhttp://radio.example.com/live\r\n/var/mobile/Media/a.avi\r\nword\r\nhost/path\r\n",
         {{"Radio", "http://radio.example.com/live"}, {"Untitled", "host/path"}}},
        {"bookmark entries",
         bookmark_kind,
         "#Site\nhttp://www.example.com/\n#Dup\nhttp://www.example.com/\n\n/abs\nftp://f/\n",
         {{"Site", "http://www.example.com/"}, {"Dup", "ftp://f/"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list.name) + ": " + c.what);
        // Loading a single file adds to what the list already holds, so without this the entries
        // of one row would turn up in the next.
        lists_free_all();
        write_file(real_path(c.list.device_path), c.file);
        c.list.load(real_path(c.list.device_path).c_str());
        EXPECT_EQ(entries(c.list.count, c.list.get_entry), c.expected);
    }
}

TEST_F(ListFileTest, LoadAllReadsTheThreeFilesAndMissingOnesAreEmpty) {
    write_file(real_path(PLAYLIST_FILE_PATH), "#A\r\n/m/a.avi\r\n");
    write_file(real_path(BOOKMARKLIST_FILE_PATH), "#B\r\nhttp://b/\r\n");
    // Stale entries go into one list whose file exists and one whose file doesn't. Both must be
    // gone after loading, so lists_load_all replaces the contents even where there is nothing to
    // read, and still answers 0.
    playlist_add_item("stale", "/stale.avi");
    streamlist_add("stale", "http://stale/");
    EXPECT_EQ(lists_load_all(), 0);
    EXPECT_EQ(entries(playlist_count_entries, playlist_get_entry), (Entries{{"A", "/m/a.avi"}}));
    EXPECT_EQ(entries(streamlist_count_entries, streamlist_get_entry), Entries{});
    EXPECT_EQ(entries(bookmarklist_count_entries, bookmarklist_get_entry), (Entries{{"B", "http://b/"}}));
    std::string path;
    // Loading also sets a current entry, with no separate call to choose one. With a single entry
    // in the list, the random pick has only one possible answer.
    ASSERT_EQ(playlist_copy_current(&path), 0);
    EXPECT_EQ(path, "/m/a.avi");
    ASSERT_EQ(playlist_pick_random(&path), 0);
    EXPECT_EQ(path, "/m/a.avi");
}

TEST_F(ListFileTest, SaveWritesTheFormatAndReadsBackTheSame) {
    // 150 letters, a three-byte UTF-8 character and one more letter make 154 bytes, which must
    // come back whole and not cut.
    const std::string title = std::string(150, 'x') + "\xe2\x82\xac" + "y";
    playlist_add_item("Movie", "/m/movie.avi");
    playlist_add_item(title.c_str(), long_path.c_str());
    // An empty title is written as a lone # and reads back as empty. Without that line the entry
    // would come back as "Untitled".
    playlist_add_item("", "/m/untitled here.mp3");
    streamlist_add("Radio", "http://radio.example.com:8000/live");
    bookmarklist_add("Caf\xc3\xa9", "http://www.example.com/");

    // The returned lines report trouble with the files, so an empty vector means there was nothing
    // to say.
    EXPECT_EQ(lists_save_and_free(), std::vector<std::string>{});
    EXPECT_EQ(playlist_count_entries() + streamlist_count_entries() + bookmarklist_count_entries(), 0);
    const std::string playlist_text =
        "#Movie\r\n/m/movie.avi\r\n#" + title + "\r\n" + long_path + "\r\n#\r\n/m/untitled here.mp3\r\n";
    EXPECT_TRUE(same_bytes(read_file(real_path(PLAYLIST_FILE_PATH)), playlist_text));
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "#Radio\r\nhttp://radio.example.com:8000/live\r\n");
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)), "#Caf\xc3\xa9\r\nhttp://www.example.com/\r\n");

    lists_load_all();
    EXPECT_EQ(entries(playlist_count_entries, playlist_get_entry),
              (Entries{{"Movie", "/m/movie.avi"}, {title, long_path}, {"", "/m/untitled here.mp3"}}));
    lists_save_and_free();
    EXPECT_TRUE(same_bytes(read_file(real_path(PLAYLIST_FILE_PATH)), playlist_text));
}

// Read and written back, a list loses nothing: unchanged it is not written at all; changed, every
// line it does not take stays where it was and only the entry edited is added or gone.
TEST_F(ListFileTest, ReadingAndWritingBackLosesNothing) {
    const std::string file = real_path(PLAYLIST_FILE_PATH);
    struct Case {
        const char *what;
        std::function<void()> edit;
        std::string expected;
    };
    // Each expected text shows which lines belong to an entry: its path and the title in use for
    // it. Removing the first entry takes the #EXTINF line along but leaves #EXTM3U, which that
    // title had replaced. The source has no final line end, so adding an entry first writes "\r\n"
    // to close the last line; otherwise "#New" would run into the path of d.avi. Clearing leaves
    // the header, the blank line and [playlist].
    const Case cases[] = {
        {"unchanged", [] {}, mixed_playlist},
        {"an entry added", [] { playlist_add_item("New", "/var/mobile/Media/new.mp3"); },
         mixed_playlist + "\r\n#New\r\n/var/mobile/Media/new.mp3\r\n"},
        {"the relative entry removed", [] { playlist_remove("music/b.mp3"); },
         "#EXTM3U\n#EXTINF:61,Artist - Song\n" + long_path +
             "\n\n[playlist]\n#Last\n/var/mobile/Media/d.avi"},
        {"the first entry removed", [] { playlist_remove(long_path.c_str()); },
         "#EXTM3U\n\n[playlist]\n#" + long_title + "\r\nmusic/b.mp3\r\n#Last\n/var/mobile/Media/d.avi"},
        {"the last entry removed", [] { playlist_remove("/var/mobile/Media/d.avi"); },
         "#EXTM3U\n#EXTINF:61,Artist - Song\n" + long_path + "\n\n[playlist]\n#" + long_title +
             "\r\nmusic/b.mp3\r\n"},
        {"cleared", [] { playlist_clear(); }, "#EXTM3U\n\n[playlist]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, mixed_playlist);
        // Taken before loading, since equal bytes alone would not show whether the file had been
        // replaced by an identical one.
        const struct stat before = stat_of(file);
        lists_load_all();
        c.edit();
        EXPECT_EQ(lists_save_and_free(), std::vector<std::string>{});
        EXPECT_TRUE(same_bytes(read_file(file), c.expected));
        // Nothing is written for a list left as it was.
        if (c.expected == mixed_playlist) EXPECT_EQ(stat_of(file).st_ino, before.st_ino);
    }
}

// A relative entry plays from the folder of the list file it was read from, the way desktop
// players read it; an absolute one as it stands.
TEST_F(ListFileTest, RelativePathsPlayFromTheirListFilesFolder) {
    write_file(real_path(PLAYLIST_FILE_PATH), "music/b.mp3\r\n/var/mobile/Media/a.avi\r\n");
    lists_load_all();
    const std::string folder = real_path(LISTS_FOLDER);
    std::string path;
    // The current entry comes back as the path to play, with the folder in front, whereas
    // playlist_get_entry gives the path as the file has it.
    ASSERT_EQ(playlist_copy_current(&path), 0);
    EXPECT_EQ(path, folder + "/music/b.mp3");
    EXPECT_EQ(playlist_play_path("music/b.mp3"), folder + "/music/b.mp3");
    EXPECT_EQ(playlist_play_path("/var/mobile/Media/a.avi"), "/var/mobile/Media/a.avi");
    // The folder is remembered for entries that were read from a file; a relative path that is not
    // in the list comes back unchanged.
    EXPECT_EQ(playlist_play_path("not/listed.mp3"), "not/listed.mp3");

    // Entries read from a playlist elsewhere play from its own folder.
    platform_make_dirs(root + "/desk");
    write_file(root + "/desk/set.m3u", "sub/c.mp3\n");
    // This adds to the entries already loaded, so the list now holds relative paths from two
    // folders, and each must resolve against its own.
    playlist_load_m3u((root + "/desk/set.m3u").c_str());
    EXPECT_EQ(playlist_play_path("sub/c.mp3"), root + "/desk/sub/c.mp3");
    EXPECT_EQ(playlist_play_path("music/b.mp3"), folder + "/music/b.mp3");
}

// Another run wrote the list file while this one ran. This run's changes are made to the file as
// it is now, said in a line; a list this run did not change is not written at all.
TEST_F(ListFileTest, AListChangedOnDiskMeanwhileIsNotOverwritten) {
    const std::string file = real_path(PLAYLIST_FILE_PATH);
    const std::string first = "#A\r\n/m/a.avi\r\n#B\r\n/m/b.avi\r\n";
    const std::string other = first + "#Theirs\r\n/m/theirs.avi\r\n";
    struct Case {
        const char *what;
        bool replaced;  // the other run renamed a new file over the list, else appended to it
        bool edit;
        std::string expected;
    };
    // The edits are replayed on the newer file: it holds A, B and Theirs, this run removes A and
    // adds Mine, and the result is B, Theirs, Mine. Writing out the list as loaded would have
    // dropped Theirs.
    const Case cases[] = {
        {"appended, this run edits", false, true,
         "#B\r\n/m/b.avi\r\n#Theirs\r\n/m/theirs.avi\r\n#Mine\r\n/m/mine.avi\r\n"},
        {"replaced, this run edits", true, true,
         "#B\r\n/m/b.avi\r\n#Theirs\r\n/m/theirs.avi\r\n#Mine\r\n/m/mine.avi\r\n"},
        {"appended, this run changes nothing", false, false, other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, first);
        lists_load_all();
        // The two ways differ in what they leave to notice: a rename brings a new inode, while an
        // append keeps the inode and makes the file longer.
        if (c.replaced) {
            write_file(file + ".theirs", other);
            ASSERT_EQ(std::rename((file + ".theirs").c_str(), file.c_str()), 0);
        } else {
            std::FILE *out = std::fopen(file.c_str(), "ab");
            ASSERT_NE(out, nullptr);
            std::fputs("#Theirs\r\n/m/theirs.avi\r\n", out);
            std::fclose(out);
        }
        if (c.edit) {
            playlist_add_item("Mine", "/m/mine.avi");
            playlist_remove("/m/a.avi");
        }
        const std::vector<std::string> lines = lists_save_and_free();
        EXPECT_TRUE(same_bytes(read_file(file), c.expected));
        // One line for the edited playlist and none for the other two lists, which this run did
        // not touch.
        ASSERT_EQ(lines.size(), c.edit ? 1u : 0u);
        if (c.edit)
            EXPECT_NE(lines[0].find(file + " was changed by another run"), std::string::npos) << lines[0];
    }
}

TEST_F(ListFileTest, UnwritableFileIsLeftAsItWas) {
    // A folder in the file's place cannot be replaced.
    ASSERT_TRUE(platform_make_dirs(real_path(PLAYLIST_FILE_PATH)));
    write_file(real_path(STREAMLIST_FILE_PATH), "#Old\r\nhttp://old/\r\n");
    playlist_add_item("A", "/m/a.avi");
    streamlist_add("B", "http://b/");
    EXPECT_EQ(playlist_save(real_path(PLAYLIST_FILE_PATH).c_str()), -1);
    // The folder "absent" is never created, so there is nowhere to write. The check of the stream
    // file has to come before lists_save_and_free, which does change it.
    EXPECT_EQ(streamlist_save((root + "/absent/streaming.m3u").c_str()), -1);
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "#Old\r\nhttp://old/\r\n");
    // The stream list was never read from its file: the file is another's, and the entry is
    // added to it.
    const std::vector<std::string> lines = lists_save_and_free();
    // The playlist's line comes first, then the stream list's. One list failing does not stop the
    // next from being written, and the untouched bookmarks add no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "cannot write " + real_path(PLAYLIST_FILE_PATH) +
                            ": it is a folder; this run's changes to it are not kept");
    EXPECT_NE(lines[1].find("was changed by another run"), std::string::npos) << lines[1];
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "#Old\r\nhttp://old/\r\n#B\r\nhttp://b/\r\n");
    // The list is emptied even though its file could not be written.
    EXPECT_EQ(playlist_count_entries(), 0);
    struct stat info;
    ASSERT_EQ(stat(real_path(PLAYLIST_FILE_PATH).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A run killed at any moment of a write-back leaves the list file whole, the old one or the new:
// a child writes back a long list and is killed at points spread over its write.
TEST_F(ListFileTest, AWriteBackKilledAnywhereLeavesTheOldFileOrTheNew) {
    const std::string file = real_path(PLAYLIST_FILE_PATH);
    std::string old_text;
    // A hundred thousand entries make the write last long enough for kills at different moments to
    // land inside it.
    for (int i = 0; i < 100'000; i++)
        old_text += "#Song " + std::to_string(i) + "\r\n/var/mobile/Media/" + std::to_string(i) + ".mp3\r\n";
    const std::string new_text = old_text + "#New\r\n/var/mobile/Media/new.mp3\r\n";
    // Starts a child that loads the list, edits it, says so on a pipe and writes it back;
    // answers its process and the pipe's end to read.
    auto start_writer = [&](int *said) {
        int ends[2];
        if (pipe(ends) != 0) return pid_t{-1};
        // The child works on its own copy of the lists, so its loading and editing leave the
        // parent's lists as they were.
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            lists_load_all();
            playlist_add_item("New", "/var/mobile/Media/new.mp3");
            // Sent after the load and the edit, so the time measured from this byte covers the
            // write-back and not the reading. The child leaves through _exit to skip the exit
            // handlers and stream buffers it inherited from the test process.
            if (write(ends[1], "w", 1) != 1) _exit(2);
            lists_save_all();
            _exit(0);
        }
        // The parent must drop its copy of the writing end. Otherwise, if the child died before
        // sending its byte, the read would wait forever instead of seeing the end of the pipe.
        close(ends[1]);
        *said = ends[0];
        return child;
    };
    // False if the pipe ended without a byte, meaning the child never reached its write. The
    // reading end is closed either way, so each started child needs exactly one call.
    auto wait_said = [](int said) {
        char byte;
        bool ok = read(said, &byte, 1) == 1;
        close(said);
        return ok;
    };
    // One whole write first, for how long it takes here.
    write_file(file, old_text);
    int said = -1;
    pid_t child = start_writer(&said);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_said(said));
    const auto from = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(child, &status, 0);
    const double write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    // The time counts only if the child finished normally; a child that failed early would give a
    // short time and bunch all the kills at the start.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(same_bytes(read_file(file), new_text));

    constexpr int points = 10;
    // Eleven kills, from at once to the full measured time. If a write took 0.2 s, point 3 would
    // wait 0.2 * 3 / 10 = 0.06 s.
    for (int point = 0; point <= points; point++) {
        SCOPED_TRACE("killed at " + std::to_string(point) + "/" + std::to_string(points) + " of the write");
        write_file(file, old_text);
        child = start_writer(&said);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(wait_said(said));
        std::this_thread::sleep_for(std::chrono::duration<double>(write_s * point / points));
        // The child may have finished already. Until waitpid collects it, its process number can't
        // be given to another process, so the signal can't hit a stranger.
        kill(child, SIGKILL);
        // Waits until the child is really gone, so that nothing can still change the file while it
        // is read.
        waitpid(child, &status, 0);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == old_text || now == new_text) << same_bytes(now, new_text).message();
    }
    // A stray new file is all a kill leaves besides; the next write-back takes it over.
    const std::string before = read_file(file);
    // The parent's own first load in this test. The last kill may have left either text, so the
    // expected result is built on what was just read and not on a fixed one.
    lists_load_all();
    playlist_add_item("Again", "/var/mobile/Media/again.mp3");
    EXPECT_EQ(lists_save_and_free(), std::vector<std::string>{});
    EXPECT_TRUE(same_bytes(read_file(file), before + "#Again\r\n/var/mobile/Media/again.mp3\r\n"));
}
