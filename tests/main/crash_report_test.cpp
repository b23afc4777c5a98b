// The crash report end to end: dz_fault installs the hook and faults; the report must reach
// standard error, "startup.log" and "latest-crash.log", and the process must abort.
#include "main/crash_report.h"

#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/child.h"
#include "kit/temp_dir.h"

namespace {

// A test gets its own temporary folder, but repeated faults within one test write to the same log
// folder. The tests that compare blocks across runs depend on that.
class CrashReportTest : public ::testing::Test {
protected:
    // The fault happens in a child process, since it ends in an abort that would take the test
    // down. If the child cannot be run, the check fails here and an empty output is returned, so
    // the caller can continue.
    core::ProcessOutput fault(const std::string& how, const std::string& where, bool wait = false) {
        core::ProcessSpec launch;
        launch.argv = {(testkit::bin_dir() / "fakes" / "dz_fault").string(), how, where};
        launch.env_set = {{"XDG_STATE_HOME", (temp_ / "state").string()}};
        // A zero wait lets the child end at once. With `wait` set the variable is not added, and
        // the pause before the abort stays in effect.
        if (!wait) launch.env_set.emplace_back("DOZEZAVIV_CRASH_WAIT_MS", "0");
        auto out = core::run_process(launch, std::chrono::seconds(30));
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or(core::ProcessOutput{});
    }
    std::filesystem::path log_dir() const { return temp_ / "state" / "app.duzive.Product" / "logs"; }

    testkit::TempDir temp_;
};

// One complete crash block: the fixed texts, a frame list, and the given location, payload and thread.
std::regex block_pattern(const std::string& location, const std::string& payload, const std::string& thread) {
    // The three arguments are pasted in as regex fragments, so callers must escape brackets and
    // dots. A frame line starts with two or three blanks, which fits both "   9: " and "  10: ".
    // The block opens with a line break and closes with an empty line.
    return std::regex("\n\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] !!! PANIC !!!\n"
                      "  location: " + location + "\n"
                      "  payload : " + payload + "\n"
                      "  thread  : " + thread + "\n"
                      "  backtrace:\n(   ?\\d+: [^\n]+\n)+\n");
}

TEST_F(CrashReportTest, EveryKindOfFaultWritesACompleteReportAndAborts) {
    struct Case {
        const char* how;
        const char* where;
        std::string location;
        std::string payload;
        std::string thread;
    };
    // Only the panic case expects a source location; signals and exceptions report "<unknown>".
    // The null access expects an address of zeros, while the arithmetic and overflow cases accept
    // any 16 hex digits.
    const Case cases[] = {
        {"segv", "main", "<unknown>", "fatal signal SIGSEGV \\(invalid memory reference\\) at address 0x0+", "main"},
        {"abort", "thread", "<unknown>", "fatal signal SIGABRT \\(abort\\)", "<unnamed>"},
        {"fpe", "named-thread", "<unknown>", "fatal signal SIGFPE \\(arithmetic error\\) at address 0x[0-9a-f]{16}",
         "dz-worker"},
        {"panic", "named-thread", "[^\n]*fault_main\\.cpp:\\d+:\\d+",
         "Failed to create db directory: File exists \\(os error 17\\)", "dz-worker"},
        {"throw", "thread", "<unknown>", "boom from a worker", "<unnamed>"},
        {"throw-int", "main", "<unknown>", "uncaught exception of type int", "main"},
        {"overflow", "runtime", "<unknown>", "fatal signal SIGSEGV \\(invalid memory reference\\) at address 0x[0-9a-f]{16}",
         "dz-worker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " on " + c.where);
        const auto out = fault(c.how, c.where);
        // Whatever the fault was, the process must end by SIGABRT, even when it began as SIGSEGV,
        // SIGFPE or an exception.
        EXPECT_EQ(out.term_signal, SIGABRT);
        const auto pattern = block_pattern(c.location, c.payload, c.thread);
        const auto latest = testkit::read_file(log_dir() / "latest-crash.log");
        // A full match means the file holds this block and nothing else. As the cases share a
        // folder, it also shows that the previous case's block was replaced. Standard error is
        // only searched, because the closing message follows the block there.
        EXPECT_TRUE(std::regex_match(latest, pattern)) << latest;
        EXPECT_TRUE(std::regex_search(out.err, pattern)) << out.err;
        EXPECT_NE(out.err.find(std::string(app::kCrashMessage) + "\n"), std::string::npos);
        EXPECT_GT(out.err.find(app::kCrashMessage), out.err.find("!!! PANIC !!!"));
    }
}

TEST_F(CrashReportTest, StartupLogKeepsEveryBlockWhileLatestKeepsTheLast) {
    fault("panic", "main");
    fault("throw", "thread");
    const auto all = testkit::read_file(log_dir() / "startup.log");
    const auto latest = testkit::read_file(log_dir() / "latest-crash.log");
    // The empty line ending the first block and the line break opening the second give the "\n\n["
    // between them. [\s\S]* is used because a dot does not match a line break in this regex
    // syntax.
    const std::regex two_blocks("^\n\\[[^\n]+\\] !!! PANIC !!!\n[\\s\\S]*Failed to create db directory[\\s\\S]*"
                                "\n\n\\[[^\n]+\\] !!! PANIC !!!\n[\\s\\S]*boom from a worker[\\s\\S]*$");
    EXPECT_TRUE(std::regex_match(all, two_blocks)) << all;
    EXPECT_EQ(latest.find("Failed to create db directory"), std::string::npos);
    EXPECT_NE(latest.find("boom from a worker"), std::string::npos);
}

TEST_F(CrashReportTest, SecondFaultDuringTheWaitWritesItsOwnBlock) {
    // The wait is needed here: with a zero wait the first thread could end the process before the
    // second one faults.
    const auto out = fault("segv", "two-threads", /*wait=*/true);
    EXPECT_EQ(out.term_signal, SIGABRT);
    const auto all = testkit::read_file(log_dir() / "startup.log");
    const std::regex two_blocks("^\n\\[[^\n]+\\] !!! PANIC !!!\n[\\s\\S]*fatal signal SIGSEGV[\\s\\S]*"
                                "\n\n\\[[^\n]+\\] !!! PANIC !!!\n[\\s\\S]*fatal signal SIGSEGV[\\s\\S]*$");
    EXPECT_TRUE(std::regex_match(all, two_blocks)) << all;
    // The search resumes one character after the first message. If there is no first message, npos
    // + 1 wraps to 0 and the second search finds nothing either, so the check still fails.
    const auto second_message = out.err.find(app::kCrashMessage, out.err.find(app::kCrashMessage) + 1);
    EXPECT_NE(second_message, std::string::npos) << out.err;
}

TEST_F(CrashReportTest, WaitsFiveSecondsBeforeEnding) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = fault("segv", "main", /*wait=*/true);
    EXPECT_EQ(out.term_signal, SIGABRT);
    // The bound sits 100 ms under five seconds to leave some slack. The measured time includes
    // starting the child, and the 30 second limit in fault() caps it from above.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

}  // namespace
