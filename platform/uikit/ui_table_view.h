#pragma once
// UITableView: sections of rows in a scrolling view, plain or grouped. The data source is
// asked for a cell only when its row comes into view (again each time it scrolls back in);
// cells that leave the view go to a pool for reuse. Swipe-to-delete is offered only when the
// data source takes deletions (UITableViewEditingDataSource). Row deletions check, at the end
// of the update, that the data source's new counts match the old counts minus the deletions,
// and raise NSInternalInconsistencyException when they do not.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ns_exception.h"
#include "platform/uikit/ui_controls.h"

namespace ui {

struct NSIndexPath {
    size_t section = 0;
    size_t row = 0;
    static NSIndexPath indexPathForRow_inSection(size_t row, size_t section) { return {section, row}; }
    friend bool operator==(const NSIndexPath &a, const NSIndexPath &b) {
        return a.section == b.section && a.row == b.row;
    }
    friend bool operator<(const NSIndexPath &a, const NSIndexPath &b) {
        return a.section != b.section ? a.section < b.section : a.row < b.row;
    }
};

enum class UITableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class UITableViewRowAnimation { Fade = 0, Right = 1, Left = 2, Top = 3, Bottom = 4, None = 5 };
enum class UITableViewStyle { Plain, Grouped };

class UITableViewCell : public UIView {
  public:
    UITableViewCell(const cg::CGRect &frame,
                    const std::string &reuseIdentifier);  // initWithFrame:reuseIdentifier:
    const std::string &reuseIdentifier() const { return reuse_identifier_; }
    UIView *contentView() const { return content_.get(); }
    // The 2.x text and image of a cell.
    const std::string &text() const { return text_; }
    void setText(const std::string &text);
    UIImage *image() const { return image_.get(); }
    void setImage(UIImage *image);
    void setFont(const UIFont &font) {
        font_ = font;
        setNeedsDisplay();
    }
    // The colour of the text, and of the labels in the content view that have no highlighted
    // colour of their own, while the cell is selected: white by default, readable on the blue.
    uint32_t selectedTextColor() const { return selected_text_colour_; }
    void setSelectedTextColor(uint32_t rgb);
    bool isSelected() const { return selected_; }
    virtual void setSelected_animated(bool selected, bool animated);
    virtual void prepareForReuse() {}
    // While the row offers its Delete button, the content narrows to end before it.
    void setShowingDeleteConfirmation(bool showing);
    bool showingDeleteConfirmation() const { return showing_delete_; }
    static constexpr double kDeleteButtonRoom = 80;
    void layoutSubviews() override;
    void draw(Painter &painter) override;

  private:
    double contentWidth() const;
    bool showing_delete_ = false;
    std::string reuse_identifier_;
    ns::Ref<UIView> content_;
    std::string text_;
    ns::Ref<UIImage> image_;
    UIFont font_ = UIFont::boldSystemFontOfSize(20);
    bool selected_ = false;
    uint32_t selected_text_colour_ = 0xFFFFFF;
    friend class UITableView;
    bool grouped_ = false;
};

class UITableView;

class UITableViewDataSource {
  public:
    virtual ~UITableViewDataSource() = default;
    virtual size_t numberOfSectionsInTableView(UITableView *) { return 1; }
    virtual size_t tableView_numberOfRowsInSection(UITableView *, size_t section) = 0;
    virtual ns::Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *,
                                                                     NSIndexPath indexPath) = 0;
    virtual std::string tableView_titleForHeaderInSection(UITableView *, size_t) { return ""; }
};

// A data source that implements tableView:commitEditingStyle:forRowAtIndexPath:.
class UITableViewEditingDataSource {
  public:
    virtual ~UITableViewEditingDataSource() = default;
    virtual void tableView_commitEditingStyle_forRowAtIndexPath(UITableView *,
                                                                UITableViewCellEditingStyle style,
                                                                NSIndexPath indexPath) = 0;
};

class UITableViewDelegate {
  public:
    virtual ~UITableViewDelegate() = default;
    virtual void tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath) {}
    // Below 0: the table's row height.
    virtual double tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath) { return -1; }
};

class UITableView : public UIView {
  public:
    UITableView(const cg::CGRect &frame, UITableViewStyle style);  // initWithFrame:style:

    void setDataSource(UITableViewDataSource *dataSource);
    void setDelegate(UITableViewDelegate *delegate) { delegate_ = delegate; }
    UITableViewDataSource *dataSource() const { return data_source_; }
    UITableViewStyle style() const { return style_; }
    double rowHeight() const { return row_height_; }
    void setRowHeight(double height);
    bool scrollsToTop() const { return scrolls_to_top_; }
    void setScrollsToTop(bool on) { scrolls_to_top_ = on; }

    void reloadData();
    ns::Ref<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string &identifier);
    // The cell shown for a row, or null when the row is out of view.
    UITableViewCell *cellForRowAtIndexPath(NSIndexPath path) const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(NSIndexPath path);
    void deselectRowAtIndexPath_animated(NSIndexPath path, bool animated);
    // The row under a point of the table's content.
    std::optional<NSIndexPath> indexPathForRowAtPoint(cg::CGPoint point) const;
    cg::CGRect rectForRowAtIndexPath(NSIndexPath path) const;

    void beginUpdates();
    void endUpdates();
    void deleteRowsAtIndexPaths_withRowAnimation(const std::vector<NSIndexPath> &paths,
                                                 UITableViewRowAnimation animation);
    void insertRowsAtIndexPaths_withRowAnimation(const std::vector<NSIndexPath> &paths,
                                                 UITableViewRowAnimation animation);

    double contentOffset() const { return bounds().origin.y; }
    void setContentOffset(double y);
    double contentHeight() const { return content_height_; }
    void scrollToRowAtIndexPath(NSIndexPath path);

    // The row that shows its delete button after a swipe, if any.
    std::optional<NSIndexPath> rowShowingDelete() const { return delete_row_; }
    // Counts how often the data source was asked for a cell (tests).
    size_t cellRequests() const { return cell_requests_; }

    void layoutSubviews() override;
    void draw(Painter &painter) override;
    void touchesBegan_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesMoved_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void deleteTapped(ns::Object *);

  protected:
    ~UITableView() override;

  private:
    struct RowPlace {
        double y, height;
    };
    void readCounts();
    void computeGeometry();
    void updateVisibleCells();
    void applyUpdate();
    void hideDelete();
    // Every shown cell goes to the pool; the rows then ask for cells afresh.
    void recycleAllCells();
    double rowHeightFor(NSIndexPath path);

    UITableViewStyle style_;
    UITableViewDataSource *data_source_ = nullptr;
    UITableViewDelegate *delegate_ = nullptr;
    double row_height_ = 44;
    bool scrolls_to_top_ = true;
    bool loaded_ = false;
    std::vector<size_t> counts_;
    std::vector<std::vector<RowPlace>> places_;
    std::vector<double> header_y_;
    std::vector<std::string> headers_;
    double content_height_ = 0;
    std::map<NSIndexPath, ns::Ref<UITableViewCell>> visible_;
    std::map<std::string, std::vector<ns::Ref<UITableViewCell>>> pool_;
    std::optional<NSIndexPath> selected_;
    size_t cell_requests_ = 0;
    // Updates between beginUpdates and endUpdates.
    int update_depth_ = 0;
    std::map<size_t, size_t> deleted_, inserted_;
    // Touch tracking.
    cg::CGPoint touch_start_;
    double offset_start_ = 0;
    bool dragging_ = false, swiped_ = false;
    std::optional<NSIndexPath> delete_row_;
    ns::Ref<UIButton> delete_button_;
};

}  // namespace ui
