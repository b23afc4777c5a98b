// dozezaviv-invoke: one JSON call per line on standard input, one reply per line on output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "main/dispatcher.h"
#include "kit/temp_dir.h"
#include "main/dispatcher.h"

namespace {

// Six input lines give five replies: the empty line is passed over without one. A bad line costs
// only its own error reply, so the calls after it are still answered and the exit code stays 0.
TEST(InvokeTool, AnswersEachLineWithOneReplyLine) {
    testkit::TempDir temp;
    const std::filesystem::path data_dir = temp / "data";
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", data_dir.string()};
    launch.stdin_data =
        "{\"cmd\":\"no_such_command\"}\n"
        "\n"
        "{\"cmd\":\"get_app_data_dir\",\"args\":{}}\n"
        "not json\n"
        "{\"args\":{}}\n"
        "{\"cmd\":\"get_app_data_dir\",\"args\":{\"record\":{\"a\":1,\"a\":2}}}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;

    const std::string expected = "{\"error\":\"command no_such_command not found\"}\n"
                                 "{\"ok\":\"" + data_dir.string() + "\"}\n"
                                 "{\"error\":\"Invalid JSON at line 1, column 2: syntax error while parsing value - invalid literal\"}\n"
                                 "{\"error\":\"a call needs \\\"cmd\\\" as a string\"}\n"
                                 "{\"error\":\"duplicate field `a`\"}\n";
    EXPECT_EQ(run->out, expected);
    // The test does not create this folder, so finding it here shows that the tool did.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
}

TEST(InvokeTool, AnswersInputNestedTooDeepWithAnErrorAndGoesOn) {
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
    // The brackets balance, so depth is the only thing wrong with this line. A parser that
    // recursed once for each of the 100,000 levels could exhaust the stack and end the process;
    // the second call shows that reading goes on at the next line.
    launch.stdin_data = "{\"cmd\":\"get_app_data_dir\",\"args\":{\"x\":" + std::string(100'000, '[') +
                        std::string(100'000, ']') + "}}\n" + "{\"cmd\":\"no_such_command\"}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->out, "{\"error\":\"Invalid JSON: nested deeper than 512 levels\"}\n"
                        "{\"error\":\"command no_such_command not found\"}\n");
}

TEST(InvokeTool, StandardOutputCarriesRepliesOnly) {
    // show_main_window_when_ready reports its progress in diagnostic lines; they belong on
    // standard error, between nothing of the replies.
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
    launch.stdin_data = "{\"cmd\":\"show_main_window_when_ready\"}\n{\"cmd\":\"no_such_command\"}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->out, "{\"ok\":\"Main window shown successfully\"}\n{\"error\":\"command no_such_command not found\"}\n");
    // The exact match on standard output would also hold if the command had reported nothing at
    // all. Finding the text here proves that the diagnostics were written and went to the other
    // stream.
    EXPECT_NE(run->err.find("Main window is ready to be shown!"), std::string::npos) << run->err;
}

TEST(InvokeTool, EndsAtTheEndOfInputWithAReminderPending) {
    // A reminder a century away is still pending when the input ends; the tool does not wait for it.
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
    launch.stdin_data = "{\"cmd\":\"schedule_task_notification\",\"args\":{\"taskId\":\"t\",\"title\":\"T\","
                        "\"description\":\"D\",\"scheduledTime\":\"2126-01-01T00:00:00Z\",\"soundFile\":\"a.mp3\"}}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // Only the start of the reply is compared: the answer carries the task id "t" between "task_"
    // and a further part that this test leaves open.
    EXPECT_TRUE(run->out.starts_with("{\"ok\":\"task_t_")) << run->out;
}

TEST(InvokeTool, MakesARelativeDataDirectoryAbsolute) {
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", "data"};
    // The relative "data" is resolved against the working directory, so this line decides which
    // absolute path the reply must show.
    launch.cwd = temp.path();
    launch.stdin_data = "{\"cmd\":\"get_app_data_dir\"}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->out, "{\"ok\":\"" + (temp / "data").string() + "\"}\n");
}

TEST(InvokeTool, ListsEveryRegisteredCommandWithItsOwnerAndKind) {
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--list"};
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    std::string expected;
    // The expected text is built from the command table itself, one tab-separated line per entry
    // in table order, so a newly registered command needs no edit here.
    for (const app::CommandEntry& entry : app::product_commands()) {
        expected += std::string(entry.name) + "\t" + std::string(app::owner_name(entry.owner)) + "\t" +
                    std::string(app::kind_name(entry.kind)) + "\n";
    }
    EXPECT_EQ(run->out, expected);
    // The loop takes its owner and kind texts from owner_name and kind_name, so a change of
    // wording there would go unnoticed by the comparison. This literal line pins the wording for
    // one command.
    EXPECT_NE(run->out.find("quit_app\tApp shell and start-up\tasync\n"), std::string::npos) << run->out;

    // --list takes nothing else.
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--list", "--data-dir", "/tmp"};
    const core::Result<core::ProcessOutput> mixed = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(mixed->exit_code, 2);
}

// Spawns the tool behind a latch: a shell that waits for one line on standard input, then becomes
// the tool. Children spawned one after another are released together by writing that line to each.
core::Result<core::Child> spawn_held(const std::vector<std::string>& tool_args) {
    core::ProcessSpec launch;
    // With sh -c, the first argument after the script becomes $0 and the others $@, so the tool's
    // path is $0 and tool_args follow as its arguments. exec replaces the shell, so the child's
    // pipes, process id and exit code are the tool's own. read takes the input only up to the
    // first newline and leaves the JSON lines for the tool; if the input ends before that, &&
    // keeps the tool from starting.
    launch.argv = {"/bin/sh", "-c", "read -r go && exec \"$0\" \"$@\"", DOZEZAVIV_INVOKE_TOOL};
    launch.argv.insert(launch.argv.end(), tool_args.begin(), tool_args.end());
    return core::Child::spawn(launch);
}

TEST(InvokeTool, TwoStartedTogetherOnANewDataFolderBothOpenIt) {
    // Both create and migrate the same new store at once: the second waits for the first's lock.
    for (int round = 0; round < 4; ++round) {
        // A new folder for each round: with a shared one, only the first round would have a store
        // to create. How far the two starts overlap depends on scheduling, and further rounds give
        // it more chances.
        testkit::TempDir temp;
        const std::string data_dir = (temp / "data").string();
        std::vector<core::Child> children;
        for (int i = 0; i < 2; ++i) {
            core::Result<core::Child> child = spawn_held({"--data-dir", data_dir});
            ASSERT_TRUE(child) << child.error();
            children.push_back(std::move(*child));
        }
        // Both shells are already waiting when the first latch line goes out. Releasing each one
        // inside the spawning loop would give the first tool a head start.
        for (core::Child& child : children) ASSERT_TRUE(child.write_stdin("go\n"));
        // Each input is closed after its single call, since the tool ends at the end of its input
        // and the wait for its exit code below depends on that.
        for (core::Child& child : children) {
            ASSERT_TRUE(child.write_stdin("{\"cmd\":\"get_app_data_dir\"}\n"));
            child.close_stdin();
        }
        for (core::Child& child : children) {
            const auto line = child.read_line(std::chrono::seconds(90));
            ASSERT_TRUE(line) << line.error();
            // A line that could be read may still be empty, meaning that the output ended. The
            // substitute text makes that case readable in the failure message.
            EXPECT_EQ(line->value_or("<end of output>"), "{\"ok\":\"" + data_dir + "\"}") << child.take_stderr();
            EXPECT_EQ(child.wait(std::chrono::seconds(90)), 0) << "round " << round << ": " << child.take_stderr();
        }
    }
}

TEST(InvokeTool, EndsWithTheTextWhenTheStoreCannotBeOpened) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing; they get the
        // store's path as their argument.
        void (*make_store)(const std::filesystem::path& store);
        const char* text;
    };
    // The two cases fail at different points. A folder at the store's path cannot be opened as a
    // file at all, while 4096 bytes of "x" can be opened and are refused only once SQLite reads
    // them and finds no database header.
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& store) { std::filesystem::create_directories(store); },
         "Failed to connect to database: "},
        {"not a database",
         [](const std::filesystem::path& store) {
             // An ofstream creates the file but not the folders above it, so they have to exist
             // first.
             std::filesystem::create_directories(store.parent_path());
             std::ofstream(store) << std::string(4096, 'x');
         },
         "file is not a database"},
    };
    for (const Case& c : cases) {
        testkit::TempDir temp;
        // This must be the very path at which the tool opens its store. Anywhere else, the tool
        // would create a new store and answer the call with exit code 0.
        c.make_store(temp / "data" / "db" / "database.sqlite");
        core::ProcessSpec launch;
        launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
        launch.stdin_data = "{\"cmd\":\"get_app_data_dir\"}\n";
        const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
        ASSERT_TRUE(run) << run.error();
        // Exit code 1 means that the store failed to open; wrong arguments end with 2, as the
        // usage tests check.
        EXPECT_EQ(run->exit_code, 1) << c.name << ": " << run->err;
        // A valid call is waiting on standard input, so empty output shows that the store is
        // opened before any call is answered.
        EXPECT_EQ(run->out, "") << c.name;
        EXPECT_NE(run->err.find(c.text), std::string::npos) << c.name << ": " << run->err;
        // The GNU C++ runtime prints these words when an exception leaves the program uncaught.
        // Their absence shows that the failure was reported in an orderly way.
        EXPECT_EQ(run->err.find("terminate called"), std::string::npos) << c.name << ": " << run->err;
    }
}

TEST(InvokeTool, RefusesToStartWithoutADataDirectory) {
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL};
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 2);
    EXPECT_NE(run->err.find("usage: dozezaviv-invoke --data-dir DIR"), std::string::npos);
}

}  // namespace

namespace {

TEST(InvokeTool, ListsTheRegisteredCommandsInOrder) {
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--list"};
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // The leading newline ties the match to the start of a line, so a longer command name that
    // merely ends in "projects" cannot satisfy it.
    EXPECT_NE(run->out.find("\nprojects\tProjects, canvas content and files\tsync\n"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("\nget_project_by_id\tProjects, canvas content and files\tasync\n"), std::string::npos);
    // Offsets in the output stand for positions in the list: the smaller offset is the earlier
    // command.
    EXPECT_LT(run->out.find("\ncomponennts\t"), run->out.find("\nlogin_user\t"));
}

}  // namespace

namespace {

// The invoke tool's app is wired as the application is: each command that needs a managed state
// (the store, screen time and the focus flag, reminder tasks, the save dialog, the revealer, the
// spreadsheet sidecar's slot, the file grants) answers as in the app, and the save dialog answers
// as a user who cancels.
TEST(InvokeTool, CommandsOfEveryManagedStateAnswerAsInTheApp) {
    testkit::TempDir temp;
    const std::filesystem::path data_dir = temp / "data";
    // The write, read and delete calls below share this path and depend on their order: the read
    // expects the byte 65 that the write stored, and the delete comes last.
    const std::filesystem::path written = data_dir / "part.bin";
    struct Call {
        std::string line;
        std::string reply;  // the exact reply line; empty when checked below
    };
    // Replies are matched to calls by position, and the checks at the end pick replies 0 and 10 by
    // number. A call inserted before either of them shifts those numbers.
    const std::vector<Call> calls = {
        {R"({"cmd":"get_screen_time"})", ""},
        {R"({"cmd":"update_screen_time"})", R"({"ok":null})"},
        {R"({"cmd":"add_task","args":{"id":"t","description":"d","dueDate":"9:00 PM","reminder":false}})", R"({"ok":null})"},
        {R"({"cmd":"remove_task","args":{"id":"t"}})", R"({"ok":null})"},
        {R"({"cmd":"export_csv_with_dialog","args":{"csvContent":"a,b\n","defaultFilename":"t.csv"}})",
         R"({"error":"Export cancelled by user"})"},
        {R"({"cmd":"save_binary_file_with_dialog","args":{"bytes":[1],"defaultFilename":"p.vrq","filterName":"Project","filterExt":"vrq"}})",
         R"({"error":"Export cancelled by user"})"},
        {R"({"cmd":"export_csv_to_downloads","args":{"csvContent":"a\n","filename":"t.csv"}})",
         R"({"ok":")" + (temp / "home" / "Downloads" / "t.csv").string() + R"("})"},
        {R"({"cmd":"write_temp_file","args":{"path":")" + written.string() + R"(","content":[65]}})", R"({"ok":null})"},
        {R"({"cmd":"read_temp_file","args":{"path":")" + written.string() + R"("}})", R"({"ok":[65]})"},
        {R"({"cmd":"delete_temp_file","args":{"path":")" + written.string() + R"("}})", R"({"ok":null})"},
        {R"({"cmd":"office_gridpilot_available"})", ""},
        {R"({"cmd":"get_duzive_profile"})", R"({"ok":null})"},
    };
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", data_dir.string()};
    // The export to Downloads resolves its folder from HOME. Pointing that into the temporary
    // folder keeps the test out of the real home folder and makes the expected path known.
    launch.env_set = {{"HOME", (temp / "home").string()}};
    // The input is an optional string, so it needs a value before the loop can append through it.
    launch.stdin_data = "";
    for (const Call& call : calls) *launch.stdin_data += call.line + "\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;

    std::vector<std::string> replies;
    std::istringstream out(run->out);
    for (std::string line; std::getline(out, line);) replies.push_back(line);
    // A fatal check, because the loop below indexes replies by the position of the call and would
    // run past the end if one were missing.
    ASSERT_EQ(replies.size(), calls.size()) << run->out;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].line);
        // For the two calls without an exact reply, this is the loop's only check.
        EXPECT_EQ(replies[i].find("state not managed"), std::string::npos) << replies[i];
        if (!calls[i].reply.empty()) {
            EXPECT_EQ(replies[i], calls[i].reply);
        }
    }

    // A fresh data folder: the first minute with the main window focused.
    const core::Json screen_time = core::Json::parse(replies[0]);
    ASSERT_TRUE(screen_time.contains("ok")) << replies[0];
    EXPECT_EQ(screen_time["ok"]["today_minutes"], 1);
    EXPECT_EQ(screen_time["ok"]["weekly_percentages"].size(), 7u);
    EXPECT_TRUE(std::filesystem::exists(data_dir / "app_state" / "screen_time.json"));
    // add_task stored "t" and remove_task took it out again, so the file exists but holds an empty
    // object.
    EXPECT_EQ(testkit::read_file(data_dir / "app_state" / "tasks.json"), "{}");
    EXPECT_EQ(testkit::read_file(temp / "home" / "Downloads" / "t.csv"), "a\n");
    // Whether the sidecar is available depends on the machine, so either answer passes as long as
    // it is a boolean.
    EXPECT_TRUE(core::Json::parse(replies[10])["ok"].is_boolean()) << replies[10];
}

}  // namespace

namespace {

// Everything a run leaves in the data folder is the user's alone: the folder, the store with its
// journal files, the device id, encrypted entries, the organizer's file and a feedback report.
TEST(InvokeTool, EveryFileARunWritesIsPrivateToTheUser) {
    testkit::TempDir temp;
    const std::filesystem::path data_dir = temp / "data";
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", data_dir.string()};
    const std::string report =
        R"({"type":"bug","title":"t","description":"d","user":{"email":"e","name":"n","user_id":"u",)"
        R"("license_key":"CANARY-KEY"},"timestamp":"now","screenshots":[],"console_logs":["a"],"is_live_recording":false})";
    // The report is JSON text passed as a string argument, so its quotes must be escaped; building
    // that call with dump() does this. Its CANARY-KEY is the marker searched for at the end.
    launch.stdin_data = "{\"cmd\":\"get_machine_id\"}\n"
                        "{\"cmd\":\"encrypt_json_file_command\",\"args\":{\"filename\":\"notes\",\"data\":{\"a\":1}}}\n"
                        "{\"cmd\":\"save_organizer_tasks\",\"args\":{\"tasks\":[]}}\n" +
                        nlohmann::json{{"cmd", "submit_feedback"}, {"args", {{"feedbackData", report}}}}.dump() + "\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    // A command that failed might leave its file unwritten, and the permission check would then
    // have nothing to find for it.
    EXPECT_EQ(run->out.find("\"error\""), std::string::npos) << run->out;

    std::vector<std::string> open_to_others;
    int files = 0;
    const auto check = [&](const std::filesystem::path& path) {
        // symlink_status reads the entry itself and does not follow a link. The mask covers all
        // group and other bits: mode 0600 leaves nothing and passes, while 0644 leaves 0044 and
        // puts the path on the list.
        const auto perms = std::filesystem::symlink_status(path).permissions();
        if ((perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) !=
            std::filesystem::perms::none) {
            open_to_others.push_back(path.string());
        }
    };
    // The iterator visits only what lies below the folder, so the folder itself is checked
    // separately.
    check(data_dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir)) {
        check(entry.path());
        files += entry.is_regular_file() ? 1 : 0;
    }
    // Guards against an empty success: with nothing written, the list of open paths would be empty
    // too. Folders are checked but not counted.
    EXPECT_GE(files, 5);
    EXPECT_EQ(open_to_others, std::vector<std::string>{});
    // The account key the report carries shows in no output and no file name.
    EXPECT_EQ(run->out.find("CANARY"), std::string::npos);
    EXPECT_EQ(run->err.find("CANARY"), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir)) {
        EXPECT_EQ(entry.path().filename().string().find("CANARY"), std::string::npos) << entry.path();
    }
}

}  // namespace

TEST(InvokeTool, PrintsEmittedEventsWhenAskedAndOnlyThen) {
    testkit::TempDir temp;
    const std::string call = "{\"cmd\":\"adjust_ui_scale\",\"args\":{\"scaleFactor\":1.5}}\n";
    // Both runs use the same data folder and the same call, so the flag is the only difference in
    // how they are launched.
    for (const bool events : {true, false}) {
        core::ProcessSpec launch;
        launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
        if (events) launch.argv.push_back("--events");
        launch.stdin_data = call;
        const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, 0) << run->err;
        // The search text stops at the timestamp, whose value differs from run to run.
        const std::size_t event = run->out.find("{\"event\":\"ui-scale-change\",\"payload\":{\"scale\":1.5,\"timestamp\":");
        // One comparison covers both directions: the event must be present with the flag and
        // absent without it. The reply checked next is required either way.
        EXPECT_EQ(event != std::string::npos, events) << run->out;
        EXPECT_NE(run->out.find("{\"ok\":null}\n"), std::string::npos) << run->out;
    }
}
