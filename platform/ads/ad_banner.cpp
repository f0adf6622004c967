/*
 * Draws a fixed-size placeholder banner whose identifier is fetched from the delegate once, at
 * construction, and checked before it is kept.
 */
#include "platform/ads/ad_banner.h"

#include "platform/foundation/ns_user_defaults.h"
#include "platform/uikit/ui_painter.h"

namespace ads {

// Exactly 15 characters, digits or lowercase a to f; uppercase letters are refused.
bool validPublisherId(const std::string &id) {
    if (id.size() != 15) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A missing or malformed setting falls back to the default, so callers get a well-formed
// identifier either way.
std::string publisherIdSetting() {
    auto value = ns::NSUserDefaults::standardUserDefaults()->objectForKey("AdPublisherId");
    return value && validPublisherId(*value) ? *value : "000000000000000";
}

ns::Ref<AdBannerView> AdBannerView::requestAdWithDelegate(AdBannerDelegate *delegate) {
    return ns::make<AdBannerView>(delegate);
}

// A null delegate is allowed. Whatever fails the check is dropped, leaving publisher_ empty, which
// draw() takes as the sign to paint nothing.
AdBannerView::AdBannerView(AdBannerDelegate *delegate) : ui::UIView(cg::CGRectMake(0, 0, 320, 48)) {
    setBackgroundColor(0x2B2B2B);
    std::string id = delegate ? delegate->publisherId() : "";
    if (validPublisherId(id)) publisher_ = id;
}

void AdBannerView::draw(ui::Painter &painter) {
    if (publisher_.empty()) return;
    cg::CGRect b = bounds();
    painter.strokeRect(b, 0x5A5A5A);
    painter.drawText("Advertisement", ui::UIFont::boldSystemFontOfSize(14),
                     cg::CGRectMake(0, 4, b.size.width, 20), 0xDDDDDD, ui::UITextAlignment::Center);
    painter.drawText(publisher_, ui::UIFont::systemFontOfSize(11), cg::CGRectMake(0, 24, b.size.width, 18),
                     0x9A9A9A, ui::UITextAlignment::Center);
}

}  // namespace ads
