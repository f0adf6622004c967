// Fuzz target for the command parser. The first input byte chooses the built-in table or one
// with string arguments (reachable only through cmd_parse_table); the rest is the text.

#include "engine/command.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
const CommandRow string_table[] = {
    {10, "load", 1, {{CMD_ARG_STRING}, {CMD_ARG_INT, 3}, {CMD_ARG_END}}},
    {11, "mix", 0, {{CMD_ARG_FLOAT, 0, 1.5f}, {CMD_ARG_STRING, 0, 0, "x"}, {CMD_ARG_STRING}, {CMD_ARG_END}}},
    {0, nullptr, 0, {}},
};
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    using namespace std::string_literals;
    return {
        "\0seek 50 1"s,
        "\x01load \"a file with \\\"quotes\\\".mp3\" 7"s,
        "\x01mix 2.5e3 'single' \"unterminated"s,
        "\0pause"s,
        "\0quit 99999999999999999999"s,
        "\x01mix -inf nan \t\t 'x\\"s,
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    PlayerCommand *command =
        data[0] & 1 ? cmd_parse_table(string_table, text.c_str()) : cmd_parse(text.c_str());
    cmd_free(command);
    return 0;
}
