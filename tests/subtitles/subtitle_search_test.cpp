// The subtitle files found beside a movie, and their order.

#include "subtitles/subtitle_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "subtitles/subtitle_options.h"
#include "tests/support/subtitle_files.h"

namespace {
// Takes over what the search returns: a list ended by a null pointer, in which each name and then
// the list itself must be freed by the caller. The names are copied first. The loop needs a list
// even when nothing was found.
std::vector<std::string> found(const char *extra, const std::string &movie) {
    std::vector<std::string> names;
    char **list = sub_find_files(extra, movie.c_str());
    for (char **name = list; *name; name++) {
        names.push_back(*name);
        std::free(*name);
    }
    std::free(list);
    return names;
}
}  // namespace

class SubtitleSearch : public SubtitleTest {
  protected:
    std::string folder;
    void SetUp() override {
        SubtitleTest::SetUp();
        // The trailing slash lets tests join folder and file name by plain appending. The base
        // set-up has to run first, as root comes from there.
        folder = root + "/Media/";
        std::filesystem::create_directories(folder);
    }
    void touch(const std::string &name) { write_file(folder + name, "x"); }
};

// Letters become lower case, each run of punctuation and spaces becomes one space, and none is
// left at either end. A name of separators alone becomes empty.
TEST_F(SubtitleSearch, NamesNormalise) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"The.Movie - (2009)", "the movie 2009"}, {"..Film_", "film"}, {"a", "a"}, {"--", ""}, {"", ""}};
    for (const Case &c : cases) {
        char out[64];
        sub_normalize_name(out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST_F(SubtitleSearch, FindsFilesNamedAsTheMovieInCollationOrder) {
    for (const char *name :
         {"film.srt", "FILM.SRT", "Film.en.srt", "Film.nfo", "film.ass", "film.idx", "other.srt"})
        touch(name);
    // At the default level only names equal to the movie's after normalising are taken, so
    // Film.en.srt is left out, and so are endings that are not among the subtitle types.
    EXPECT_EQ(found("", folder + "Film.avi"),
              (std::vector<std::string>{folder + "FILM.SRT", folder + "film.ass", folder + "film.srt"}));
    EXPECT_TRUE(found("", folder + "Nothing.avi").empty());
    EXPECT_TRUE(found("", root + "/missing/Film.avi").empty());
}

TEST_F(SubtitleSearch, LooserMatchLevelsRankTheFiles) {
    for (const char *name :
         {"Film.en.srt", "Film - Part.srt", "Film_.srt", "Film.english.srt", "Film.fr.srt", "x.srt"})
        touch(name);
    struct Case {
        int level;
        const char *language;
        std::vector<std::string> names;
    } cases[] = {
        {1, "", {"Film_.srt", "Film - Part.srt", "Film.en.srt", "Film.english.srt", "Film.fr.srt"}},
        {1, "en", {"Film.en.srt", "Film_.srt", "Film.english.srt", "Film - Part.srt", "Film.fr.srt"}},
        {1, "--", {"Film_.srt", "Film - Part.srt", "Film.en.srt", "Film.english.srt", "Film.fr.srt"}},
        {2, "", {"Film_.srt", "Film - Part.srt", "Film.en.srt", "Film.english.srt", "Film.fr.srt", "x.srt"}},
    };
    // Level 1 also takes names that contain more than the movie's, and level 2 takes every
    // subtitle in the folder, with unrelated ones last. A matching language lifts Film.en.srt even
    // above the exact name, while a language without letters changes nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + c.language);
        subtitle_match_level = c.level;
        subtitle_language = c.language;
        std::vector<std::string> expected;
        for (const std::string &name : c.names) expected.push_back(folder + name);
        EXPECT_EQ(found("", folder + "Film.avi"), expected);
    }
}

TEST_F(SubtitleSearch, AtMost128FilesAndTheExtraFolderAfter) {
    subtitle_match_level = 2;
    for (int i = 0; i < 130; i++) touch(std::string("s").append(std::to_string(1000 + i)).append(".srt"));
    std::vector<std::string> names = found("", folder + "Film.avi");
    ASSERT_EQ(names.size(), 128u);
    EXPECT_EQ(names.front(), folder + "s1000.srt");

    std::string extra = root + "/extra/";
    std::filesystem::create_directories(extra);
    write_file(extra + "film.srt", "x");
    write_file(extra + "other.srt", "x");
    // Back at level 0 none of the numbered files match, so only the extra folder contributes.
    subtitle_match_level = 0;
    EXPECT_EQ(found(extra.c_str(), folder + "Film.avi"), std::vector<std::string>{extra + "film.srt"});
}

TEST_F(SubtitleSearch, AMovieWithoutFolderIsSearchedInTheCurrentOne) {
    touch("film.srt");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    std::vector<std::string> names = found("", "Film.avi");
    // The working directory belongs to the whole process, so it is put back before the names are
    // compared; later tests would otherwise run inside this temporary folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(names, std::vector<std::string>{"./film.srt"});
}
