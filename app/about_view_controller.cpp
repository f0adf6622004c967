/*
 * Shows four fixed strings in a grouped table of two sections. The controller is the table's data
 * source and delegate: it answers three rows for section 0 and one for section 1, and the table
 * then asks it for a cell for each row. Cells are reused between the two kinds of row, so filling
 * one also blanks what the other kind would have left behind.
 */
#include "app/about_view_controller.h"

const char *const about_product_name = "tovimar";
const char *const about_version = "2.0.6";
const char *const about_contact = "support@example.com";
const char *const about_credit = "  (c) 2009-2010 example.com";

AboutCell::AboutCell(const cg::CGRect &frame, const std::string &reuseIdentifier)
    : ui::UITableViewCell(frame, reuseIdentifier) {
    left_ = ns::make<ui::UILabel>(cg::CGRectMake(10, 10, 150, 30));
    left_->setFont(ui::UIFont::boldSystemFontOfSize(14));
    left_->setTextAlignment(ui::UITextAlignment::Left);
    // The two labels overlap: the left one covers x 10 to 160 and this one 140 to 290. The clear
    // backgrounds set below keep one from painting over the other's text.
    right_ = ns::make<ui::UILabel>(cg::CGRectMake(140, 10, 150, 30));
    right_->setFont(ui::UIFont::systemFontOfSize(14));
    right_->setTextColor(0x333399);  // red 0.2, green 0.2, blue 0.6
    right_->setTextAlignment(ui::UITextAlignment::Right);
    for (ui::UILabel *label : {left_.get(), right_.get()}) {
        label->setBackgroundColor(ui::UIColor::clearColor());
        label->setAdjustsFontSizeToFitWidth(true);
        contentView()->addSubview(label);
    }
}

namespace {
int about_timer_count = 0;
}  // namespace

void AboutViewController::handleTimer(ns::Object *) {
    // Wraps from 13 to 0, so the count stays within 0 to 13.
    about_timer_count = (about_timer_count + 1) % 14;
}

AboutViewController::AboutViewController() {
    setTitle("About");
    view()->setBackgroundColor(ui::UIColor::groupTableViewBackgroundColor());
    aboutTable = ns::make<ui::UITableView>(cg::CGRectMake(0, 0, 320, 412), ui::UITableViewStyle::Grouped);
    aboutTable->setDataSource(this);
    aboutTable->setDelegate(this);
    view()->addSubview(aboutTable.get());
}

AboutViewController::~AboutViewController() {
    aboutTable->setDataSource(nullptr);
    aboutTable->setDelegate(nullptr);
}

ns::Ref<ui::UITableViewCell> AboutViewController::tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                                  ui::NSIndexPath path) {
    ns::Ref<ui::UITableViewCell> reused = tableView->dequeueReusableCellWithIdentifier("Cell");
    // The cast gives null both when nothing was dequeued and when the cell is of another class, so
    // either case makes a new AboutCell.
    ns::Ref<AboutCell> cell(dynamic_cast<AboutCell *>(reused.get()));
    if (!cell) cell = ns::make<AboutCell>(cg::CGRectMake(0, 0, 300, 44), "Cell");
    static const char *const captions[] = {"App", "Version", "Contact"};
    const char *const values[] = {about_product_name, about_version, about_contact};
    if (path.section == 0 && path.row < 3) {
        cell->setText("");
        cell->leftLabel()->setText(captions[path.row]);
        cell->rightLabel()->setText(values[path.row]);
    } else {
        cell->leftLabel()->setText("");
        cell->rightLabel()->setText("");
        cell->setText(about_credit);
    }
    return cell;
}
