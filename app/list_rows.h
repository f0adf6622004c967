#pragma once
// What the list screens share: the mirror of one list of the model in two arrays, the two-line
// row and the screen of the Playlist and Streams tabs, their advertising banner, and the form
// for a new stream or bookmark.

#include <string>
#include <vector>

#include "platform/ads/ad_banner.h"
#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"

// One list of the model as its count and get-entry services give it.
struct ListModel {
    int (*count)();
    int (*get)(int index, std::string *title, std::string *path);
};
extern const ListModel playlist_model, streamlist_model, bookmarklist_model;

// Replaces `paths` and `titles` by the entries of the list, in order.
void list_mirror(const ListModel &model, std::vector<std::string> &paths, std::vector<std::string> &titles);

// A reused "Cell" with the title in bold (tag 1) above the path or URL in dark grey italics
// (tag 2).
ns::Ref<ui::UITableViewCell> list_entry_cell(ui::UITableView *tableView, const std::string &title,
                                             const std::string &path);

// The 320 x 48 banner, with the application object as its delegate when it is one (else the
// identifier comes from the settings).
ns::Ref<ads::AdBannerView> list_banner();

// True when a typed title and URL fit the model's entries whole (a cut URL would be another
// address, a cut name not what was typed).
bool list_entry_fits(const std::string &title, const std::string &url);

// Swipe-to-delete of a row: the entry leaves the model (by its path or URL) and the arrays
// before the table checks its counts at the end of the update.
void list_delete_row(ui::UITableView *table, ui::NSIndexPath path, std::vector<std::string> &paths,
                     std::vector<std::string> &titles, void (*remove)(const char *path));

// A screen of one list of the model mirrored in two arrays (paths or URLs, titles), a row each,
// trimmed by swipe: the entry leaves the model through `remove`, and the list is read again.
class ListTableController : public ui::UIViewController,
                            public ui::UITableViewDataSource,
                            public ui::UITableViewEditingDataSource,
                            public ui::UITableViewDelegate {
  public:
    virtual void loadTheM3u() = 0;

    size_t tableView_numberOfRowsInSection(ui::UITableView *, size_t) override { return array.size(); }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::UITableView *tableView,
                                                        ui::UITableViewCellEditingStyle style,
                                                        ui::NSIndexPath path) override;

    std::vector<std::string> array;   // paths or URLs
    std::vector<std::string> array2;  // titles

  protected:
    explicit ListTableController(void (*remove)(const char *path)) : remove_(remove) {}

  private:
    void (*remove_)(const char *path);
};

// The Playlist and Streams tabs: one list of the model under a banner, played from a row and
// emptied by "Del All".
class ListTabViewController : public ListTableController {
  public:
    struct Kind {
        const char *title;
        const ListModel &model;
        void (*remove)(const char *path);
        void (*clear)();
        bool streams;  // the streams' movie-player markers (no ".mp4")
    };
    explicit ListTabViewController(const Kind &kind);
    ~ListTabViewController() override;

    void loadTheM3u() override;
    void DelAll();

    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                 ui::NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) override;

    ns::Ref<ui::UITableView> strTableView;
    ns::Ref<ads::AdBannerView> banner;

  private:
    const Kind &kind_;
};

// The form for a new stream or bookmark: a name and a URL field and a "Save" button, which
// stores both texts in the user defaults, hands them to the list (too long ones are refused as
// silently as the list refuses duplicates), and closes the form.
class ListEntryForm : public ui::UIViewController, public ui::UITextFieldDelegate {
  public:
    struct Kind {
        const char *title, *name_placeholder, *url_placeholder;
        ui::UIKeyboardType url_keyboard;
        const char *url_key, *name_key;  // user defaults
        int (*add)(const char *title, const char *url);
        void (*reload)();
    };
    explicit ListEntryForm(const Kind &kind);
    void saveItem();
    bool textFieldShouldReturn(ui::UITextField *field) override;

    ns::Ref<ui::UITextField> bmName;
    ns::Ref<ui::UITextField> bmURL;

  private:
    const Kind &kind_;
};
