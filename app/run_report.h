#pragma once
// What the person who started the application with a file to play sees on the terminal: the
// reason a file did not play, one line each, and a hint when a file plays without its picture.

// Installs the listeners on the player's failures and starts. Main thread, before the first run.
void command_line_report_install();

// Something played: a run reached its start, or the movie player was told to play.
void command_line_note_played();
// A failure of the movie player's, said by its screen: the run fails as one of the engine's does.
void command_line_note_failed();
// Something played and no failure was reported (a run that started and gave nothing is one).
bool command_line_played();
// Files the engine played ended and none of them gave a picture or a sound.
bool command_line_gave_nothing();
