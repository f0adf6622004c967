#include "engine/command.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

const CommandRow command_table[] = {
    {CMD_SEEK, "seek", 1, {{.type = CMD_ARG_FLOAT, .f = 0.0f}, {.type = CMD_ARG_INT, .i = 0}, {}}},
    {CMD_QUIT, "quit", 0, {{.type = CMD_ARG_INT, .i = 0}, {}}},
    {CMD_PAUSE, "pause", 0, {{}}},
    {-1, nullptr, 0, {}},
};

namespace {
char *copy_text(const char *text, size_t length) {
    char *copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The word may be a prefix of the name, never longer than it.
const CommandRow *find_row(const CommandRow *table, const char *word, size_t length) {
    for (const CommandRow *row = table; row->name; row++) {
        if (length <= std::strlen(row->name) && strncasecmp(row->name, word, length) == 0) return row;
    }
    return nullptr;
}

// The value of a string argument: quoted up to the same unescaped mark, else up to the next
// unescaped space. Sets *next to where reading goes on (null: reading ends) and answers the
// value, null for an unterminated quotation.
char *read_string(const char *at, const char **next) {
    char mark = ' ';
    const char *start = at;
    if (*at == '"' || *at == '\'') {
        mark = *at;
        start = at + 1;
    }
    const char *end = start;
    for (;;) {
        end = std::strchr(end, mark);
        if (end && end > start && end[-1] == '\\') {
            end++;
            continue;
        }
        break;
    }
    if (!end && mark != ' ') {
        *next = nullptr;
        return nullptr;
    }
    if (!end) end = start + std::strlen(start);
    std::string value;
    for (const char *c = start; c < end; c++) {
        if (*c == '\\') {
            if (++c == end) break;
        }
        value.push_back(*c);
    }
    *next = mark != ' ' ? end + 1 : end;
    return copy_text(value.data(), value.size());
}

// Reads one argument of the slot's type into *arg; answers where reading goes on, or null
// when it ends after this argument.
const char *read_argument(int type, const char *at, CommandArg *arg) {
    arg->type = type;
    switch (type) {
        case CMD_ARG_INT: {
            errno = 0;
            long value = std::strtol(at, nullptr, 10);
            bool fits = errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
            arg->value.i = static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
            return fits ? at : nullptr;
        }
        case CMD_ARG_FLOAT: {
            errno = 0;
            float value = std::strtof(at, nullptr);
            arg->value.f = value;
            return errno == ERANGE ? nullptr : at;
        }
        case CMD_ARG_STRING: {
            const char *next = nullptr;
            arg->value.s = read_string(at, &next);
            return next;
        }
        default:
            arg->type = CMD_ARG_END;
            return nullptr;
    }
}

int end_slot(const CommandRow *row) {
    for (int i = 0; i < CMD_MAX_ARGS; i++) {
        if (row->slots[i].type == CMD_ARG_END) return i;
    }
    return CMD_MAX_ARGS - 1;
}
}  // namespace

PlayerCommand *cmd_parse_table(const CommandRow *table, const char *text) {
    if (!text || !table) return nullptr;
    size_t word_length = std::strcspn(text, " \t");
    if (word_length == 0) return nullptr;
    const CommandRow *row = find_row(table, text, word_length);
    if (!row) return nullptr;

    PlayerCommand *command = new PlayerCommand{};
    command->id = row->id;
    command->name = copy_text(row->name, std::strlen(row->name));

    int count = 0;
    const char *at = text;
    while (at && count < CMD_MAX_ARGS) {
        // Only a space separates arguments; a tab right after a word does not.
        at = std::strchr(at, ' ');
        if (!at) break;
        at += std::strspn(at, " \t");
        if (*at == '\0') break;
        at = read_argument(row->slots[count].type, at, &command->arguments[count]);
        count++;
    }
    command->argument_count = count;
    if (count < row->required) {
        cmd_free(command);
        return nullptr;
    }
    // Slots not given take the table's defaults, up to and including its end marker.
    for (int i = count, last = end_slot(row); i <= last; i++) {
        const auto &slot = row->slots[i];
        CommandArg &arg = command->arguments[i];
        arg.type = slot.type;
        if (slot.type == CMD_ARG_INT) arg.value.i = slot.i;
        if (slot.type == CMD_ARG_FLOAT) arg.value.f = slot.f;
        if (slot.type == CMD_ARG_STRING)
            arg.value.s = slot.s ? copy_text(slot.s, std::strlen(slot.s)) : nullptr;
    }
    return command;
}

PlayerCommand *cmd_parse(const char *text) {
    return cmd_parse_table(command_table, text);
}

void cmd_free(PlayerCommand *command) {
    if (!command) return;
    delete[] command->name;
    for (int i = 0; i < CMD_MAX_ARGS && command->arguments[i].type != CMD_ARG_END; i++) {
        if (command->arguments[i].type == CMD_ARG_STRING) delete[] command->arguments[i].value.s;
    }
    delete command;
}
