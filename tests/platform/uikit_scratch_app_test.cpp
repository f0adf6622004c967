// The scratch application driven by the simulator: tables, navigation, alerts, sheets and the
// web view, with PNG snapshots of each screen in the build folder (uikit-snapshots/).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_app.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the whole scratch application inside the test process. Each test starts from a freshly
// launched one and works on it through the simulator, then looks at the labels on screen or at the
// application's own objects.
class ScratchAppTest : public TempRootTest {
  protected:
    // The order matters: the shared loop and display are cleared, the headless backend is chosen,
    // and only then is the application launched, so that its first screens go to that backend.
    // Settling lets the launch finish before a test touches anything.
    void SetUp() override {
        TempRootTest::SetUp();
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        ui::useHeadlessDisplay();
        app = ns::Ref<ScratchApp>::adopt(new ScratchApp());
        app->applicationDidFinishLaunching(app.get());
        sim.settle();
        std::filesystem::create_directories("uikit-snapshots");
    }
    void TearDown() override {
        // Transfers run on threads of their own, so they get up to 10 seconds to end before the
        // application and its delegates are released. The result is not checked; teardown goes on
        // after a timeout.
        ns::RunLoop::main().runUntil([] { return ns::NSURLConnection::activeTransfers() == 0; }, 10);
        app = nullptr;
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        TempRootTest::TearDown();
    }
    // Writes the screen and reads it back to check that the file is a full 320 x 480 picture. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    void snapshot(const std::string &name) {
        std::string path = "uikit-snapshots/" + name;
        ASSERT_TRUE(sim.snapshot(path));
        cg::Canvas canvas;
        ASSERT_EQ(cg::readPNG(path, &canvas), 0);
        EXPECT_EQ(canvas.width, 320);
        EXPECT_EQ(canvas.height, 480);
    }

    ns::Ref<ScratchApp> app;
    ui::Simulator sim;
};

}  // namespace

TEST_F(ScratchAppTest, TableAsksOnlyForVisibleRowsAndAgainForRowsScrolledIn) {
    ui::UITableView *table = app->list->table.get();
    std::vector<ui::NSIndexPath> visible = table->indexPathsForVisibleRows();
    snapshot("list.png");
    EXPECT_EQ(table->frame(), cg::CGRectMake(0, 0, 320, 367));
    // 460 - 49 (tab bar) - 44 (navigation bar) = 367 points: rows 0 to 8.
    ASSERT_EQ(visible.size(), 9u);
    // One request for each visible row: 367 / 44 is a little over 8, so row 8 is partly visible
    // and row 9 not at all. The snapshot taken before must not have asked for more.
    EXPECT_EQ(table->cellRequests(), 9u);
    EXPECT_TRUE(sim.labelVisible("Row 8"));
    EXPECT_FALSE(sim.labelVisible("Row 9"));
    snapshot("list.png");

    // A drag up by 88 points brings rows 9 and 10 in and sends rows 0 and 1 to the pool.
    sim.swipe({160, 300}, {160, 212});
    // The finger moves 300 - 212 = 88 points, exactly two rows of 44. The table then shows 88 to
    // 455, which is rows 2 to 10.
    EXPECT_EQ(table->contentOffset(), 88);
    // Nine first requests plus rows 9 and 10; the rows that stayed in view are not asked for
    // again.
    EXPECT_EQ(table->cellRequests(), 11u);
    EXPECT_TRUE(sim.labelVisible("Row 10"));
    EXPECT_FALSE(sim.labelVisible("Row 1"));
    // Back again: rows 0 and 1 are asked for once more.
    sim.swipe({160, 212}, {160, 400});
    // This drag is 188 points long but only 88 were scrolled, so the offset has to come to rest at
    // 0 and not at -100.
    EXPECT_EQ(table->contentOffset(), 0);
    EXPECT_EQ(table->cellRequests(), 13u);
    EXPECT_TRUE(sim.labelVisible("Row 0"));
}

TEST_F(ScratchAppTest, RowTapPushesAScreenWithABackButton) {
    ASSERT_TRUE(sim.tapText("Row 3"));
    EXPECT_TRUE(sim.labelVisible("Detail of Row 3"));
    snapshot("detail.png");
    ASSERT_TRUE(sim.tapText("List"));  // the back button names the screen below
    EXPECT_TRUE(sim.labelVisible("Row 3"));
    EXPECT_FALSE(sim.labelVisible("Detail of Row 3"));
}

TEST_F(ScratchAppTest, SwipeDeleteRemovesTheRowAndAWrongOrderTripsTheConsistencyCheck) {
    ui::UITableView *table = app->list->table.get();
    // Row 2 lies at y 20 + 44 + 2 * 44 + 22 = 174 in the window.
    sim.swipe({250, 174}, {150, 174});
    // The sideways swipe only uncovers the Delete button; the row itself goes when that button is
    // tapped.
    ASSERT_TRUE(table->rowShowingDelete().has_value());
    EXPECT_EQ(table->rowShowingDelete()->row, 2u);
    snapshot("swipe-delete.png");
    ASSERT_TRUE(sim.tapText("Delete"));
    EXPECT_EQ(app->list->rows.size(), 29u);
    // The rows below the deleted one move up, so index 2 now shows what index 3 showed before.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->text(), "Row 3");

    app->list->wrongOrder = true;
    sim.swipe({250, 174}, {150, 174});
    // The exception comes straight out of tapText, so reaching the next line means that the check
    // did not fire. Only NSException is caught here.
    try {
        sim.tapText("Delete");
        FAIL() << "no consistency check";
    } catch (const ns::NSException &e) {
        EXPECT_EQ(e.name(), ns::NSInternalInconsistencyException);
        // The reason has to give the count of 29 left by the first deletion as well as the update
        // that does not fit it.
        EXPECT_NE(e.reason().find("(29)"), std::string::npos) << e.reason();
        EXPECT_NE(e.reason().find("0 inserted, 1 deleted"), std::string::npos) << e.reason();
    }
}

TEST_F(ScratchAppTest, AlertWithATextFieldReturnsTheTypedText) {
    ASSERT_TRUE(sim.tapText("Rename"));
    ASSERT_NE(ui::UIModalBox::topmost(), nullptr);
    ASSERT_TRUE(sim.tapView(app->list->nameField.get()));
    // type() names no target, so the field must have taken the focus from the tap before any text
    // is sent.
    EXPECT_TRUE(app->list->nameField->isFirstResponder());
    sim.type("new name");
    snapshot("alert.png");
    ASSERT_TRUE(sim.tapAlertButton(1));
    EXPECT_EQ(app->list->typed, "new name");
    EXPECT_EQ(ui::UIModalBox::topmost(), nullptr);
    // Closing the alert must also take the focus away from its field.
    EXPECT_FALSE(app->list->nameField->isFirstResponder());
    EXPECT_TRUE(sim.labelVisible("Typed: new name"));
    snapshot("prompt.png");
    // Cancel (index 0) leaves the text as it was.
    ASSERT_TRUE(sim.tapText("Rename"));
    sim.tapView(app->list->nameField.get());
    sim.type("other");
    ASSERT_TRUE(sim.tapAlertButton(0));
    EXPECT_EQ(app->list->typed, "new name");
}

TEST_F(ScratchAppTest, ActionSheetReportsButtonIndexesDestructiveFirstCancelLast) {
    ASSERT_TRUE(sim.selectTab(1));
    EXPECT_TRUE(sim.labelVisible("No choice"));
    struct Case {
        int index;
        const char *label;
    } cases[] = {{0, "Sheet: 0 Play"}, {2, "Sheet: 2 Delete"}, {4, "Sheet: 4 Cancel"}};
    // The indexes count from 0 and run through all the buttons, Delete at 2 and Cancel at 4
    // included. The label repeats the index that the delegate received.
    for (const Case &c : cases) {
        // Tapping a button takes the sheet away, so every round opens it again.
        ASSERT_TRUE(sim.tapText("Sheet"));
        if (c.index == 2) snapshot("sheet.png");
        ASSERT_TRUE(sim.tapSheetButton(c.index));
        EXPECT_TRUE(sim.labelVisible(c.label)) << c.label;
    }
    EXPECT_FALSE(sim.tapSheetButton(0));  // no sheet left on screen
}

TEST_F(ScratchAppTest, WebViewListsLinksAndAsksItsDelegateForEveryNavigationRedirectsIncluded) {
    LoopbackServer server([](int fd, const std::string &request, int) {
        std::string line = request_line(request);
        // The blank after the path makes this match the whole path, so "/start" does not also
        // catch a longer one.
        if (line.find("GET /start ") == 0) {
            // The page has three real links. The one inside the script and the one inside the
            // comment must not be counted, and the title holds an entity to decode.
            send_all(fd,
                     http_reply(
                         "200 OK", {"Content-Type: text/html"},
                         "<html><head><title>Scratch &amp; Links</title><script>var a='<a href=x>';</script>"
                         "</head><body><a href=\"second\">Second page</a> <a href='/hop'>Hop</a>"
                         "<!-- <a href=hidden>no</a> --><a href=\"clip.flv\">Clip</a></body></html>"));
        } else if (line.find("GET /hop ") == 0) {
            // The address is relative, so the client has to complete it with the server's own
            // before following it.
            send_all(fd, http_reply("302 Found", {"Location: /second", "Content-Length: 0"}));
        } else {
            send_all(fd, http_reply("200 OK", {"Content-Type: text/html"},
                                    "<title>Second</title><a href=start>Back home</a>"));
        }
    });
    ASSERT_TRUE(sim.selectTab(1));
    ScratchWeb *web = app->webTab.get();
    // The count of finished loads only grows during the test, so each wait names the total
    // expected by then: 1 for the first page, 2 after the redirect, 3 after going back.
    auto waitFor = [&](int finished) {
        return ns::RunLoop::main().runUntil([&] { return web->finished >= finished; }, 20);
    };
    web->web->loadRequest(
        ns::NSURLRequest::requestWithURL(ns::NSURL::URLWithString(server.url("/start")).get()).get());
    ASSERT_TRUE(waitFor(1));
    sim.settle();
    EXPECT_EQ(web->web->page().title, "Scratch & Links");
    ASSERT_EQ(web->web->page().links.size(), 3u);
    // The link says only "second"; resolved against "/start" it becomes "/second".
    EXPECT_EQ(web->web->page().links[0].url, server.url("/second"));
    EXPECT_TRUE(sim.labelVisible("Hop"));
    snapshot("web.png");

    // A refused link loads nothing.
    ASSERT_TRUE(sim.tapText("Clip"));
    EXPECT_FALSE(web->web->isLoading());
    // A link through a redirect: the delegate is asked for the link, then for the redirect.
    ASSERT_TRUE(sim.tapText("Hop"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(web->web->pageURL(), server.url("/second"));
    // The delegate's answers in order. The refused clip is listed because the delegate is asked
    // before anything loads, and the redirect target arrives as Other since nobody clicked on it.
    std::vector<std::pair<std::string, ui::UIWebViewNavigationType>> expected = {
        {server.url("/start"), ui::UIWebViewNavigationType::Other},
        {server.url("/clip.flv"), ui::UIWebViewNavigationType::LinkClicked},
        {server.url("/hop"), ui::UIWebViewNavigationType::LinkClicked},
        {server.url("/second"), ui::UIWebViewNavigationType::Other},
    };
    EXPECT_EQ(web->asked, expected);
    web->web->goBack();
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(web->web->pageURL(), server.url("/start"));
    // Going back keeps "/second" ahead in the history, and the step back was itself put to the
    // delegate, as BackForward.
    EXPECT_TRUE(web->web->canGoForward());
    EXPECT_EQ(web->asked.back().second, ui::UIWebViewNavigationType::BackForward);
}

// A tab bar item's title is on the screen for expect-label as for tap ("Web" shows nowhere else
// while the "List" tab is up).
TEST_F(ScratchAppTest, ScriptRunsCommandsAndStopsAtTheFirstFailure) {
    // An argument is the rest of its line, blanks included, so "tap Row 4" needs no quotes. "sheet
    // 1" counts from 0 and picks Rename.
    std::istringstream good(
        "# a comment\nexpect-label Web\ntap Row 4\nexpect-label Detail of Row 4\ntap List\ntab 1\n"
        "expect-label No choice\n"
        "tap Sheet\nsheet 1\nexpect-label Sheet: 1 Rename\nsnapshot uikit-snapshots/script.png\n");
    EXPECT_TRUE(sim.runScript(good, nullptr));
    // The good script ended on tab 1, so "tab 0" has to bring the list back before the missing
    // label stops the run.
    std::istringstream bad("tab 0\nexpect-label Nothing like this\ntab 1\n");
    EXPECT_FALSE(sim.runScript(bad, nullptr));
    EXPECT_TRUE(sim.labelVisible("Row 0"));  // it stopped before "tab 1"
    // "home" ends the application, and the run still counts as a success although another command
    // follows.
    std::istringstream home("home\ntab 1\n");
    EXPECT_TRUE(sim.runScript(home, nullptr));
    EXPECT_TRUE(app->isTerminated());
}
