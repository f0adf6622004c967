#pragma once
// CALayer: a rectangle in its view's coordinates that shows its contents stretched to its
// frame, with sublayers. Contents are pixel memory the layer retains (a CoreSurface buffer).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/ns_object.h"
#include "platform/quartz/cg_geometry.h"

namespace ca {

// What a layer can show: 32-bit pixels in rows, bytes blue, green, red, unused.
class CAPixelSource {
  public:
    virtual ~CAPixelSource() = default;
    virtual const uint8_t *pixelBase() const = 0;
    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;
    virtual int bytesPerRow() const = 0;
};

class CALayer : public ns::Object {
  public:
    cg::CGRect frame() const { return frame_; }
    void setFrame(const cg::CGRect &frame);
    // Must also be a CAPixelSource to be shown; anything else shows nothing.
    ns::Object *contents() const { return contents_.get(); }
    void setContents(ns::Object *contents);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque);

    // Animations run to their end at once here: the layer keeps the last one under each key.
    void addAnimation_forKey(ns::Object *animation, const std::string &key);
    ns::Object *animationForKey(const std::string &key) const;
    void removeAllAnimations() { animations_.clear(); }

    void addSublayer(CALayer *layer);
    void removeFromSuperlayer();
    const std::vector<ns::Ref<CALayer>> &sublayers() const { return sublayers_; }
    CALayer *superlayer() const { return superlayer_; }

  protected:
    ~CALayer() override;

  private:
    cg::CGRect frame_;
    ns::Ref<ns::Object> contents_;
    bool opaque_ = false;
    std::vector<ns::Ref<CALayer>> sublayers_;
    CALayer *superlayer_ = nullptr;  // the superlayer owns us
    std::map<std::string, ns::Ref<ns::Object>> animations_;
};

}  // namespace ca
