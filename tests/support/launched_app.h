#pragma once
// The application launched on the headless screen in a temporary device root, for tests of
// its tabs: the browser's home page points at a port nothing listens on, the media folder
// exists, and any playback started is waited for before the next test.

#include <string>

#include "app/tovimar_app.h"
#include "platform/uikit/ui_simulator.h"
#include "platform/uikit/ui_table_view.h"
#include "tests/support/temp_root.h"

// Points the browser's home page at a port nothing listens on, so that a launched application
// never reaches the network (after the data root is set).
void keep_browser_offline();

// Swipes a row of the table as a finger would and taps its delete button.
void swipe_delete_row(ui::Simulator &sim, ui::UITableView *table, size_t row);

class LaunchedAppTest : public TempRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Launches the application (SetUp does not, so that a test can prepare files first).
    void launch();
    // A file under the media folder, folders made as needed; its device path.
    std::string media_file(const std::string &name, const std::string &contents = "");
    // Runs the main loop until no playback run is alive (at most `seconds`).
    bool wait_player_idle(double seconds = 10);
    void swipe_delete(ui::UITableView *table, size_t row) { swipe_delete_row(sim, table, row); }
    // Ends the movie player, if it shows, as its "Done" button does, and closes its screen over
    // `caller`.
    void close_movie_player(ui::UIViewController *caller);
    // Saves a PNG of the screen under app-snapshots/ in the build folder.
    void snapshot(const std::string &name);
    // The tab's root screen (inside its navigation controller, if any).
    template <typename T>
    T *tab(size_t index) {
        ui::UIViewController *c = tab_bar_controller->viewControllers().at(index).get();
        if (auto *navigation = dynamic_cast<ui::UINavigationController *>(c))
            c = navigation->viewControllers().front().get();
        return dynamic_cast<T *>(c);
    }

    ns::Ref<app> application;
    ui::Simulator sim;
};
