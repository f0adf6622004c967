/*
 * Fits the shared list tab and the shared entry form out for streams by giving each base class a
 * constant table of texts and functions. The form's table pairs streamlist_add, which takes the
 * new entry, with ui_reload_streams_view, which reads the model's list into the tab again.
 */
#include "app/streaming_view_controller.h"

#include "app/list_rows.h"
#include "engine/playlist.h"
#include "platform/uikit/ui_bars.h"

StreamingViewController *streams_controller = nullptr;

void ui_reload_streams_view() {
    if (streams_controller) streams_controller->loadTheM3u();
}

namespace {
const ListTabViewController::Kind streams_tab{"Streams", streamlist_model, streamlist_remove,
                                              streamlist_clear, true};
}  // namespace

StreamingViewController::StreamingViewController() : ListTabViewController(streams_tab) {
    navigationItem()->setRightBarButtonItem(
        ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, this,
                                      SEL_OF(StreamingViewController, addNew))
            .get());
    streams_controller = this;
}

// A newer tab may have taken the global pointer by now; it is cleared just when it is still this
// one.
StreamingViewController::~StreamingViewController() {
    if (streams_controller == this) streams_controller = nullptr;
}

// Without a navigation controller the form is dropped unshown.
void StreamingViewController::addNew() {
    auto form = ns::make<NewPlaylistItem>();
    if (navigationController()) navigationController()->pushViewController_animated(form.get(), true);
}

namespace {
const ListEntryForm::Kind stream_form{
    "New Stream Item", "Stream Item Name", "Stream Item URL", ui::UIKeyboardType::Default,
    "NewPLItemURL",    "NewPLItemName",    streamlist_add,    ui_reload_streams_view};
}  // namespace

NewPlaylistItem::NewPlaylistItem() : ListEntryForm(stream_form) {}
