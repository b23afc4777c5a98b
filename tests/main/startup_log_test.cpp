#include "main/startup_log.h"

#include <regex>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

using StartupLogTest = testkit::DataDirTest;

TEST_F(StartupLogTest, AppendsTimestampedLinesAndRecreatesTheFolder) {
    const auto log = state_dir() / "app.duzive.Product" / "logs" / "startup.log";
    app::append_startup_log("stage: pool ready");
    app::append_startup_log("text with trailing blanks   ");
    std::filesystem::remove_all(log.parent_path());
    app::append_startup_log("after the folder was deleted");

    EXPECT_EQ(app::startup_log_path().value(), log);
    const auto text = testkit::read_file(log);
    const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] after the folder was deleted\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(StartupLogTest, KeepsTrailingBlanksInTheFile) {
    app::append_startup_log("stage: one");
    app::append_startup_log("two  ");
    const auto text = testkit::read_file(*app::startup_log_path());
    const std::regex lines(R"(^\[[^\]]{23}\] stage: one\n\[[^\]]{23}\] two  \n$)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

}  // namespace
