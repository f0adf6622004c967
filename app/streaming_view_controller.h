#pragma once
// The Streams tab: the network streams the user keeps, played on a tap, deleted by swipe,
// emptied by "Del All", and added through the new-stream form. The screen mirrors the model's
// stream list; other screens ask for a rebuild through ui_reload_streams_view.

#include "app/list_rows.h"

class StreamingViewController : public ListTabViewController {
  public:
    // Builds the screen and becomes streams_controller.
    StreamingViewController();
    ~StreamingViewController() override;
    // Opens the new-stream form.
    void addNew();
};

// The form for a new stream.
class NewPlaylistItem : public ListEntryForm {
  public:
    NewPlaylistItem();
};

// The live Streams tab, or null.
extern StreamingViewController *streams_controller;
// Rebuilds the Streams tab from the model, when it exists.
void ui_reload_streams_view();
