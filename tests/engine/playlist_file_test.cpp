#include "engine/playlist_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/playlist.h"
#include "platform/system/data_root.h"
#include "tests/support/temp_root.h"

namespace {
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(int (*count)(), int (*get_entry)(int, char *, char *)) {
    Entries out;
    char title[PLAYLIST_TITLE_SIZE];
    char path[PLAYLIST_PATH_SIZE];
    for (int i = 0; i < count(); i++) {
        EXPECT_EQ(get_entry(i, title, path), 0);
        out.emplace_back(title, path);
    }
    return out;
}

struct ListKind {
    const char *name;
    const char *device_path;
    void (*load)(const char *);
    int (*count)();
    int (*get_entry)(int, char *, char *);
};
const ListKind playlist_kind{"playlist", PLAYLIST_FILE_PATH, playlist_load_m3u, playlist_count_entries,
                             playlist_get_entry};
const ListKind stream_kind{"streams", STREAMLIST_FILE_PATH, streamlist_load_m3u, streamlist_count_entries,
                           streamlist_get_entry};
const ListKind bookmark_kind{"bookmarks", BOOKMARKLIST_FILE_PATH, bookmarklist_load_m3u,
                             bookmarklist_count_entries, bookmarklist_get_entry};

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
    const std::pair<std::string, std::string> cases[] = {
        {"  /a b.avi \t\r\n", "/a b.avi"},
        {"\r", ""},
        {" \t \n ", ""},
        {"", ""},
        {"#x", "#x"},
        {"\t# t \r", "# t"},
    };
    for (const auto &[line, trimmed] : cases) {
        std::string copy = line;
        m3u_trim_line(copy);
        EXPECT_EQ(copy, trimmed) << line;
    }
}

TEST_F(ListFileTest, ReadingRules) {
    const std::string long_path = "/" + std::string(254, 'a') + "/tail.avi";  // 264 bytes
    const std::string longest_path = "/" + std::string(254, 'b');             // 255 bytes
    const std::string long_title = std::string(150, 'T');
    struct Case {
        const char *what;
        const ListKind &list;
        std::string file;
        Entries expected;
    };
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
         "#Kept\r\nrelative/a.avi\r\n\r\nhttp://h/s\r\n   \r\n/m/ok.avi\r\n",
         {{"Kept", "/m/ok.avi"}}},
        {"duplicate carries the title over",
         playlist_kind,
         "#First\r\n/m/a.avi\r\n#Second\r\n/m/a.avi\r\n/m/b.avi\r\n/m/c.avi\r\n",
         {{"First", "/m/a.avi"}, {"Second", "/m/b.avi"}, {"Untitled", "/m/c.avi"}}},
        {"directive lines are titles",
         playlist_kind,
         "#EXTM3U\r\n#EXTINF:123,Song\r\n/m/s.mp3\r\n",
         {{"EXTINF:123,Song", "/m/s.mp3"}}},
        {"an empty title", playlist_kind, "#\r\n/m/e.avi\r\n", {{"", "/m/e.avi"}}},
        {"an over-long line is one refused line",
         playlist_kind,
         "#Long\r\n" + long_path + "\r\n/m/short.avi\r\n",
         {{"Long", "/m/short.avi"}}},
        {"a 255-byte path fits", playlist_kind, longest_path + "\n", {{"Untitled", longest_path}}},
        {"a long title is cut",
         playlist_kind,
         "#" + long_title + "\n/m/t.avi\n",
         {{long_title.substr(0, 119), "/m/t.avi"}}},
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
        lists_free_all();
        write_file(real_path(c.list.device_path), c.file);
        c.list.load(real_path(c.list.device_path).c_str());
        EXPECT_EQ(entries(c.list.count, c.list.get_entry), c.expected);
    }
}

TEST_F(ListFileTest, LoadAllReadsTheThreeFilesAndMissingOnesAreEmpty) {
    write_file(real_path(PLAYLIST_FILE_PATH), "#A\r\n/m/a.avi\r\n");
    write_file(real_path(BOOKMARKLIST_FILE_PATH), "#B\r\nhttp://b/\r\n");
    playlist_add_item("stale", "/stale.avi");
    streamlist_add("stale", "http://stale/");
    EXPECT_EQ(lists_load_all(), 0);
    EXPECT_EQ(entries(playlist_count_entries, playlist_get_entry), (Entries{{"A", "/m/a.avi"}}));
    EXPECT_EQ(entries(streamlist_count_entries, streamlist_get_entry), Entries{});
    EXPECT_EQ(entries(bookmarklist_count_entries, bookmarklist_get_entry), (Entries{{"B", "http://b/"}}));
    char path[PLAYLIST_PATH_SIZE];
    ASSERT_EQ(playlist_copy_current(path), 0);
    EXPECT_STREQ(path, "/m/a.avi");
    ASSERT_EQ(playlist_pick_random(path), 0);
    EXPECT_STREQ(path, "/m/a.avi");
}

TEST_F(ListFileTest, SaveWritesTheFormatAndReadsBackTheSame) {
    const std::string longest_path = "/" + std::string(254, 'z');
    const std::string title = std::string(116, 'x') + "\xe2\x82\xac" + "y";  // cut before "y"
    playlist_add_item("Movie", "/m/movie.avi");
    playlist_add_item(title.c_str(), longest_path.c_str());
    playlist_add_item("", "/m/untitled here.mp3");
    streamlist_add("Radio", "http://radio.example.com:8000/live");
    bookmarklist_add("Caf\xc3\xa9", "http://www.example.com/");

    lists_save_and_free();
    EXPECT_EQ(playlist_count_entries() + streamlist_count_entries() + bookmarklist_count_entries(), 0);
    const std::string playlist_text = "#Movie\r\n/m/movie.avi\r\n#" + title.substr(0, 119) + "\r\n" +
                                      longest_path + "\r\n#\r\n/m/untitled here.mp3\r\n";
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), playlist_text);
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "#Radio\r\nhttp://radio.example.com:8000/live\r\n");
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)), "#Caf\xc3\xa9\r\nhttp://www.example.com/\r\n");

    lists_load_all();
    EXPECT_EQ(
        entries(playlist_count_entries, playlist_get_entry),
        (Entries{
            {"Movie", "/m/movie.avi"}, {title.substr(0, 119), longest_path}, {"", "/m/untitled here.mp3"}}));
    lists_save_and_free();
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), playlist_text);
}

TEST_F(ListFileTest, LoadingAndSavingNormalisesAFile) {
    write_file(real_path(PLAYLIST_FILE_PATH), "#EXTM3U\n/m/a.avi\n  relative.avi\n#B\n/m/b.avi\n/m/a.avi");
    write_file(real_path(STREAMLIST_FILE_PATH), "");
    lists_load_all();
    lists_save_and_free();
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "#EXTM3U\r\n/m/a.avi\r\n#B\r\n/m/b.avi\r\n");
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "");
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)), "");
}

TEST_F(ListFileTest, UnwritableFileIsLeftAsItWas) {
    // A folder in the file's place cannot be opened for writing.
    ASSERT_TRUE(platform_make_dirs(real_path(PLAYLIST_FILE_PATH)));
    write_file(real_path(STREAMLIST_FILE_PATH), "#Old\r\nhttp://old/\r\n");
    playlist_add_item("A", "/m/a.avi");
    EXPECT_EQ(playlist_save(real_path(PLAYLIST_FILE_PATH).c_str()), -1);
    EXPECT_EQ(streamlist_save((root + "/absent/streaming.m3u").c_str()), -1);
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), "#Old\r\nhttp://old/\r\n");
    lists_save_and_free();
    EXPECT_EQ(playlist_count_entries(), 0);
    struct stat info;
    ASSERT_EQ(stat(real_path(PLAYLIST_FILE_PATH).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}
