#pragma once
// The Playlist tab: the engine's playlist as two-line rows (title above path), played from any
// row, trimmed by swipe and emptied by "Del All". Other screens ask for a rebuild through
// ui_reload_playlist_view.

#include <string>
#include <vector>

#include "app/list_rows.h"

class PlaylistViewController : public ListTabViewController {
  public:
    // Builds the screen and becomes playlist_controller.
    PlaylistViewController();
    ~PlaylistViewController() override;

    // Appends every path with an empty title, then shows this tab. No control sends it.
    void addArrayOfItems(const std::vector<std::string> &paths);
    // Pushes an About screen. No control sends it.
    void showAbout();
};

// The live Playlist tab, or null.
extern PlaylistViewController *playlist_controller;
// Rebuilds the Playlist tab from the model, when it exists.
void ui_reload_playlist_view();
