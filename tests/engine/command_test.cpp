/*
 * Checks how text becomes a command and how the command queue hands commands from a sender to the
 * player. The parsing tests run tables of texts through cmd_parse or cmd_parse_table and compare
 * the result in expect_command, defaults and end marker included. The queue tests share one global
 * queue and the quit_requested flag, so their fixture empties and resets both first. A command
 * belongs to the queue after a successful push and to the test again once cmdq_get(0) has taken
 * it.
 */
#include "engine/command.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {
// An expected argument: its type and value (strings: null means no value).
struct Arg {
    int type;
    // Holds ints as well as floats. A double represents each 32-bit int exactly, so INT_MAX
    // survives the round trip.
    double number = 0;
    const char *text = nullptr;
};

Arg F(double v) {
    return {CMD_ARG_FLOAT, v};
}
Arg I(int v) {
    return {CMD_ARG_INT, static_cast<double>(v)};
}
Arg S(const char *v) {
    return {CMD_ARG_STRING, 0, v};
}
// Closes an expected list, so that a row also checks where the command's arguments stop.
const Arg End{CMD_ARG_END};

struct ParseCase {
    const char *text;
    int id;  // -1: no command
    // Counts what the text supplied, not what defaults filled in: "seek 10" has a count of 1
    // although two values follow.
    int count;
    std::vector<Arg> args;  // up to and including the end marker
};

// Compares only the arguments a row lists. The ASSERT checks leave this helper, not the calling
// test, so the caller still goes on to free the command.
void expect_command(const PlayerCommand *command, const ParseCase &c) {
    if (c.id < 0) {
        EXPECT_EQ(command, nullptr);
        return;
    }
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->id, c.id);
    EXPECT_EQ(command->argument_count, c.count);
    EXPECT_EQ(command->pausing, 0);
    for (size_t i = 0; i < c.args.size(); i++) {
        SCOPED_TRACE("argument " + std::to_string(i));
        const CommandArg &got = command->arguments[i];
        // Stops at a wrong type, because the checks below choose the member of value to read by
        // that type.
        ASSERT_EQ(got.type, c.args[i].type);
        if (got.type == CMD_ARG_INT) {
            EXPECT_EQ(got.value.i, static_cast<int>(c.args[i].number));
        }
        if (got.type == CMD_ARG_FLOAT) {
            // 1e99 lies beyond the range of a float. The row asks for an infinity and does not
            // check its sign.
            if (std::isinf(c.args[i].number)) {
                EXPECT_TRUE(std::isinf(got.value.f));
            } else {
                EXPECT_FLOAT_EQ(got.value.f, static_cast<float>(c.args[i].number));
            }
        }
        if (got.type == CMD_ARG_STRING) {
            // Null and empty text differ: an unterminated quotation gives null, while a closed
            // pair of quotes with nothing inside gives an empty string.
            if (c.args[i].text) {
                ASSERT_NE(got.value.s, nullptr);
                EXPECT_STREQ(got.value.s, c.args[i].text);
            } else {
                EXPECT_EQ(got.value.s, nullptr);
            }
        }
    }
}

const char *name_of(int id) {
    return id == CMD_SEEK ? "seek" : id == CMD_QUIT ? "quit" : "pause";
}

// The queue and quit_requested are global and outlive a test. Emptying the queue on both sides
// keeps leftovers away from this test and from the next one.
class CommandQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cmdq_clear_before(UINT64_MAX);
        quit_requested.store(0);
    }
    void TearDown() override { cmdq_clear_before(UINT64_MAX); }
};
}  // namespace

// The rows cover shortened names in either case, a missing required argument, and defaults for
// optional ones. Extra words raise the count by one in total: "seek 90 2 extra words" gives 3, not
// 4. Trailing letters after a number are skipped up to the next space, so "seek 12x 4y" reads 12
// and 4.
TEST(CommandParse, BuiltInTable) {
    const ParseCase cases[] = {
        {"SEEK 10", CMD_SEEK, 1, {F(10), I(0), End}},
        {"seek 50 1", CMD_SEEK, 2, {F(50), I(1), End}},
        {"seek 90 2 extra words", CMD_SEEK, 3, {F(90), I(2), End}},
        {"s -5.5", CMD_SEEK, 1, {F(-5.5), I(0), End}},
        {"seek   7 \t 3  ", CMD_SEEK, 2, {F(7), I(3), End}},
        {"seek abc", CMD_SEEK, 1, {F(0), I(0), End}},
        {"seek 12x 4y", CMD_SEEK, 2, {F(12), I(4), End}},
        {"seek", -1, 0, {}},
        {"seek   ", -1, 0, {}},
        // Only a space starts the search for an argument.
        {"seek\t10", -1, 0, {}},
        {"seek 10\t2", CMD_SEEK, 1, {F(10), I(0), End}},
        // A range error counts the argument and ends the reading.
        {"seek 1e99 7", CMD_SEEK, 1, {F(INFINITY), I(0), End}},
        {"seek 5 99999999999 8", CMD_SEEK, 2, {F(5), {CMD_ARG_INT, INT_MAX}, End}},
        {"quit", CMD_QUIT, 0, {I(0), End}},
        {"q", CMD_QUIT, 0, {I(0), End}},
        {"QUI 3", CMD_QUIT, 1, {I(3), End}},
        {"pause", CMD_PAUSE, 0, {End}},
        {"paus", CMD_PAUSE, 0, {End}},
        {"p", CMD_PAUSE, 0, {End}},
        {"PaUsE", CMD_PAUSE, 0, {End}},
        {"pause now", CMD_PAUSE, 1, {End}},
        {"pause\tnow", CMD_PAUSE, 0, {End}},
        {"pauses", -1, 0, {}},
        {"quitx", -1, 0, {}},
        {"x", -1, 0, {}},
        {" pause", -1, 0, {}},
        {"\tquit", -1, 0, {}},
        {"", -1, 0, {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        PlayerCommand *command = cmd_parse(c.text);
        expect_command(command, c);
        // The name is the full one from the table even when the text was shortened: "q" yields
        // "quit".
        if (command) {
            EXPECT_STREQ(command->name, name_of(c.id));
        }
        // Rejected rows arrive here with null, which cmd_free accepts.
        cmd_free(command);
    }
    EXPECT_EQ(cmd_parse(nullptr), nullptr);
}

// Uses a table of its own, so "seek" is unknown here. One string is required and the second falls
// back to "dflt".
TEST(CommandParse, StringArguments) {
    const CommandRow table[] = {
        {7, "say", 1, {{.type = CMD_ARG_STRING}, {.type = CMD_ARG_STRING, .s = "dflt"}, {}}},
        {-1, nullptr, 0, {}},
    };
    // Either kind of quote groups words, and a backslash takes the next character as it is. Text
    // stuck to a closing quote is dropped up to the next space: "q"tail next gives q and next. C++
    // escaping doubles the backslashes in these rows.
    const ParseCase cases[] = {
        {"say hello", 7, 1, {S("hello"), S("dflt"), End}},
        {"say \"a b\" c", 7, 2, {S("a b"), S("c"), End}},
        {"say 'it\\'s' x", 7, 2, {S("it's"), S("x"), End}},
        {"say a\\ b c", 7, 2, {S("a b"), S("c"), End}},
        {"say x\\\\y", 7, 1, {S("x\\y"), S("dflt"), End}},
        {"say \"\" z", 7, 2, {S(""), S("z"), End}},
        {"say \"q\"tail next", 7, 2, {S("q"), S("next"), End}},
        {"say one two three", 7, 3, {S("one"), S("two"), End}},
        // An unterminated quotation counts without a value and ends the reading.
        {"say \"open ended", 7, 1, {S(nullptr), S("dflt"), End}},
        {"say trailing\\", 7, 1, {S("trailing"), S("dflt"), End}},
        {"say", -1, 0, {}},
        {"seek 1", -1, 0, {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(std::string("text ") + c.text);
        PlayerCommand *command = cmd_parse_table(table, c.text);
        expect_command(command, c);
        cmd_free(command);
    }
}

TEST(CommandParse, ParsedTextIsLeftAlone) {
    // A writable array, so a parser that split the text in place would be caught by the comparison
    // below instead of failing on a literal.
    char text[] = "seek 10 1";
    PlayerCommand *command = cmd_parse(text);
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(text, "seek 10 1");
    // The name is the command's own copy.
    EXPECT_NE(command->name, command_table[0].name);
    cmd_free(command);
    cmd_free(nullptr);
}

// cmdq_get(1) peeks and cmdq_get(0) takes. The pointers themselves are compared, because the queue
// must return the same objects it was given.
TEST_F(CommandQueueTest, TakesInOrderAndPeekLeavesTheHead) {
    EXPECT_EQ(cmdq_get(0), nullptr);
    EXPECT_EQ(cmdq_get(1), nullptr);
    PlayerCommand *seek = cmd_parse("seek 10");
    PlayerCommand *pause = cmd_parse("pause");
    ASSERT_EQ(cmdq_push(seek), 1);
    ASSERT_EQ(cmdq_push(pause), 1);
    EXPECT_EQ(cmdq_get(1), seek);
    EXPECT_EQ(cmdq_get(1), seek);
    EXPECT_EQ(cmdq_get(0), seek);
    EXPECT_EQ(cmdq_get(1), pause);
    EXPECT_EQ(cmdq_get(0), pause);
    EXPECT_EQ(cmdq_get(0), nullptr);
    cmd_free(seek);
    cmd_free(pause);
}

TEST_F(CommandQueueTest, HundredAndFirstPushIsRefusedAndChangesNothing) {
    // Start part-way round the ring so that the full queue wraps.
    for (int i = 0; i < 37; i++) {
        // One push and one take per round leave the queue empty but its head 37 places further on.
        ASSERT_EQ(cmdq_push(cmd_parse("pause")), 1);
        cmd_free(cmdq_get(0));
    }
    // Kept for comparing addresses only. The queue holds the commands until they are taken.
    std::vector<PlayerCommand *> pushed;
    for (int i = 0; i < CMDQ_SIZE; i++) {
        pushed.push_back(cmd_parse(("seek " + std::to_string(i)).c_str()));
        ASSERT_EQ(cmdq_push(pushed.back()), 1) << i;
    }
    PlayerCommand *extra = cmd_parse("quit");
    // A refused push leaves ownership with the caller, so the extra command is freed below.
    EXPECT_EQ(cmdq_push(extra), 0);
    EXPECT_EQ(cmdq_check_interrupt(), 0);  // removes seek 0: the head was not "quit"
    cmd_free(extra);
    // Starts at 1 because the interrupt check above has already removed the first command.
    for (int i = 1; i < CMDQ_SIZE; i++) {
        PlayerCommand *taken = cmdq_get(0);
        ASSERT_EQ(taken, pushed[i]) << i;
        cmd_free(taken);
    }
    EXPECT_EQ(cmdq_get(0), nullptr);
}

// A head other than "quit" is removed and answered with 0, while a "quit" stays and is answered
// with 1 each time. For pause, seek, quit, pause the answers are 0, 0, 1, which leaves the quit
// and the last pause: two commands.
TEST_F(CommandQueueTest, InterruptTestLooksOnlyAtTheHead) {
    struct Case {
        std::vector<const char *> queued;
        std::vector<int> answers;  // successive cmdq_check_interrupt results
        int left;                  // commands still queued afterwards
        int left_head;             // id of the head afterwards, -1 none
    };
    const Case cases[] = {
        {{}, {0, 0}, 0, -1},
        {{"quit"}, {1, 1}, 1, CMD_QUIT},
        {{"seek 5", "quit"}, {0, 1, 1}, 1, CMD_QUIT},
        {{"pause", "seek 3 1", "quit", "pause"}, {0, 0, 1}, 2, CMD_QUIT},
        {{"pause", "seek 1"}, {0, 0, 0}, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued.size() << " queued");
        cmdq_clear_before(UINT64_MAX);
        for (const char *text : c.queued) ASSERT_EQ(cmdq_push(cmd_parse(text)), 1);
        for (int answer : c.answers) EXPECT_EQ(cmdq_check_interrupt(), answer);
        int left = 0;
        PlayerCommand *head = cmdq_get(1);
        // The peeked head is read before the loop below takes and frees it.
        EXPECT_EQ(head ? head->id : -1, c.left_head);
        while (PlayerCommand *taken = cmdq_get(0)) {
            left++;
            cmd_free(taken);
        }
        EXPECT_EQ(left, c.left);
    }
}

// A null entry occupies a place in the queue. The interrupt check leaves it there, unlike a pause
// or seek, so a take must remove it before "quit" becomes the head. A null from cmdq_get therefore
// does not prove that the queue is empty.
TEST_F(CommandQueueTest, AbsentHeadIsNoInterrupt) {
    ASSERT_EQ(cmdq_push(nullptr), 1);
    ASSERT_EQ(cmdq_push(cmd_parse("quit")), 1);
    EXPECT_EQ(cmdq_check_interrupt(), 0);
    EXPECT_EQ(cmdq_get(0), nullptr);  // the absent head itself
    EXPECT_EQ(cmdq_check_interrupt(), 1);
}

TEST_F(CommandQueueTest, SendersQueueTheirCommands) {
    EXPECT_EQ(player_send_seek_percent(50), 1);
    EXPECT_EQ(player_send_pause(), 1);
    EXPECT_EQ(quit_requested.load(), 0);
    EXPECT_EQ(player_send_quit(), 1);
    EXPECT_EQ(quit_requested.load(), 1);

    PlayerCommand *seek = cmdq_get(0);
    // The helper does not read the text field, so it stays empty. The second argument, 1, is what
    // the percent sender adds to the target.
    expect_command(seek, {"", CMD_SEEK, 2, {F(50), I(1), End}});
    cmd_free(seek);
    PlayerCommand *pause = cmdq_get(0);
    expect_command(pause, {"", CMD_PAUSE, 0, {End}});
    cmd_free(pause);
    PlayerCommand *quit = cmdq_get(0);
    expect_command(quit, {"", CMD_QUIT, 0, {I(0), End}});
    cmd_free(quit);
}

TEST_F(CommandQueueTest, FullQueueDropsASentCommand) {
    for (int i = 0; i < CMDQ_SIZE; i++) ASSERT_EQ(player_send_pause(), 1);
    EXPECT_EQ(player_send_seek_percent(10), 0);
    EXPECT_EQ(player_send_quit(), 0);
    // The flag is raised even though the command was dropped, so a set flag does not mean that a
    // "quit" is queued.
    EXPECT_EQ(quit_requested.load(), 1);
    cmdq_clear_before(UINT64_MAX);
    EXPECT_EQ(cmdq_get(1), nullptr);
    EXPECT_EQ(player_send_quit(), 1);
    EXPECT_EQ(cmdq_check_interrupt(), 1);
}
