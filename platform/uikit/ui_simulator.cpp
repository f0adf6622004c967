#include "platform/uikit/ui_simulator.h"

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_table_view.h"

namespace ui {
namespace {

bool shown(const UIView *view) {
    for (const UIView *v = view; v; v = v->superview())
        if (v->isHidden() || v->alpha() < 0.01) return false;
    return true;
}

// A text on the screen and where it shows in its view: the whole view, or the item's rectangle
// for a tab bar item, whose title has no view of its own.
struct ShownText {
    std::string text;
    cg::CGRect rect;
    bool item = false;
};

// Every visible view in drawing order, with the texts it shows. Finding a text to tap and
// expecting one both see the screen through this.
void walk(UIView *view, const std::function<void(UIView *, const std::vector<ShownText> &)> &visit) {
    if (view->isHidden() || view->alpha() < 0.01) return;
    std::vector<std::string> texts;
    if (auto *label = dynamic_cast<UILabel *>(view)) texts.push_back(label->text());
    if (auto *button = dynamic_cast<UIButton *>(view)) texts.push_back(button->title());
    if (auto *cell = dynamic_cast<UITableViewCell *>(view)) texts.push_back(cell->text());
    if (auto *field = dynamic_cast<UITextField *>(view))
        texts.push_back(field->text().empty() && !field->isFirstResponder() ? field->placeholder()
                                                                            : field->text());
    if (auto *box = dynamic_cast<UIModalBox *>(view)) {
        texts.push_back(box->title());
        if (auto *alert = dynamic_cast<UIAlertView *>(view)) texts.push_back(alert->message());
    }
    if (auto *bar = dynamic_cast<UINavigationBar *>(view); bar && bar->topItem()) {
        texts.push_back(bar->topItem()->title());
        texts.push_back(bar->topItem()->prompt());
    }
    std::vector<ShownText> shown;
    for (std::string &text : texts) shown.push_back({std::move(text), view->bounds()});
    if (auto *bar = dynamic_cast<UITabBar *>(view)) {
        for (size_t i = 0; i < bar->items().size(); i++)
            shown.push_back({bar->items()[i]->title(), bar->itemRect(i), true});
    }
    visit(view, shown);
    std::vector<ns::Ref<UIView>> subviews = view->subviews();
    for (auto &sub : subviews) walk(sub.get(), visit);
}

// The home button, a signal or a closed window ended the application: nothing waits any more.
bool ended() {
    UIApplication *app = UIApplication::sharedApplication();
    return app && app->isTerminated();
}

cg::CGPoint centreInWindow(UIView *view, const cg::CGRect &rect) {
    return view->convertPoint_toView(
        {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2}, nullptr);
}

}  // namespace

void Simulator::settle() {
    ns::RunLoop::main().drain();
}

void Simulator::tap(cg::CGPoint p) {
    cg::CGPoint origin = UIWindow::keyWindow() ? UIWindow::keyWindow()->frame().origin : cg::CGPoint{};
    cg::CGPoint q{p.x + origin.x, p.y + origin.y};
    deliverTouch(TouchPhase::Began, q);
    deliverTouch(TouchPhase::Ended, q);
    settle();
}

bool Simulator::tapView(UIView *view) {
    if (!view || !view->window() || !shown(view)) return false;
    tap(centreInWindow(view, view->bounds()));
    return true;
}

bool Simulator::tapText(const std::string &text) {
    UIWindow *window = UIWindow::keyWindow();
    if (!window || text.empty()) return false;
    // The topmost view showing the text; a tab bar item only when no view shows it.
    UIView *found = nullptr, *bar = nullptr;
    cg::CGRect item;
    walk(window, [&](UIView *view, const std::vector<ShownText> &texts) {
        for (const ShownText &t : texts) {
            if (t.text != text) continue;
            if (!t.item) {
                found = view;
            } else if (!bar) {
                bar = view;
                item = t.rect;
            }
        }
    });
    if (found) return tapView(found);
    if (!bar) return false;
    tap(centreInWindow(bar, item));
    return true;
}

void Simulator::swipe(cg::CGPoint from, cg::CGPoint to, int steps) {
    cg::CGPoint origin = UIWindow::keyWindow() ? UIWindow::keyWindow()->frame().origin : cg::CGPoint{};
    auto at = [&](double f) {
        return cg::CGPoint{origin.x + from.x + (to.x - from.x) * f, origin.y + from.y + (to.y - from.y) * f};
    };
    deliverTouch(TouchPhase::Began, at(0));
    for (int i = 1; i <= steps; i++) deliverTouch(TouchPhase::Moved, at(static_cast<double>(i) / steps));
    deliverTouch(TouchPhase::Ended, at(1));
    settle();
}

void Simulator::type(const std::string &text) {
    deliverText(text);
    settle();
}

void Simulator::pressReturn() {
    deliverKey(Key::Return);
    settle();
}

bool Simulator::tapAlertButton(int index) {
    UIModalBox *box = UIModalBox::topmost();
    if (!box || box->isSheet() || index < 0 || index >= box->numberOfButtons()) return false;
    box->tapButtonAtIndex(index);
    settle();
    return true;
}

bool Simulator::tapSheetButton(int index) {
    UIModalBox *box = UIModalBox::topmost();
    if (!box || !box->isSheet() || index < 0 || index >= box->numberOfButtons()) return false;
    box->tapButtonAtIndex(index);
    settle();
    return true;
}

bool Simulator::selectTab(int index) {
    UIWindow *window = UIWindow::keyWindow();
    if (!window || index < 0) return false;
    UITabBar *found = nullptr;
    walk(window, [&](UIView *view, const std::vector<ShownText> &) {
        if (auto *bar = dynamic_cast<UITabBar *>(view)) found = bar;
    });
    if (!found || static_cast<size_t>(index) >= found->items().size()) return false;
    tap(centreInWindow(found, found->itemRect(static_cast<size_t>(index))));
    return true;
}

void Simulator::wait(double seconds) {
    ns::RunLoop::main().runUntil(ended, seconds);
    settle();
}

bool Simulator::snapshot(const std::string &path) {
    settle();
    return Display::shared().snapshotPNG(path) == 0;
}

void Simulator::home() {
    deliverKey(Key::Home);
    settle();
}

bool Simulator::labelVisible(const std::string &text) {
    UIWindow *window = UIWindow::keyWindow();
    if (!window) return false;
    bool seen = false;
    walk(window, [&](UIView *, const std::vector<ShownText> &texts) {
        for (const ShownText &t : texts)
            if (t.text == text) seen = true;
    });
    return seen;
}

namespace {
// The line without the spaces around it and a carriage return at its end; false for a blank line
// or a comment.
bool script_line(std::string &line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') return false;
    line = line.substr(start);
    return true;
}

// One command of a script, with the rest of its line; false when it fails or is not known.
bool run_script_command(Simulator &simulator, const std::string &command, const std::string &rest) {
    std::istringstream args(rest);
    bool ok = true;
    if (command == "tap") {
        double x, y;
        std::istringstream numbers(rest);
        if (numbers >> x >> y && numbers.eof())
            simulator.tap({x, y});
        else
            ok = simulator.tapText(rest);
    } else if (command == "swipe") {
        double x1, y1, x2, y2;
        ok = static_cast<bool>(args >> x1 >> y1 >> x2 >> y2);
        if (ok) simulator.swipe({x1, y1}, {x2, y2});
    } else if (command == "type") {
        simulator.type(rest);
    } else if (command == "return") {
        simulator.pressReturn();
    } else if (command == "alert" || command == "sheet" || command == "tab") {
        int n;
        ok = static_cast<bool>(args >> n);
        if (ok)
            ok = command == "alert"   ? simulator.tapAlertButton(n)
                 : command == "sheet" ? simulator.tapSheetButton(n)
                                      : simulator.selectTab(n);
    } else if (command == "wait") {
        double s;
        ok = static_cast<bool>(args >> s) && s >= 0 && s < 3600;
        if (ok) simulator.wait(s);
    } else if (command == "snapshot") {
        ok = !rest.empty() && simulator.snapshot(rest);
    } else if (command == "home") {
        simulator.home();
    } else if (command == "expect-label") {
        // A screen comes up as the work it posts runs, later on a busy machine: the label is
        // waited for, within a bound that only a label that never comes reaches.
        constexpr double expect_label_wait_s = 10;
        ok = ns::RunLoop::main().runUntil([&] { return ended() || simulator.labelVisible(rest); },
                                          expect_label_wait_s);
        simulator.settle();
    } else {
        ok = false;
    }
    return ok;
}
}  // namespace

bool Simulator::runScript(std::istream &script, FILE *log) {
    settle();  // what launching posted, the first composite among it
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        number++;
        if (!script_line(line)) continue;
        size_t space = line.find(' ');
        std::string command = line.substr(0, space),
                    rest = space == std::string::npos ? "" : line.substr(space + 1);
        bool ok = run_script_command(*this, command, rest);
        // A script the user ended is no failed script.
        if (ended()) return true;
        if (!ok) {
            if (log) std::fprintf(log, "script line %d failed: %s\n", number, line.c_str());
            return false;
        }
    }
    return true;
}

bool Simulator::runScriptFile(const std::string &path, FILE *log) {
    std::ifstream in(path);
    if (!in) {
        if (log) std::fprintf(log, "cannot read script %s\n", path.c_str());
        return false;
    }
    return runScript(in, log);
}

}  // namespace ui
