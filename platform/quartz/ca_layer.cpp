/*
 * Keeps the layer tree consistent from both ends: a layer holds counted references to its
 * sublayers, while each sublayer points back with a plain pointer that is set and cleared here.
 * Changes to frame, contents and tree assert the main thread; the animation map does not.
 */
#include "platform/quartz/ca_layer.h"

#include <algorithm>

#include "platform/foundation/run_loop.h"

namespace ca {

CALayer::~CALayer() {
    // A sublayer that someone else retains outlives this layer, so its back pointer must not
    // dangle.
    for (auto &layer : sublayers_) layer->superlayer_ = nullptr;
}

void CALayer::setFrame(const cg::CGRect &frame) {
    NS_ASSERT_MAIN_THREAD();
    frame_ = frame;
}

void CALayer::setContents(ns::Object *contents) {
    NS_ASSERT_MAIN_THREAD();
    contents_ = contents;
}

void CALayer::setOpaque(bool opaque) {
    NS_ASSERT_MAIN_THREAD();
    opaque_ = opaque;
}

void CALayer::addSublayer(CALayer *layer) {
    NS_ASSERT_MAIN_THREAD();
    if (!layer || layer == this) return;
    // Leaving the old superlayer may drop the last reference. Adding a sublayer again moves it to
    // the end.
    ns::Ref<CALayer> keep(layer);
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(keep);
}

void CALayer::removeFromSuperlayer() {
    NS_ASSERT_MAIN_THREAD();
    CALayer *parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    auto &list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const ns::Ref<CALayer> &l) { return l.get() == this; }),
               list.end());
}

void CALayer::addAnimation_forKey(ns::Object *animation, const std::string &key) {
    if (animation) animations_[key] = animation;
}

ns::Object *CALayer::animationForKey(const std::string &key) const {
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : it->second.get();
}

}  // namespace ca
