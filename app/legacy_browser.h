#pragma once
// The single-view interface's file browser: one table of the folder's media files and
// subfolders, or of the media entries of an .m3u file. Listing a folder or a list file also
// makes it the playlist. Paths are this machine's own, as the player opens them.

#include <string>
#include <vector>

#include "platform/uikit/ui_legacy.h"
#include "platform/uikit/ui_view.h"

class FileBrowser;

class FileBrowserDelegate {
  public:
    virtual ~FileBrowserDelegate() = default;
    virtual void fileBrowser_fileSelected(FileBrowser *, const std::string &) {}
};

class FileBrowser : public ui::UIView,
                    public FileBrowserDelegate,
                    private ui::UITableDataSource,
                    private ui::UITableDelegate {
  public:
    explicit FileBrowser(const cg::CGRect &frame);

    void setPath(const std::string &path);
    const std::string &path() const { return path_; }
    void reloadData();
    // The browser's path with the selected row appended, or "" when no row is selected.
    std::string selectedFile() const;
    void setDelegate(FileBrowserDelegate *delegate) { _delegate = delegate; }
    void setExtensions(const std::vector<std::string> &extensions);
    void addExtension(const std::string &extension);

    const std::vector<std::string> &rows() const { return _files; }
    ui::UITable *table() const { return _table.get(); }

  private:
    int numberOfRowsInTable(ui::UITable *) override;
    ns::Ref<ui::UITableViewCell> table_cellForRow_column(ui::UITable *, int row,
                                                         ui::UITableColumn *) override;
    void tableRowSelected(ns::NSNotification *) override;

    std::vector<std::string> _extensions;
    std::vector<std::string> _files;
    ns::Ref<ui::UITable> _table;
    FileBrowserDelegate *_delegate = nullptr;
    std::string path_;
};

// The browser's current path, as last set.
extern std::string legacy_browser_path;
// 1 while the browser shows an .m3u file.
extern uint8_t legacy_m3u_mode;

// `component` appended to `path` as a path component (one slash between them).
std::string legacy_append_path(const std::string &path, const std::string &component);
// True when the name ends with the suffix, ignoring ASCII case.
bool legacy_ends_with_nocase(const std::string &name, const char *suffix);
