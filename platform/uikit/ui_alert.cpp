/*
 * Builds, shows and removes modal boxes, with the alert and sheet classes supplying the button
 * order, the drawing and the delegate call. Showing goes through present, which builds the
 * buttons, adds a dimmer and then the box to the window, and records the box in shown_boxes. A tap
 * comes back through buttonTapped, which tells the subclass and then dismisses the box if its
 * dismissesOnTap allows. Box heights come from build and the texts are placed by draw, so the two
 * must agree on fonts, margins and gaps.
 */
#include "platform/uikit/ui_alert.h"

#include <algorithm>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_painter.h"

namespace ui {
namespace {
// Boxes on screen in the order they were shown, the last being topmost. The pointers own nothing,
// so both dismiss and the destructor must take a box out.
std::vector<UIModalBox *> shown_boxes;
constexpr double kAlertWidth = 284, kButtonHeight = 43;
const UIFont kTitleFont = UIFont::boldSystemFontOfSize(18);
const UIFont kMessageFont = UIFont::systemFontOfSize(16);
}  // namespace

UIModalBox::~UIModalBox() {
    shown_boxes.erase(std::remove(shown_boxes.begin(), shown_boxes.end(), this), shown_boxes.end());
}

std::string UIModalBox::buttonTitleAtIndex(int index) const {
    // An index outside the titles, such as the -1 that stands for no cancel button, gives an empty
    // string.
    return index >= 0 && index < numberOfButtons() ? titles_[index] : "";
}

UIModalBox *UIModalBox::topmost() {
    return shown_boxes.empty() ? nullptr : shown_boxes.back();
}

void UIModalBox::tapButtonAtIndex(int index) {
    // Checks the built buttons, not the titles: a box that was never presented has titles but no
    // buttons yet, so the tap does nothing.
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    buttonTapped(buttons_[index].get());
}

void UIModalBox::buttonTapped(ns::Object *sender) {
    auto it = std::find_if(buttons_.begin(), buttons_.end(),
                           [sender](const ns::Ref<UIButton> &b) { return b.get() == sender; });
    // Buttons stay in the list after dismissal, so visible_ is what stops a late tap from reaching
    // the delegate.
    if (it == buttons_.end() || !visible_) return;
    // Taken before clicked runs, because a delegate that changes the title rebuilds buttons_ and
    // would leave the iterator dangling.
    int index = static_cast<int>(it - buttons_.begin());
    // The delegate may dismiss the box and drop the last reference to it; this one keeps the
    // object alive for the lines below.
    ns::Ref<UIModalBox> keep(this);
    clicked(index);
    // If the delegate has already dismissed the box, dismiss finds visible_ false and returns.
    if (dismissesOnTap()) dismiss();
}

void UIModalBox::present(UIWindow *window) {
    NS_ASSERT_MAIN_THREAD();
    // Showing a box twice would add a second dimmer and a second entry in shown_boxes, so a
    // visible box is left as it is.
    if (!window || visible_) return;
    visible_ = true;
    build();
    dimmer_ = ns::make<UIView>(window->bounds());
    dimmer_->setBackgroundColor(0x000000);
    dimmer_->setAlpha(0.4);
    window->addSubview(dimmer_.get());
    // Added after the dimmer so that the box lies above it.
    window->addSubview(this);
    shown_boxes.push_back(this);
}

void UIModalBox::dismiss() {
    NS_ASSERT_MAIN_THREAD();
    if (!visible_) return;
    // Cleared first, so that a call to dismiss made from within the removal below returns at once.
    visible_ = false;
    // The window's reference may be the last one, and the code after removeFromSuperview still
    // uses this object.
    ns::Ref<UIModalBox> keep(this);
    shown_boxes.erase(std::remove(shown_boxes.begin(), shown_boxes.end(), this), shown_boxes.end());
    if (dimmer_) dimmer_->removeFromSuperview();
    dimmer_ = nullptr;
    removeFromSuperview();
    // A text field inside the box must not go on receiving keys once the box is gone. The box's
    // own subviews are still attached, so the descendant test works after the removal.
    if (UIResponder *first = UIResponder::firstResponder()) {
        if (auto *view = dynamic_cast<UIView *>(first); view && view->isDescendantOfView(this))
            first->resignFirstResponder();
    }
}

// ---- UIAlertView

UIAlertView::UIAlertView(const std::string &title, const std::string &message, UIAlertViewDelegate *delegate,
                         const std::string &cancelButtonTitle,
                         const std::vector<std::string> &otherButtonTitles)
    : delegate_(delegate) {
    title_ = title;
    message_ = message;
    // Without a cancel title cancel_index_ stays -1 and the other buttons start at 0. Cancel "No"
    // with other "Yes" gives "No" at 0 and "Yes" at 1.
    if (!cancelButtonTitle.empty()) {
        cancel_index_ = 0;
        titles_.push_back(cancelButtonTitle);
    }
    for (const std::string &t : otherButtonTitles) titles_.push_back(t);
    setBackgroundColor(0x253A66);
}

void UIAlertView::show() {
    present(UIWindow::keyWindow());
}

void UIAlertView::dismissWithClickedButtonIndex_animated(int, bool) {
    // Neither argument is used, and the delegate is not told, since only a tap leads to clicked.
    dismiss();
}

void UIAlertView::setTitle(const std::string &title) {
    title_ = title;
    // A hidden box needs no rebuild, because present builds it from the current texts.
    if (visible_) build();
}

void UIAlertView::setMessage(const std::string &message) {
    message_ = message;
    if (visible_) build();
}

void UIModalBox::build() {
    // build runs again when a visible alert changes its texts, so the earlier buttons must leave
    // the view before new ones are made.
    for (auto &b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    bool sheet = isSheet();
    double width = sheet ? 320 : kAlertWidth, inner = width - 24;
    double y = 12;
    if (!title_.empty())
        y += kTitleFont.lineHeight() *
                 layoutLines(title_, kTitleFont, inner, UILineBreakMode::WordWrap, 0).size() +
             6;
    if (!message_.empty())
        y += kMessageFont.lineHeight() *
                 layoutLines(message_, kMessageFont, inner, UILineBreakMode::WordWrap, 0).size() +
             8;
    // Only an alert with exactly two buttons puts them in one row; other boxes stack them.
    bool side_by_side = !sheet && titles_.size() == 2;
    for (size_t i = 0; i < titles_.size(); i++) {
        auto button = ns::make<UIButton>();
        button->setTitle(titles_[i]);
        // An index of -1 matches no button, so a box without a destructive or cancel button needs
        // no special case.
        uint32_t colour = static_cast<int>(i) == destructive_index_ ? 0xC9302C
                          : static_cast<int>(i) == cancel_index_    ? (sheet ? 0x2A2A2A : 0x4B5F86)
                                                                    : (sheet ? 0x6B6B6B : 0x5E78A8);
        button->setBackgroundColor(colour);
        if (side_by_side) {
            // For an alert inner is 260, so each button is 127 wide, at x 12 and x 145. That
            // leaves 6 between them and ends at 272, 12 short of the box's edge.
            button->setFrame(cg::CGRectMake(12 + i * (inner / 2 + 3), y, inner / 2 - 3, kButtonHeight));
        } else {
            if (sheet && static_cast<int>(i) == cancel_index_) y += 8;
            button->setFrame(cg::CGRectMake(12, y, inner, kButtonHeight));
            y += kButtonHeight + 8;
        }
        button->addTarget_action_forControlEvents(this, SEL_OF(UIModalBox, buttonTapped),
                                                  UIControlEventTouchUpInside);
        addSubview(button.get());
        buttons_.push_back(button);
    }
    // In a row the loop leaves y alone, so the single row's height is added once here.
    if (side_by_side) y += kButtonHeight + 8;
    double height = y + 6;
    cg::CGAffineTransform keep = transform();
    // The frame is laid out with the identity transform, and the caller's transform is put back
    // afterwards, so that a rotation or scale does not distort the position worked out here.
    setTransform(cg::CGAffineTransformIdentity);
    if (sheet) {
        // A sheet sits on the bottom edge of a 320 by 480 screen: a height of 180 puts its top at
        // 300.
        setFrame(cg::CGRectMake(0, 480 - height, 320, height));
    } else {
        // An alert is centred, at x 18 for its width of 284, but its top never goes above 10
        // however tall it is.
        setFrame(cg::CGRectMake((320 - width) / 2, std::max(10.0, (480 - height) / 2), width, height));
    }
    setTransform(keep);
    setNeedsDisplay();
}

void UIAlertView::draw(Painter &painter) {
    cg::CGRect b = bounds();
    painter.strokeRect(b, 0xD0D8E8);
    // The same start, text width and gap of 6 as in build; changing one side alone would run the
    // text into the buttons.
    double y = 12, inner = b.size.width - 24;
    if (!title_.empty()) {
        size_t lines = layoutLines(title_, kTitleFont, inner, UILineBreakMode::WordWrap, 0).size();
        double h = kTitleFont.lineHeight() * lines;
        painter.drawText(title_, kTitleFont, cg::CGRectMake(12, y, inner, h), 0xFFFFFF,
                         UITextAlignment::Center, UILineBreakMode::WordWrap, 0);
        y += h + 6;
    }
    if (!message_.empty()) {
        size_t lines = layoutLines(message_, kMessageFont, inner, UILineBreakMode::WordWrap, 0).size();
        double h = kMessageFont.lineHeight() * lines;
        painter.drawText(message_, kMessageFont, cg::CGRectMake(12, y, inner, h), 0xFFFFFF,
                         UITextAlignment::Center, UILineBreakMode::WordWrap, 0);
    }
}

void UIAlertView::clicked(int index) {
    if (delegate_) delegate_->alertView_clickedButtonAtIndex(this, index);
}

// ---- UIActionSheet

UIActionSheet::UIActionSheet(const std::string &title, UIActionSheetDelegate *delegate,
                             const std::string &cancelButtonTitle, const std::string &destructiveButtonTitle,
                             const std::vector<std::string> &otherButtonTitles)
    : delegate_(delegate) {
    title_ = title;
    if (!destructiveButtonTitle.empty()) {
        destructive_index_ = 0;
        titles_.push_back(destructiveButtonTitle);
    }
    for (const std::string &t : otherButtonTitles) titles_.push_back(t);
    // Cancel goes last, so its index is the count of titles before it: "Delete", "Copy" and then
    // "Cancel" gives 2.
    if (!cancelButtonTitle.empty()) {
        cancel_index_ = static_cast<int>(titles_.size());
        titles_.push_back(cancelButtonTitle);
    }
    setBackgroundColor(0x3C4556);
}

void UIActionSheet::showInView(UIView *view) {
    // Without a view the key window is used. If no window is found either way, present does
    // nothing.
    present(view ? view->window() : UIWindow::keyWindow());
}

void UIActionSheet::dismissWithClickedButtonIndex_animated(int, bool) {
    dismiss();
}

void UIActionSheet::draw(Painter &painter) {
    if (title_.empty()) return;
    double inner = bounds().size.width - 24;
    size_t lines = layoutLines(title_, kMessageFont, inner, UILineBreakMode::WordWrap, 0).size();
    painter.drawText(title_, kMessageFont, cg::CGRectMake(12, 12, inner, kMessageFont.lineHeight() * lines),
                     0xE8E8E8, UITextAlignment::Center, UILineBreakMode::WordWrap, 0);
}

void UIActionSheet::clicked(int index) {
    if (delegate_) delegate_->actionSheet_clickedButtonAtIndex(this, index);
}

}  // namespace ui
