#pragma once
// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) as a request to stop: the program ends the way
// its own quit ends it (the playback stopped, outputs closed, lists written) instead of at once.
// A closed standard output or error (a pipe into `head`) stops nothing: its writes fail instead.

// Installs the handlers of SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE (once a process; later
// calls change nothing). SIGHUP stays ignored where it was when the program started (nohup).
//
// The first signal calls `on_stop` with its number, once, on a thread of its own. The two
// programs take the request in two ways because their main threads differ: the application's
// sleeps in its run loop until work is posted there, so a thread has to post it (`on_stop`); the
// tool's player already turns every few milliseconds and, passing null, reads
// stop_signal_caught(), which also sees a signal that came before its run began.
//
// A second signal within a few seconds of the first (a double tap) is the same request. A third,
// or a second once the stop has had those seconds, ends the process by its default action, for a
// stop that hangs.
void stop_signals_install(void (*on_stop)(int signo));

// From its return on, `on_stop` is not called and no call of it is under way: for the end of
// `main`, after which what it posts to may be gone.
void stop_signals_retire();

// The signal that asked the process to stop, or 0.
int stop_signal_caught();

// The exit status of a run: 128 + the signal's number when a signal stopped it, as shells give
// it, else `status`.
int stop_signal_status(int status);
