#pragma once
// The simulator: a finger and a keyboard for tests and scripts, entering through the same
// functions as the window's mouse and keys. Scripts hold one command a line ("#" starts a
// comment):
//   tap X Y | tap TEXT      a tap at a window point, or on the view showing the text
//   swipe X1 Y1 X2 Y2       a finger drawn from one point to the other
//   type TEXT | return      keyboard input for the first responder
//   alert N | sheet N       the button N of the alert or action sheet on top
//   tab N                   the tab bar's item N
//   wait SECONDS            runs the main loop that long
//   snapshot FILE           the screen as PNG
//   home                    the home button
//   expect-label TEXT       fails unless the screen shows the text (a view or a tab bar item),
//                           as `tap TEXT` finds it

#include <cstdio>
#include <istream>
#include <string>

#include "platform/uikit/ui_view.h"

namespace ui {

class Simulator {
  public:
    void tap(cg::CGPoint windowPoint);
    bool tapView(UIView *view);
    // Taps the topmost visible view that shows the text (label, button, cell, bar or tab item,
    // a field's text or its placeholder while empty).
    bool tapText(const std::string &text);
    void swipe(cg::CGPoint from, cg::CGPoint to, int steps = 8);
    void type(const std::string &text);
    void pressReturn();
    bool tapAlertButton(int index);
    bool tapSheetButton(int index);
    bool selectTab(int index);
    void wait(double seconds);
    bool snapshot(const std::string &path);
    void home();
    // Whether the screen shows the text where tapText() would find it.
    bool labelVisible(const std::string &text);
    // Runs queued work and composites the screen.
    void settle();

    // False at the first command that fails, with a message on `log`.
    bool runScript(std::istream &script, FILE *log);
    bool runScriptFile(const std::string &path, FILE *log);
};

}  // namespace ui
