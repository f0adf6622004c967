#pragma once
// The bookmark list, a modal screen over the browser: opens a tapped bookmark in the browser
// and closes, deletes by swipe, and pushes the new-bookmark form. The list is the model's
// bookmark list; ui_reload_bookmarks_view rebuilds the list on screen.

#include <string>
#include <vector>

#include "app/list_rows.h"
#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"

class WebViewController;

class BookmarksViewController : public ListTableController {
  public:
    // Becomes bookmarks_controller.
    BookmarksViewController();
    ~BookmarksViewController() override;
    void viewDidLoad() override;

    WebViewController *wvController() const { return wv_controller_.get(); }
    void setWvController(WebViewController *controller);
    void loadTheM3u() override;
    void dismissSelf();
    void addNew();

    double tableView_heightForRowAtIndexPath(ui::UITableView *, ui::NSIndexPath) override { return 60; }
    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                 ui::NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) override;

    ns::Ref<ui::UITableView> bmTableView;

  private:
    ns::Ref<WebViewController> wv_controller_;
};

// The form for a new bookmark.
class NewBookmarkViewController : public ListEntryForm {
  public:
    NewBookmarkViewController();
};

// The bookmark list on screen, or null once it has gone.
extern BookmarksViewController *bookmarks_controller;
void ui_reload_bookmarks_view();
