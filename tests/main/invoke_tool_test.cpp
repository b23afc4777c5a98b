// dozezaviv-invoke: one JSON call per line on standard input, one reply per line on output.
#include <gtest/gtest.h>

#include "core/process.h"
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
        "{\"args\":{}}\n";
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;

    const std::string expected = "{\"error\":\"command no_such_command not found\"}\n"
                                 "{\"ok\":\"" + data_dir.string() + "\"}\n"
                                 "{\"error\":\"Invalid JSON at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'\"}\n"
                                 "{\"error\":\"a call needs \\\"cmd\\\" as a string\"}\n";
    EXPECT_EQ(run->out, expected);
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
}

TEST(InvokeTool, ListsEveryRegisteredCommandInOrder) {
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--list"};
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    std::string expected;
    for (const app::CommandEntry& entry : app::product_commands()) expected += std::string(entry.name) + "\n";
    EXPECT_EQ(run->out, expected);
    EXPECT_NE(run->out.find("\nsecure_api_call\n"), std::string::npos);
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
