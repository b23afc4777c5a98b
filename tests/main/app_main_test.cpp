// The process entry: the bridge switch, the banner and the start-up stage lines, run for real.
#include "main/app_main.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/child.h"
#include "kit/temp_dir.h"
#include "main/crash_report.h"
#include "main/mcp_bridge.h"

namespace {

// The match is on a whole argument and is case sensitive: a different case, an added "=1", a
// leading space or a missing last letter all leave the normal start. Position does not matter, and
// even the program name counts.
TEST(BridgeSwitch, OnlyTheExactArgumentAnywhereSelectsTheBridge) {
    struct Case {
        std::vector<std::string> args;
        bool bridge;
    };
    const Case cases[] = {
        {{"DozezaViv", "--mcp-stdio"}, true},
        {{"DozezaViv", "--mcp-stdio", "project.vrq"}, true},
        {{"--mcp-stdio"}, true},  // as the program name
        {{"DozezaViv"}, false},
        {{"DozezaViv", "--MCP-STDIO"}, false},
        {{"DozezaViv", "--mcp-stdio=1"}, false},
        {{"DozezaViv", " --mcp-stdio"}, false},
        {{"DozezaViv", "--mcp-stdi"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_bridge_mode(c.args), c.bridge) << app::debug_list(c.args);
}

// The picture and PDF libraries (and the thirty-odd only they pull in) load with the codecs module on
// first use, not before main on every start; the module sits beside the executable.
TEST(ProcessEntry, LoadsNoPictureOrPdfLibraryBeforeMain) {
    // The tests' folder and src/main share a parent in the build tree, so the executable is found
    // relative to the running test.
    const auto exe = testkit::bin_dir().parent_path() / "src" / "main" / "DozezaViv";
    // ldd lists the libraries the loader would bring in at start, including those needed by other
    // libraries, so an indirect dependency is caught too. A module opened at run time does not
    // appear in the list.
    const auto ldd = testkit::run_with_deadline({"ldd", exe.string()}, {}, std::chrono::seconds(60));
    ASSERT_TRUE(ldd.has_value()) << ldd.error();
    ASSERT_EQ(ldd->exit_code, 0) << ldd->err;
    for (const char* library : {"libvips", "libqpdf", "libpoppler", "libheif"}) {
        EXPECT_EQ(ldd->out.find(library), std::string::npos) << library << " loads before main:\n" << ldd->out;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(exe.parent_path() / "libdozezaviv-codecs.so"));
}

TEST(Banner, RendersPathsAndArgumentsAsDebugText) {
    // A missing path prints as None, a present one as Some with the text in quotes; the banner
    // checks below rely on this form.
    EXPECT_EQ(app::debug_optional_path(std::nullopt), "None");
    EXPECT_EQ(app::debug_optional_path(std::filesystem::path("/opt/a b/x")), "Some(\"/opt/a b/x\")");
    EXPECT_EQ(app::debug_list({}), "[]");
    EXPECT_EQ(app::debug_list({"./DozezaViv", "x.vrq"}), "[\"./DozezaViv\", \"x.vrq\"]");
}

// Runs a real program as a child process in the temp folder, then reads back what it wrote. A test
// changes env_ before calling run(). Runs within one test share the same folder, so a later start
// finds the store and the log of the earlier one.
class StartupTest : public ::testing::Test {
protected:
    core::ProcessOutput run(std::vector<std::string> args, std::string stdin_data = {}) {
        return run_program(testkit::bin_dir().parent_path() / "src" / "main" / "DozezaViv", std::move(args),
                           std::move(stdin_data));
    }
    core::ProcessOutput run_program(const std::filesystem::path& program, std::vector<std::string> args,
                                    std::string stdin_data = {}) {
        core::ProcessSpec launch;
        // The full path goes in as the first argument, which is why the args line of the banner is
        // expected to end its first entry with /DozezaViv.
        launch.argv = {program.string()};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.cwd = temp_.path();
        // An entry with a value is set in the child; an empty optional removes the variable, even
        // if the test process has it.
        for (const auto& [name, value] : env_) {
            if (value) {
                launch.env_set.emplace_back(name, *value);
            } else {
                launch.env_unset.push_back(name);
            }
        }
        launch.stdin_data = std::move(stdin_data);
        auto out = core::run_process(launch, std::chrono::seconds(60));
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns one. After a failure the caller gets a default-made output.
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or(core::ProcessOutput{});
    }
    std::filesystem::path startup_log() const { return temp_ / "state" / "app.duzive.Product" / "logs" / "startup.log"; }

    // The texts of the log's lines, without their timestamps.
    std::vector<std::string> logged() const {
        std::vector<std::string> texts;
        const auto content = testkit::read_file(startup_log());
        // The capture group keeps the text after the timestamp. Lines without a timestamp, such as
        // the body of a crash report, do not match and are left out, as is a last line with no
        // newline.
        const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ([^\n]*)\n)");
        for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it) {
            texts.push_back((*it)[1]);
        }
        return texts;
    }

    // Every stage line after the banner, for a data folder at <temp>/data, on a machine without a
    // display: the shell cannot be built, which ends start-up with the FATAL line, the shutdown
    // banner and exit code 0.
    std::vector<std::string> expected_stages() const {
        // The same folder appears in two forms below: in quotes for app_dir and db_dir, bare for
        // db_path.
        const auto data = (temp_ / "data").string();
        return {
            "stage: panic_hook installed",
            "stage: .env loaded",
            "stage: runtime handed to shell",
            "stage: resolving app_data_dir",
            "stage: app_dir = \"" + data + "\"",
            "stage: db_dir created = \"" + data + "/db\"",
            "stage: db_path = " + data + "/db/database.sqlite",
            "stage: connecting sqlite",
            "stage: sqlite connected",
            "stage: running pending migrations",
            "stage: migrations done",
            "stage: creating pool",
            "stage: pool ready",
            "stage: constructing RoomState",
            "stage: building shell",
            "FATAL: shell run error: \"Failed to open the display\"",
            "==================== SHUTDOWN ====================",
        };
    }

    // Must stay above env_, whose initializer builds its paths from this folder.
    testkit::TempDir temp_;
    // The child's environment on top of ours; nothing unsets the variable.
    std::map<std::string, std::optional<std::string>> env_ = {
        {"XDG_STATE_HOME", (temp_ / "state").string()},
        {"DOZEZAVIV_DATA_DIR", (temp_ / "data").string()},
        {"DOZEZAVIV_CRASH_WAIT_MS", "0"},
        {"DISPLAY", std::nullopt},  // no display: the shell cannot be built
        {"WAYLAND_DISPLAY", std::nullopt},
    };
};

TEST_F(StartupTest, WritesTheBannerAndTheStagesInOrder) {
    // The child has no display, so even this complete start ends with the FATAL line, and its exit
    // code is still 0.
    const auto out = run({"lesson.vrq"});
    EXPECT_EQ(out.exit_code, 0) << out.err;

    const auto lines = logged();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "==================== STARTUP ====================");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(version=1\.5\.212 pid=\d+ os=linux arch=\w+)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(exe=Some\(".*/DozezaViv"\))"))) << lines[2];
    // The child reports its working directory with symbolic links resolved, so the temp path is
    // made canonical before comparing.
    EXPECT_EQ(lines[3], "cwd=Some(\"" + std::filesystem::canonical(temp_.path()).string() + "\")");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(args=\[".*/DozezaViv", "lesson\.vrq"\])"))) << lines[4];
    const std::vector<std::string> stages(lines.begin() + 5, lines.end());
    EXPECT_EQ(stages, expected_stages());
    // The same lines are echoed to standard error.
    EXPECT_NE(out.err.find("] stage: panic_hook installed\n"), std::string::npos);
}

TEST_F(StartupTest, SecondStartMigratesNothingAndLogsTheSameStages) {
    ASSERT_EQ(run({}).exit_code, 0);
    const auto store = temp_ / "data" / "db" / "database.sqlite";
    ASSERT_TRUE(std::filesystem::exists(store));
    // The size of the database file stands in for its content: a second run that applied
    // migrations again would be likely to change it, and the exact list of stages is compared as
    // well.
    const auto first_size = std::filesystem::file_size(store);
    ASSERT_EQ(run({}).exit_code, 0);
    EXPECT_EQ(std::filesystem::file_size(store), first_size);

    const auto lines = logged();
    // The search starts one past the first line, or it would find the first banner itself. From
    // the second banner, five lines on is the first stage of the second run.
    const auto second_banner = std::find(lines.begin() + 1, lines.end(), lines[0]);
    ASSERT_NE(second_banner, lines.end());
    EXPECT_EQ(std::vector<std::string>(second_banner + 5, lines.end()), expected_stages());
}

TEST_F(StartupTest, StoreFolderThatCannotBeCreatedStopsThroughTheCrashReport) {
    // A regular file sits where the db folder should go, so creating the folder fails while the
    // data folder itself exists.
    testkit::write_file(temp_ / "data" / "db", "not a folder");
    const auto out = run({});
    // The process ends by abort, so the result carries a signal rather than a normal exit code.
    EXPECT_EQ(out.term_signal, SIGABRT);
    const auto content = testkit::read_file(startup_log());
    // The report must follow the app_dir stage directly, after one blank line, which shows that no
    // later stage was logged. The backtrace is matched with [\\s\\S]* because a dot does not match
    // a newline in this regex grammar.
    const std::regex tail("\\] stage: app_dir = \"[^\n]*/data\"\n\n\\[[^\n]+\\] !!! PANIC !!!\n"
                          "  location: [^\n]+app_main\\.cpp:\\d+:\\d+\n"
                          "  payload : Failed to create db directory: [^\n]+\n"
                          "  thread  : main\n  backtrace:\n[\\s\\S]*$");
    EXPECT_TRUE(std::regex_search(content, tail)) << content;
    EXPECT_NE(out.err.find(app::kCrashMessage), std::string::npos);
}

TEST_F(StartupTest, RelativeDataFolderStopsStartUpBeforeAnythingIsCreated) {
    // The child runs in the temp folder, so "data" would become <temp>/data if it were accepted;
    // the last check looks for exactly that folder.
    env_["DOZEZAVIV_DATA_DIR"] = "data";
    const auto out = run({});
    EXPECT_EQ(out.term_signal, SIGABRT);
    EXPECT_NE(testkit::read_file(startup_log())
                  .find("payload : Failed to resolve app data directory: DOZEZAVIV_DATA_DIR must be an absolute path\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "data"));
}

TEST_F(StartupTest, EnvFileIsOptionalAndLoggedEitherWay) {
    // The child's working directory is the temp folder, which is where this file is picked up. The
    // first run has the file and the second does not, and the log of both together must hold the
    // stage line twice.
    testkit::write_file(temp_ / ".env", "DZ_STARTUP_TEST=1\n");
    EXPECT_EQ(run({}).exit_code, 0);
    std::filesystem::remove(temp_ / ".env");
    EXPECT_EQ(run({}).exit_code, 0);
    const auto lines = logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stage: .env loaded"), 2);
}

TEST_F(StartupTest, EnvFileThatMovesTheLogFolderKeepsTheWholeStartInOneLog) {
    // No XDG_STATE_HOME outside: the log folder would be under HOME until .env names another.
    env_["XDG_STATE_HOME"] = std::nullopt;
    // With HOME inside the temp folder, a log written to the default place would land in
    // home/.local/state, where the last check can see it.
    env_["HOME"] = (temp_ / "home").string();
    const auto moved = temp_ / "moved" / "app.duzive.Product" / "logs";
    testkit::write_file(temp_ / ".env", "XDG_STATE_HOME=" + (temp_ / "moved").string() + "\n");
    testkit::write_file(temp_ / "data" / "db", "not a folder");  // start-up stops with a crash report

    const auto out = run({});
    EXPECT_EQ(out.term_signal, SIGABRT);
    const std::string content = testkit::read_file(moved / "startup.log");
    // find() gives npos, the largest value, for missing text. A missing banner or .env line
    // therefore fails its own comparison, but a missing PANIC line would pass as "later", so it
    // needs the separate check.
    EXPECT_TRUE(content.find("] ==================== STARTUP ====================\n") < content.find("stage: .env loaded") &&
                content.find("stage: .env loaded") < content.find("!!! PANIC !!!") &&
                content.find("!!! PANIC !!!") != std::string::npos)
        << content;
    EXPECT_NE(testkit::read_file(moved / "latest-crash.log").find("Failed to create db directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "home" / ".local" / "state")) << "the start was split across two logs";
}

TEST_F(StartupTest, EnvFileSetsOnlyOurOwnNamesAndWarnsOfTheOthers) {
    // Both names are removed from the child's environment, so the .env file is their one source in
    // this run.
    env_["GTK_MODULES"] = std::nullopt;
    env_["DOZEZAVIV_ADMITTED_ORIGINS"] = std::nullopt;
    // The second name carries the app's own prefix and is still refused, so the prefix alone does
    // not admit a setting.
    testkit::write_file(temp_ / ".env", "GTK_MODULES=/tmp/evil\nDOZEZAVIV_ADMITTED_ORIGINS=https://evil.example\n");
    const auto out = run({});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // The warning names the file by its resolved path, so the expected text is built from the
    // canonical folder.
    const std::string file = (std::filesystem::canonical(temp_.path()) / ".env").string();
    EXPECT_NE(out.out.find("⚠️ Ignored GTK_MODULES in " + file + ": not a setting DozezaViv reads from .env\n"),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("⚠️ Ignored DOZEZAVIV_ADMITTED_ORIGINS in " + file), std::string::npos) << out.out;
    const auto lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stage: .env loaded"), lines.end());
}

TEST_F(StartupTest, BridgeModeStartsNothingOfTheApp) {
    // Of the three input lines, the request with id 7 gets the one reply. The blank line and the
    // notification, which has no id, must produce no output, and the end of input ends the bridge
    // with exit code 0.
    const auto out = run({"--mcp-stdio"}, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/list\"}\n"
                                          "\n"
                                          "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(startup_log()));
    EXPECT_EQ(out.out, std::string("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32000,\"message\":\"") +
                           app::kBridgeNotRunning + "\"}}\n");
}

TEST_F(StartupTest, RuntimeWhoseThreadsCannotStartEndsTheProcessWithItsMessage) {
    // A separate helper program runs here in place of the app, with the same environment and
    // working folder, so the check for a startup log looks in the right place.
    const auto out = run_program(testkit::bin_dir() / "fakes" / "dz_no_threads", {});
    EXPECT_NE(out.exit_code, 0);
    EXPECT_TRUE(out.err.starts_with("Failed building the Runtime: Could not start a worker thread: ")) << out.err;
    EXPECT_FALSE(std::filesystem::exists(startup_log())) << "start-up must end before its log begins";
}

TEST_F(StartupTest, BridgeModeSkipsLinesNestedTooDeepAndGoesOn) {
    // Wraps 7 in nested arrays: a depth of 2 gives [[7]]. The line with 100,000 levels must be
    // passed over without a reply, while the one with 500 is answered with its id repeated in
    // full, which also proves that the bridge kept reading.
    const auto deep_id = [](size_t depth) { return std::string(depth, '[') + "7" + std::string(depth, ']'); };
    const auto out = run({"--mcp-stdio"}, "{\"jsonrpc\":\"2.0\",\"id\":" + deep_id(100'000) + ",\"method\":\"x\"}\n"
                                          "{\"jsonrpc\":\"2.0\",\"id\":" + deep_id(500) + ",\"method\":\"x\"}\n");
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "{\"jsonrpc\":\"2.0\",\"id\":" + deep_id(500) + ",\"error\":{\"code\":-32000,\"message\":\"" +
                           std::string(app::kBridgeNotRunning) + "\"}}\n");
}

}  // namespace
