/*
 * Copies a list of the model into two parallel arrays and builds table screens on them. Index i in
 * both arrays is the same entry, so a row number is all that the cell, play and delete code needs.
 * Changes go to the model first, through the function pointers of the screen's Kind, and the
 * arrays are then filled again and the table reloaded. The form works the other way round: it
 * hands typed text to the model and asks the list to reload before it closes.
 */
#include "app/list_rows.h"

#include "app/player_start.h"
#include "app/tovimar_app.h"
#include "engine/playlist.h"
#include "engine/playlist_file.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/system/stop_signals.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_controls.h"

// Each pair must name the count and get services of the same list, since list_mirror uses the
// count as the bound for the indexes it passes to get.
const ListModel playlist_model{playlist_count_entries, playlist_get_entry};
const ListModel streamlist_model{streamlist_count_entries, streamlist_get_entry};
const ListModel bookmarklist_model{bookmarklist_count_entries, bookmarklist_get_entry};

// Both arrays grow together, and only after a get that returned 0, so they end with equal lengths
// even when the loop stops early. With a count of 5 and a get that fails at index 3, each holds
// three entries.
void list_mirror(const ListModel &model, std::vector<std::string> &paths, std::vector<std::string> &titles) {
    paths.clear();
    titles.clear();
    int n = model.count();
    // The stop check first runs at i = 4095, so a list of 4095 entries or fewer is read without
    // it.
    for (int i = 0; i < n; i++) {
        // A long list takes a while to mirror: a stop asked for meanwhile ends the application,
        // which shows nothing more.
        if (i % 4096 == 4095 && stop_signal_caught()) break;
        std::string title, path;
        // The list may have shrunk meanwhile (the player thread walks it too).
        if (model.get(i, &title, &path) != 0) break;
        paths.push_back(std::move(path));
        titles.push_back(std::move(title));
    }
}

namespace {
// The tag is how list_entry_cell finds the label again in a reused cell. The label is returned so
// that the caller can style it further.
ns::Ref<ui::UILabel> cell_label(ui::UITableViewCell *cell, int tag, const cg::CGRect &frame,
                                const ui::UIFont &font) {
    auto label = ns::make<ui::UILabel>(frame);
    label->setTag(tag);
    label->setBackgroundColor(ui::UIColor::clearColor());
    label->setFont(font);
    cell->contentView()->addSubview(label.get());
    return label;
}
}  // namespace

ns::Ref<ui::UITableViewCell> list_entry_cell(ui::UITableView *tableView, const std::string &title,
                                             const std::string &path) {
    ns::Ref<ui::UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    // Labels are added only to a new cell; a reused one already has them, and adding more would
    // stack them. The second label ends at 38 + 25 = 63, inside the 70 of the row.
    if (!cell) {
        cell = ns::make<ui::UITableViewCell>(cg::CGRectMake(0, 0, 320, 70), "Cell");
        cell_label(cell.get(), 1, cg::CGRectMake(10, 5, 300, 30), ui::UIFont::boldSystemFontOfSize(22));
        auto second = cell_label(cell.get(), 2, cg::CGRectMake(10, 38, 300, 25),
                                 ui::UIFont::italicSystemFontOfSize(17));
        second->setTextColor(*ui::UIColor::darkGrayColor());
    }
    // Set for new and reused cells alike, because a reused cell still shows the texts of its
    // earlier row.
    if (auto *label = dynamic_cast<ui::UILabel *>(cell->viewWithTag(1))) label->setText(title);
    if (auto *label = dynamic_cast<ui::UILabel *>(cell->viewWithTag(2))) label->setText(path);
    return cell;
}

namespace {
// Answers for an application object that does not: the identifier from the settings.
struct SettingsPublisher : ads::AdBannerDelegate {
    std::string publisherId() override { return ads::publisherIdSetting(); }
};
}  // namespace

ns::Ref<ads::AdBannerView> list_banner() {
    // Static because the banner request is given its address, which must stay valid after this
    // function returns.
    static SettingsPublisher settings;
    // Screens built without the application (tests, tools) still get the identifier.
    ads::AdBannerDelegate *delegate = app_instance;
    return ads::AdBannerView::requestAdWithDelegate(delegate ? delegate : &settings);
}

// Lengths are counted in bytes, not characters, and a text of exactly m3u_entry_max bytes still
// fits.
bool list_entry_fits(const std::string &title, const std::string &url) {
    return title.size() <= m3u_entry_max && url.size() <= m3u_entry_max;
}

// The row must be below the size of both arrays; the caller checks it. The model's remove comes
// first because it reads the path out of the array: with A, B, C and row 1, erasing first would
// hand it C instead of B.
void list_delete_row(ui::UITableView *table, ui::NSIndexPath path, std::vector<std::string> &paths,
                     std::vector<std::string> &titles, void (*remove)(const char *path)) {
    remove(paths[path.row].c_str());
    paths.erase(paths.begin() + static_cast<long>(path.row));
    titles.erase(titles.begin() + static_cast<long>(path.row));
    table->beginUpdates();
    table->deleteRowsAtIndexPaths_withRowAnimation({path}, ui::UITableViewRowAnimation::Right);
    table->endUpdates();
}

// The Kind is kept by reference here and must outlive the screen.
ListTabViewController::ListTabViewController(const Kind &kind)
    : ListTableController(kind.remove), kind_(kind) {
    ui::UIView *root = view();
    root->setBackgroundColor(ui::UIColor::colorWithRed_green_blue_alpha(0.47, 0.55, 0.66, 1.0));
    setTitle(kind.title);
    navigationItem()->setLeftBarButtonItem(
        ns::make<ui::UIBarButtonItem>("Del All", ui::UIBarButtonItemStyle::Bordered, this,
                                      SEL_OF(ListTabViewController, DelAll))
            .get());
    banner = list_banner();
    root->addSubview(banner.get());
    // Starts at 48, just under the banner. A height of 316 shows about four and a half rows of 70.
    strTableView = ns::make<ui::UITableView>(cg::CGRectMake(0, 48, 320, 316), ui::UITableViewStyle::Plain);
    strTableView->setRowHeight(70);
    strTableView->setDataSource(this);
    strTableView->setDelegate(this);
    root->addSubview(strTableView.get());
    // Comes last because it reloads strTableView, which must exist by then.
    loadTheM3u();
}

ListTabViewController::~ListTabViewController() {
    // The table keeps plain pointers to us.
    strTableView->setDataSource(nullptr);
    strTableView->setDelegate(nullptr);
}

// The arrays are filled before the reload, as the table takes its number of rows from
// array.size().
void ListTabViewController::loadTheM3u() {
    list_mirror(kind_.model, array, array2);
    strTableView->reloadData();
}

// Empties the model, not the arrays; reading the list again brings them into line.
void ListTabViewController::DelAll() {
    kind_.clear();
    loadTheM3u();
}

ns::Ref<ui::UITableViewCell> ListTabViewController::tableView_cellForRowAtIndexPath(
    ui::UITableView *tableView, ui::NSIndexPath path) {
    return list_entry_cell(tableView, array2[path.row], array[path.row]);
}

// A stream's URL is played as stored, while a playlist entry first goes through
// playlist_play_path. The two also pass different marker sets to ui_start_playback.
void ListTabViewController::tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) {
    if (path.row >= array.size()) return;
    if (kind_.streams)
        ui_start_playback(this, array[path.row], PLAYER_STREAM_MP4_MARKERS);
    else
        ui_start_playback(this, playlist_play_path(array[path.row]), PLAYER_FILE_MP4_MARKERS);
}

// Other editing styles and rows past the end are ignored. After the row is taken out, the list is
// read again, so the arrays follow what the model really holds.
void ListTableController::tableView_commitEditingStyle_forRowAtIndexPath(
    ui::UITableView *tableView, ui::UITableViewCellEditingStyle style, ui::NSIndexPath path) {
    if (style != ui::UITableViewCellEditingStyle::Delete || path.row >= array.size()) return;
    list_delete_row(tableView, path, array, array2, remove_);
    loadTheM3u();
}

namespace {
// The delegate passed in is the form itself, which is how the return key reaches
// textFieldShouldReturn.
ns::Ref<ui::UITextField> form_field(ui::UIView *form, const cg::CGRect &frame, const std::string &placeholder,
                                    int tag, ui::UITextFieldDelegate *delegate) {
    auto field = ns::make<ui::UITextField>(frame);
    field->setBorderStyle(ui::UITextBorderStyle::Bezel);
    field->setPlaceholder(placeholder);
    field->setTag(tag);
    field->setDelegate(delegate);
    form->addSubview(field.get());
    return field;
}
}  // namespace

// Holds the Kind by reference, like the tab screen, so it must live as long as the form.
ListEntryForm::ListEntryForm(const Kind &kind) : kind_(kind) {
    ui::UIView *form = view();
    form->setBackgroundColor(ui::UIColor::groupTableViewBackgroundColor());
    setTitle(kind.title);
    navigationItem()->setRightBarButtonItem(
        ns::make<ui::UIBarButtonItem>("Save", ui::UIBarButtonItemStyle::Bordered, this,
                                      SEL_OF(ListEntryForm, saveItem))
            .get());
    bmName = form_field(form, cg::CGRectMake(30, 40, 260, 30), kind.name_placeholder, 1, this);
    bmURL = form_field(form, cg::CGRectMake(30, 110, 260, 30), kind.url_placeholder, 2, this);
    bmURL->setReturnKeyType(ui::UIReturnKeyType::Done);
    bmURL->setKeyboardType(kind.url_keyboard);
}

// The defaults receive both texts even when they are too long for the list. In that case only the
// add is skipped: the list is still reloaded and the form still closes.
void ListEntryForm::saveItem() {
    ns::NSUserDefaults *defaults = ns::NSUserDefaults::standardUserDefaults();
    defaults->setObject_forKey(bmURL->text(), kind_.url_key);
    defaults->setObject_forKey(bmName->text(), kind_.name_key);
    if (list_entry_fits(bmName->text(), bmURL->text()))
        kind_.add(bmName->text().c_str(), bmURL->text().c_str());
    kind_.reload();
    // There is nothing to pop when the form was not pushed on a navigation controller.
    if (navigationController()) navigationController()->popViewControllerAnimated(true);
}

// Return only puts the keyboard away, in either field; saving is left to the button.
bool ListEntryForm::textFieldShouldReturn(ui::UITextField *field) {
    field->resignFirstResponder();
    return true;
}
