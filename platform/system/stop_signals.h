#pragma once
// Ctrl-C and SIGTERM as a request to stop: the program ends the way its own quit ends it (the
// playback stopped, outputs closed, lists written) instead of at once.

// Installs the handlers of SIGINT and SIGTERM (once a process; later calls change nothing).
// The first of them calls `on_stop` with its number, once, on a thread of its own (null: only
// stop_signal_caught() tells); any signal after it ends the process by its default action, for
// a stop that hangs.
void stop_signals_install(void (*on_stop)(int signo));

// The signal that asked the process to stop, or 0.
int stop_signal_caught();

// The exit status of a run: 128 + the signal's number when a signal stopped it, as shells give
// it, else `status`.
int stop_signal_status(int status);
