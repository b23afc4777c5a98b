// Tests for child processes: exit status, input and output capture, deadlines, environment and
// folders, and long-lived children spoken to line by line.
#include "core/process.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using core::ProcessSpec;

ProcessSpec sh(const std::string& script) { return ProcessSpec{.argv = {"sh", "-c", script}}; }

// True when the process is gone or only a zombie waiting for its parent (here: init) to reap it.
bool is_dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

bool becomes_dead(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!is_dead(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// No child of ours is left, running or zombie.
bool no_children_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(FindProgram, TakesTheFirstExecutableFileOnThePath) {
    testkit::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* folder : {"a", "b", "c"}) fs::create_directories(dir / folder);
    std::ofstream(dir / "a" / "tool") << "#!/bin/sh\n";  // not executable: passed over
    fs::create_directories(dir / "b" / "tool");          // a folder: passed over
    std::ofstream(dir / "c" / "tool") << "#!/bin/sh\n";
    fs::permissions(dir / "c" / "tool", fs::perms::owner_all);
    testkit::ScopedEnv path("PATH", (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string());
    EXPECT_EQ(core::find_program("tool"), (dir / "c" / "tool").string());
    EXPECT_EQ(core::find_program("missing"), std::nullopt);
}

TEST(RunProcess, ReportsExitCode) {
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
    };
    const Case cases[] = {{{"true"}, 0}, {{"false"}, 1}, {{"sh", "-c", "exit 7"}, 7}};
    for (const auto& c : cases) {
        auto out = core::run_process({.argv = c.argv}, 10s);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->exit_code, c.exit_code) << c.argv.back();
        EXPECT_EQ(out->term_signal, 0);
        EXPECT_FALSE(out->timed_out);
    }
}

TEST(RunProcess, ReportsTerminatingSignal) {
    auto out = core::run_process(sh("kill -TERM $$"), 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, -1);
    EXPECT_EQ(out->term_signal, SIGTERM);
}

TEST(RunProcess, FeedsStdinAndClosesIt) {
    ProcessSpec launch{.argv = {"cat"}, .stdin_data = "hello\nworld"};
    auto out = core::run_process(launch, 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "hello\nworld");

    // Without input, stdin is at its end straight away (cat would otherwise wait for the deadline).
    out = core::run_process({.argv = {"cat"}}, 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->out, "");
}

TEST(RunProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
    // stderr first: a reader that drained stdout to its end before looking at stderr would hang.
    auto out = core::run_process(
        sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"), 30s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->out, std::string(1 << 20, 'o'));
    EXPECT_EQ(out->err, std::string(1 << 20, 'e'));
}

TEST(RunProcess, StreamsLargeInputWhileReadingOutput) {
    // 4 MB through cat: writing it all before reading would fill both pipes and hang.
    std::string input(4 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 997) input[i] = static_cast<char>('a' + i % 26);
    auto out = core::run_process({.argv = {"cat"}, .stdin_data = input}, 30s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_TRUE(out->out == input);
}

TEST(RunProcess, InputTheProgramDoesNotReadIsDropped) {
    auto out = core::run_process({.argv = {"true"}, .stdin_data = std::string(1 << 20, 'x')}, 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0);
}

TEST(RunProcess, DeadlineKillsProcessGroupAndReaps) {
    const auto started = std::chrono::steady_clock::now();
    auto out = core::run_process(sh("sleep 30 & echo $!; wait"), 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->exit_code, -1);
    EXPECT_EQ(out->term_signal, SIGKILL);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(no_children_left());

    // What was written before the deadline comes back: the background sleep's pid, which the
    // group kill ended too.
    ASSERT_FALSE(out->out.empty());
    EXPECT_TRUE(becomes_dead(std::stoi(out->out)));
}

TEST(RunProcess, MissingProgramGivesError) {
    testkit::TempDir dir;
    const std::string not_executable = (dir / "plain.txt").string();
    testkit::write_file(not_executable, "text");
    const std::pair<std::string, std::string> cases[] = {
        {"dozezaviv-no-such-program", "Failed to start dozezaviv-no-such-program: No such file or directory"},
        {"/nonexistent/tool", "Failed to start /nonexistent/tool: No such file or directory"},
        {not_executable, "Failed to start " + not_executable + ": Permission denied"},
    };
    for (const auto& [program, text] : cases) {
        auto out = core::run_process({.argv = {program}}, 10s);
        ASSERT_FALSE(out) << program;
        EXPECT_EQ(out.error(), text);
    }
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcess, UsesEnvironmentFolderAndPathFromSpec) {
    testkit::TempDir dir;
    testkit::write_file(dir / "bin" / "dz-helper", "#!/bin/sh\necho \"helper:$DZ_A:${DZ_GONE-unset}:$(pwd)\"\n");
    std::filesystem::permissions(dir / "bin" / "dz-helper", std::filesystem::perms::owner_all);
    ::setenv("DZ_GONE", "present", 1);
    ProcessSpec launch{.argv = {"dz-helper"},
                     .cwd = dir.path(),
                     .env_set = {{"DZ_A", "old"}, {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"DZ_A", "new"}},
                     .env_unset = {"DZ_GONE"}};
    auto out = core::run_process(launch, 10s);
    ::unsetenv("DZ_GONE");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "helper:new:unset:" + std::filesystem::canonical(dir.path()).string() + "\n");

    launch.cwd = dir / "missing";
    out = core::run_process(launch, 10s);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Failed to start dz-helper: working folder " + (dir / "missing").string() + " does not exist");
}

TEST(RunProcess, SendsStreamsToFilesWhenAsked) {
    testkit::TempDir dir;
    testkit::write_file(dir / "err.log", "earlier\n");
    ProcessSpec launch = sh("echo out; echo err >&2");
    launch.stderr_file = dir / "err.log";
    auto out = core::run_process(launch, 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "out\n");
    EXPECT_EQ(out->err, "");
    EXPECT_EQ(testkit::read_file(dir / "err.log"), "earlier\nerr\n");
}

TEST(Child, ExchangesLinesWithCat) {
    auto child = core::Child::spawn({.argv = {"cat"}});
    ASSERT_TRUE(child) << child.error();
    EXPECT_GT(child->pid(), 0);
    ASSERT_TRUE(child->write_stdin("one\r\ntwo\n"));
    auto line = child->read_line(5s);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "one");
    ASSERT_TRUE(child->write_stdin("three"));
    line = child->read_line(5s);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "two");

    // Nothing more until stdin closes; then the unterminated last line, then the end.
    EXPECT_EQ(child->read_line(50ms).error(), "No output from cat within 50 ms");
    child->close_stdin();
    line = child->read_line(5s);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "three");
    line = child->read_line(5s);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, std::nullopt);
    EXPECT_EQ(child->wait(5s), 0);
}

TEST(Child, KeepsStderrApartFromLines) {
    auto child = core::Child::spawn(sh("echo oops >&2; echo ready"));
    ASSERT_TRUE(child) << child.error();
    auto line = child->read_line(5s);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "ready");
    EXPECT_EQ(child->take_stderr(), "oops\n");
    EXPECT_EQ(child->wait(5s), 0);
}

TEST(Child, KillEndsTheChild) {
    auto child = core::Child::spawn({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->try_wait(), std::nullopt);
    child->kill(SIGTERM);
    EXPECT_EQ(child->wait(5s), -SIGTERM);
    child->kill();  // after reaping: nothing to do
    EXPECT_TRUE(no_children_left());
}

TEST(Child, DestructorKillsAndReapsRunningChild) {
    pid_t pid = -1;
    {
        auto child = core::Child::spawn({.argv = {"sleep", "30"}});
        ASSERT_TRUE(child) << child.error();
        core::Child moved = std::move(*child);
        pid = moved.pid();
    }
    EXPECT_TRUE(no_children_left());
    EXPECT_TRUE(is_dead(pid));
}

TEST(Child, WriteToEndedChildReturnsError) {
    auto child = core::Child::spawn({.argv = {"true"}});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(5s), 0);
    auto written = child->write_stdin("too late\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to write to true: Broken pipe");
}

TEST(Child, AChildThatStopsReadingDuringALargeWriteEndsItWithAnErrorNotSigpipe) {
    // head takes a few bytes and exits while the rest of the write waits for room in the pipe: the
    // write gets part of the data through and then finds no reader.
    auto child = core::Child::spawn({.argv = {"head", "-c", "1"}});
    ASSERT_TRUE(child) << child.error();
    const std::string big(8 << 20, 'x');
    auto written = child->write_stdin(big);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to write to head: Broken pipe");
    EXPECT_EQ(child->wait(5s), 0);
}

TEST(Child, MissingProgramGivesError) {
    auto child = core::Child::spawn({.argv = {"dozezaviv-no-such-program"}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "Failed to start dozezaviv-no-such-program: No such file or directory");
}

}  // namespace
