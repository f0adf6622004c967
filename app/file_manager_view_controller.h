#pragma once
// The Files tab: walks the media folder and its subfolders with an icon per file extension,
// and plays, renames, deletes or adds to the playlist one entry at a time. "Add All" adds the
// media files of the folder shown.

#include <string>
#include <vector>

#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"

class FileManagerViewController : public ui::UIViewController,
                                  public ui::UITableViewDataSource,
                                  public ui::UITableViewDelegate,
                                  public ui::UIActionSheetDelegate,
                                  public ui::UIAlertViewDelegate {
  public:
    static constexpr const char *home_dir = "/var/mobile/Media";

    FileManagerViewController();
    ~FileManagerViewController() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void updateArray();
    void updateArrayWithPath(const std::string &path);
    void goToHomeDir();
    void playFileWithPath(const std::string &path);
    void AddAll();
    void pasteItem();

    size_t tableView_numberOfRowsInSection(ui::UITableView *, size_t) override {
        return fileMutableArray.size();
    }
    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                 ui::NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(ui::UITableView *tableView, ui::NSIndexPath path) override;
    void actionSheet_clickedButtonAtIndex(ui::UIActionSheet *sheet, int index) override;
    void alertView_clickedButtonAtIndex(ui::UIAlertView *alert, int index) override;

    ns::Ref<ui::UITableView> fileTableView;
    ns::Ref<ui::UIView> mainView;
    std::vector<std::string> fileArray;
    std::vector<std::string> fileMutableArray;
    std::string currentDir = home_dir;
    std::string fullPath2;
    std::string copiedPath;
    ns::Ref<ui::UITextField> nameField;
    std::vector<std::string> array;  // what "Add All" appends: the folder's collected files

  private:
    void list(const std::string &path);
    void showSheet(bool media);
    void renameAlert();
    void changeFolder(const char *subtype);
};

// The image of a row by the extension of its path, and whether "Add All" collects it.
struct FileIcon {
    const char *image;
    bool collected;
};
FileIcon file_icon_for_extension(const std::string &extension);
// The text after the last dot of the last path component; "" when it has none.
std::string file_path_extension(const std::string &path);
// True for the extensions whose rows offer "Play".
bool file_is_media_extension(const std::string &extension);
// A typed new name is a plain name within the folder: not empty, not "." or "..", no "/" and
// no control characters.
bool file_rename_name_allowed(const std::string &name);
