#pragma once
// The About tab: the product's name, version, contact address and a credit line in a grouped
// table. Rows are not actions.

#include <string>

#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"

// A cell with a bold caption on the left and a value on the right; both shrink to fit.
class AboutCell : public ui::UITableViewCell {
  public:
    AboutCell(const cg::CGRect &frame, const std::string &reuseIdentifier);
    ui::UILabel *leftLabel() const { return left_.get(); }
    void setLeftLabel(ui::UILabel *label) { left_ = label; }
    ui::UILabel *rightLabel() const { return right_.get(); }
    void setRightLabel(ui::UILabel *label) { right_ = label; }

  private:
    ns::Ref<ui::UILabel> left_, right_;
};

class AboutViewController : public ui::UIViewController,
                            public ui::UITableViewDataSource,
                            public ui::UITableViewDelegate {
  public:
    AboutViewController();
    ~AboutViewController() override;

    size_t numberOfSectionsInTableView(ui::UITableView *) override { return 2; }
    size_t tableView_numberOfRowsInSection(ui::UITableView *, size_t section) override {
        return section == 0 ? 3 : 1;
    }
    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *tableView,
                                                                 ui::NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath) override {}
    // Steps a counter through fourteen pictures; nothing schedules it or supplies the pictures.
    void handleTimer(ns::Object *timer);

    ns::Ref<ui::UITableView> aboutTable;
};

extern const char *const about_product_name;
extern const char *const about_version;
extern const char *const about_contact;
extern const char *const about_credit;
