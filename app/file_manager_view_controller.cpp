/*
 * Browses folders in a table and acts on the entry tapped. currentDir is the folder shown, and
 * list() builds the rows and the "Add All" paths from it. A tap stores the entry's path in
 * fullPath2, then either changes folder or opens a sheet; the sheet and the alerts that follow
 * answer later through delegate callbacks, which read fullPath2 again. After a rename or delete
 * the folder is listed afresh, so the rows show what is really on disk.
 */
#include "app/file_manager_view_controller.h"

#include <cstring>

#include "app/player_start.h"
#include "app/playlist_view_controller.h"
#include "app/tovimar_app.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/ns_file_manager.h"
#include "platform/quartz/ca_layer.h"
#include "platform/quartz/ca_transition.h"
#include "platform/uikit/ui_bars.h"

namespace {

// Matching is by exact spelling: "mp3" and "MP3" match, while "Mp3" matches neither and gets the
// unknown icon.
struct IconRow {
    const char *lower, *upper;  // the two spellings that match; upper null: lower case only
    FileIcon icon;
};
const IconRow icon_rows[] = {
    {"mp3", "MP3", {"mp3icon.png", true}}, {"mov", "MOV", {"mov.png", true}},
    {"divx", "DIVX", {"divx.png", true}},  {"mp4", "MP4", {"mp4i.png", true}},
    {"avi", "AVI", {"avi.png", true}},     {"wmv", "WMV", {"wmv.png", true}},
    {"wma", "WMA", {"wma.png", true}},     {"flv", "FLV", {"flv.png", true}},
    {"aac", "AAC", {"aac.png", true}},     {"asf", "ASF", {"asf.png", true}},
    {"m3u", "M3U", {"m3u.png", false}},    {"mka", "MKA", {"mka.png", false}},
    {"mkv", "MKV", {"mkv.png", false}},    {"rm", "RM", {"rm.png", false}},
    {"rmvb", "RMVB", {"rmvb.png", false}}, {"app", nullptr, {"appIcon.png", false}},
};

// Decides which sheet a tap opens, separately from the icon table's collected flag. "mkv", for
// one, offers "Play" here but is not collected by "Add All", while "m3u" has its own icon but gets
// the plain sheet.
const char *const media_extensions[] = {
    "mp3", "aac", "mov", "avi", "divx", "mp4", "flv", "wmv", "mka", "mkv", "rm",  "rmvb", "wma",  "asf",
    "MP3", "AAC", "MOV", "AVI", "DIVX", "MP4", "FLV", "WMV", "WMA", "MKV", "MKA", "RM",   "RMVB", "ASF"};

// Sheet tags and alert tags may share the numbers 1 and 2 because each kind reports to its own
// callback.
enum : int { sheet_plain = 1, sheet_media = 2, alert_rename = 1, alert_delete = 2 };

// "/var/mobile" gives "/var", and "/var" gives "/". Text without a slash also gives "/", so the
// result is not empty.
std::string deleting_last_path_component(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool starts_with_two_slashes(const std::string &text) {
    return text.size() >= 2 && text[0] == '/' && text[1] == '/';
}

// The path of an entry of the folder, with one leading slash in "/".
std::string entry_path(const std::string &folder, const std::string &name) {
    // In "/" the join gives "//name", which is put back to "/name"; in "/var" it gives "/var/name"
    // unchanged.
    std::string path = folder + "/" + name;
    return starts_with_two_slashes(path) ? "/" + name : path;
}

// Where sheets and alerts go: over the tab bar in the application's window.
ui::UIView *sheet_host(ui::UIViewController *controller) {
    // Without a window, or with an empty one, the controller's own view serves instead.
    if (app_window && !app_window->subviews().empty()) return app_window->subviews().front().get();
    return controller->view();
}

}  // namespace

// Only the last component is searched, so a dot in a folder's name does not count: "/a.b/clip"
// gives "", and "/a.b/clip.mp4" gives "mp4". A name ending in a dot gives "" as well.
std::string file_path_extension(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    return dot == std::string::npos ? "" : last.substr(dot + 1);
}

// The extension alone decides the icon; the disk is not asked. An empty one stands for a folder,
// which is also how a tap on the row treats it.
FileIcon file_icon_for_extension(const std::string &extension) {
    if (extension.empty()) return {"foldericon.png", false};
    for (const IconRow &row : icon_rows)
        if (extension == row.lower || (row.upper && extension == row.upper)) return row.icon;
    return {"unknownIcon.png", false};
}

bool file_is_media_extension(const std::string &extension) {
    for (const char *media : media_extensions)
        if (extension == media) return true;
    return false;
}

bool file_rename_name_allowed(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The bytes are read as unsigned so that those of non-ASCII UTF-8 letters, 0x80 and up, pass.
    // As signed values they would be negative and fail the test for control characters.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

FileManagerViewController::FileManagerViewController() {
    navigationItem()->setRightBarButtonItem(
        ns::make<ui::UIBarButtonItem>("Home", ui::UIBarButtonItemStyle::Bordered, this,
                                      SEL_OF(FileManagerViewController, goToHomeDir))
            .get());
    navigationItem()->setLeftBarButtonItem(
        ns::make<ui::UIBarButtonItem>("Add All", ui::UIBarButtonItemStyle::Bordered, this,
                                      SEL_OF(FileManagerViewController, AddAll))
            .get());
}

FileManagerViewController::~FileManagerViewController() {
    // The table exists only once the view has loaded, so it may still be null here.
    if (fileTableView) {
        fileTableView->setDataSource(nullptr);
        fileTableView->setDelegate(nullptr);
    }
}

void FileManagerViewController::viewDidLoad() {
    mainView = ns::make<ui::UIView>(ui::UIScreen::mainScreen()->applicationFrame());
    setView(mainView.get());
    double y = ui::UIScreen::mainScreen()->bounds().origin.y;
    // With y at 0 the table is 336 high: 432 less 96.
    fileTableView =
        ns::make<ui::UITableView>(cg::CGRectMake(0, y, 320, 432 - y - 96), ui::UITableViewStyle::Plain);
    fileTableView->setDelegate(this);
    fileTableView->setDataSource(this);
    mainView->addSubview(fileTableView.get());
    currentDir = home_dir;
    navigationItem()->setPrompt(currentDir);
}

void FileManagerViewController::viewDidAppear(bool) {
    // Lists the folder again on each appearance, so changes made while another screen was up are
    // shown.
    updateArray();
}

// Reads the names from path but builds the prompt and the full paths from currentDir. Callers set
// currentDir to the same folder first; otherwise the rows would name files in the wrong place.
void FileManagerViewController::list(const std::string &path) {
    ns::Ref<ns::NSError> error;
    fileArray = ns::NSFileManager::defaultManager()->contentsOfDirectoryAtPath_error(path, &error);
    if (starts_with_two_slashes(currentDir)) currentDir.erase(0, 1);
    navigationItem()->setPrompt(currentDir);
    // Row 0 is the way up, so entry n of fileArray sits in row n + 1. The row stays even when the
    // folder is empty or cannot be read.
    fileMutableArray.assign(1, "...");
    fileMutableArray.insert(fileMutableArray.end(), fileArray.begin(), fileArray.end());
    // "Add All" takes the media files of the folder listed, each once, in the listing's order.
    array.clear();
    for (const std::string &name : fileArray) {
        std::string full = entry_path(currentDir, name);
        if (file_icon_for_extension(file_path_extension(full)).collected) array.push_back(full);
    }
    // Asking for the view loads it if that has not happened yet, and loading is what makes
    // fileTableView.
    view();
    fileTableView->reloadData();
}

void FileManagerViewController::updateArray() {
    list(currentDir);
}

void FileManagerViewController::updateArrayWithPath(const std::string &path) {
    view();
    fileTableView->setScrollsToTop(true);
    list(path);
}

void FileManagerViewController::goToHomeDir() {
    // The table fills its rows at once here, so the folder is set before it is listed, as the
    // rows would see it when the platform fills them at the next layout.
    currentDir = home_dir;
    updateArrayWithPath(home_dir);
    navigationItem()->setPrompt(home_dir);
}

ns::Ref<ui::UITableViewCell> FileManagerViewController::tableView_cellForRowAtIndexPath(
    ui::UITableView *tableView, ui::NSIndexPath path) {
    ns::Ref<ui::UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = ns::make<ui::UITableViewCell>(cg::CGRectMake(0, 0, 320, 44), "Cell");
    const std::string &name = fileMutableArray[path.row];
    cell->setText(name);
    // A double slash in "/" does no harm here, as only the extension is taken from this path. For
    // row 0 the name "..." ends in a dot, so its extension is empty and it gets the folder icon.
    std::string full = currentDir + "/" + name;
    FileIcon icon = file_icon_for_extension(file_path_extension(full));
    cell->setImage(ui::UIImage::imageNamed(icon.image).get());
    return cell;
}

// Plays a half-second reveal over the view after the rows have changed. The subtype gives the
// direction: from the left when going up, from the right when going into a folder.
void FileManagerViewController::changeFolder(const char *subtype) {
    auto transition = ca::CATransition::animation();
    transition->duration = 0.5;
    transition->timingFunction =
        ca::CAMediaTimingFunction::functionWithName(ca::kCAMediaTimingFunctionLinear);
    transition->type = ca::kCATransitionReveal;
    transition->subtype = subtype;
    transition->delegate = this;
    view()->layer()->addAnimation_forKey(transition.get(), "transitionViewAnimation");
}

void FileManagerViewController::tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) {
    if (path.row >= fileMutableArray.size()) return;
    std::string name = fileMutableArray[path.row];
    ns::NSLog("The File: %s", name.c_str());
    // Kept in a member because the sheet and alert callbacks arrive after this method has returned
    // and need to know which entry was tapped.
    fullPath2 = entry_path(currentDir, name);
    // The row above the entries goes up one folder, from "/var/mobile/Media" to "/var/mobile". In
    // "/" there is nothing above, so the tap is ignored.
    if (path.row == 0) {
        if (currentDir == "/") return;
        currentDir = deleting_last_path_component(currentDir);
        updateArrayWithPath(currentDir);
        changeFolder(ca::kCATransitionFromLeft);
        return;
    }
    std::string extension = file_path_extension(fullPath2);
    // No extension means the entry is opened as a folder. The sheets are therefore reached only by
    // entries that have an extension, which the rename relies on.
    if (extension.empty()) {
        currentDir = fullPath2;
        updateArrayWithPath(currentDir);
        changeFolder(ca::kCATransitionFromRight);
        ns::NSLog("Should animate");
        return;
    }
    if (file_is_media_extension(extension))
        playFileWithPath(fullPath2);
    else
        showSheet(false);
}

// The argument is not read: the sheet's buttons act on fullPath2, so that must be set before the
// call.
void FileManagerViewController::playFileWithPath(const std::string &) {
    showSheet(true);
}

// The order of the buttons is part of the logic: actionSheet_clickedButtonAtIndex tells them apart
// by position, and by the tag set here. A button added or moved must be matched there.
void FileManagerViewController::showSheet(bool media) {
    ns::Ref<ui::UIActionSheet> sheet =
        media ? ns::make<ui::UIActionSheet>("File Operations", this, "Cancel", "Play",
                                            std::vector<std::string>{"Rename", "Delete", "Add to Playlist"})
              : ns::make<ui::UIActionSheet>("File Operations", this, "Cancel", "",
                                            std::vector<std::string>{"Rename", "Delete"});
    sheet->setTag(media ? sheet_media : sheet_plain);
    sheet->showInView(sheet_host(this));
}

void FileManagerViewController::renameAlert() {
    auto alert = ns::make<ui::UIAlertView>(
        "Rename File", "Enter the new file name below. You\n don't need to include the extension.\n \n \n",
        this, "Cancel", std::vector<std::string>{"Rename"});
    alert->setTag(alert_rename);
    // Held in a member so that the alert's callback can read the typed text.
    nameField = ns::make<ui::UITextField>(cg::CGRectMake(20, 100, 245, 25));
    nameField->setPlaceholder("File Name");
    nameField->setBorderStyle(ui::UITextBorderStyle::Bezel);
    nameField->setBackgroundColor(ui::UIColor::whiteColor());
    alert->addSubview(nameField.get());
    alert->setTransform(cg::CGAffineTransformMakeTranslation(0, 100));
    alert->show();
}

void FileManagerViewController::actionSheet_clickedButtonAtIndex(ui::UIActionSheet *sheet, int index) {
    bool media = sheet->tag() == sheet_media;
    // The media sheet has "Play" in front.
    int button = media ? index : index + 1;
    switch (button) {
        case 0:
            ns::NSLog("Play");
            ui_start_playback(this, fullPath2, PLAYER_FILE_MP4_MARKERS);
            break;
        case 1:
            ns::NSLog("Rename");
            renameAlert();
            break;
        case 2: {
            ns::NSLog("Delete");
            std::string message =
                media ? "Do you want to delete this file ?" : "Do you want to delete '" + fullPath2 + "' ?";
            auto alert = ns::make<ui::UIAlertView>("Delete File", message, this, "No",
                                                   std::vector<std::string>{"Yes"});
            alert->setTag(alert_delete);
            alert->show();
            break;
        }
        case 3:
            if (!media) break;  // the plain sheet's "Cancel"
            // The model changes first, and the playlist screen is then told to read it again.
            playlist_add_item("Untitled", fullPath2.c_str());
            ui_reload_playlist_view();
            break;
        default:
            break;
    }
}

void FileManagerViewController::alertView_clickedButtonAtIndex(ui::UIAlertView *alert, int index) {
    // Index 1 is "Rename" or "Yes"; index 0 is the cancel button, which changes nothing.
    if (index != 1) return;
    ns::NSFileManager *files = ns::NSFileManager::defaultManager();
    ns::Ref<ns::NSError> error;
    if (alert->tag() == alert_rename) {
        std::string name = nameField ? nameField->text() : "";
        // A name that would leave the folder or hide the file is refused as any failed move is:
        // the folder is simply listed again. The move never replaces an existing file.
        if (file_rename_name_allowed(name))
            files->moveItemAtPath_toPath_error(
                fullPath2, currentDir + "/" + name + "." + file_path_extension(fullPath2), &error);
        updateArray();
    } else if (alert->tag() == alert_delete) {
        files->removeItemAtPath_error(fullPath2, &error);
        // Listing again is also how a failure shows: an entry that could not be removed is still
        // there.
        updateArray();
    }
}

void FileManagerViewController::AddAll() {
    // Uses the paths gathered by the last listing, so files that arrived since are not included.
    // The playlist screen is reloaded once, after the whole batch.
    for (const std::string &path : array) playlist_add_batch_item("Untitled", path.c_str());
    ui_reload_playlist_view();
}

void FileManagerViewController::pasteItem() {
    if (starts_with_two_slashes(currentDir)) currentDir.erase(0, 1);
    // Keeps only the file's own name, so "/a/b/clip.mp4" is moved to "clip.mp4" in the folder
    // shown.
    size_t slash = copiedPath.rfind('/');
    std::string last = slash == std::string::npos ? copiedPath : copiedPath.substr(slash + 1);
    ns::NSLog("Move File from Path: %s to: %s/%s", copiedPath.c_str(), currentDir.c_str(), last.c_str());
    ns::Ref<ns::NSError> error;
    ns::NSFileManager::defaultManager()->moveItemAtPath_toPath_error(copiedPath, currentDir + "/" + last,
                                                                     &error);
    // With no error object the three texts are empty, so the log calls below need no test of their
    // own.
    std::string description = error ? error->localizedDescription() : "";
    std::string reason = error ? error->localizedFailureReason() : "";
    std::string suggestion = error ? error->localizedRecoverySuggestion() : "";
    ns::NSLog("%s", description.c_str());
    ns::NSLog("%s", reason.c_str());
    ns::NSLog("%s", suggestion.c_str());
    ns::NSLog("%s %s %s", description.c_str(), reason.c_str(), suggestion.c_str());
    updateArray();
    navigationItem()->setRightBarButtonItem(nullptr);
    copiedPath.clear();
}
