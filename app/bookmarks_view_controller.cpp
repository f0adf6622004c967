/*
 * Shows the bookmark model as a table of two-line rows and hands a tapped address to the browser.
 * The rows come from two arrays copied out of the model, so a change to the model shows only after
 * loadTheM3u has run again. Code without a pointer to the screen, such as the new-bookmark form,
 * asks for that through ui_reload_bookmarks_view, which reaches the current screen by a global
 * pointer.
 */
#include "app/bookmarks_view_controller.h"

#include "app/list_rows.h"
#include "app/web_view_controller.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_url.h"
#include "platform/uikit/ui_bars.h"

// Set by the constructor and cleared by the destructor; a plain pointer that does not keep the
// screen alive.
BookmarksViewController *bookmarks_controller = nullptr;

void ui_reload_bookmarks_view() {
    if (bookmarks_controller) bookmarks_controller->loadTheM3u();
}

BookmarksViewController::BookmarksViewController() : ListTableController(bookmarklist_remove) {
    setTitle("Bookmarks");
    navigationItem()->setLeftBarButtonItem(
        ns::make<ui::UIBarButtonItem>("Close", ui::UIBarButtonItemStyle::Bordered, this,
                                      SEL_OF(BookmarksViewController, dismissSelf))
            .get());
    navigationItem()->setRightBarButtonItem(
        ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, this,
                                      SEL_OF(BookmarksViewController, addNew))
            .get());
    // The table does not exist until viewDidLoad, so this call fills the arrays alone; the null
    // test in loadTheM3u allows for that.
    loadTheM3u();
    bookmarks_controller = this;
}

BookmarksViewController::~BookmarksViewController() {
    // A newer screen may have taken the pointer already, and clearing it then would cut that one
    // off from reloads.
    if (bookmarks_controller == this) bookmarks_controller = nullptr;
    if (bmTableView) {
        bmTableView->setDataSource(nullptr);
        bmTableView->setDelegate(nullptr);
    }
}

void BookmarksViewController::viewDidLoad() {
    bmTableView = ns::make<ui::UITableView>(cg::CGRectMake(0, 0, 320, 412), ui::UITableViewStyle::Plain);
    bmTableView->setRowHeight(60);
    bmTableView->setDelegate(this);
    bmTableView->setDataSource(this);
    view()->addSubview(bmTableView.get());
}

void BookmarksViewController::setWvController(WebViewController *controller) {
    wv_controller_ = controller;
}

void BookmarksViewController::loadTheM3u() {
    // The arrays run in step: for one row, array holds the address and array2 the name. Both are
    // refilled before the table reloads, because its cells index them by row.
    list_mirror(bookmarklist_model, array, array2);
    if (bmTableView) bmTableView->reloadData();
}

ns::Ref<ui::UITableViewCell> BookmarksViewController::tableView_cellForRowAtIndexPath(
    ui::UITableView *tableView, ui::NSIndexPath path) {
    ns::Ref<ui::UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    // The labels are made once per cell. A reused cell already has them, and they are found again
    // by tag: 1 for the name, 2 for the address.
    if (!cell) {
        cell = ns::make<ui::UITableViewCell>(cg::CGRectMake(0, 0, 320, 60), "Cell");
        auto name = ns::make<ui::UILabel>(cg::CGRectMake(65, 5, 200, 20));
        name->setTag(1);
        name->setBackgroundColor(ui::UIColor::clearColor());
        name->setFont(ui::UIFont::boldSystemFontOfSize(18));
        name->setLineBreakMode(ui::UILineBreakMode::CharacterWrap);
        cell->contentView()->addSubview(name.get());
        auto url = ns::make<ui::UILabel>(cg::CGRectMake(65, 30, 200, 20));
        url->setTag(2);
        url->setBackgroundColor(ui::UIColor::clearColor());
        url->setFont(ui::UIFont::italicSystemFontOfSize(15));
        cell->contentView()->addSubview(url.get());
    }
    cell->setImage(ui::UIImage::imageNamed("bmicon.png").get());
    if (auto *label = dynamic_cast<ui::UILabel *>(cell->viewWithTag(1))) label->setText(array2[path.row]);
    if (auto *label = dynamic_cast<ui::UILabel *>(cell->viewWithTag(2))) label->setText(array[path.row]);
    return cell;
}

void BookmarksViewController::tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) {
    if (path.row >= array.size()) return;
    // Keep ourselves while the list closes under us.
    ns::Ref<BookmarksViewController> self(this);
    ns::Ref<ns::NSURL> url = ns::NSURL::URLWithString(array[path.row]);
    // The page is opened before the screen closes. Text that makes no URL opens nothing, but the
    // list still closes.
    if (url && wv_controller_) wv_controller_->openURL(url.get());
    dismissSelf();
}

void BookmarksViewController::dismissSelf() {
    dismissModalViewControllerAnimated(true);
}

void BookmarksViewController::addNew() {
    auto form = ns::make<NewBookmarkViewController>();
    if (navigationController()) navigationController()->pushViewController_animated(form.get(), true);
}

namespace {
// The last two entries tie the form to this list: one adds to the bookmark model, the other
// rebuilds the list screen and does nothing when there is none.
const ListEntryForm::Kind bookmark_form{"New Bookmark",          "Bookmark Name",         "Bookmark URL",
                                        ui::UIKeyboardType::URL, "NewBookmarkURL",        "NewBookmarkName",
                                        bookmarklist_add,        ui_reload_bookmarks_view};
}  // namespace

NewBookmarkViewController::NewBookmarkViewController() : ListEntryForm(bookmark_form) {}
