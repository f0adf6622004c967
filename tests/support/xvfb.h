#pragma once
// Programs run by tests in a real window: an Xvfb display of their own, child processes
// started with extra environment and stopped for certain, and window grabs read back from
// xwd's files.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/quartz/canvas.h"

bool path_exists(const std::string &path);
// Starts the program (args[0] is its path) with the extra "NAME=value" environment entries;
// its standard output goes to /dev/null, or with `output` its standard output and error go to
// that file.
pid_t spawn_program(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                    const std::string &output = "");
// Ends the child: SIGTERM, then SIGKILL if it has not gone within 2.5 s.
void stop_program(pid_t pid);
// Waits up to a minute until `up` holds for the running child: true then; false when it ended
// (its wait status in `status`) or never came up (it is stopped).
bool wait_for_program_up(pid_t pid, const std::function<bool()> &up, int *status);
// Waits up to `seconds` for the child to end: the seconds it took, with its wait status in
// `status`; -1 when it still ran (it is then stopped).
double wait_for_program_end(pid_t pid, double seconds, int *status);
// The processor time a running child has taken so far (user and system), -1 once it has gone.
double program_cpu_seconds(pid_t pid);
bool wait_for_path(const std::string &path, double seconds);
// A 24- or 32-bit ZPixmap XWD file as a canvas; false when it is anything else.
bool read_xwd(const std::string &path, cg::Canvas *canvas);

// An Xvfb server on a free display number, stopped with the object. display() is "" when
// Xvfb is not installed or did not start (the test then skips).
class XvfbDisplay {
  public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;
    const std::string &display() const { return display_; }
    // Why there is no display, for the skip message.
    const std::string &problem() const { return problem_; }
    // Ends the server now, as a session that ends: its clients lose their connection.
    void end();

  private:
    pid_t server_ = -1;
    std::string display_, problem_;
};
