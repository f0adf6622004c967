#pragma once
// The advertising banner package, as a placeholder: a 320 x 48 view that asks its delegate
// for the publisher identifier and shows a plain panel naming it. No network is used. The
// identifier the application answers with is a setting ("AdPublisherId" in the user
// defaults), 15 zeros unless set.

#include <string>

#include "platform/uikit/ui_view.h"

namespace ads {

class AdBannerDelegate {
  public:
    virtual ~AdBannerDelegate() = default;
    virtual std::string publisherId() = 0;
};

// The identifier from the settings: 15 lowercase hexadecimal digits, "000000000000000" unless
// the setting holds another valid one.
std::string publisherIdSetting();
bool validPublisherId(const std::string &id);

class AdBannerView : public ui::UIView {
  public:
    // The banner at (0, 0, 320, 48); the delegate is asked for the identifier at once.
    static ns::Ref<AdBannerView> requestAdWithDelegate(AdBannerDelegate *delegate);
    explicit AdBannerView(AdBannerDelegate *delegate);
    // The identifier the delegate gave, "" when it gave none that is valid (the panel then
    // stays empty).
    const std::string &publisherId() const { return publisher_; }
    void draw(ui::Painter &painter) override;

  private:
    std::string publisher_;
};

}  // namespace ads
