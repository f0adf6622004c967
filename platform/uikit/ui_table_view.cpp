/*
 * Shows rows from a data source while keeping cells only for those in sight. reloadData() reads
 * the counts and headers, computes where each row lies and then asks for cells; scrolling moves
 * the bounds' origin and repeats only the last step. Counts, headers, row places and header
 * positions are parallel by section, so readCounts() has to run before computeGeometry(), and that
 * before any cell is placed. Cells move between the visible map and a pool kept by reuse
 * identifier. Touches become a scroll, a sideways swipe that offers deletion, or a tap that
 * selects.
 */
#include "platform/uikit/ui_table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_painter.h"

namespace ui {

namespace {
constexpr double kGroupedInset = 10, kGroupedGap = 20, kHeaderHeight = 36;
}

// ---- UITableViewCell

UITableViewCell::UITableViewCell(const cg::CGRect &frame, const std::string &reuseIdentifier)
    : UIView(frame),
      reuse_identifier_(reuseIdentifier),
      content_(ns::make<UIView>(cg::CGRectMake(0, 0, frame.size.width, frame.size.height))) {
    setBackgroundColor(0xFFFFFF);
    // Without a colour of its own the content view does not cover the text and image that the cell
    // draws beneath it.
    content_->setBackgroundColor(std::nullopt);
    addSubview(content_.get());
}

void UITableViewCell::setText(const std::string &text) {
    text_ = text;
    setNeedsDisplay();
}

void UITableViewCell::setImage(UIImage *image) {
    image_ = image;
    setNeedsDisplay();
}

namespace {
// Labels anywhere in the view take the cell's state, as the platform's cells pass it on.
void highlight_labels(UIView *view, bool on, uint32_t colour) {
    for (const auto &child : view->subviews()) {
        if (auto *label = dynamic_cast<UILabel *>(child.get())) {
            // A label that has a highlight colour keeps it; the cell's colour only fills the gap.
            if (on && !label->highlightedTextColor()) label->setHighlightedTextColor(colour);
            label->setHighlighted(on);
        }
        highlight_labels(child.get(), on, colour);
    }
}
}  // namespace

void UITableViewCell::setSelected_animated(bool selected, bool) {
    selected_ = selected;
    setBackgroundColor(selected ? 0x1E63D6 : 0xFFFFFF);
    highlight_labels(content_.get(), selected, selected_text_colour_);
}

void UITableViewCell::setSelectedTextColor(uint32_t rgb) {
    selected_text_colour_ = rgb;
    setNeedsDisplay();
}

// Needs both a layout and a redraw: the layout narrows the content view, while the cell's own text
// is cut to the new width only when drawn again.
void UITableViewCell::setShowingDeleteConfirmation(bool showing) {
    if (showing_delete_ == showing) return;
    showing_delete_ = showing;
    setNeedsLayout();
    setNeedsDisplay();
}

double UITableViewCell::contentWidth() const {
    return std::max(0.0, bounds().size.width - (showing_delete_ ? kDeleteButtonRoom : 0));
}

void UITableViewCell::layoutSubviews() {
    content_->setFrame(cg::CGRectMake(0, 0, contentWidth(), bounds().size.height));
    // Labels laid out for the whole row stop where the button begins.
    content_->setClipsToBounds(showing_delete_);
}

void UITableViewCell::draw(Painter &painter) {
    cg::CGRect b = bounds();
    double x = 10;
    if (image_) {
        cg::CGSize s = image_->size();
        // Fits the image to the row less 4 points and keeps its proportions. An image of 60 by 80
        // in a row of 44 becomes 30 by 40, and the text then starts at 10 + 30 + 10 = 50. A zero
        // height gives zero width instead of a division by zero.
        double h = std::min(s.height, b.size.height - 4), w = s.height > 0 ? s.width * h / s.height : 0;
        painter.drawBitmap(image_->bitmap(), cg::CGRectMake(x, std::floor((b.size.height - h) / 2), w, h));
        x += w + 10;
    }
    painter.drawText(text_, font_, cg::CGRectMake(x, 0, contentWidth() - x - 10, b.size.height),
                     selected_ ? selected_text_colour_ : 0x000000, UITextAlignment::Left);
    painter.fillRect(cg::CGRectMake(grouped_ ? 0 : 10, b.size.height - 1, b.size.width, 1), 0xE0E0E0);
}

// ---- UITableView

UITableView::UITableView(const cg::CGRect &frame, UITableViewStyle style) : UIView(frame), style_(style) {
    setBackgroundColor(style == UITableViewStyle::Grouped ? UIColor::groupTableViewBackgroundColor()
                                                          : UIColor::whiteColor());
    setClipsToBounds(true);
}

UITableView::~UITableView() = default;

// Nothing is asked of the source here; clearing loaded_ makes the next layout do a full reload.
void UITableView::setDataSource(UITableViewDataSource *dataSource) {
    data_source_ = dataSource;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setRowHeight(double height) {
    row_height_ = height;
    loaded_ = false;
    setNeedsLayout();
}

double UITableView::rowHeightFor(NSIndexPath path) {
    double h = delegate_ ? delegate_->tableView_heightForRowAtIndexPath(this, path) : -1;
    // A negative height from the delegate means the table's own row height; zero is taken as a
    // real height.
    return h >= 0 ? h : row_height_;
}

// Fills counts_ and headers_ together, one entry per section, as computeGeometry() indexes both
// with the same number. Without a data source both end up empty and the table has no rows.
void UITableView::readCounts() {
    counts_.clear();
    headers_.clear();
    if (!data_source_) return;
    size_t sections = data_source_->numberOfSectionsInTableView(this);
    for (size_t s = 0; s < sections; s++) {
        counts_.push_back(data_source_->tableView_numberOfRowsInSection(this, s));
        headers_.push_back(data_source_->tableView_titleForHeaderInSection(this, s));
    }
}

void UITableView::computeGeometry() {
    places_.assign(counts_.size(), {});
    header_y_.assign(counts_.size(), 0);
    bool grouped = style_ == UITableViewStyle::Grouped;
    double y = 0;
    for (size_t s = 0; s < counts_.size(); s++) {
        // For a grouped table whose first section has a header and two rows of 44, the header lies
        // at 10, the rows at 46 and 90, and the section ends at 134. The next section then begins
        // at 154. A section without a header title takes no header height.
        if (grouped) y += s == 0 ? kGroupedGap / 2 : kGroupedGap;
        header_y_[s] = y;
        if (!headers_[s].empty()) y += grouped ? kHeaderHeight : 22;
        for (size_t r = 0; r < counts_[s]; r++) {
            double h = rowHeightFor({s, r});
            places_[s].push_back({y, h});
            y += h;
        }
    }
    if (grouped) y += kGroupedGap / 2;
    content_height_ = y;
}

cg::CGRect UITableView::rectForRowAtIndexPath(NSIndexPath path) const {
    // A path that is not in the table gives an empty rectangle.
    if (path.section >= places_.size() || path.row >= places_[path.section].size()) return {};
    const RowPlace &place = places_[path.section][path.row];
    double inset = style_ == UITableViewStyle::Grouped ? kGroupedInset : 0;
    return cg::CGRectMake(inset, place.y, bounds().size.width - 2 * inset, place.height);
}

// Takes a point in content coordinates and looks only at y, so the side margins of a grouped table
// count as part of the row. Headers and gaps give no path, and a point on the border of two rows
// belongs to the lower one.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(cg::CGPoint point) const {
    for (size_t s = 0; s < places_.size(); s++) {
        for (size_t r = 0; r < places_[s].size(); r++) {
            const RowPlace &place = places_[s][r];
            if (point.y >= place.y && point.y < place.y + place.height) return NSIndexPath{s, r};
        }
    }
    return std::nullopt;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> out;
    double top = contentOffset(), bottom = top + bounds().size.height;
    for (size_t s = 0; s < places_.size(); s++) {
        for (size_t r = 0; r < places_[s].size(); r++) {
            const RowPlace &place = places_[s][r];
            // A row that only touches an edge is not visible: with rows of 44 and an offset of 44,
            // row 0 ends at 44 and is left out.
            if (place.y + place.height > top && place.y < bottom) out.push_back({s, r});
        }
    }
    return out;
}

// Null for a row that is out of sight, even if it exists. The table holds the reference, so the
// pointer is good only while the row stays visible.
UITableViewCell *UITableView::cellForRowAtIndexPath(NSIndexPath path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second.get();
}

// Null means that the pool has no such cell and the data source has to make one. A cell taken from
// the pool leaves it, so it cannot be handed out twice.
ns::Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string &identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    ns::Ref<UITableViewCell> cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

void UITableView::updateVisibleCells() {
    NS_ASSERT_MAIN_THREAD();
    std::vector<NSIndexPath> wanted = indexPathsForVisibleRows();
    // Cells that left the view go to the pool first, so that the new rows can reuse them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            ns::Ref<UITableViewCell> cell = it->second;
            cell->removeFromSuperview();
            // Clears the look the cell had for its old row. The table's selected path stays, so
            // the row is highlighted again when it scrolls back into sight.
            cell->setSelected_animated(false, false);
            cell->setShowingDeleteConfirmation(false);
            pool_[cell->reuseIdentifier()].push_back(cell);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const NSIndexPath &path : wanted) {
        // Rows that already have a cell keep it, which makes a repeated call cheap and free of new
        // requests to the source.
        if (visible_.count(path) || !data_source_) continue;
        cell_requests_++;
        ns::Ref<UITableViewCell> cell = data_source_->tableView_cellForRowAtIndexPath(this, path);
        if (!cell) {
            throw ns::NSException(
                ns::NSInternalInconsistencyException,
                "UITableView dataSource must return a cell from tableView:cellForRowAtIndexPath:");
        }
        cell->grouped_ = style_ == UITableViewStyle::Grouped;
        cell->setFrame(rectForRowAtIndexPath(path));
        // Set even when false, because recycleAllCells() puts cells into the pool without clearing
        // their selection.
        cell->setSelected_animated(selected_ && *selected_ == path, false);
        // Goes in at the very back, so that a delete button already added stays above the cells.
        insertSubview_atIndex(cell.get(), 0);
        visible_[path] = cell;
    }
}

void UITableView::recycleAllCells() {
    // Has to come before the visible cells are cleared, since hideDelete() finds the row's cell
    // among them. The selection is dropped below as well, because the rows may no longer mean the
    // same.
    hideDelete();
    for (auto &[path, cell] : visible_) {
        cell->removeFromSuperview();
        pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
    selected_.reset();
}

void UITableView::reloadData() {
    NS_ASSERT_MAIN_THREAD();
    recycleAllCells();
    readCounts();
    computeGeometry();
    loaded_ = true;
    // Applies the old offset again to bring it within the new content height. If it changes, the
    // cells are updated there already; if not, the call returns early, which is why
    // updateVisibleCells() follows in either case.
    setContentOffset(contentOffset());
    updateVisibleCells();
}

void UITableView::layoutSubviews() {
    if (!loaded_) {
        reloadData();
        return;
    }
    // The table's width may have changed, and row rectangles follow it.
    for (auto &[path, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(path));
    updateVisibleCells();
}

void UITableView::setContentOffset(double y) {
    // With 1000 points of content in a view of 400 the offset stays within 0 to 600; content
    // shorter than the view does not scroll at all.
    double most = std::max(0.0, content_height_ - bounds().size.height);
    y = std::clamp(y, 0.0, most);
    cg::CGRect b = bounds();
    if (b.origin.y == y) return;
    b.origin.y = y;
    // Moving the bounds scrolls; the cells keep their content positions.
    UIView::setBounds(b);
    if (loaded_) updateVisibleCells();
}

// Scrolls no further than needed: a row above the view is brought to its top, one below to its
// bottom, and a visible row moves nothing. For a row at 500 with a height of 44 and a view of 400
// at offset 0, the new offset is 544 - 400 = 144.
void UITableView::scrollToRowAtIndexPath(NSIndexPath path) {
    cg::CGRect r = rectForRowAtIndexPath(path);
    if (r.origin.y < contentOffset())
        setContentOffset(r.origin.y);
    else if (r.origin.y + r.size.height > contentOffset() + bounds().size.height)
        setContentOffset(r.origin.y + r.size.height - bounds().size.height);
}

// Does not tell the delegate; only a tap does. The path is remembered even if the row is out of
// sight, and updateVisibleCells() highlights its cell once it appears.
void UITableView::selectRowAtIndexPath(NSIndexPath path) {
    if (selected_) {
        if (UITableViewCell *old = cellForRowAtIndexPath(*selected_)) old->setSelected_animated(false, false);
    }
    selected_ = path;
    if (UITableViewCell *cell = cellForRowAtIndexPath(path)) cell->setSelected_animated(true, false);
}

void UITableView::deselectRowAtIndexPath_animated(NSIndexPath path, bool animated) {
    if (UITableViewCell *cell = cellForRowAtIndexPath(path)) cell->setSelected_animated(false, animated);
    if (selected_ && *selected_ == path) selected_.reset();
}

void UITableView::beginUpdates() {
    update_depth_++;
}

void UITableView::endUpdates() {
    // Only the outermost end of nested updates applies the changes. An end without a begin goes
    // straight on, and applyUpdate() returns at once if nothing was noted.
    if (update_depth_ > 0 && --update_depth_ > 0) return;
    applyUpdate();
}

void UITableView::deleteRowsAtIndexPaths_withRowAnimation(const std::vector<NSIndexPath> &paths,
                                                          UITableViewRowAnimation) {
    // Only the number of rows per section is kept, since the table shows all its rows afresh
    // anyway. The same path given twice counts twice. Outside an update block the check runs right
    // here, so the data source has to be changed before the call.
    for (const NSIndexPath &p : paths) deleted_[p.section]++;
    if (update_depth_ == 0) applyUpdate();
}

void UITableView::insertRowsAtIndexPaths_withRowAnimation(const std::vector<NSIndexPath> &paths,
                                                          UITableViewRowAnimation) {
    for (const NSIndexPath &p : paths) inserted_[p.section]++;
    if (update_depth_ == 0) applyUpdate();
}

void UITableView::applyUpdate() {
    std::map<size_t, size_t> deleted, inserted;
    // Emptied before the checks, so that an update that throws leaves nothing behind to be counted
    // into the next one.
    std::swap(deleted, deleted_);
    std::swap(inserted, inserted_);
    if (deleted.empty() && inserted.empty()) return;
    std::vector<size_t> before = counts_;
    readCounts();
    if (counts_.size() == before.size()) {
        for (size_t s = 0; s < counts_.size(); s++) {
            size_t plus = inserted[s], minus = deleted[s];
            // Written with sums, because the counts are unsigned and a difference could wrap
            // around. With 5 rows before, 2 deleted and 1 inserted, the source must now report 4:
            // 4 + 2 = 5 + 1.
            if (counts_[s] + minus != before[s] + plus) {
                std::vector<size_t> now = counts_;
                counts_ = before;  // the table keeps what it showed
                throw ns::NSException(
                    ns::NSInternalInconsistencyException,
                    "Invalid update: invalid number of rows in section " + std::to_string(s) +
                        ".  The number of rows contained in an existing section after the update (" +
                        std::to_string(now[s]) +
                        ") must be equal to the number of rows contained in that section before the update "
                        "(" +
                        std::to_string(before[s]) +
                        "), plus or minus the number of rows inserted or deleted from that section (" +
                        std::to_string(plus) + " inserted, " + std::to_string(minus) + " deleted).");
            }
        }
    } else {
        std::vector<size_t> now = counts_;
        counts_ = before;
        throw ns::NSException(
            ns::NSInternalInconsistencyException,
            "Invalid update: invalid number of sections.  The number of sections contained in the "
            "table view after the update (" +
                std::to_string(now.size()) +
                ") must be equal to the number of sections contained in the table view before "
                "the update (" +
                std::to_string(before.size()) + ").");
    }
    // The rows are shown afresh: every visible row asks for its cell again.
    recycleAllCells();
    computeGeometry();
    setContentOffset(contentOffset());
    updateVisibleCells();
}

void UITableView::hideDelete() {
    if (delete_row_)
        if (UITableViewCell *cell = cellForRowAtIndexPath(*delete_row_))
            cell->setShowingDeleteConfirmation(false);
    if (delete_button_) delete_button_->removeFromSuperview();
    delete_button_ = nullptr;
    delete_row_.reset();
}

void UITableView::deleteTapped(ns::Object *) {
    if (!delete_row_) return;
    // Copied first, as hideDelete() clears delete_row_. The button is gone before the data source
    // is told, so the source may delete the row or reload the table from within the call.
    NSIndexPath path = *delete_row_;
    hideDelete();
    auto *editing = dynamic_cast<UITableViewEditingDataSource *>(data_source_);
    if (editing)
        editing->tableView_commitEditingStyle_forRowAtIndexPath(this, UITableViewCellEditingStyle::Delete,
                                                                path);
}

void UITableView::touchesBegan_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject()) return;
    // Measured in the window's coordinates, because the table's own move along as it scrolls and
    // would distort the distance.
    touch_start_ = touches.anyObject()->locationInView(nullptr);
    offset_start_ = contentOffset();
    dragging_ = swiped_ = false;
}

void UITableView::touchesMoved_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject() || swiped_) return;
    cg::CGPoint p = touches.anyObject()->locationInView(nullptr);
    double dx = p.x - touch_start_.x, dy = p.y - touch_start_.y;
    // Tested before the drag, so a first move of 40 across and 10 down is a swipe although it also
    // passes the drag's limit of 8. Once a drag has begun, it can no longer become a swipe.
    if (!dragging_ && std::fabs(dx) > 30 && std::fabs(dy) < 12) {
        // A sideways swipe on a row offers its deletion, when the data source takes deletions.
        swiped_ = true;
        if (!dynamic_cast<UITableViewEditingDataSource *>(data_source_)) return;
        // The row is the one where the finger came down, not where it is now.
        cg::CGPoint start = convertPoint_fromView(touch_start_, nullptr);
        auto path = indexPathForRowAtPoint(start);
        if (!path) return;
        hideDelete();
        delete_row_ = path;
        cg::CGRect r = rectForRowAtIndexPath(*path);
        if (UITableViewCell *cell = cellForRowAtIndexPath(*path)) cell->setShowingDeleteConfirmation(true);
        // The button is 64 wide and ends 8 points before the row's right edge; in a row of 44 it
        // lies 7 points below the top. Its position is in content coordinates, so it scrolls with
        // the row.
        delete_button_ = ns::make<UIButton>(
            cg::CGRectMake(r.origin.x + r.size.width - 72, r.origin.y + (r.size.height - 30) / 2, 64, 30));
        delete_button_->setTitle("Delete");
        delete_button_->setBackgroundColor(0xCC2222);
        delete_button_->addTarget_action_forControlEvents(this, SEL_OF(UITableView, deleteTapped),
                                                          UIControlEventTouchUpInside);
        addSubview(delete_button_.get());
        return;
    }
    if (dragging_ || std::fabs(dy) > 8) {
        dragging_ = true;
        // Counted from the offset at the start of the touch and not step by step, so nothing adds
        // up: from 200, a finger 50 further down gives 150.
        setContentOffset(offset_start_ - dy);
    }
}

void UITableView::touchesEnded_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject() || dragging_ || swiped_) return;
    // While a delete button is showing, a tap on the table only takes it away and selects nothing.
    if (delete_row_) {
        hideDelete();
        return;
    }
    cg::CGPoint p = touches.anyObject()->locationInView(this);
    auto path = indexPathForRowAtPoint(p);
    if (!path) return;
    selectRowAtIndexPath(*path);
    // The delegate may let go of the table during the call; this reference keeps it alive until
    // the method returns. The row is already selected by then, so the delegate can deselect it
    // right away.
    ns::Ref<UITableView> keep(this);
    if (delegate_) delegate_->tableView_didSelectRowAtIndexPath(this, *path);
}

void UITableView::draw(Painter &painter) {
    // Headers are painted at their content positions, so they scroll away with their rows. The
    // second bound covers headers that have been read but not yet given a position.
    for (size_t s = 0; s < headers_.size() && s < header_y_.size(); s++) {
        if (headers_[s].empty()) continue;
        bool grouped = style_ == UITableViewStyle::Grouped;
        cg::CGRect box =
            cg::CGRectMake(grouped ? 20 : 0, header_y_[s], bounds().size.width - (grouped ? 40 : 0),
                           grouped ? kHeaderHeight : 22);
        if (!grouped) painter.fillRect(box, 0x8E9CAB);
        painter.drawText(
            headers_[s], UIFont::boldSystemFontOfSize(grouped ? 17 : 15),
            cg::CGRectMake(box.origin.x + 10, box.origin.y, box.size.width - 20, box.size.height),
            grouped ? 0x4C566C : 0xFFFFFF, UITextAlignment::Left);
    }
}

}  // namespace ui
