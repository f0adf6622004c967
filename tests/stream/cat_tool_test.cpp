// tovimar-tool cat: every kind of source comes out byte for byte, with and without the cache.
// Standard input is a pipe from a child shell, since the tests themselves may have none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class CatToolTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        source = root + "/source.bin";
        data = patterned_bytes(300000, 7);
        write_file(source, data);
    }

    // Runs a shell command line with "TOOL" replaced by the tool's path; its output lands in a file.
    std::string run(std::string command, int *status) {
        for (size_t at; (at = command.find("TOOL")) != std::string::npos;)
            command.replace(at, 4, TOVIMAR_TOOL_PATH);
        std::string out = root + "/out.bin";
        *status = std::system(("( " + command + " ) > " + out + " 2>/dev/null </dev/null").c_str());
        return read_file(out);
    }

    std::string source;
    std::string data;
};

// What one run of the tool took: its status, its time and the most memory it held.
struct ToolCost {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
};

// Runs the tool with `arguments`, its output into `out`, and measures the run alone.
ToolCost run_measured(const std::vector<std::string> &arguments, const std::string &out) {
    std::vector<std::string> words = {TOVIMAR_TOOL_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ToolCost cost;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) return cost;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.max_rss_kb = usage.ru_maxrss;
    return cost;
}
}  // namespace

TEST_F(CatToolTest, ASmallFileThroughTheLargestCacheCostsWhatThroughASmallOne) {
    // The largest cache (1 GiB) takes memory as it fills: a file of 300 KB through it copies as
    // soon, and holds about as much memory, as through a cache of 320 KB.
    const std::string out = root + "/out.bin";
    const ToolCost small = run_measured({"cat", source, "--cache", "320"}, out);
    ASSERT_EQ(small.status, 0);
    const ToolCost largest = run_measured({"cat", source, "--cache", "1048576"}, out);
    ASSERT_EQ(largest.status, 0);
    EXPECT_TRUE(read_file(out) == data);
    // Bounds that a loaded machine keeps; a ring cleared or held whole costs seconds and a
    // gigabyte.
    EXPECT_LT(largest.seconds, small.seconds + 1.0);
    EXPECT_LT(largest.max_rss_kb, small.max_rss_kb + 32 * 1024);
}

TEST_F(CatToolTest, TheLineNamingAUrlOrPathShowsItsControlBytesEscaped) {
    // A URL or path holding a line end, a tab, an escape sequence or other control bytes: the
    // line that names it is one line, each such byte shown as the escape a request sends it as.
    LoopbackServer server([](int fd, const std::string &, int) {
        send_all(fd, http_reply("404 Not Found", {"Content-Length: 0"}));
    });
    const std::string missing = root + "/absent";
    const struct Case {
        std::string named, shown, why;
    } cases[] = {
        {server.url("/a\r\nX-Injected: 1"), server.url("/a%0D%0AX-Injected: 1"),
         "the server answered 404 Not Found"},
        {server.url("/a\nb"), server.url("/a%0Ab"), "the server answered 404 Not Found"},
        {server.url("/a\tb\x7f"), server.url("/a%09b%7F"), "the server answered 404 Not Found"},
        {server.url("/a\x1b[2J\x01\x1f"), server.url("/a%1B[2J%01%1F"), "the server answered 404 Not Found"},
        {missing + "\r\nx", missing + "%0D%0Ax", "cannot open (no such file or directory)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        // Through the environment: the shell would take the control bytes of a command line.
        setenv("CAT_URL", c.named.c_str(), 1);
        const CommandOutput run =
            run_shell_command(std::string(TOVIMAR_TOOL_PATH) + " cat \"$CAT_URL\" 2>&1 >/dev/null");
        unsetenv("CAT_URL");
        EXPECT_EQ(run.out, "cat: " + c.shown + ": " + c.why + "\n");
    }
}

TEST_F(CatToolTest, CopiesEverySourceByteForByte) {
    const std::string sources[] = {
        "TOOL cat " + source,
        "TOOL cat file://" + source,
        "cat " + source + " | TOOL cat -",
        "TOOL cat " + source + " --memory",
    };
    for (const std::string &command : sources) {
        for (const char *cache : {"", " --cache 64", " --cache 320"}) {
            std::string line = command + cache;
            int status;
            std::string out = run(line, &status);
            EXPECT_EQ(status, 0) << line;
            EXPECT_TRUE(out == data) << line << ": " << out.size() << " bytes";
        }
    }
}

TEST_F(CatToolTest, SeekScriptReadsTheListedPieces) {
    std::string script = root + "/script.txt";
    // Forward, backward within a cache's history, backward beyond it, and to the end.
    write_file(script, "1000 500\n250000 3000\n249000 100\n# comment\n5 10\n299990\n");
    std::string expected = data.substr(1000, 500) + data.substr(250000, 3000) + data.substr(249000, 100) +
                           data.substr(5, 10) + data.substr(299990);
    for (const char *cache : {"", " --cache 64"}) {
        for (const char *memory : {"", " --memory"}) {
            std::string line = "TOOL cat " + source + " --seek-script " + script + cache + memory;
            int status;
            EXPECT_TRUE(run(line, &status) == expected) << line;
            EXPECT_EQ(status, 0) << line;
        }
    }
}

TEST_F(CatToolTest, StandardInputSeeksForwardOnly) {
    std::string script = root + "/script.txt";
    write_file(script, "1000 500\n200000 10\n");
    int status;
    std::string line = "cat " + source + " | TOOL cat - --seek-script " + script;
    EXPECT_TRUE(run(line, &status) == data.substr(1000, 500) + data.substr(200000, 10)) << line;
    EXPECT_EQ(status, 0);

    // Inside the buffered bytes a pipe can still go back; beyond them it cannot.
    write_file(script, "1000 500\n10 10\n5000 10\n10 10\n");
    run("cat " + source + " | TOOL cat - --seek-script " + script, &status);
    EXPECT_NE(status, 0);
}

TEST_F(CatToolTest, MissingSourceFails) {
    int status;
    run("TOOL cat " + root + "/absent", &status);
    EXPECT_NE(status, 0);
    run("TOOL cat HTTP://nowhere/x", &status);
    EXPECT_NE(status, 0);
}

TEST_F(CatToolTest, ABodyCutShortIsAnError) {
    struct Case {
        const char *what;
        std::string reply;
        bool stall;  // the server then sends nothing more and keeps the connection
        bool fails;
    };
    const Case cases[] = {
        {"whole", http_reply("200 OK", {"Content-Length: 1000"}, std::string(1000, 'a')), false, false},
        {"closed early", http_reply("200 OK", {"Content-Length: 1000"}, std::string(600, 'a')), false, true},
        {"no length, closed", http_reply("200 OK", {}, std::string(600, 'a')), false, false},
        // Ends when a receive times out (10 s).
        {"no length, stalled", http_reply("200 OK", {}, std::string(600, 'a')), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server([&](int fd, const std::string &, int) {
            send_all(fd, c.reply);
            if (c.stall) server.hold(fd);
        });
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "cat " + server.url("/body"), true);
        EXPECT_EQ(run.status != 0, c.fails);
        // The bytes that came are written all the same; the message says why they are not all.
        std::string body;
        bool said_why = false;
        for (const std::string &line : run.lines) {
            if (line.find("cat: " + server.url("/body")) != std::string::npos)
                said_why = true;
            else
                body += line;
        }
        EXPECT_EQ(said_why, c.fails);
        EXPECT_EQ(body, c.reply.substr(c.reply.find("\r\n\r\n") + 4));
    }
}

TEST_F(CatToolTest, ARangeReplyCutShortIsAnErrorOfTheSeekScriptUnlessItsRestIsServed) {
    // The file is served whole; the reply to the range request stops after 171 of its bytes. The
    // rest is asked for from there, which the server refuses, or serves.
    const std::string file = patterned_bytes(1000000, 3);
    for (bool rest_served : {false, true}) {
        SCOPED_TRACE(rest_served ? "rest served" : "rest refused");
        LoopbackServer server(
            [&](int fd, const std::string &request, int) {
                const std::string range = request_field(request, "Range");
                if (range.empty() || (rest_served && range != "bytes=499712-")) {
                    serve_http_file(fd, request, file, true);
                } else if (range == "bytes=499712-") {
                    send_all(fd, http_reply(
                                     "206 Partial Content",
                                     {"Content-Length: 500288", "Content-Range: bytes 499712-999999/1000000"},
                                     file.substr(499712, 171)));
                } else {
                    send_all(fd, http_reply("416 Range Not Satisfiable", {"Content-Range: bytes */1000000"}));
                }
            },
            true, LoopbackServer::side_by_side);
        std::string script = root + "/script.txt";
        struct Case {
            const char *lines;
            bool reads_past_the_cut;
        } cases[] = {{"0 10\n499712 100\n", false}, {"0 10\n499712\n", true}, {"0 10\n499712 500\n", true}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.lines);
            write_file(script, c.lines);
            for (const char *cache : {"", " --cache 64"}) {
                SCOPED_TRACE(cache);
                ToolRun run = run_tool("TOVIMAR_ROOT=" + root,
                                       "cat " + server.url("/f") + " --seek-script " + script + cache, true);
                const bool fails = c.reads_past_the_cut && !rest_served;
                EXPECT_EQ(run.status != 0, fails);
                bool said_why = false;
                for (const std::string &line : run.lines)
                    if (line.find("the body ended at byte 499883 of 1000000") != std::string::npos)
                        said_why = true;
                EXPECT_EQ(said_why, fails);
            }
        }
    }
}
