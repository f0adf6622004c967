/*
 * Lays out and draws toolbars, navigation bars and tab bars, and turns taps on them into calls.
 * Toolbars and navigation bars make real buttons for their items: changing the items asks for a
 * new layout, and layoutSubviews places the buttons. A tap on an item's button goes to the item,
 * which sends its action to its target, while the back button and the older text buttons report to
 * a callback or a delegate. A navigation title is fitted around the button frames, so it depends
 * on layout having run before drawing. The tab bar has no buttons: it works out its item
 * rectangles when drawing and the touched item when a finger lifts.
 */
#include "platform/uikit/ui_bars.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/ui_painter.h"

namespace ui {
namespace {
const char *systemTitle(UIBarButtonSystemItem item) {
    switch (item) {
        case UIBarButtonSystemItem::Done:
            return "Done";
        case UIBarButtonSystemItem::Cancel:
            return "Cancel";
        case UIBarButtonSystemItem::Add:
            return "+";
        case UIBarButtonSystemItem::Bookmarks:
            return "Bookmarks";
        case UIBarButtonSystemItem::Refresh:
            return "Refresh";
        case UIBarButtonSystemItem::Stop:
            return "Stop";
        // Spaces land here too; they get no button on a toolbar, so their empty title is not
        // shown.
        default:
            return "";
    }
}

uint32_t barColour(UIBarStyle style, std::optional<uint32_t> tint) {
    // A tint wins over the style; without one, every style but Default gives the dark colour.
    if (tint) return *tint;
    return style == UIBarStyle::Default ? 0x6D84A2 : 0x141414;
}

// A translucent bar lets half of what lies under it show through.
constexpr double translucent_weight = 0.5;

// The background of a bar: none for a translucent one, which blends its colour when drawn.
std::optional<uint32_t> barBackground(UIBarStyle style, std::optional<uint32_t> tint) {
    // Tested before the tint, so a translucent bar gets no solid background even when tinted. Its
    // draw blends the tint instead.
    if (style == UIBarStyle::BlackTranslucent) return std::nullopt;
    return barColour(style, tint);
}
}  // namespace

UIBarButtonItem::UIBarButtonItem(const std::string &title, UIBarButtonItemStyle style, ns::Object *target,
                                 const ns::Sel &action)
    : title_(title), style_(style), target_(target), action_(action) {}

UIBarButtonItem::UIBarButtonItem(UIImage *image, UIBarButtonItemStyle style, ns::Object *target,
                                 const ns::Sel &action)
    : image_(image), style_(style), target_(target), action_(action) {}

UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem item, ns::Object *target, const ns::Sel &action)
    : system_(true), system_item_(item), target_(target), action_(action) {}

void UIBarButtonItem::activate() {
    // An item without a target or an action can still be tapped, and nothing happens. The item
    // passes itself as the sender, not the button that was touched.
    if (target_ && action_.send) action_.send(target_, this);
}

std::string UIBarButtonItem::displayTitle() const {
    // The title given by the caller is used only for items that are not system items.
    return system_ ? systemTitle(system_item_) : title_;
}

bool UIBarButtonItem::isSpace() const {
    // Spaces only take up width. Toolbars test this to leave out the button and the usual gap.
    return system_ && (system_item_ == UIBarButtonSystemItem::FlexibleSpace ||
                       system_item_ == UIBarButtonSystemItem::FixedSpace);
}

UIBarItemButton::UIBarItemButton(UIBarButtonItem *item, bool bordered)
    : UIButton(cg::CGRect{}, UIButtonType::Custom), item_(item) {
    // Title and image are read once, when the button is made, so a later change to the item shows
    // only after the bar makes its button anew.
    setTitle(item->displayTitle());
    if (item->image()) setImage(item->image());
    if (bordered) setBackgroundColor(0x4A6A94);
    // The button is its own target, and tapped passes the touch on to the item.
    addTarget_action_forControlEvents(this, SEL_OF(UIBarItemButton, tapped), UIControlEventTouchUpInside);
}

void UIBarItemButton::draw(Painter &painter) {
    if (!item_->isIcon()) {
        UIButton::draw(painter);
        return;
    }
    // An open book: two pages either side of the spine.
    cg::CGRect b = bounds();
    // Rounded down so that the pages fall on whole points. A 44 by 32 button has its centre at
    // (22, 16): the pages cover x 11 to 21 and 23 to 33, leaving a spine 2 wide, and y 8 to 24.
    double cx = std::floor(b.size.width / 2), cy = std::floor(b.size.height / 2);
    painter.fillRect(cg::CGRectMake(cx - 11, cy - 8, 10, 16), 0xFFFFFF);
    painter.fillRect(cg::CGRectMake(cx + 1, cy - 8, 10, 16), 0xFFFFFF);
    // This path does not reach UIButton::draw, so the pressed look has to be drawn here.
    if (isHighlighted()) {
        Painter shade(painter);
        shade.fillRectBlended(b, 0x000000, 0.35);
    }
}

void UIBarItemButton::tapped(ns::Object *) {
    // The action may give the bar new items, which can destroy this button and its hold on the
    // item. The local reference lets activate finish, and nothing of the button is used after it.
    ns::Ref<UIBarButtonItem> keep = item_;
    keep->activate();
}

// ---- UIToolbar

UIToolbar::UIToolbar(const cg::CGRect &frame) : UIView(frame) {
    setBackgroundColor(barBackground(style_, tint_));
}

void UIToolbar::setBarStyle(UIBarStyle style) {
    style_ = style;
    setBackgroundColor(barBackground(style_, tint_));
}

void UIToolbar::setTintColor(std::optional<uint32_t> tint) {
    tint_ = tint;
    // The background is worked out again on each change of style or tint, since either can alter
    // it.
    setBackgroundColor(barBackground(style_, tint_));
}

void UIToolbar::setItems(const std::vector<ns::Ref<UIBarButtonItem>> &items) {
    // The old buttons must leave the view before the list is cleared, or they would stay on the
    // bar with nothing left to remove them.
    for (auto &button : buttons_)
        if (button) button->removeFromSuperview();  // spaces have no button
    buttons_.clear();
    items_ = items;
    for (auto &item : items_) {
        if (item->isSpace()) {
            // A null entry keeps buttons_ in step with items_, so that layoutSubviews can use one
            // index for both.
            buttons_.push_back(nullptr);
            continue;
        }
        auto button = ns::make<UIBarItemButton>(item.get(), false);
        // Item buttons lie under the plain subviews put straight on the bar.
        insertSubview_atIndex(button.get(), 0);
        buttons_.push_back(button);
    }
    // The new buttons have no frames yet; layoutSubviews gives them their places.
    setNeedsLayout();
}

void UIToolbar::layoutSubviews() {
    // Two buttons side by side are kept a gap apart; a fixed or flexible space between them
    // takes the place of that gap. Fixed widths first; flexible spaces share what is left.
    const double margin = 6, gap = 10, height = bounds().size.height;
    auto flexible = [](const UIBarButtonItem *item) {
        return item->isSystem() && item->systemItem() == UIBarButtonSystemItem::FlexibleSpace;
    };
    // widths holds each item's own width and before the gap to its left; a flexible space keeps 0
    // here and gets its width in the second pass.
    std::vector<double> widths(items_.size(), 0), before(items_.size(), 0);
    // Starts with the margins at both ends, so that what is left over is only what the flexible
    // spaces may fill.
    double used = margin * 2;
    int flexibles = 0;
    for (size_t i = 0; i < items_.size(); i++) {
        UIBarButtonItem *item = items_[i].get();
        // The first item has no gap, and neither has an item next to a space: button, button,
        // space, button gets a single gap of 10, before the second button.
        if (i > 0 && !item->isSpace() && !items_[i - 1]->isSpace()) before[i] = gap;
        used += before[i];
        if (flexible(item)) {
            flexibles++;
            continue;
        }
        if (item->isSpace()) {
            widths[i] = item->width();
        } else if (item->image() || item->isIcon()) {
            // An image gets 4 on each side but never less than 30 in all: 20 wide gives 30, and 40
            // wide gives 48.
            widths[i] = item->image() ? std::max(item->image()->size().width + 8, 30.0) : 30.0;
        } else {
            // Text gets 8 on each side with the same least width, so a title 34 wide makes a
            // button of 50.
            widths[i] =
                std::max(textWidth(item->displayTitle(), UIFont::boldSystemFontOfSize(15)) + 16, 30.0);
        }
        used += widths[i];
    }
    // On a bar 320 wide, two buttons of 50 around one flexible space use 112 with the margins, so
    // the space gets 208 and the second button runs from 264 to 314. When the items already fill
    // the bar the share is 0 rather than negative, and without flexible spaces nothing is divided.
    double share = flexibles ? std::max(0.0, (bounds().size.width - used) / flexibles) : 0;
    double x = margin;
    for (size_t i = 0; i < items_.size(); i++) {
        double w = flexible(items_[i].get()) ? share : widths[i];
        x += before[i];
        // 6 is left free above and below, so a bar 44 high has buttons 32 high.
        if (buttons_[i]) buttons_[i]->setFrame(cg::CGRectMake(x, 6, w, height - 12));
        x += w;
    }
}

void UIToolbar::draw(Painter &painter) {
    cg::CGRect b = bounds();
    // A translucent bar has no background of its own, so its colour is laid over whatever is below
    // at this point.
    if (style_ == UIBarStyle::BlackTranslucent)
        painter.fillRectBlended(b, barColour(style_, tint_), translucent_weight);
    // A faint white over the upper half gives the bar its shine, whatever its style.
    painter.fillRectBlended(cg::CGRectMake(b.origin.x, b.origin.y, b.size.width, b.size.height / 2), 0xFFFFFF,
                            0.12);
}

// ---- UINavigationItem, UINavigationBar

void UINavigationItem::changed() {
    // The setters store their value before calling this, so the listener reads the new one. With
    // no listener set, the change is just stored.
    if (onChange) onChange();
}
void UINavigationItem::setTitle(const std::string &title) {
    title_ = title;
    changed();
}
void UINavigationItem::setPrompt(const std::string &prompt) {
    prompt_ = prompt;
    changed();
}
void UINavigationItem::setLeftBarButtonItem(UIBarButtonItem *item) {
    left_ = item;
    changed();
}
void UINavigationItem::setRightBarButtonItem(UIBarButtonItem *item) {
    right_ = item;
    changed();
}

UINavigationBar::UINavigationBar(const cg::CGRect &frame) : UIView(frame) {
    // A navigation bar has no tint, so its colour follows from the style alone.
    setBackgroundColor(barBackground(style_, std::nullopt));
}

void UINavigationBar::setBarStyle(UIBarStyle style) {
    style_ = style;
    setBackgroundColor(barBackground(style_, std::nullopt));
}

void UINavigationBar::setItems(const std::vector<ns::Ref<UINavigationItem>> &items) {
    items_ = items;
    // The title, the back button and the item buttons all depend on the top items, so a new list
    // needs a full layout.
    setNeedsLayout();
}

double UINavigationBar::preferredHeight() const {
    UINavigationItem *top = topItem();
    // Only the top item's prompt counts. The bar does not resize itself here: its owner has to
    // apply this height when items or prompts change.
    return kHeight + (top && !top->prompt().empty() ? kPromptHeight : 0);
}

void UINavigationBar::backTapped(ns::Object *) {
    if (onBack) onBack();
}

void UINavigationBar::pushNavigationItem(UINavigationItem *item) {
    if (!item) return;
    items_.push_back(item);
    setNeedsLayout();
}

void UINavigationBar::showButtonsWithLeftTitle_rightTitle_leftBack(const std::string &left,
                                                                   const std::string &right, bool) {
    // These titles belong to the bar and not to an item, so they stay when items are pushed or
    // replaced. An empty title means no button on that side.
    legacy_left_ = left;
    legacy_right_ = right;
    setNeedsLayout();
}

void UINavigationBar::legacyTapped(ns::Object *sender) {
    if (!delegate_) return;
    // The delegate is given 0 for the right button and 1 for the left. The sender is compared with
    // the current buttons, so a tap from one already replaced is ignored.
    if (sender == legacy_right_button_.get())
        delegate_->navigationBar_buttonClicked(this, 0);
    else if (sender == legacy_left_button_.get())
        delegate_->navigationBar_buttonClicked(this, 1);
}

void UINavigationBar::layoutSubviews() {
    // Every pass makes the buttons afresh, so the old ones are removed first; otherwise each
    // layout would leave another set on the bar.
    for (ns::Ref<UIButton> *b : {&legacy_left_button_, &legacy_right_button_}) {
        if (*b) (*b)->removeFromSuperview();
        *b = nullptr;
    }
    // Measured from the bottom of the bar, so that a prompt, which makes the bar taller, keeps its
    // room above the buttons.
    double legacy_y = bounds().size.height - kHeight + 7;
    UIFont legacy_font = UIFont::boldSystemFontOfSize(13);
    for (int side = 0; side < 2; side++) {
        // Side 0 is the left and side 1 the right.
        const std::string &title = side ? legacy_right_ : legacy_left_;
        if (title.empty()) continue;
        auto button = ns::make<UIButton>();
        button->setTitle(title);
        button->setFont(legacy_font);
        button->setBackgroundColor(0x4A6A94);
        // 10 on each side of the text and at least 40 in all. A title 50 wide gives 70, which on
        // the right of a bar 320 wide starts at 244.
        double w = std::max(textWidth(title, legacy_font) + 20, 40.0);
        button->setFrame(cg::CGRectMake(side ? bounds().size.width - 6 - w : 6, legacy_y, w, 30));
        button->addTarget_action_forControlEvents(this, SEL_OF(UINavigationBar, legacyTapped),
                                                  UIControlEventTouchUpInside);
        addSubview(button.get());
        (side ? legacy_right_button_ : legacy_left_button_) = button;
    }
    if (back_) back_->removeFromSuperview();
    if (left_) left_->removeFromSuperview();
    if (right_) right_->removeFromSuperview();
    // Cleared even when no new button follows, because titleFrame takes each button that is set as
    // occupied room.
    back_ = nullptr, left_ = nullptr, right_ = nullptr;
    UINavigationItem *top = topItem();
    // Without an item there is no title or item button, but the older buttons made above stay.
    if (!top) return;
    double y = bounds().size.height - kHeight + 7, h = 30;
    UIFont font = UIFont::boldSystemFontOfSize(13);
    // The item's own left button takes the place of the back button, even when there is an item to
    // go back to.
    if (top->leftBarButtonItem()) {
        left_ = ns::make<UIBarItemButton>(top->leftBarButtonItem(), true);
        double w = std::max(textWidth(left_->title(), font) + 20, 40.0);
        left_->setFont(font);
        left_->setFrame(cg::CGRectMake(6, y, w, h));
        addSubview(left_.get());
    } else if (items_.size() > 1 && !top->hidesBackButton()) {
        std::string title = items_[items_.size() - 2]->title();
        if (title.empty()) title = "Back";
        back_ = ns::make<UIButton>();
        back_->setTitle(title);
        back_->setFont(font);
        back_->setBackgroundColor(0x4A6A94);
        // Capped at 110 to leave room for the title: text 100 wide would ask for 124 and gets 110.
        back_->setFrame(cg::CGRectMake(6, y, std::min(textWidth(title, font) + 24, 110.0), h));
        back_->addTarget_action_forControlEvents(this, SEL_OF(UINavigationBar, backTapped),
                                                 UIControlEventTouchUpInside);
        addSubview(back_.get());
    }
    if (top->rightBarButtonItem()) {
        right_ = ns::make<UIBarItemButton>(top->rightBarButtonItem(), true);
        right_->setFont(font);
        double w = std::max(textWidth(right_->title(), font) + 20, 40.0);
        right_->setFrame(cg::CGRectMake(bounds().size.width - 6 - w, y, w, h));
        addSubview(right_.get());
    }
}

cg::CGRect UINavigationBar::titleFrame(UIFont *chosen) const {
    // The title goes between the bar's buttons: centred on the bar when it fits there, moved
    // aside from a button when it does not, in a smaller font when the space is short, and cut
    // with "..." when even that is too wide.
    UINavigationItem *top = topItem();
    cg::CGRect b = bounds();
    double bar_top = b.size.height - kHeight;
    // The free span starts 8 in from each edge, and each button on a side can only narrow it,
    // keeping 6 between button and title.
    double left = 8, right = b.size.width - 8;
    for (const ns::Ref<UIButton> *button : {&back_, &legacy_left_button_}) {
        if (*button) left = std::max(left, (*button)->frame().origin.x + (*button)->frame().size.width + 6);
    }
    if (left_) left = std::max(left, left_->frame().origin.x + left_->frame().size.width + 6);
    if (right_) right = std::min(right, right_->frame().origin.x - 6);
    if (legacy_right_button_) right = std::min(right, legacy_right_button_->frame().origin.x - 6);
    // Buttons that meet or overlap leave no room rather than a negative width.
    double room = std::max(0.0, right - left);
    UIFont font = UIFont::boldSystemFontOfSize(19);
    std::string title = top ? top->title() : "";
    double width = textWidth(title, font);
    // Goes down one point at a time from 19 and stops at 14 even if the title is still too wide.
    while (width > room && font.pointSize > 14) {
        font.pointSize -= 1;
        width = textWidth(title, font);
    }
    if (chosen) *chosen = font;
    cg::CGRect box = cg::CGRectMake(left, bar_top, room, kHeight);
    // When the text is still too wide the box stays the whole free span, and the drawing cuts the
    // text to it.
    if (width <= room) {
        // The width is rounded up with 1 to spare, but never exceeds the room, which keeps the
        // limits in the next step in order.
        box.size.width = std::min(room, std::ceil(width) + 1);
        // On a bar 320 wide with a left button ending at 76, the span is 82 to 312. A title 100
        // wide gets a box of 101, centred at x 109. One 200 wide gets 201 and would be centred at
        // 59, so it is moved to 82.
        box.origin.x =
            std::min(std::max(std::floor((b.size.width - box.size.width) / 2), left), right - box.size.width);
    }
    return box;
}

void UINavigationBar::draw(Painter &painter) {
    cg::CGRect b = bounds();
    if (style_ == UIBarStyle::BlackTranslucent)
        painter.fillRectBlended(b, barColour(style_, std::nullopt), translucent_weight);
    UINavigationItem *top = topItem();
    if (!top) return;
    double bar_top = b.size.height - kHeight;
    // The prompt is drawn in the strip above the buttons, whose height is what the bar has beyond
    // kHeight.
    if (!top->prompt().empty()) {
        painter.drawText(top->prompt(), UIFont::systemFontOfSize(13),
                         cg::CGRectMake(8, 0, b.size.width - 16, bar_top), 0xFFFFFF, UITextAlignment::Center);
    }
    UIFont font;
    // The box was measured for the font returned with it, so the two must be used together.
    cg::CGRect box = titleFrame(&font);
    painter.drawText(top->title(), font, box, 0xFFFFFF, UITextAlignment::Center);
}

// ---- UITabBar

UITabBar::UITabBar(const cg::CGRect &frame) : UIView(frame) {
    setBackgroundColor(0x1A1A1A);
}

void UITabBar::setItems(const std::vector<ns::Ref<UITabBarItem>> &items) {
    // The selected index is kept as it is; if it lies past the end of the new list, no item is
    // drawn as selected.
    items_ = items;
    setNeedsDisplay();
}

void UITabBar::setSelectedIndex(size_t index) {
    // The index is not checked against the items, and onSelect is not called, so an owner may set
    // it from its own handler without starting a loop.
    selected_ = index;
    setNeedsDisplay();
}

cg::CGRect UITabBar::itemRect(size_t index) const {
    // The items share the width equally: five on a bar 320 wide get 64 each, and item 2 starts at
    // 128. An empty bar gives width 0 instead of dividing by zero.
    double w = items_.empty() ? 0 : bounds().size.width / items_.size();
    return cg::CGRectMake(w * index, 0, w, bounds().size.height);
}

void UITabBar::draw(Painter &painter) {
    for (size_t i = 0; i < items_.size(); i++) {
        cg::CGRect r = itemRect(i);
        cg::CGRect inner =
            cg::CGRectMake(r.origin.x + 2, r.origin.y + 2, r.size.width - 4, r.size.height - 4);
        if (i == selected_) painter.fillRect(inner, 0x3A3A3A);
        if (UIImage *image = items_[i]->image()) {
            cg::CGSize s = image->size();
            // Images are shrunk to fit 30 by 30 but never enlarged, and the lower limit of 1 keeps
            // an empty size from dividing by zero. A 60 by 40 image is scaled by 0.5 to 30 by 20,
            // which in a tab 64 wide sits 17 in from the left and 8 from the top.
            double scale = std::min(1.0, std::min(30 / std::max(1.0, s.width), 30 / std::max(1.0, s.height)));
            double w = s.width * scale, h = s.height * scale;
            painter.drawBitmap(image->bitmap(),
                               cg::CGRectMake(r.origin.x + std::floor((r.size.width - w) / 2),
                                              3 + std::floor((30 - h) / 2), w, h));
        }
        // The title's row starts at 34, just under the image area that ends at 33.
        painter.drawText(items_[i]->title(), UIFont::boldSystemFontOfSize(10),
                         cg::CGRectMake(r.origin.x, 34, r.size.width, 13),
                         i == selected_ ? 0x38A3FF : 0x9A9A9A, UITextAlignment::Center);
    }
}

void UITabBar::touchesEnded_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject() || items_.empty()) return;
    cg::CGPoint p = touches.anyObject()->locationInView(this);
    // Selection happens when the finger lifts, so sliding off the bar first cancels it.
    if (!pointInside(p)) return;
    // With five items on 320, x 150 gives 150 / 64, cut to 2. A point right on the far edge would
    // give 5, and the limit brings it back to 4.
    size_t index =
        std::min(items_.size() - 1, static_cast<size_t>(p.x / (bounds().size.width / items_.size())));
    // The bar does not change its own selection here; the listener decides, and calls
    // setSelectedIndex if the tab is to change. Tapping the selected tab is reported as well.
    if (onSelect) onSelect(index);
}

}  // namespace ui
