/*
 * Builds the Settings screen and answers from its two switches whether TV out and subtitles are
 * on. The constructor publishes the instance twice: settings_controller is the plain pointer,
 * live_settings the atomic one that the ui_ functions load on each call. The switches have no
 * change handler here, so a new position counts from the next time some code asks.
 */
#include "app/settings_view_controller.h"

#include <atomic>

namespace {
std::atomic<SettingsViewController *> live_settings{nullptr};

// The zero alpha lets the grouped background show through behind the text.
void add_label(ui::UIView *view, double x, double y, double width, double height, const char *text) {
    auto label = ns::make<ui::UITextLabel>(cg::CGRectMake(x, y, width, height));
    label->setBackgroundColor(ui::UIColor::colorWithRed_green_blue_alpha(0, 0, 0, 0));
    label->setText(text);
    view->addSubview(label.get());
}
}  // namespace

SettingsViewController *settings_controller = nullptr;

SettingsViewController::SettingsViewController() {
    ui::UIView *root = view();
    root->setBackgroundColor(ui::UIColor::groupTableViewBackgroundColor());
    setTitle("Settings");
    settings_controller = this;
    live_settings.store(this, std::memory_order_release);

    add_label(root, 15, 23, 70, 20, "TV Out:");
    tvoutControl = ns::make<ui::_UISwitchSlider>(cg::CGRectMake(90, 20, 20, 30));
    tvoutControl->setValue(0);
    root->addSubview(tvoutControl.get());
    add_label(root, 15, 80, 300, 20, "You Need Enable Widescreen Option");
    add_label(root, 50, 110, 200, 20, "On System Settings Page");
    add_label(root, 25, 160, 300, 20, "*Restart App To Clean TV Screen*");
    add_label(root, 70, 190, 200, 20, "*Avi/Flv Only for 3GS*");
    add_label(root, 15, 253, 70, 20, "Subtitle:");
    subControl = ns::make<ui::_UISwitchSlider>(cg::CGRectMake(90, 250, 20, 30));
    subControl->setValue(1);
    root->addSubview(subControl.get());
    add_label(root, 50, 290, 230, 20, "ANSI/UTF-8 Encoding Only");
}

SettingsViewController::~SettingsViewController() {
    SettingsViewController *self = this;
    // Clears the pointer just when it still names this instance, so a newer Settings screen stays
    // published. A failed exchange writes the value it found into its first argument, hence the
    // local copy of this.
    live_settings.compare_exchange_strong(self, nullptr);
    if (settings_controller == this) settings_controller = nullptr;
}

int SettingsViewController::getTVOut() const {
    return static_cast<int>(tvoutControl->value());
}

int SettingsViewController::getSub() const {
    return static_cast<int>(subControl->value());
}

// The fallback equals the switch's starting position in the constructor, here 0 and for subtitles
// 1.
int ui_tv_out_enabled() {
    SettingsViewController *settings = live_settings.load(std::memory_order_acquire);
    return settings ? settings->getTVOut() : 0;
}

int ui_subtitles_enabled() {
    SettingsViewController *settings = live_settings.load(std::memory_order_acquire);
    return settings ? settings->getSub() : 1;
}
