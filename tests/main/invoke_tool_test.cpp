// dozezaviv-invoke: one JSON call per line on standard input, one reply per line on output.
#include <gtest/gtest.h>

#include "core/process.h"
#include "main/dispatcher.h"
#include "kit/temp_dir.h"
#include "main/dispatcher.h"

namespace {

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
                                 "{\"error\":\"Invalid JSON at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'\"}\n"
                                 "{\"error\":\"a call needs \\\"cmd\\\" as a string\"}\n"
                                 "{\"error\":\"duplicate field `a`\"}\n";
    EXPECT_EQ(run->out, expected);
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
}

TEST(InvokeTool, AnswersInputNestedTooDeepWithAnErrorAndGoesOn) {
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp / "data").string()};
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
    EXPECT_NE(run->err.find("Main window is ready to be shown!"), std::string::npos) << run->err;
}

TEST(InvokeTool, MakesARelativeDataDirectoryAbsolute) {
    testkit::TempDir temp;
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", "data"};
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
    for (const app::CommandEntry& entry : app::product_commands()) {
        expected += std::string(entry.name) + "\t" + std::string(app::owner_name(entry.owner)) + "\t" +
                    std::string(app::kind_name(entry.kind)) + "\n";
    }
    EXPECT_EQ(run->out, expected);
    EXPECT_NE(run->out.find("quit_app\tApp shell and start-up\tasync\n"), std::string::npos) << run->out;

    // --list takes nothing else.
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--list", "--data-dir", "/tmp"};
    const core::Result<core::ProcessOutput> mixed = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(mixed->exit_code, 2);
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
    EXPECT_NE(run->out.find("\nprojects\tProjects, canvas content and files\tsync\n"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("\nget_project_by_id\tProjects, canvas content and files\tasync\n"), std::string::npos);
    EXPECT_LT(run->out.find("\ncomponennts\t"), run->out.find("\nlogin_user\t"));
}

}  // namespace
