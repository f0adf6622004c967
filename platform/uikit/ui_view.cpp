#include "platform/uikit/ui_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_display.h"

namespace ui {

UIView::UIView(const cg::CGRect &frame) : layer_(ns::make<ca::CALayer>()) {
    NS_ASSERT_MAIN_THREAD();
    setFrame(frame);
}

UIView::~UIView() {
    for (auto &view : subviews_) view->superview_ = nullptr;
}

cg::CGRect UIView::frame() const {
    if (cg::CGAffineTransformIsIdentity(transform_)) {
        return cg::CGRectMake(center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2,
                              bounds_.size.width, bounds_.size.height);
    }
    cg::CGAffineTransform toSuper = transformToSuperview();
    double x0 = bounds_.origin.x, y0 = bounds_.origin.y;
    double x1 = x0 + bounds_.size.width, y1 = y0 + bounds_.size.height;
    cg::CGPoint corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (const cg::CGPoint &corner : corners) {
        cg::CGPoint p = cg::CGPointApplyAffineTransform(corner, toSuper);
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    return cg::CGRectMake(minx, miny, maxx - minx, maxy - miny);
}

void UIView::setFrame(const cg::CGRect &frame) {
    NS_ASSERT_MAIN_THREAD();
    center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    bounds_.size = frame.size;
    changed();
}

void UIView::setBounds(const cg::CGRect &bounds) {
    NS_ASSERT_MAIN_THREAD();
    bounds_ = bounds;
    changed();
}

void UIView::setCenter(const cg::CGPoint &center) {
    NS_ASSERT_MAIN_THREAD();
    center_ = center;
    changed();
}

void UIView::setTransform(const cg::CGAffineTransform &transform) {
    NS_ASSERT_MAIN_THREAD();
    transform_ = transform;
    changed();
}

void UIView::setRotationBy(float degrees) {
    NS_ASSERT_MAIN_THREAD();
    rotation_degrees_ += degrees;
    transform_ = cg::rotationByDegrees(rotation_degrees_);
    changed();
}

cg::CGAffineTransform UIView::transformToSuperview() const {
    // Bounds centre to the origin, then the transform, then onto the centre in the superview.
    cg::CGPoint middle{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
    cg::CGAffineTransform m = cg::CGAffineTransformMakeTranslation(-middle.x, -middle.y);
    m = cg::CGAffineTransformConcat(m, transform_);
    return cg::CGAffineTransformConcat(m, cg::CGAffineTransformMakeTranslation(center_.x, center_.y));
}

void UIView::addSubview(UIView *view) {
    NS_ASSERT_MAIN_THREAD();
    if (!view || view == this) return;
    ns::Ref<UIView> keep(view);
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(keep);
    changed();
}

void UIView::removeFromSuperview() {
    NS_ASSERT_MAIN_THREAD();
    UIView *parent = superview_;
    if (!parent) return;
    ns::Ref<UIView> keep(this);
    superview_ = nullptr;
    auto &list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const ns::Ref<UIView> &v) { return v.get() == this; }),
               list.end());
    parent->changed();
}

UIWindow *UIView::window() const {
    const UIView *view = this;
    while (view->superview_) view = view->superview_;
    return view->isWindow() ? static_cast<UIWindow *>(const_cast<UIView *>(view)) : nullptr;
}

void UIView::setNeedsDisplay() {
    NS_ASSERT_MAIN_THREAD();
    changed();
}

void UIView::setBackgroundColor(std::optional<uint32_t> rgb) {
    NS_ASSERT_MAIN_THREAD();
    background_ = rgb;
    changed();
}

void UIView::setHidden(bool hidden) {
    NS_ASSERT_MAIN_THREAD();
    hidden_ = hidden;
    changed();
}

void UIView::setClipsToBounds(bool clips) {
    NS_ASSERT_MAIN_THREAD();
    clips_ = clips;
    changed();
}

void UIView::changed() {
    UIWindow *shown = window();
    if (shown && shown == UIWindow::keyWindow()) Display::shared().setNeedsComposite();
}

void UIWindow::makeKeyAndVisible() {
    NS_ASSERT_MAIN_THREAD();
    Display::shared().setKeyWindow(this);
}

UIWindow *UIWindow::keyWindow() {
    return Display::shared().keyWindow();
}

}  // namespace ui
