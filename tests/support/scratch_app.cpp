/*
 * Builds a small application with two tabs and keeps what user actions led to in public fields,
 * where it can be read afterwards. ScratchApp creates the window and puts each screen into its own
 * navigation stack under a tab bar. ScratchList feeds its table from `rows`, which cells,
 * deletions and detail screens share, and ScratchWeb notes the navigation requests and the last
 * button chosen in its sheet. Bar buttons, alerts and sheets call back into the screen that made
 * them, which passes itself as target or delegate.
 */
#include "tests/support/scratch_app.h"

// Title, rows and bar button are set here rather than in viewDidLoad, so they exist before the
// view is loaded.
ScratchList::ScratchList() {
    setTitle("List");
    for (int i = 0; i < 30; i++) rows.push_back("Row " + std::to_string(i));
    navigationItem()->setRightBarButtonItem(ns::make<ui::UIBarButtonItem>("Rename",
                                                                          ui::UIBarButtonItemStyle::Bordered,
                                                                          this, SEL_OF(ScratchList, rename))
                                                .get());
}

void ScratchList::viewDidLoad() {
    table = ns::make<ui::UITableView>(view()->bounds(), ui::UITableViewStyle::Plain);
    // The bounds at load time need not be the final ones; with this mask the table follows its
    // parent's size.
    table->setAutoresizingMask(ui::UIView::FlexibleWidth | ui::UIView::FlexibleHeight);
    table->setDataSource(this);
    table->setDelegate(this);
    view()->addSubview(table.get());
}

ns::Ref<ui::UITableViewCell> ScratchList::tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                          ui::NSIndexPath path) {
    ns::Ref<ui::UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = ns::make<ui::UITableViewCell>(cg::CGRectMake(0, 0, 320, 44), "Cell");
    // Set for new and reused cells alike, since a reused one still carries the text of its former
    // row.
    cell->setText(rows[path.row]);
    return cell;
}

// Deletes the row from both `rows` and the table. In the normal order `rows` shrinks first, so
// when the updates end the count already fits: 30 rows less one deleted are the 29 reported. With
// wrongOrder the table is told of one deletion while `rows` still has 30 entries.
void ScratchList::tableView_commitEditingStyle_forRowAtIndexPath(ui::UITableView *tableView,
                                                                 ui::UITableViewCellEditingStyle,
                                                                 ui::NSIndexPath path) {
    if (!wrongOrder) rows.erase(rows.begin() + static_cast<long>(path.row));
    tableView->beginUpdates();
    tableView->deleteRowsAtIndexPaths_withRowAnimation({path}, ui::UITableViewRowAnimation::Right);
    tableView->endUpdates();
    if (wrongOrder) rows.erase(rows.begin() + static_cast<long>(path.row));
}

void ScratchList::tableView_didSelectRowAtIndexPath(ui::UITableView *tableView, ui::NSIndexPath path) {
    // Otherwise the row would still be highlighted on return from the detail screen.
    tableView->deselectRowAtIndexPath_animated(path, true);
    auto detail = ns::make<ui::UIViewController>();
    detail->setTitle("Detail");
    auto label = ns::make<ui::UILabel>(cg::CGRectMake(20, 40, 280, 30));
    label->setText("Detail of " + rows[path.row]);
    detail->view()->setBackgroundColor(0xFFFFFF);
    detail->view()->addSubview(label.get());
    navigationController()->pushViewController_animated(detail.get(), true);
}

void ScratchList::rename(ns::Object *) {
    // The blank lines in the message make room for the text field, which is laid over the alert at
    // a fixed position.
    auto alert = ns::make<ui::UIAlertView>("Rename File", "Enter the new name below.\n \n \n", this, "Cancel",
                                           std::vector<std::string>{"Rename"});
    // Kept in a member because the text is read later, in alertView_clickedButtonAtIndex, which
    // knows this alert by its tag of 1.
    nameField = ns::make<ui::UITextField>(cg::CGRectMake(20, 100, 245, 25));
    nameField->setPlaceholder("File Name");
    nameField->setBorderStyle(ui::UITextBorderStyle::Bezel);
    nameField->setBackgroundColor(0xFFFFFF);
    alert->addSubview(nameField.get());
    alert->setTag(1);
    alert->show();
}

void ScratchList::alertView_clickedButtonAtIndex(ui::UIAlertView *alert, int index) {
    // Button 1 is Rename, after Cancel at 0; cancelling leaves `typed` and the prompt as they
    // were.
    if (alert->tag() == 1 && index == 1) {
        typed = nameField->text();
        navigationItem()->setPrompt("Typed: " + typed);
    }
}

ScratchWeb::ScratchWeb() {
    setTitle("Web");
    navigationItem()->setRightBarButtonItem(ns::make<ui::UIBarButtonItem>("Sheet",
                                                                          ui::UIBarButtonItemStyle::Bordered,
                                                                          this, SEL_OF(ScratchWeb, sheet))
                                                .get());
}

void ScratchWeb::viewDidLoad() {
    cg::CGRect b = view()->bounds();
    status = ns::make<ui::UILabel>(cg::CGRectMake(0, 0, b.size.width, 30));
    status->setText("No choice");
    status->setTextAlignment(ui::UITextAlignment::Center);
    view()->addSubview(status.get());
    // The web view gets what the 30-point label leaves: in a view 400 high it starts at 30 and is
    // 370 high.
    web = ns::make<ui::UIWebView>(cg::CGRectMake(0, 30, b.size.width, b.size.height - 30));
    web->setAutoresizingMask(ui::UIView::FlexibleWidth | ui::UIView::FlexibleHeight);
    web->setDelegate(this);
    view()->addSubview(web.get());
}

// Notes the request before deciding on it, so refused links are in `asked` as well. The test is on
// the exact last four characters: "clip.flv" is refused, while "clip.FLV" and "clip.flv?x=1" load.
bool ScratchWeb::webView_shouldStartLoadWithRequest_navigationType(ui::UIWebView *, ns::NSURLRequest *request,
                                                                   ui::UIWebViewNavigationType type) {
    std::string url = request->URL()->absoluteString();
    asked.emplace_back(url, type);
    // The length is tested first, as size() - 4 would wrap around for a shorter URL and make
    // compare throw.
    return url.size() < 4 || url.compare(url.size() - 4, 4, ".flv") != 0;
}

void ScratchWeb::sheet(ns::Object *) {
    auto sheet = ns::make<ui::UIActionSheet>("File Operations", this, "Cancel", "Play",
                                             std::vector<std::string>{"Rename", "Delete", "Add to Playlist"});
    sheet->setTag(2);
    // Needs a key window with at least one subview; in ScratchApp's window the first is the tab
    // bar controller's view, so the sheet is shown over the whole of it and not just inside this
    // tab.
    sheet->showInView(ui::UIWindow::keyWindow()->subviews().front().get());
}

void ScratchWeb::actionSheet_clickedButtonAtIndex(ui::UIActionSheet *sheet, int index) {
    sheetIndex = index;
    status->setText("Sheet: " + std::to_string(index) + " " + sheet->buttonTitleAtIndex(index));
}

void ScratchApp::applicationDidFinishLaunching(ui::UIApplication *) {
    window = ns::make<ui::UIWindow>(ui::UIScreen::mainScreen()->bounds());
    window->setBackgroundColor(0x000000);
    list = ns::make<ScratchList>();
    webTab = ns::make<ScratchWeb>();
    auto listNav = ns::make<ui::UINavigationController>(list.get());
    // The title goes on the navigation controller's item, not the list's, because the tab bar's
    // direct children are the navigation stacks.
    listNav->tabBarItem()->setTitle("List");
    auto webNav = ns::make<ui::UINavigationController>(webTab.get());
    webNav->tabBarItem()->setTitle("Web");
    tabs = ns::make<ui::UITabBarController>();
    tabs->setViewControllers({listNav, webNav});
    // Leaves the top 20 points for the status bar and ends at 480, the height of the phone screen.
    tabs->view()->setFrame(cg::CGRectMake(0, 20, 320, 460));
    window->addSubview(tabs->view());
    window->makeKeyAndVisible();
}
