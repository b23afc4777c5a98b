#include "core/logging.h"

#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { core::log::shutdown(); }
    testkit::TempDir dir_;
};

TEST_F(LoggingTest, RecordsCarryUtcDateTimeTargetAndLevel) {
    core::log::init(dir_ / "logs", "DozezaViv.log");
    core::log::info("DozezaViv", "App initialized");
    core::log::warn("duzive::chat", "slow reply");
    core::log::write(core::log::Level::Error, "web", "failed: x");
    core::log::shutdown();

    const auto lines = lines_of(testkit::read_file(dir_ / "logs" / "DozezaViv.log"));
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\])");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(lines[0].substr(22), "[DozezaViv][INFO] App initialized");
    EXPECT_EQ(lines[1].substr(22), "[duzive::chat][WARN] slow reply");
    EXPECT_EQ(lines[2].substr(22), "[web][ERROR] failed: x");
}

TEST_F(LoggingTest, FileOverTheLimitIsBegunAnewAtStart) {
    const auto file = dir_ / "DozezaViv.log";
    testkit::write_file(file, std::string(core::log::kResetBytes, 'x'));
    core::log::init(dir_.path(), "DozezaViv.log");  // exactly at the limit: kept
    core::log::shutdown();
    EXPECT_GE(std::filesystem::file_size(file), core::log::kResetBytes);

    testkit::write_file(file, std::string(core::log::kResetBytes + 1, 'x'));
    core::log::init(dir_.path(), "DozezaViv.log");
    core::log::info("DozezaViv", "fresh");
    core::log::shutdown();
    const auto lines = lines_of(testkit::read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("fresh"), std::string::npos);
}

TEST_F(LoggingTest, ForwarderReceivesEveryRecord) {
    std::vector<std::string> seen;
    core::log::set_forwarder([&](core::log::Level level, std::string_view target, std::string_view message) {
        seen.push_back(std::string(core::log::level_name(level)) + " " + std::string(target) + " " +
                       std::string(message));
    });
    core::log::info("a", "one");
    core::log::write(core::log::Level::Debug, "b", "two");
    EXPECT_EQ(seen, (std::vector<std::string>{"INFO a one", "DEBUG b two"}));
}

}  // namespace

namespace {

TEST(PrintLine, FollowsTheConsoleToStandardErrorForTools) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    core::log::set_console_to_stderr(true);
    core::print_line("progress for a tool");
    core::log::set_console_to_stderr(false);
    core::print_line("progress for the app");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "progress for the app\n");
    EXPECT_EQ(err, "progress for a tool\n");
}

}  // namespace
