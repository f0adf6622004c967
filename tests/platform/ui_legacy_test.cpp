// The older interface classes of the single-view interface.

#include "platform/uikit/ui_legacy.h"

#include <gtest/gtest.h>

#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "tests/support/headless_window.h"

namespace {

// One object plays data source and delegate for the legacy table, navigation bar and alert sheet.
// Each callback only stores what it was told, and the tests compare those fields once the
// simulator has finished. The controls receive its plain address, so every test declares it before
// the control it serves.
struct Browser : ui::UITableDataSource,
                 ui::UITableDelegate,
                 ui::UINavigationBarDelegate,
                 ui::UIAlertSheetDelegate {
    int numberOfRowsInTable(ui::UITable *) override { return static_cast<int>(rows.size()); }
    // Called with a row and a column; only the column's identifier is recorded, or an empty string
    // when there is no column. The row is used as an index without a check, so it has to stay
    // below numberOfRowsInTable.
    ns::Ref<ui::UITableViewCell> table_cellForRow_column(ui::UITable *, int row,
                                                         ui::UITableColumn *column) override {
        auto cell = ns::make<ui::UISimpleTableCell>();
        cell->setTitle(rows[static_cast<size_t>(row)]);
        columns.push_back(column ? column->identifier() : "");
        return cell;
    }
    // The row is not in the notification itself but is read back from the table that sent it. The
    // cast is unchecked, so this handler fits only notifications whose object is a UITable.
    void tableRowSelected(ns::NSNotification *note) override {
        selected = static_cast<ui::UITable *>(note->object())->selectedRow();
    }
    void navigationBar_buttonClicked(ui::UINavigationBar *, int index) override { bar.push_back(index); }
    // A button tap reaches this handler while the sheet is still up; the dismissal here is what
    // lets the test find no topmost modal box afterwards.
    void alertSheet_buttonClicked(ui::UIAlertSheet *sheet, int index) override {
        sheetButton = index;
        sheet->dismissAnimated(true);
    }
    std::vector<std::string> rows{"..", "Movies", "clip.avi"}, columns;
    std::vector<int> bar;
    // Both start at values no tap reports in these tests: rows count from 0 and sheet buttons from
    // 1, so an untouched field is told apart from a real answer.
    int selected = -1, sheetButton = 0;
};

class LegacyTest : public HeadlessWindowTest {};

}  // namespace

TEST_F(LegacyTest, TableAsksRowsByColumnAndTellsTheSelection) {
    Browser browser;
    auto table = ns::make<ui::UITable>(cg::CGRectMake(0, 108, 320, 372));
    table->addTableColumn(ns::make<ui::UITableColumn>("FileName", "filename", 320).get());
    table->setSeparatorStyle(1);
    table->setDataSource(&browser);
    table->setDelegate(&browser);
    window->addSubview(table.get());
    sim.settle();
    // Three rows times one column give three requests, each carrying the column's second argument,
    // "filename", and not the first, "FileName".
    EXPECT_EQ(browser.columns, (std::vector<std::string>{"filename", "filename", "filename"}));
    ASSERT_TRUE(sim.tapText("Movies"));
    EXPECT_EQ(browser.selected, 1);
}

TEST_F(LegacyTest, NavigationBarButtonsCountRightAsZeroAndLeftAsOne) {
    Browser browser;
    auto bar = ns::make<ui::UINavigationBar>(cg::CGRectMake(0, 20, 320, 48));
    bar->setDelegate(&browser);
    bar->pushNavigationItem(ns::make<ui::UINavigationItem>("Settings").get());
    bar->showButtonsWithLeftTitle_rightTitle_leftBack("Back", "About", true);
    window->addSubview(bar.get());
    sim.settle();
    ASSERT_TRUE(sim.tapText("About"));
    ASSERT_TRUE(sim.tapText("Back"));
    // The taps run right button first, then left, so the recorded order {0, 1} ties 0 to "About"
    // and 1 to "Back".
    EXPECT_EQ(browser.bar, (std::vector<int>{0, 1}));
}

TEST_F(LegacyTest, AlertSheetCountsButtonsFromOneAndStaysUntilDismissed) {
    Browser browser;
    auto sheet = ns::make<ui::UIAlertSheet>("Play this file?", &browser);
    sheet->addButtonWithTitle("Play");
    sheet->addButtonWithTitle("Cancel");
    sheet->presentSheetInView(window.get());
    // The simulator counts buttons from 0 while the delegate hears them from 1, so tapping 0
    // ("Play") has to arrive as 1.
    ASSERT_TRUE(sim.tapSheetButton(0));
    EXPECT_EQ(browser.sheetButton, 1);
    EXPECT_EQ(ui::UIModalBox::topmost(), nullptr);  // dismissed by its delegate
}

TEST_F(LegacyTest, OpeningAnAddressIsRecordedForThePlatformBrowser) {
    struct App : ui::UIApplication {};
    auto app = ns::Ref<App>::adopt(new App());
    EXPECT_TRUE(app->openURL(ns::NSURL::URLWithString("http://example.org/").get()));
    EXPECT_FALSE(app->openURL(nullptr));
    // The null address was refused above and must leave no entry, so the list holds the one
    // accepted address.
    ASSERT_EQ(app->openedURLs().size(), 1u);
    EXPECT_EQ(app->openedURLs()[0], "http://example.org/");
}
