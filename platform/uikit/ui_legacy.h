/*
 * Fits the newer table view and modal box to an older calling style. UITable is itself a
 * UITableView and privately implements the data source and delegate interfaces that such a view
 * asks, so requests by index path can be turned into questions to the legacy source about a row
 * and a column. UIAlertSheet takes its presenting and dismissing from UIModalBox and changes how
 * the box is classed and how it reacts to a tap.
 */
#pragma once
// The platform's older interface classes, kept for the single-view interface: UITable with
// its columns and simple cells (rows asked for through numberOfRowsInTable: and
// table:cellForRow:column:, a selection told through tableRowSelected:), and the alert sheet
// whose buttons count from 1 and which stays up until it is dismissed.

#include <string>
#include <vector>

#include "platform/foundation/ns_notification.h"
#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_table_view.h"

namespace ui {

class UITable;

class UITableColumn : public ns::Object {
  public:
    UITableColumn(const std::string &title, const std::string &identifier, double width)
        : title_(title), identifier_(identifier), width_(width) {}
    const std::string &title() const { return title_; }
    const std::string &identifier() const { return identifier_; }
    double width() const { return width_; }

  private:
    std::string title_, identifier_;
    double width_;
};

// The 320 by 44 frame is only a start: the table sets the row's frame when it shows the cell.
// Cells of this class share one reuse identifier, and so one pool.
class UISimpleTableCell : public UITableViewCell {
  public:
    UISimpleTableCell() : UITableViewCell(cg::CGRectMake(0, 0, 320, 44), "UISimpleTableCell") {}
    void setTitle(const std::string &title) { setText(title); }
    const std::string &title() const { return text(); }
};

class UITableDataSource {
  public:
    virtual ~UITableDataSource() = default;
    virtual int numberOfRowsInTable(UITable *) = 0;
    virtual ns::Ref<UITableViewCell> table_cellForRow_column(UITable *, int row, UITableColumn *column) = 0;
};

class UITableDelegate {
  public:
    virtual ~UITableDelegate() = default;
    // The notification's object is the table.
    virtual void tableRowSelected(ns::NSNotification *) {}
};

class UITable : public UITableView, private UITableViewDataSource, private UITableViewDelegate {
  public:
    explicit UITable(const cg::CGRect &frame);
    void addTableColumn(UITableColumn *column);
    // Hides the base's setDataSource by name, so a call on a UITable takes a legacy source, while
    // a call through a UITableView pointer still reaches the base's function.
    void setDataSource(UITableDataSource *source);
    void setDelegate(UITableDelegate *delegate) { legacy_delegate_ = delegate; }
    void setSeparatorStyle(int style) { separator_style_ = style; }
    int separatorStyle() const { return separator_style_; }
    // The selected row, or -1.
    int selectedRow() const;

  private:
    size_t tableView_numberOfRowsInSection(UITableView *, size_t) override;
    ns::Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *, NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath path) override;

    std::vector<ns::Ref<UITableColumn>> columns_;
    // Plain pointers that keep nothing alive, unlike the columns above: the source and the
    // delegate must outlive their use by the table.
    UITableDataSource *legacy_source_ = nullptr;
    UITableDelegate *legacy_delegate_ = nullptr;
    int separator_style_ = 0;
};

class UIAlertSheet;
class UIAlertSheetDelegate {
  public:
    virtual ~UIAlertSheetDelegate() = default;
    // Buttons count from 1.
    virtual void alertSheet_buttonClicked(UIAlertSheet *, int) {}
};

class UIAlertSheet : public UIModalBox {
  public:
    UIAlertSheet(const std::string &title, UIAlertSheetDelegate *delegate);
    void addButtonWithTitle(const std::string &title) { titles_.push_back(title); }
    void setBodyText(const std::string &text) { message_ = text; }
    // The view only picks the window; without a view the key window is used.
    void presentSheetInView(UIView *view) { present(view ? view->window() : UIWindow::keyWindow()); }
    void popupAlertAnimated(bool) { present(UIWindow::keyWindow()); }
    void dismissAnimated(bool) { dismiss(); }
    bool isSheet() const override { return true; }

  protected:
    // A tapped button does not close the sheet, so whoever handles the click has to call
    // dismissAnimated().
    bool dismissesOnTap() const override { return false; }

  private:
    void clicked(int index) override;
    UIAlertSheetDelegate *delegate_;
};

}  // namespace ui
