/*
 * Implements the stock controls: touch handling, the values they hold and how each is painted.
 * UIControl turns raw touches into a highlight and the beginTracking, continueTracking and
 * endTracking hooks, which the slider, switch and text field override to change their value before
 * they report it through sendActionsForControlEvents. Setters store state and ask for a redraw,
 * and the draw methods work everything out afresh from that state and the current bounds. Images
 * come through a cache shared by name, and image views and buttons place them with the same
 * helper. The activity indicator differs in being driven by a run loop timer, which must be
 * cancelled before the view goes.
 */
#include "platform/uikit/ui_controls.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_painter.h"

namespace ui {

// ---- UIControl

void UIControl::addTarget_action_forControlEvents(ns::Object *target, const ns::Sel &action,
                                                  unsigned events) {
    // Entries stay in the order they were added, which is also the order they are sent in.
    // `events` is a bit mask, so one entry can answer to several events.
    actions_.push_back({target, action, events});
}

void UIControl::removeTarget_action_forControlEvents(ns::Object *target, unsigned events) {
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                  [&](const Action &a) { return a.target == target && (a.events & events); }),
                   actions_.end());
}

void UIControl::sendActionsForControlEvents(unsigned events) {
    NS_ASSERT_MAIN_THREAD();
    // An action may drop the last outside reference to this control, so the extra reference keeps
    // `this` alive until the loop ends.
    ns::Ref<UIControl> keep(this);
    // The loop runs over a copy because an action may add or remove targets, which would
    // invalidate iterators into actions_. Such changes count from the next send.
    std::vector<Action> actions = actions_;
    for (const Action &a : actions) {
        if ((a.events & events) && a.target) a.action.send(a.target, this);
    }
}

void UIControl::setHighlighted(bool highlighted) {
    // Touch moves call this again and again with the same value, so the early return saves a
    // redraw for each of them.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void UIControl::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}

void UIControl::touchesBegan_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!enabled_ || !touches.anyObject()) return;
    cg::CGPoint p = touches.anyObject()->locationInView(this);
    setHighlighted(true);
    // TouchDown goes out before beginTracking, so a slider's TouchDown action still sees the value
    // from before the touch.
    sendActionsForControlEvents(UIControlEventTouchDown);
    beginTracking(p);
}

void UIControl::touchesMoved_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!enabled_ || !touches.anyObject()) return;
    cg::CGPoint p = touches.anyObject()->locationInView(this);
    // The highlight follows the finger: it goes out when the touch leaves the bounds and comes
    // back when it returns.
    setHighlighted(pointInside(p));
    continueTracking(p);
}

void UIControl::touchesEnded_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!enabled_ || !touches.anyObject()) return;
    cg::CGPoint p = touches.anyObject()->locationInView(this);
    // The highlight is cleared first, so actions sent from endTracking find the control already
    // back in its normal look.
    setHighlighted(false);
    endTracking(p, pointInside(p));
}

// Overrides do their own work and then call this, so a control's ValueChanged arrives before its
// TouchUpInside. A touch released outside sends nothing from here.
void UIControl::endTracking(cg::CGPoint, bool inside) {
    if (inside) sendActionsForControlEvents(UIControlEventTouchUpInside);
}

// ---- UIImage, UIImageView

ns::Ref<UIImage> UIImage::imageNamed(const std::string &name) {
    // The cache below has no lock; keeping every call on the main thread is what protects it.
    NS_ASSERT_MAIN_THREAD();
    static std::map<std::string, ns::Ref<UIImage>> cache;
    auto found = cache.find(name);
    // The entry found may be a null reference, left by an earlier failed lookup, so callers must
    // be ready for null. Entries are not evicted, so a file added later under a name that already
    // failed is not noticed.
    if (found != cache.end()) return found->second;
    ns::Ref<UIImage> image;
    // Only plain file names in the main bundle's resource folder are looked up; an empty name or
    // one with a slash gives null without touching the disk.
    if (!name.empty() && name.find('/') == std::string::npos) {
        cg::Bitmap bitmap;
        if (cg::readPNGBitmap(ns::NSBundle::mainBundle()->resourcePath() + "/" + name, &bitmap) == 0)
            image = ns::make<UIImage>(std::move(bitmap), name);
    }
    // A missing image is remembered too, so a list of rows does not read the folder each time.
    cache[name] = image;
    return image;
}

ns::Ref<UIImage> UIImage::imageWithBitmap(cg::Bitmap bitmap) {
    return ns::make<UIImage>(std::move(bitmap));
}

UIImageView::UIImageView(UIImage *image) : image_(image) {
    setUserInteractionEnabled(false);
    setBackgroundColor(std::nullopt);
    // The view takes the image's size only here. setImage leaves the frame alone, so a later image
    // is fitted into the existing box by the content mode.
    if (image) setFrame(cg::CGRectMake(0, 0, image->size().width, image->size().height));
}

void UIImageView::setImage(UIImage *image) {
    image_ = image;
    setNeedsDisplay();
}

namespace {
// Where an image lands in a box for the content mode.
cg::CGRect placeImage(const cg::CGSize &image, const cg::CGRect &box, UIViewContentMode mode) {
    // An image without area has no scale to compute, so returning the box here also avoids
    // dividing by zero below.
    if (mode == UIViewContentMode::ScaleToFill || image.width <= 0 || image.height <= 0) return box;
    double sx = box.size.width / image.width, sy = box.size.height / image.height;
    // Take a 100x50 image in a 200x200 box: sx is 2 and sy is 4. Aspect fit uses 2 and gives
    // 200x100 at (0, 50); aspect fill uses 4 and gives 400x200 at (-100, 0), past the box on both
    // sides. The remaining modes keep the natural size, centred at (50, 75).
    double scale = mode == UIViewContentMode::ScaleAspectFit    ? std::min(sx, sy)
                   : mode == UIViewContentMode::ScaleAspectFill ? std::max(sx, sy)
                                                                : 1.0;
    double w = image.width * scale, h = image.height * scale;
    // Rounding the margin down keeps the offset whole, so an unscaled image does not land between
    // pixels: a 20 wide image in a 45 wide box starts at 12, not 12.5.
    return cg::CGRectMake(box.origin.x + std::floor((box.size.width - w) / 2),
                          box.origin.y + std::floor((box.size.height - h) / 2), w, h);
}
}  // namespace

void UIImageView::draw(Painter &painter) {
    if (image_) painter.drawBitmap(image_->bitmap(), placeImage(image_->size(), bounds(), contentMode()));
}

// ---- UILabel

UILabel::UILabel(const cg::CGRect &frame) : UIView(frame) {
    setBackgroundColor(0xFFFFFF);
    setUserInteractionEnabled(false);
}

void UILabel::setText(const std::string &text) {
    text_ = text;
    setNeedsDisplay();
}
void UILabel::setFont(const UIFont &font) {
    font_ = font;
    setNeedsDisplay();
}
void UILabel::setTextColor(uint32_t rgb) {
    text_colour_ = rgb;
    setNeedsDisplay();
}
void UILabel::setHighlightedTextColor(std::optional<uint32_t> rgb) {
    highlighted_colour_ = rgb;
    setNeedsDisplay();
}
void UILabel::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}
void UILabel::setTextAlignment(UITextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void UILabel::setLineBreakMode(UILineBreakMode mode) {
    line_break_ = mode;
    setNeedsDisplay();
}
void UILabel::setNumberOfLines(int lines) {
    lines_ = lines;
    setNeedsDisplay();
}
void UILabel::setAdjustsFontSizeToFitWidth(bool shrink) {
    shrink_ = shrink;
    setNeedsDisplay();
}

// Tries smaller sizes one point at a time until the text fits the width or the minimum size stops
// it. Only single-line labels shrink. font_ itself is untouched, so after a text or size change
// the search starts again from the full size.
double UILabel::drawnFontSize() const {
    UIFont font = font_;
    if (shrink_ && lines_ == 1) {
        while (font.pointSize > minimum_size_ && textWidth(text_, font) > bounds().size.width)
            font.pointSize -= 1;
    }
    return font.pointSize;
}

void UILabel::draw(Painter &painter) {
    UIFont font = font_;
    font.pointSize = drawnFontSize();
    // Wrapping needs a second line to go to, so a one-line label with a wrapping mode is drawn
    // clipped instead.
    UILineBreakMode mode = line_break_;
    if (lines_ == 1 && (mode == UILineBreakMode::WordWrap || mode == UILineBreakMode::CharacterWrap))
        mode = UILineBreakMode::Clip;
    // The highlighted colour is optional; without one, a highlighted label keeps its normal text
    // colour.
    uint32_t colour = highlighted_ && highlighted_colour_ ? *highlighted_colour_ : text_colour_;
    painter.drawText(text_, font, bounds(), colour, alignment_, mode, lines_);
}

// ---- UIButton

ns::Ref<UIButton> UIButton::buttonWithType(UIButtonType type) {
    return ns::make<UIButton>(cg::CGRect{}, type);
}

UIButton::UIButton(const cg::CGRect &frame, UIButtonType type)
    : UIControl(frame), type_(type), title_colour_(type == UIButtonType::RoundedRect ? 0x324F85 : 0xFFFFFF) {
    setBackgroundColor(std::nullopt);
}

void UIButton::setTitle(const std::string &title) {
    title_ = title;
    setNeedsDisplay();
}
void UIButton::setImage(UIImage *image) {
    image_ = image;
    setNeedsDisplay();
}
void UIButton::setBackgroundImage(UIImage *image) {
    background_image_ = image;
    setNeedsDisplay();
}

// Paints from back to front: the rounded button's fill and border, the background image stretched
// to the box, the image centred at its natural size, then the title. The custom button's shade
// must come last so that it darkens all of these together.
void UIButton::draw(Painter &painter) {
    cg::CGRect box = bounds();
    if (type_ == UIButtonType::RoundedRect) {
        painter.fillRect(box, isHighlighted() ? 0x3A7BD5 : 0xFFFFFF);
        painter.strokeRect(box, 0x8A8A8A);
    }
    if (background_image_) painter.drawBitmap(background_image_->bitmap(), box);
    if (image_)
        painter.drawBitmap(image_->bitmap(), placeImage(image_->size(), box, UIViewContentMode::Center));
    if (!title_.empty()) {
        // The highlighted rounded button has a blue fill, on which the normal title colour would
        // be hard to read, so the title turns white.
        uint32_t colour = type_ == UIButtonType::RoundedRect && isHighlighted() ? 0xFFFFFF : title_colour_;
        painter.drawText(title_, font_, box, colour, UITextAlignment::Center);
    }
    // A custom button shows its highlight as a darkening.
    if (type_ == UIButtonType::Custom && isHighlighted()) {
        Painter shade(painter);
        shade.fillRectBlended(box, 0x000000, 0.35);
    }
}

// ---- UISlider

UISlider::UISlider(const cg::CGRect &frame) : UIControl(frame) {
    setBackgroundColor(std::nullopt);
}

void UISlider::setValue(float value) {
    // std::clamp is undefined when its upper bound is below its lower one, which can happen while
    // the range is being set up. The inner max rules that out: with minimum 5 and maximum 3 the
    // value becomes 5.
    value_ = std::clamp(value, minimum_, std::max(minimum_, maximum_));
    setNeedsDisplay();
}

void UISlider::track(cg::CGPoint point) {
    // The 11 point inset at each end must match the one in draw, or the knob would not sit under
    // the finger. In a slider 122 wide the track is 100, so a touch at x = 36 gives (36 - 11) /
    // 100 = 0.25, and draw puts the knob's centre back at 36. The lower limit of 1 avoids dividing
    // by zero in a slider of 22 points or less.
    double inset = 11, width = std::max(1.0, bounds().size.width - 2 * inset);
    double fraction = std::clamp((point.x - bounds().origin.x - inset) / width, 0.0, 1.0);
    setValue(static_cast<float>(minimum_ + fraction * (maximum_ - minimum_)));
}

void UISlider::beginTracking(cg::CGPoint point) {
    track(point);
    // A continuous slider reports on touch down and on every move; otherwise the single report
    // waits for endTracking.
    if (continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::continueTracking(cg::CGPoint point) {
    track(point);
    if (continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::endTracking(cg::CGPoint point, bool inside) {
    // The release point sets the value even when the finger has left the slider, since track
    // clamps it to the ends.
    track(point);
    if (!continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
    UIControl::endTracking(point, inside);
}

void UISlider::draw(Painter &painter) {
    cg::CGRect b = bounds();
    double inset = 11, mid = b.origin.y + b.size.height / 2;
    // An empty range would divide by zero, so the knob then rests at the left end.
    double span = maximum_ > minimum_ ? (value_ - minimum_) / (maximum_ - minimum_) : 0;
    double x = b.origin.x + inset + span * std::max(0.0, b.size.width - 2 * inset);
    painter.fillRect(cg::CGRectMake(b.origin.x + inset, mid - 2, x - b.origin.x - inset, 4), 0x3A7BD5);
    painter.fillRect(cg::CGRectMake(x, mid - 2, b.origin.x + b.size.width - inset - x, 4), 0xB0B0B0);
    // The knob reaches 9 points either side of x, so with the 11 point inset it stays 2 points
    // clear of the edge at both extremes.
    painter.fillRect(cg::CGRectMake(x - 9, mid - 9, 18, 18), 0xF0F0F0);
    painter.strokeRect(cg::CGRectMake(x - 9, mid - 9, 18, 18), 0x7A7A7A);
}

// ---- _UISwitchSlider

_UISwitchSlider::_UISwitchSlider(const cg::CGRect &frame) : UIControl(frame) {
    setBackgroundColor(std::nullopt);
    setFrame(frame);  // the base's constructor gave it the asked size
}

void _UISwitchSlider::setValue(float value) {
    NS_ASSERT_MAIN_THREAD();
    // The value is atomic, so it can be read off the main thread while being written here. Relaxed
    // order covers this number alone: a reader may not conclude from it that any other state has
    // been updated.
    value_.store(value, std::memory_order_relaxed);
    setNeedsDisplay();
}

void _UISwitchSlider::endTracking(cg::CGPoint point, bool inside) {
    // A touch lifted inside flips the switch, however the finger moved on the way. Any nonzero
    // value counts as on, so 0 becomes 1 and both 1 and 0.5 become 0. The action is sent from here
    // and not from setValue, so setting the value in code does not notify targets.
    if (inside) {
        setValue(value() != 0 ? 0.0f : 1.0f);
        sendActionsForControlEvents(UIControlEventValueChanged);
    }
    UIControl::endTracking(point, inside);
}

void _UISwitchSlider::draw(Painter &painter) {
    cg::CGRect b = bounds();
    bool on = value() != 0;
    painter.fillRect(b, on ? 0x2F7FE6 : 0xEEEEEE);
    painter.strokeRect(b, 0x888888);
    // The knob covers a little less than half; the label takes the rest.
    double knobWidth = std::round(b.size.width * 0.42);
    // With a width of 94 the knob is round(39.48) = 39 wide. On, it covers 55 to 94 and the label
    // 0 to 55; off, the knob covers 0 to 39 and the label 39 to 94.
    cg::CGRect knob = cg::CGRectMake(b.origin.x + (on ? b.size.width - knobWidth : 0), b.origin.y, knobWidth,
                                     b.size.height);
    painter.fillRect(knob, 0xFDFDFD);
    painter.strokeRect(knob, 0x888888);
    cg::CGRect label = cg::CGRectMake(b.origin.x + (on ? 0 : knobWidth), b.origin.y, b.size.width - knobWidth,
                                      b.size.height);
    painter.drawText(on ? "ON" : "OFF", UIFont::boldSystemFontOfSize(16), label, on ? 0xFFFFFF : 0x7A7A7A,
                     UITextAlignment::Center);
}

// ---- UITextField

UITextField::UITextField(const cg::CGRect &frame) : UIControl(frame) {
    setBackgroundColor(std::nullopt);
}

namespace {
// A text field holds one line: line breaks and other control characters never enter it.
std::string single_line(const std::string &text) {
    // Control characters are dropped, not replaced by spaces, so "a\nb" becomes "ab". The cast to
    // unsigned matters: where char is signed, the bytes of non-ASCII UTF-8 characters are negative
    // and would fail the comparison with 0x20.
    std::string line;
    line.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) line += c;
    return line;
}
}  // namespace

void UITextField::setText(const std::string &text) {
    // Text set in code is filtered like typed text but sends no action, unlike insertText.
    text_ = single_line(text);
    setNeedsDisplay();
}

void UITextField::setPlaceholder(const std::string &text) {
    placeholder_ = text;
    setNeedsDisplay();
}

void UITextField::insertText(const std::string &text) {
    // Typing always appends, because the field keeps no caret position other than the end of the
    // text.
    text_ += single_line(text);
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}

void UITextField::deleteBackward() {
    if (text_.empty()) return;
    // Back over one whole UTF-8 character.
    size_t end = text_.size() - 1;
    while (end > 0 && (static_cast<uint8_t>(text_[end]) & 0xC0) == 0x80) end--;
    // For "aé", bytes 61 C3 A9, `end` starts on A9, a continuation byte, and steps back to C3;
    // erasing from there leaves "a". Removing only the last byte would leave broken UTF-8.
    text_.erase(end);
    setNeedsDisplay();
}

void UITextField::returnKeyPressed() {
    // The delegate may release the field while answering, and it is still needed for the send that
    // follows.
    ns::Ref<UITextField> keep(this);
    // Without a delegate, return counts as accepted.
    bool done = delegate_ ? delegate_->textFieldShouldReturn(this) : true;
    if (done) sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
}

void UITextField::endTracking(cg::CGPoint point, bool inside) {
    // Focus is asked for when the finger lifts inside, not on touch down, and before the
    // TouchUpInside actions run.
    if (inside) becomeFirstResponder();
    UIControl::endTracking(point, inside);
}

void UITextField::draw(Painter &painter) {
    cg::CGRect b = bounds();
    if (border_ == UITextBorderStyle::RoundedRect || border_ == UITextBorderStyle::Bezel) {
        painter.fillRect(b, 0xFFFFFF);
        painter.strokeRect(b, border_ == UITextBorderStyle::Bezel ? 0x5A5A5A : 0x9A9A9A);
    } else if (border_ == UITextBorderStyle::Line) {
        painter.strokeRect(b, 0x000000);
    }
    cg::CGRect inner = cg::CGRectMake(b.origin.x + 6, b.origin.y, b.size.width - 12, b.size.height);
    bool editing = isFirstResponder();
    // The placeholder disappears as soon as editing starts, even with no text yet, to make room
    // for the caret.
    if (text_.empty() && !editing) {
        painter.drawText(placeholder_, font_, inner, 0xB3B3B3, alignment_);
    } else {
        // While typing, the end of the text stays in view.
        std::string shown = text_;
        // The 3 points kept free are for the caret, drawn 1 point after the text and 2 wide: in an
        // inner width of 100 the text may take 97 and the caret 98 to 100. Characters leave from
        // the front until the rest fits; the empty check ends the loop in a field too narrow for
        // any.
        while (!shown.empty() && textWidth(shown, font_) > inner.size.width - 3) {
            // A whole UTF-8 character goes at a time, so neither measuring nor drawing meets a
            // string that starts in the middle of one.
            size_t next = 1;
            while (next < shown.size() && (static_cast<uint8_t>(shown[next]) & 0xC0) == 0x80) next++;
            shown.erase(0, next);
        }
        painter.drawText(shown, font_, inner, colour_, alignment_, UILineBreakMode::Clip);
        if (editing) {
            double x = inner.origin.x + std::min(textWidth(shown, font_) + 1, inner.size.width - 2);
            double h = font_.lineHeight();
            painter.fillRect(cg::CGRectMake(x, b.origin.y + (b.size.height - h) / 2, 2, h), 0x3A7BD5);
        }
    }
}

// ---- UIActivityIndicatorView

UIActivityIndicatorView::UIActivityIndicatorView(const cg::CGRect &frame, UIActivityIndicatorViewStyle style)
    : UIView(frame), style_(style) {
    setBackgroundColor(std::nullopt);
    setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView() {
    // The timer's callback captures a bare `this`, so a timer that outlived the view would write
    // to freed memory.
    if (timer_) ns::RunLoop::main().cancelTimer(timer_);
}

void UIActivityIndicatorView::startAnimating() {
    NS_ASSERT_MAIN_THREAD();
    // A second start would overwrite timer_ and lose the first timer's id, leaving it running with
    // no way to cancel it.
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    // The timer holds no reference: the view cancels it when it stops or goes.
    timer_ = ns::RunLoop::main().addTimer(0.1, true, [this] {
        step_ = (step_ + 1) % 12;
        setNeedsDisplay();
    });
}

void UIActivityIndicatorView::stopAnimating() {
    NS_ASSERT_MAIN_THREAD();
    if (!animating_) return;
    animating_ = false;
    if (timer_) ns::RunLoop::main().cancelTimer(timer_);
    // Zero means no timer, which keeps the destructor from cancelling the same id again.
    timer_ = 0;
    if (hides_) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hides_ = hides;
    // While stopped, the setting takes effect at once: passing false shows the indicator standing
    // still. While animating, it waits for stopAnimating.
    if (!animating_) setHidden(hides);
}

void UIActivityIndicatorView::draw(Painter &painter) {
    cg::CGRect b = bounds();
    double cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
    double r = std::min(b.size.width, b.size.height) / 2 - 2;
    uint32_t base = style_ == UIActivityIndicatorViewStyle::Gray ? 0x808080 : 0xFFFFFF;
    for (int i = 0; i < 12; i++) {
        // Twelve dots stand 30 degrees apart, starting at the top and going clockwise, since y
        // grows downwards. In a 20x20 view r is 8 and the dots' centres lie 5.6 points from the
        // middle.
        double angle = i * M_PI / 6;
        double x = cx + std::sin(angle) * r * 0.7, y = cy - std::cos(angle) * r * 0.7;
        Painter dot(painter);
        // The dot just behind step_ is the strongest, and the others fade going back from it. At
        // step 3, dot 2 gets (11 + 1) / 12 = 1 and dot 3 gets 1/12. Adding 12 keeps the remainder
        // from going negative, which relies on step_ staying between 0 and 11.
        dot.fillRectBlended(cg::CGRectMake(x - 1.5, y - 1.5, 3, 3), base, ((i - step_ + 12) % 12 + 1) / 12.0);
    }
}

}  // namespace ui
