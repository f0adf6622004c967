// The About tab: name, version, contact and credit rows; rows are not actions.

#include "app/about_view_controller.h"

#include <gtest/gtest.h>

#include "platform/uikit/ui_font.h"
#include "tests/support/launched_app.h"

namespace {

// Each test starts with the application launched and the About tab in front. The base SetUp has to
// run first and launch() before selectTab(). The controller is looked up under the same index, 5,
// and the ASSERT stops the setup if the tab holds another kind of controller.
class AboutTabTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        launch();
        ASSERT_TRUE(sim.selectTab(5));
        about = tab<AboutViewController>(5);
        ASSERT_NE(about, nullptr);
    }
    // Null when the table gives no cell or one of another class, so callers assert on the result
    // before they use it.
    AboutCell *cell(size_t section, size_t row) {
        return dynamic_cast<AboutCell *>(about->aboutTable->cellForRowAtIndexPath({section, row}));
    }
    AboutViewController *about = nullptr;
};

TEST_F(AboutTabTest, RowsShowNameVersionContactAndCredit) {
    EXPECT_EQ(about->title(), "About");
    struct Case {
        size_t row;
        const char *left, *right;
    } rows[] = {{0, "App", "tovimar"}, {1, "Version", "2.0.6"}, {2, "Contact", "support@example.com"}};
    for (const Case &c : rows) {
        AboutCell *shown = cell(0, c.row);
        ASSERT_NE(shown, nullptr) << c.row;
        EXPECT_EQ(shown->leftLabel()->text(), c.left);
        EXPECT_EQ(shown->rightLabel()->text(), c.right);
        EXPECT_TRUE(sim.labelVisible(c.right)) << c.right;
    }
    AboutCell *credit = cell(1, 0);
    ASSERT_NE(credit, nullptr);
    // rfind with a start of 0 can match at the very beginning only, so 0u means the text starts
    // with two spaces; otherwise the result is npos.
    EXPECT_EQ(credit->text().rfind("  ", 0), 0u);
    EXPECT_NE(credit->text().find("example.com"), std::string::npos);
    // One line, whole, in the cell's bold 20 between its 10-point margins.
    EXPECT_LE(ui::textWidth(credit->text(), ui::UIFont::boldSystemFontOfSize(20)),
              credit->frame().size.width - 20);
    EXPECT_EQ(credit->leftLabel()->text(), "");
    snapshot("about.png");

    // A tap starts nothing.
    ASSERT_TRUE(sim.tapText("Version"));
    EXPECT_EQ(about->modalViewController(), nullptr);
    EXPECT_EQ(about->navigationController()->topViewController(), about);
}

TEST_F(AboutTabTest, ALongValueShrinksToItsWidth) {
    AboutCell *shown = cell(0, 2);
    ASSERT_NE(shown, nullptr);
    shown->rightLabel()->setText("a.very.long.contact.address.for.the.maker@support.example.com");
    EXPECT_LT(shown->rightLabel()->drawnFontSize(), 14);
    // The frame is unchanged, so the long value was fitted by drawing smaller than 14 points, not
    // by widening the label.
    EXPECT_EQ(shown->rightLabel()->frame(), cg::CGRectMake(140, 10, 150, 30));
}

}  // namespace
