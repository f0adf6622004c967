#pragma once
// The text commands with which the player screen steers a running playback ("seek", "pause",
// "quit"), and the queue that carries them from the main thread to the player thread.

#include <atomic>
#include <cstdint>

constexpr int CMD_MAX_ARGS = 10;
constexpr int CMDQ_SIZE = 100;

// Argument types; CMD_ARG_END ends a command's argument list.
constexpr int CMD_ARG_INT = 0;
constexpr int CMD_ARG_FLOAT = 1;
constexpr int CMD_ARG_STRING = 2;
constexpr int CMD_ARG_END = -1;

// Command numbers.
constexpr int CMD_SEEK = 0;
constexpr int CMD_QUIT = 2;
constexpr int CMD_PAUSE = 3;

union CommandValue {
    int i;
    float f;
    char *s;  // owned by the command; null for an unterminated quotation
};

struct CommandArg {
    int type;
    CommandValue value;
};

struct PlayerCommand {
    int id;
    char *name;          // owned copy of the table's name
    int argument_count;  // arguments given in the text
    CommandArg arguments[CMD_MAX_ARGS];
    int pausing;
};

// An argument slot of a command table: the type and default value of one argument.
struct CommandSlot {
    int type = CMD_ARG_END;
    int i = 0;
    float f = 0.0f;
    const char *s = nullptr;
};

// A row of a command table; the slots end with a CMD_ARG_END slot.
struct CommandRow {
    int id;
    const char *name;  // null ends the table
    int required;
    CommandSlot slots[CMD_MAX_ARGS];
};

// The built-in table: "seek", "quit", "pause", then the end row.
extern const CommandRow command_table[];

// Set by player_send_quit and by the player's teardown; the cache filler ends when it sees it.
extern std::atomic<int> quit_requested;

// A new command parsed from text, or null when the word names no command or a required
// argument is missing. The text is not changed.
PlayerCommand *cmd_parse(const char *text);
// The same against another table (the string-argument rules are reachable only this way).
PlayerCommand *cmd_parse_table(const CommandRow *table, const char *text);
void cmd_free(PlayerCommand *command);

// 1 when queued (the queue then owns the command), 0 when CMDQ_SIZE commands already wait.
int cmdq_push(PlayerCommand *command);
// The oldest queued command or null; removed unless peek is non-zero. The one consumer owns
// a taken command and frees it with cmd_free.
PlayerCommand *cmdq_get(int peek);
// 1 when "quit" is at the head (it stays queued); any other head is removed and freed. Never waits.
int cmdq_check_interrupt();
// 1 when a "quit" is queued anywhere; takes nothing. Never waits.
int cmdq_quit_pending();
// How many commands have been queued so far. A run takes this mark when it is started: what was
// queued before it was sent to the run before.
uint64_t cmdq_mark();
// Frees the queued commands that were queued before `mark`; those queued since stay (every one
// with UINT64_MAX).
void cmdq_clear_before(uint64_t mark);
// At a file's start: quit_requested becomes whether a "quit" waits in the queue, so that a quit
// sent for this file ends it and the flag left by the teardown before does not.
void cmdq_reset_quit_flag();

// The player screen's senders; each answers the push result.
int player_send_seek_percent(int percent);
int player_send_pause();
int player_send_quit();
