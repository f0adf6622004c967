// The Files tab in a temporary media folder: icons by extension, folder walking, the sheets
// and alerts of play, rename, delete and "Add to Playlist", and "Add All".

#include "app/file_manager_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/playlist_view_controller.h"
#include "engine/play_file.h"
#include "engine/playlist.h"
#include "platform/uikit/ui_alert.h"
#include "tests/support/files.h"
#include "tests/support/launched_app.h"
#include "tests/support/media.h"

namespace {

TEST(FileIcons, ExtensionChoosesTheImageAndWhetherAddAllCollects) {
    struct Case {
        const char *path, *image;
        bool collected, media;
    } cases[] = {
        {"/m/movie.MP4", "mp4i.png", true, true},   {"/m/movie.Mp4", "unknownIcon.png", false, false},
        {"/m/song.mka", "mka.png", false, true},    {"/m/README", "foldericon.png", false, false},
        {"/m/...", "foldericon.png", false, false}, {"/m/a.mov.avi", "avi.png", true, true},
        {"/m/x.app", "appIcon.png", false, false},  {"/m/x.APP", "unknownIcon.png", false, false},
        {"/m/x.RMVB", "rmvb.png", false, true},     {"/m/list.m3u", "m3u.png", false, false},
        {"/m/clip.asf", "asf.png", true, true},     {"/m.d/README", "foldericon.png", false, false},
    };
    for (const Case &c : cases) {
        std::string extension = file_path_extension(c.path);
        FileIcon icon = file_icon_for_extension(extension);
        EXPECT_STREQ(icon.image, c.image) << c.path;
        EXPECT_EQ(icon.collected, c.collected) << c.path;
        EXPECT_EQ(file_is_media_extension(extension), c.media) << c.path;
    }
}

TEST(FileRename, NamesThatLeaveTheFolderOrHideTheFileAreRefused) {
    for (const char *name : {"new", "a b", "über", "x.y"})
        EXPECT_TRUE(file_rename_name_allowed(name)) << name;
    for (const char *name : {"", ".", "..", "../x", "a/b", "/abs", "a\nb", "a\rb", "tab\there", "del\x7f"})
        EXPECT_FALSE(file_rename_name_allowed(name)) << name;
}

class FilesTabTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        media_file("movie.MP4");
        media_file("movie.Mp4");
        media_file("song.mka");
        media_file("README");
        media_file("clip.avi");
        media_file("tune.mp3");
        media_file("sub/inner.avi");
        launch();
        ASSERT_TRUE(sim.selectTab(1));
        files = tab<FileManagerViewController>(1);
        ASSERT_NE(files, nullptr);
    }
    std::vector<std::string> rows() { return files->fileMutableArray; }
    bool shown(const std::string &name) {
        const auto &names = files->fileMutableArray;
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string image_of(const std::string &name) {
        auto &names = files->fileMutableArray;
        auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) return "(no row)";
        ui::UITableViewCell *cell =
            files->fileTableView->cellForRowAtIndexPath({0, static_cast<size_t>(at - names.begin())});
        if (!cell) return "(not shown)";
        return cell->image() ? cell->image()->name() : "(no image)";
    }
    bool media_exists(const std::string &name) {
        return file_exists(real_path(("/var/mobile/Media/" + name).c_str()));
    }
    // Opens the sheet of a row and answers it with the button of that title.
    void sheet(const std::string &row, const std::string &button) {
        ASSERT_TRUE(sim.tapText(row)) << row;
        ui::UIModalBox *box = ui::UIModalBox::topmost();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isSheet());
        for (int i = 0; i < box->numberOfButtons(); i++)
            if (box->buttonTitleAtIndex(i) == button) {
                ASSERT_TRUE(sim.tapSheetButton(i));
                return;
            }
        FAIL() << "no button " << button;
    }
    void rename(const std::string &row, const std::string &typed) {
        sheet(row, "Rename");
        ASSERT_NE(ui::UIModalBox::topmost(), nullptr);
        EXPECT_EQ(ui::UIModalBox::topmost()->title(), "Rename File");
        ASSERT_TRUE(sim.tapView(files->nameField.get()));
        sim.type(typed);
        ASSERT_TRUE(sim.tapAlertButton(1));
    }

    FileManagerViewController *files = nullptr;
};

TEST_F(FilesTabTest, ListingShowsTheDotsRowFirstAndAnIconPerExtension) {
    std::vector<std::string> listed = rows();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0], "...");
    // Entries by name, upper case before lower as the characters' codes order them.
    std::vector<std::string> names(listed.begin() + 1, listed.end());
    EXPECT_EQ(names, (std::vector<std::string>{"README", "clip.avi", "movie.MP4", "movie.Mp4", "song.mka",
                                               "sub", "tune.mp3"}));
    EXPECT_EQ(files->navigationItem()->prompt(), "/var/mobile/Media");
    EXPECT_EQ(files->title(), "Files");
    struct Case {
        const char *name, *image;
    } cases[] = {{"...", "foldericon.png"}, {"movie.MP4", "mp4i.png"},    {"movie.Mp4", "unknownIcon.png"},
                 {"song.mka", "mka.png"},   {"README", "foldericon.png"}, {"sub", "foldericon.png"},
                 {"clip.avi", "avi.png"},   {"tune.mp3", "mp3icon.png"}};
    for (const Case &c : cases) EXPECT_EQ(image_of(c.name), c.image) << c.name;
    snapshot("files.png");
}

TEST_F(FilesTabTest, FoldersAreEnteredAndLeftUpToTheRootWithSingleSlashes) {
    // A file without an extension counts as a folder: it lists as nothing but "...".
    ASSERT_TRUE(sim.tapText("README"));
    EXPECT_EQ(files->currentDir, "/var/mobile/Media/README");
    EXPECT_EQ(rows(), std::vector<std::string>{"..."});
    ASSERT_TRUE(sim.tapText("..."));
    EXPECT_EQ(files->currentDir, "/var/mobile/Media");
    ASSERT_TRUE(sim.tapText("sub"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"...", "inner.avi"}));
    EXPECT_EQ(files->navigationItem()->prompt(), "/var/mobile/Media/sub");
    EXPECT_NE(files->view()->layer()->animationForKey("transitionViewAnimation"), nullptr);

    for (const char *up : {"/var/mobile/Media", "/var/mobile", "/var", "/"}) {
        ASSERT_TRUE(sim.tapText("..."));
        EXPECT_EQ(files->currentDir, up);
    }
    // In "/" the dots row does nothing; the entries there get a single leading slash.
    ASSERT_TRUE(sim.tapText("..."));
    EXPECT_EQ(files->currentDir, "/");
    ASSERT_TRUE(sim.tapText("var"));
    EXPECT_EQ(files->fullPath2, "/var");
    EXPECT_EQ(files->currentDir, "/var");
    // "Home" goes back to the media folder.
    ASSERT_TRUE(sim.tapText("Home"));
    EXPECT_EQ(files->currentDir, "/var/mobile/Media");
    EXPECT_EQ(files->navigationItem()->prompt(), "/var/mobile/Media");
    EXPECT_EQ(rows().size(), 8u);
}

TEST_F(FilesTabTest, MediaRowsGetThePlaySheetOtherFilesThePlainOne) {
    struct Case {
        const char *row;
        std::vector<std::string> buttons;
    } cases[] = {
        {"song.mka", {"Play", "Rename", "Delete", "Add to Playlist", "Cancel"}},
        {"movie.MP4", {"Play", "Rename", "Delete", "Add to Playlist", "Cancel"}},
        {"movie.Mp4", {"Rename", "Delete", "Cancel"}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(sim.tapText(c.row));
        ui::UIModalBox *box = ui::UIModalBox::topmost();
        ASSERT_NE(box, nullptr) << c.row;
        EXPECT_EQ(box->title(), "File Operations");
        std::vector<std::string> buttons;
        for (int i = 0; i < box->numberOfButtons(); i++) buttons.push_back(box->buttonTitleAtIndex(i));
        EXPECT_EQ(buttons, c.buttons) << c.row;
        ASSERT_TRUE(sim.tapSheetButton(box->numberOfButtons() - 1));  // Cancel
        EXPECT_EQ(ui::UIModalBox::topmost(), nullptr);
    }
}

TEST_F(FilesTabTest, RenameKeepsTheExtensionAndNeverLeavesTheFolderOrOverwrites) {
    rename("clip.avi", "new");
    EXPECT_TRUE(media_exists("new.avi"));
    EXPECT_FALSE(media_exists("clip.avi"));
    EXPECT_TRUE(shown("new.avi"));

    // Out of the folder, empty, or a hidden name: refused; the file stays.
    for (const char *typed : {"../x", "a/b", "", ".", ".."}) {
        rename("new.avi", typed);
        EXPECT_TRUE(media_exists("new.avi")) << typed;
    }
    EXPECT_FALSE(file_exists(real_path("/var/mobile/x.avi")));
    EXPECT_FALSE(std::filesystem::exists(real_path("/var/mobile/Media/a")));

    // Onto an existing file: refused, both files keep their contents.
    write_file(real_path("/var/mobile/Media/new.avi"), "new");
    write_file(real_path("/var/mobile/Media/inner.avi"), "inner");
    rename("new.avi", "inner");
    EXPECT_EQ(read_file(real_path("/var/mobile/Media/new.avi")), "new");
    EXPECT_EQ(read_file(real_path("/var/mobile/Media/inner.avi")), "inner");
}

TEST_F(FilesTabTest, DeleteAsksFirstAndRemovesOnlyOnYes) {
    sheet("movie.Mp4", "Delete");
    ui::UIModalBox *box = ui::UIModalBox::topmost();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "Delete File");
    EXPECT_EQ(static_cast<ui::UIAlertView *>(box)->message(),
              "Do you want to delete '/var/mobile/Media/movie.Mp4' ?");
    ASSERT_TRUE(sim.tapAlertButton(0));  // No
    EXPECT_TRUE(media_exists("movie.Mp4"));

    sheet("tune.mp3", "Delete");
    ASSERT_NE(ui::UIModalBox::topmost(), nullptr);
    EXPECT_EQ(static_cast<ui::UIAlertView *>(ui::UIModalBox::topmost())->message(),
              "Do you want to delete this file ?");
    ASSERT_TRUE(sim.tapAlertButton(1));  // Yes
    EXPECT_FALSE(media_exists("tune.mp3"));
    EXPECT_FALSE(shown("tune.mp3"));
}

TEST_F(FilesTabTest, AddToPlaylistAndAddAllFillThePlaylistTabAndTheFileAtHome) {
    sheet("song.mka", "Add to Playlist");
    sheet("song.mka", "Add to Playlist");  // already there: nothing changes
    ASSERT_NE(playlist_controller, nullptr);
    EXPECT_EQ(playlist_controller->array, std::vector<std::string>{"/var/mobile/Media/song.mka"});
    EXPECT_EQ(playlist_controller->array2, std::vector<std::string>{"Untitled"});

    // "Add All" takes the folder's files of the collected kinds, in the listing's order: not the
    // .mka, nor the .Mp4.
    ASSERT_TRUE(sim.tapText("Add All"));
    std::vector<std::string> added(playlist_controller->array.begin() + 1, playlist_controller->array.end());
    EXPECT_EQ(added, (std::vector<std::string>{"/var/mobile/Media/clip.avi", "/var/mobile/Media/movie.MP4",
                                               "/var/mobile/Media/tune.mp3"}));

    // After a folder change only the new folder's.
    ASSERT_TRUE(sim.tapText("sub"));
    ASSERT_TRUE(sim.tapText("Add All"));
    EXPECT_EQ(playlist_controller->array.back(), "/var/mobile/Media/sub/inner.avi");
    size_t count = playlist_controller->array.size();
    EXPECT_EQ(count, 5u);

    std::string expected;
    for (size_t i = 0; i < count; i++) expected += "#Untitled\r\n" + playlist_controller->array[i] + "\r\n";
    sim.home();
    EXPECT_TRUE(application->isTerminated());
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), expected);
}

// "Add All" adds what the folder shown holds, each file once: rows scrolled out of view and
// back count once, rows never shown count too, and "Home" leaves nothing of the folder before.
TEST_F(FilesTabTest, AddAllAddsEachMediaFileOfTheFolderShownOnceInListingOrder) {
    std::vector<std::string> many;
    for (int i = 0; i < 14; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "track%02d.mp3", 13 - i);  // made in reverse order
        media_file(std::string("many/") + name);
        many.insert(many.begin(), std::string("/var/mobile/Media/many/") + name);
    }
    media_file("many/cover.jpg");
    files->updateArray();
    ASSERT_TRUE(sim.tapText("many"));
    ASSERT_LT(files->fileTableView->indexPathsForVisibleRows().size(), 16u) << "the table must scroll";
    // Down to the end and back up: every row is drawn, the first ones twice.
    sim.swipe({160, 300}, {160, 40});
    sim.swipe({160, 300}, {160, 40});
    sim.swipe({160, 40}, {160, 300});
    sim.swipe({160, 40}, {160, 300});
    ASSERT_TRUE(sim.tapText("Add All"));
    EXPECT_EQ(playlist_controller->array, many);

    // From "Home" the media folder's own files, not those of the folder seen before.
    playlist_clear();
    ASSERT_TRUE(sim.tapText("Home"));
    ASSERT_TRUE(sim.tapText("Add All"));
    EXPECT_EQ(playlist_controller->array,
              (std::vector<std::string>{"/var/mobile/Media/clip.avi", "/var/mobile/Media/movie.MP4",
                                        "/var/mobile/Media/tune.mp3"}));
}

TEST_F(FilesTabTest, PlayGoesToTheMoviePlayerByMarkerElseToTheEngine) {
    static std::vector<std::string> failures;
    failures.clear();
    player_failure.store([](const char *message) { failures.emplace_back(message); });
    media_file("sub/a.mov.avi");

    sheet("movie.MP4", "Play");
    EXPECT_NE(files->modalViewController(), nullptr);
    close_movie_player(files);
    // ".mov" anywhere in the path sends even an AVI file to the movie player.
    ASSERT_TRUE(sim.tapText("sub"));
    sheet("a.mov.avi", "Play");
    EXPECT_NE(files->modalViewController(), nullptr);
    close_movie_player(files);

    sheet("inner.avi", "Play");
    EXPECT_EQ(files->modalViewController(), nullptr);
    EXPECT_TRUE(wait_player_idle());
    player_failure.store(nullptr);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("/var/mobile/Media/sub/inner.avi"), std::string::npos)
        << failures.front();
}

TEST_F(FilesTabTest, ScriptedRunBrowsesTheMediaFolderAndPlaysAFile) {
    // A movie that loads: a failed load closes the player a tenth of a second later, which a
    // slow script step may outlast.
    media_file("movie.MP4", read_file(test_media_path("e2e_h264_aac.mp4")));
    std::filesystem::create_directories("app-snapshots");
    std::istringstream script(
        "tab 1\n"
        "expect-label /var/mobile/Media\n"
        "tap sub\n"
        "expect-label /var/mobile/Media/sub\n"
        "tap ...\n"
        "tap movie.MP4\n"
        "sheet 0\n"
        "snapshot app-snapshots/files-script.png\n");
    ASSERT_TRUE(sim.runScript(script, stderr));
    EXPECT_NE(files->modalViewController(), nullptr);
    EXPECT_TRUE(std::filesystem::exists("app-snapshots/files-script.png"));
    close_movie_player(files);
}

}  // namespace
