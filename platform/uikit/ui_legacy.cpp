/*
 * Fits older table and alert interfaces onto the newer views. The table installs itself as the
 * data source and delegate of its own base class, then answers each index-path call by asking the
 * legacy source or delegate in terms of plain rows and columns.
 */
#include "platform/uikit/ui_legacy.h"

namespace ui {

UITable::UITable(const cg::CGRect &frame) : UITableView(frame, UITableViewStyle::Plain) {
    // Qualified because the table's own setDataSource takes the legacy type and hides this one.
    UITableView::setDataSource(this);
    UITableView::setDelegate(this);
}

void UITable::addTableColumn(UITableColumn *column) {
    if (column) columns_.push_back(column);
}

void UITable::setDataSource(UITableDataSource *source) {
    legacy_source_ = source;
    UITableView::setDataSource(this);
}

int UITable::selectedRow() const {
    auto path = indexPathForSelectedRow();
    return path ? static_cast<int>(path->row) : -1;
}

size_t UITable::tableView_numberOfRowsInSection(UITableView *, size_t) {
    int rows = legacy_source_ ? legacy_source_->numberOfRowsInTable(this) : 0;
    // A negative count must not reach the cast: -1 would become a huge size_t.
    return rows > 0 ? static_cast<size_t>(rows) : 0;
}

ns::Ref<UITableViewCell> UITable::tableView_cellForRowAtIndexPath(UITableView *, NSIndexPath path) {
    // Only the first column is ever asked for cells, however many were added.
    UITableColumn *column = columns_.empty() ? nullptr : columns_.front().get();
    ns::Ref<UITableViewCell> cell =
        legacy_source_ ? legacy_source_->table_cellForRow_column(this, static_cast<int>(path.row), column)
                       : nullptr;
    // The base class always gets a cell, a blank one if the source has none.
    return cell ? cell : ns::Ref<UITableViewCell>(ns::make<UISimpleTableCell>());
}

void UITable::tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath) {
    if (!legacy_delegate_) return;
    auto note = ns::make<ns::NSNotification>("UITableSelectionDidChangeNotification", this,
                                             std::map<std::string, std::string>{});
    legacy_delegate_->tableRowSelected(note.get());
}

UIAlertSheet::UIAlertSheet(const std::string &title, UIAlertSheetDelegate *delegate) : delegate_(delegate) {
    title_ = title;
    setBackgroundColor(0x3C4556);
}

void UIAlertSheet::clicked(int index) {
    // The delegate counts buttons from 1, so index 0 is reported as 1.
    if (delegate_) delegate_->alertSheet_buttonClicked(this, index + 1);
}

}  // namespace ui
