/*
 * Supplies the playlist tab by giving the shared list screen the playlist's model, remove and
 * clear functions, and lets other code reload it through a global pointer to the newest instance.
 */
#include "app/playlist_view_controller.h"

#include "app/about_view_controller.h"
#include "app/tovimar_app.h"
#include "engine/playlist.h"

PlaylistViewController *playlist_controller = nullptr;

void ui_reload_playlist_view() {
    if (playlist_controller) playlist_controller->loadTheM3u();
}

namespace {
const ListTabViewController::Kind playlist_tab{"Playlist", playlist_model, playlist_remove, playlist_clear,
                                               false};
}  // namespace

PlaylistViewController::PlaylistViewController() : ListTabViewController(playlist_tab) {
    view()->setFrame(cg::CGRectMake(0, 20, 320, 480));
    playlist_controller = this;
}

PlaylistViewController::~PlaylistViewController() {
    // A newer instance may have taken the pointer over, so it is cleared only if still ours.
    if (playlist_controller == this) playlist_controller = nullptr;
}

void PlaylistViewController::addArrayOfItems(const std::vector<std::string> &paths) {
    // The list is reloaded once after the whole batch, not per item.
    for (const std::string &path : paths) playlist_add_batch_item("", path.c_str());
    loadTheM3u();
    if (tab_bar_controller) tab_bar_controller->setSelectedIndex(3);
}

void PlaylistViewController::showAbout() {
    auto about = ns::make<AboutViewController>();
    if (navigationController()) navigationController()->pushViewController_animated(about.get(), true);
}
