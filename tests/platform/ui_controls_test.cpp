// Controls and view controllers on the headless screen.

#include "platform/uikit/ui_controls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_web_view.h"
#include "tests/support/headless_window.h"

namespace {

// The window and the sim that the tests use come from the base fixture.
class ControlsTest : public HeadlessWindowTest {};

// Action receiver that counts its calls, so a test can tell how often a control reported and not
// just where it ended.
struct Target : ns::Object {
    void changed(ns::Object *) { count++; }
    int count = 0;
};

// Logs its lifecycle callbacks in call order, so one comparison checks both the order and the
// absence of extra calls. The animated flags are ignored.
struct Screen : ui::UIViewController {
    void viewDidLoad() override { events.push_back("load"); }
    void viewWillAppear(bool) override { events.push_back("will"); }
    void viewDidAppear(bool) override { events.push_back("did"); }
    void viewWillDisappear(bool) override { events.push_back("gone"); }
    std::vector<std::string> events;
};

}  // namespace

TEST_F(ControlsTest, SliderReportsWhileDraggingOrOnceWhenReleased) {
    for (bool continuous : {true, false}) {
        auto slider = ns::make<ui::UISlider>(cg::CGRectMake(0, 100, 222, 30));
        slider->setContinuous(continuous);
        auto target = ns::make<Target>();
        slider->addTarget_action_forControlEvents(target.get(), SEL_OF(Target, changed),
                                                  ui::UIControlEventValueChanged);
        window->addSubview(slider.get());
        // The drag ends at x 111, the middle of the 222-point width, hence a value near 0.5. Four
        // steps make a continuous slider report five times, while the other kind reports once.
        sim.swipe({11, 115}, {111, 115}, 4);
        EXPECT_NEAR(slider->value(), 0.5, 0.01);
        EXPECT_EQ(target->count, continuous ? 5 : 1) << continuous;
        // The next pass puts its slider at the same place, so this one has to leave the window
        // first.
        slider->removeFromSuperview();
    }
}

TEST_F(ControlsTest, SwitchFlipsOnTapAndTextFieldTakesTyping) {
    auto sw = ns::make<ui::_UISwitchSlider>(cg::CGRectMake(10, 10, 94, 27));
    auto field = ns::make<ui::UITextField>(cg::CGRectMake(10, 60, 200, 30));
    window->addSubview(sw.get());
    window->addSubview(field.get());
    EXPECT_EQ(sw->value(), 0.0f);
    ASSERT_TRUE(sim.tapView(sw.get()));
    EXPECT_EQ(sw->value(), 1.0f);
    sim.type("ignored");  // no first responder yet
    EXPECT_EQ(field->text(), "");
    ASSERT_TRUE(sim.tapView(field.get()));
    // The last character is two bytes in UTF-8, C3 A9. Backspace has to remove both; dropping one
    // byte would leave a broken sequence after "caf".
    sim.type("caf\xC3\xA9");
    ui::deliverKey(ui::Key::Backspace);
    EXPECT_EQ(field->text(), "caf");
}

TEST_F(ControlsTest, LabelShrinksToFitAndWrapsAtCharacters) {
    auto label = ns::make<ui::UILabel>(cg::CGRectMake(0, 0, 110, 20));
    label->setText("A rather long text");
    label->setFont(ui::UIFont::systemFontOfSize(17));
    label->setAdjustsFontSizeToFitWidth(true);
    EXPECT_LT(label->drawnFontSize(), 17);
    // Measures the text again at the size the label chose: being smaller than 17 is not enough, it
    // must also fit the 110-point frame.
    EXPECT_LE(ui::textWidth("A rather long text", ui::UIFont::systemFontOfSize(label->drawnFontSize())), 110);
    auto lines = ui::layoutLines("abcdefghij", ui::UIFont::systemFontOfSize(17), 45,
                                 ui::UILineBreakMode::CharacterWrap, 0);
    ASSERT_GT(lines.size(), 1u);
    // Joining the lines shows that wrapping neither drops nor repeats a character, wherever the
    // breaks fall for the font in use.
    std::string joined;
    for (auto &l : lines) joined += l;
    EXPECT_EQ(joined, "abcdefghij");
    // 300 points are wide enough for both words, so the second line comes from the newline and not
    // from wrapping.
    EXPECT_EQ(
        ui::layoutLines("one\ntwo", ui::UIFont::systemFontOfSize(17), 300, ui::UILineBreakMode::WordWrap, 0)
            .size(),
        2u);
}

TEST_F(ControlsTest, ViewLoadsLazilyAndEveryAppearanceIsTold) {
    auto first = ns::make<Screen>(), second = ns::make<Screen>();
    EXPECT_FALSE(first->isViewLoaded());
    auto tabs = ns::make<ui::UITabBarController>();
    tabs->setViewControllers({first, second});
    // Handing controllers to the tab bar must not load their views; the first loads when the
    // container's own view is asked for below, the second when its tab is selected.
    EXPECT_FALSE(second->isViewLoaded());
    window->addSubview(tabs->view());
    EXPECT_EQ(first->events, (std::vector<std::string>{"load", "will", "did"}));
    EXPECT_FALSE(second->isViewLoaded());
    tabs->setSelectedIndex(1);
    tabs->setSelectedIndex(0);
    // Coming back to a tab repeats "will" and "did" but not "load", because the view is kept after
    // its first load.
    EXPECT_EQ(first->events, (std::vector<std::string>{"load", "will", "did", "gone", "will", "did"}));
    EXPECT_EQ(second->events, (std::vector<std::string>{"load", "will", "did", "gone"}));

    // A modal screen is retained by its presenter until it dismisses itself.
    ns::Object *raw;
    {
        // The local reference ends with this block, which leaves the presenter's as the one
        // remaining: the retain count of 1 checked below.
        auto modal = ns::make<Screen>();
        raw = modal.get();
        first->presentModalViewController_animated(modal.get(), true);
    }
    EXPECT_EQ(first->modalViewController(), raw);
    EXPECT_EQ(raw->retainCount(), 1);
    // raw holds no reference of its own, so it must not be used once the dismissal has let the
    // screen go.
    static_cast<Screen *>(raw)->dismissModalViewControllerAnimated(true);
    EXPECT_EQ(first->modalViewController(), nullptr);
}

// A container released while its view stays in a drawn window (an application that ended
// with work still queued): its view and its bar keep no call into it, so resizing the view lays
// nothing out and tapping the bar reaches nothing that is gone.
TEST_F(ControlsTest, AContainerGoneWhileItsViewIsShownIsNotCalledBack) {
    for (bool tabs : {true, false}) {
        SCOPED_TRACE(tabs ? "tab bar" : "navigation");
        // Declared outside the inner block so that the view outlives the container and both
        // screens, which are released when that block ends.
        ns::Ref<ui::UIView> view;
        {
            auto first = ns::make<Screen>(), second = ns::make<Screen>();
            ns::Ref<ui::UIViewController> container;
            if (tabs) {
                auto tab_bar = ns::make<ui::UITabBarController>();
                tab_bar->setViewControllers({first, second});
                container = tab_bar;
            } else {
                auto navigation = ns::make<ui::UINavigationController>(first.get());
                navigation->pushViewController_animated(second.get(), false);
                container = navigation;
            }
            view = container->view();
            window->addSubview(view.get());
            // Draws once while the container is alive, so the bar already has the place its
            // container gave it when the frame is recorded further down.
            ui::Display::shared().composite();
        }
        ns::Ref<ui::UIView> bar;
        // The container is gone, so its bar has to be found by type among the view's subviews.
        for (const ns::Ref<ui::UIView> &sub : view->subviews())
            if (dynamic_cast<ui::UITabBar *>(sub.get()) || dynamic_cast<ui::UINavigationBar *>(sub.get()))
                bar = sub;
        ASSERT_TRUE(bar);
        if (auto *tab_bar = dynamic_cast<ui::UITabBar *>(bar.get())) {
            // The callback must be empty by now; one left set would call into the released
            // container on the next tap.
            EXPECT_FALSE(tab_bar->onSelect);
        } else {
            EXPECT_FALSE(dynamic_cast<ui::UINavigationBar *>(bar.get())->onBack);
        }
        const cg::CGRect placed = bar->frame();
        // A container would move its bar to the new size (tabs: the bottom edge; navigation: the width).
        view->setFrame(cg::CGRectMake(0, 20, 300, 400));
        // Makes sure a layout pass is due at the next composite, so that a bar that stays put
        // means no layout hook ran, not that no layout was asked for.
        view->setNeedsLayout();
        ui::Display::shared().composite();
        EXPECT_EQ(bar->frame().origin.y, placed.origin.y);
        EXPECT_EQ(bar->frame().size.width, placed.size.width);
        // Converts a point inside the bar, 20 from its left edge and halfway down, to the
        // coordinates the tap takes. No expectation follows: getting through the tap and the
        // composite after it is the check.
        sim.tap(bar->convertPoint_toView({20, bar->bounds().size.height / 2}, nullptr));
        ui::Display::shared().composite();
        // Clears the window for the second pass, which would otherwise run with the first
        // container's view still in it.
        view->removeFromSuperview();
    }
}

namespace {
// Data source and delegate in one: two sections of 2 and 3 rows, with one row of its own height
// and a header on the second section alone.
struct Sections : ui::UITableViewDataSource, ui::UITableViewDelegate {
    size_t numberOfSectionsInTableView(ui::UITableView *) override { return 2; }
    size_t tableView_numberOfRowsInSection(ui::UITableView *, size_t section) override {
        return section ? 3 : 2;
    }
    std::string tableView_titleForHeaderInSection(ui::UITableView *, size_t section) override {
        // The empty title takes up no header space: the first section's rows start right after the
        // 10-point margin.
        return section ? "Second" : "";
    }
    double tableView_heightForRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) override {
        // A negative height makes the table use its own row height, so row 0 of section 1 is 80
        // tall and the rest get the 60 set in the test.
        return path.section == 1 && path.row == 0 ? 80 : -1;
    }
    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *table,
                                                                 ui::NSIndexPath path) override {
        auto cell = table->dequeueReusableCellWithIdentifier("Cell");
        if (!cell) cell = ns::make<ui::UITableViewCell>(cg::CGRectMake(0, 0, 300, 44), "Cell");
        // Set on new and reused cells alike, since a reused cell may still carry the text of
        // another row.
        cell->setText(std::string("S")
                          .append(std::to_string(path.section))
                          .append(" R")
                          .append(std::to_string(path.row)));
        return cell;
    }
};
}  // namespace

TEST_F(ControlsTest, GroupedTableLaysOutSectionsHeadersAndRowHeights) {
    Sections sections;
    auto table = ns::make<ui::UITableView>(cg::CGRectMake(0, 0, 320, 480), ui::UITableViewStyle::Grouped);
    table->setRowHeight(60);
    table->setDataSource(&sections);
    table->setDelegate(&sections);
    window->addSubview(table.get());
    sim.settle();
    std::filesystem::create_directories("uikit-snapshots");
    // 10 above the first section; rows of 60; 20 between sections; a 36-point header.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), cg::CGRectMake(10, 10, 300, 60));
    // Two rows of 60 after the top margin end at 130; 20 between sections and 36 of header bring
    // this row to 186. The next starts at 186 + 80 = 266.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), cg::CGRectMake(10, 186, 300, 80));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 1}), cg::CGRectMake(10, 266, 300, 60));
    // The last row runs from 326 to 386, and 10 more below it make 396. That is under the 480 of
    // the frame, so all 2 + 3 rows are visible.
    EXPECT_EQ(table->contentHeight(), 396);
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 5u);
    EXPECT_TRUE(sim.labelVisible("S1 R2"));
    ASSERT_EQ(ui::Display::shared().snapshotPNG("uikit-snapshots/grouped.png"), 0);
}

namespace {
// Allows each load and records its address, and counts finished loads so that the test can wait
// for them on the run loop.
struct Follower : ui::UIWebViewDelegate {
    bool webView_shouldStartLoadWithRequest_navigationType(ui::UIWebView *, ns::NSURLRequest *request,
                                                           ui::UIWebViewNavigationType) override {
        asked.push_back(request->URL()->absoluteString());
        return true;
    }
    void webViewDidFinishLoad(ui::UIWebView *) override { finished++; }
    std::vector<std::string> asked;
    int finished = 0;
};
}  // namespace

TEST_F(ControlsTest, WebPageScrollsUnderADragAndATapFollowsTheLinkUnderIt) {
    // The process id in the name keeps test runs at the same time out of each other's files.
    std::string dir = std::filesystem::temp_directory_path() / ("uikit-web-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string html = "<title>Many</title>";
    for (int i = 0; i < 30; i++)
        html += "<a href=\"page" + std::to_string(i) + ".html\">Link " + std::to_string(i) + "</a>";
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the page loads. Of the linked pages just page20 exists, so a tap on
        // another link would not find its file.
        std::ofstream(dir + "/index.html") << html;
        std::ofstream(dir + "/page20.html") << "<title>Twenty</title>";
    }
    Follower follower;
    auto web = ns::make<ui::UIWebView>(cg::CGRectMake(0, 0, 320, 400));
    web->setDelegate(&follower);
    window->addSubview(web.get());
    web->loadRequest(
        ns::NSURLRequest::requestWithURL(ns::NSURL::fileURLWithPath(dir + "/index.html").get()).get());
    // Loading goes on in the run loop, so the test turns it until the delegate has counted the
    // first page.
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return follower.finished == 1; }, 20));
    sim.settle();
    // 42 points come before the links, and 30 links of 32 follow: 1002 in all. With a 400-point
    // view the offset can reach 602, so the scroll to 400 below is not cut short by the end of the
    // page.
    EXPECT_EQ(web->contentHeight(), 42 + 30 * 32);
    // Link 20 lies at 42 + 20 * 32 = 682, below the fold; a drag of 400 points brings it to 282.
    sim.swipe({160, 390}, {160, 190}, 4);
    // Each swipe moves 200 points up the screen; two are needed for the full 400, as the view is
    // itself just 400 high.
    sim.swipe({160, 390}, {160, 190}, 4);
    EXPECT_EQ(web->contentOffset(), 400);
    // After scrolling, link 20 covers y 282 to 314, and adding 16 aims at its middle.
    sim.tap({160, 282 + 16});
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return follower.finished == 2; }, 20));
    EXPECT_EQ(web->page().title, "Twenty");
    // A followed link opens at the top; the old page's offset of 400 must not carry over.
    EXPECT_EQ(web->contentOffset(), 0);
    // The first load asks the delegate too, so the tapped link is the second entry. Its relative
    // address has been resolved against the folder of the index page.
    ASSERT_EQ(follower.asked.size(), 2u);
    EXPECT_EQ(follower.asked[1], ns::NSURL::fileURLWithPath(dir + "/page20.html")->absoluteString());
    std::filesystem::remove_all(dir);
}

// The phone's switch keeps its own size at the origin it is given, however small the frame.
TEST_F(ControlsTest, SwitchDrawsAtThePhonesSizeWhateverFrameItIsGiven) {
    auto sw = ns::make<ui::_UISwitchSlider>(cg::CGRectMake(90, 20, 20, 30));
    // The origin is kept while 20 by 30 becomes 94 by 27. The setFrame below must hold to the same
    // rule as the constructor, there with a frame too wide and too low.
    EXPECT_EQ(sw->frame(), cg::CGRectMake(90, 20, 94, 27));
    sw->setFrame(cg::CGRectMake(15, 250, 300, 5));
    EXPECT_EQ(sw->frame(), cg::CGRectMake(15, 250, 94, 27));
    window->addSubview(sw.get());
    std::filesystem::create_directories("uikit-snapshots");
    ASSERT_EQ(ui::Display::shared().snapshotPNG("uikit-snapshots/switch.png"), 0);
    // The OFF label is drawn inside the switch, not cut to a sliver.
    const cg::Canvas &screen = ui::Display::shared().canvas();
    // Counts pixels of the grey 7A7A7A inside the switch's corrected frame, x 15 to 108 and y 250
    // to 276. The mask drops the top byte, so just the three colour bytes are compared.
    int grey = 0;
    for (int x = 15; x < 15 + 94; x++)
        for (int y = 250; y < 277; y++)
            if ((screen.at(x, y) & 0xFFFFFF) == 0x7A7A7A) grey++;
    EXPECT_GT(grey, 20);
}

// The browser's toolbar: back, a fixed space of 20, forward, a flexible space, Bookmarks. A
// space takes the place of the gap between two buttons, so forward ends before the address
// field at x 90 and Bookmarks sits inside the right edge.
TEST_F(ControlsTest, ToolbarSpacesStandInForTheGapsBetweenButtons) {
    cg::Bitmap arrow(20, 20);
    auto image = ui::UIImage::imageWithBitmap(arrow);
    auto item = [&](ui::UIBarButtonSystemItem kind) {
        // No target and an empty selector: these items are laid out but not tapped in this test.
        return ns::make<ui::UIBarButtonItem>(kind, nullptr, ns::Sel{"", nullptr});
    };
    auto back = ns::make<ui::UIBarButtonItem>(image.get(), ui::UIBarButtonItemStyle::Plain, nullptr,
                                              ns::Sel{"", nullptr});
    auto forward = ns::make<ui::UIBarButtonItem>(image.get(), ui::UIBarButtonItemStyle::Plain, nullptr,
                                                 ns::Sel{"", nullptr});
    auto fixed = item(ui::UIBarButtonSystemItem::FixedSpace);
    fixed->setWidth(20);
    auto bar = ns::make<ui::UIToolbar>(cg::CGRectMake(0, 0, 320, 48));
    bar->setItems({back, fixed, forward, item(ui::UIBarButtonSystemItem::FlexibleSpace),
                   item(ui::UIBarButtonSystemItem::Bookmarks)});
    window->addSubview(bar.get());
    ui::layoutIfNeeded(*bar);
    std::vector<cg::CGRect> frames;
    // Picks out the subviews that are buttons. Five items must give three of them, as the two
    // spaces have no button.
    for (const auto &view : bar->subviews())
        if (auto *button = dynamic_cast<ui::UIBarItemButton *>(view.get())) frames.push_back(button->frame());
    ASSERT_EQ(frames.size(), 3u);
    // Sorts from left to right, so the checks below do not depend on the order of the subviews.
    std::sort(frames.begin(), frames.end(), [](auto &a, auto &b) { return a.origin.x < b.origin.x; });
    EXPECT_EQ(frames[0].origin.x, 6);
    // Exactly 20 lies between back and forward: the fixed space replaces the usual 10-point gap,
    // where adding to it would give more.
    EXPECT_EQ(frames[1].origin.x, frames[0].origin.x + frames[0].size.width + 20);
    EXPECT_LE(frames[1].origin.x + frames[1].size.width, 90);
    // 314 is 320 less 6, the same margin as on the left; the flexible space takes up whatever is
    // left in between.
    EXPECT_EQ(frames[2].origin.x + frames[2].size.width, 314);
    // Two buttons side by side keep the gap between them.
    bar->setItems({back, forward});
    ui::layoutIfNeeded(*bar);
    frames.clear();
    for (const auto &view : bar->subviews())
        if (auto *button = dynamic_cast<ui::UIBarItemButton *>(view.get())) frames.push_back(button->frame());
    ASSERT_EQ(frames.size(), 2u);
    // These frames are not sorted, hence the absolute distance. Both buttons show the same image,
    // so either width will do: one width plus the 10-point gap.
    EXPECT_EQ(std::fabs(frames[0].origin.x - frames[1].origin.x), frames[0].size.width + 10);
}

// A pushed screen's title goes between the back button and the right button: centred when it
// fits, shrunk when the room is short, cut only when even the smaller font does not fit.
TEST_F(ControlsTest, NavigationTitleStaysBetweenTheBarButtons) {
    auto bar = ns::make<ui::UINavigationBar>(cg::CGRectMake(0, 0, 320, 44));
    window->addSubview(bar.get());
    // As the item below the top one, its title becomes the label of the back button, which is how
    // the loop finds that button.
    auto root = ns::make<ui::UINavigationItem>("Streams");
    auto pushed = ns::make<ui::UINavigationItem>("New Stream Item");
    pushed->setRightBarButtonItem(ns::make<ui::UIBarButtonItem>("Save", ui::UIBarButtonItemStyle::Bordered,
                                                                nullptr, ns::Sel{"", nullptr})
                                      .get());
    for (const char *title : {"New Stream Item", "A much longer title than the bar can hold at all"}) {
        pushed->setTitle(title);
        // Sets the items again after the title change, so the layout that follows works from the
        // new title.
        bar->setItems({root, pushed});
        ui::layoutIfNeeded(*bar);
        double back_end = 0, right_start = 320;
        for (const auto &view : bar->subviews()) {
            auto *button = dynamic_cast<ui::UIButton *>(view.get());
            if (!button) continue;
            if (button->title() == "Streams")
                back_end = button->frame().origin.x + button->frame().size.width;
            if (button->title() == "Save") right_start = button->frame().origin.x;
        }
        // Without this check a missing back button would leave back_end at 0, and the test on the
        // left edge would then prove nothing.
        ASSERT_GT(back_end, 0) << title;
        ui::UIFont font;
        cg::CGRect box = bar->titleFrame(&font);
        EXPECT_GE(box.origin.x, back_end) << title;
        EXPECT_LE(box.origin.x + box.size.width, right_start) << title;
        // Shrinking stops at 14 points. The second title is there to reach that limit, where the
        // text is cut and its box must still stay between the buttons.
        EXPECT_GE(font.pointSize, 14) << title;
    }
    // A short title on a bar without buttons stays centred.
    bar->setItems({root});
    ui::layoutIfNeeded(*bar);
    cg::CGRect box = bar->titleFrame();
    // With the root item alone there is no back button, so the middle of the box should be that of
    // the bar, 320 / 2 = 160, give or take a point.
    EXPECT_NEAR(box.origin.x + box.size.width / 2, 160, 1);
}
