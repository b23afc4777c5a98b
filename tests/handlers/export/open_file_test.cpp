// open_file as the page calls it: a fake xdg-open on PATH records what it is handed — always one
// argument, a path made absolute so it can never read as an option — and programs are never
// handed on.
#include "handlers/export/open_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using core::Json;

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_recording_program(temp_ / "bin" / "xdg-open", records_);
        path_.emplace("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
        fs::create_directories(temp_ / "work");
    }

    // Waits for count recorded calls and returns their argument lists sorted, because separately
    // started processes can record in another order than they were launched. Expected lists must
    // be sorted the same way.
    std::vector<Args> opened(size_t count) {
        std::vector<Args> args;
        for (const auto& call : testkit::wait_for_calls(records_, "xdg-open", count)) args.push_back(call.args);
        std::ranges::sort(args);
        return args;
    }

    testkit::TempDir temp_;
    // Initialized from temp_, so it has to stay declared below it.
    fs::path records_ = temp_ / "records";
    std::optional<testkit::ScopedEnv> path_;
};

TEST_F(OpenFileTest, HandsEachTargetToTheOpenerAsOneAbsoluteArgument) {
    testkit::TestApp app;
    // The space, semicolon and tilde would be split or expanded by a shell; getting the name back
    // as one argument shows that none of that happened.
    const fs::path doc = temp_ / "work" / "my report; rm -rf ~.pdf";
    std::ofstream(doc) << "%PDF";
    const fs::path dashed = temp_ / "work" / "-rf";
    std::ofstream(dashed) << "x";
    const fs::path cwd = fs::current_path();
    // The bare target "-rf" is resolved against the working directory, which belongs to the whole
    // process. It becomes <work>/-rf, the path held in dashed, and the old directory is put back
    // below.
    fs::current_path(temp_ / "work");

    const std::vector<std::string> targets = {doc.string(), (temp_ / "work").string(), "-rf",
                                              (temp_ / "gone.pdf").string(), "https://example.com/a b"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const core::Result<Json> answer = app.invoke("open_file", Json{{"path", target}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    const std::vector<Args> calls = opened(targets.size());
    fs::current_path(cwd);
    std::vector<Args> expected = {{doc.string()},
                                  {(temp_ / "work").string()},
                                  {dashed.string()},
                                  {(temp_ / "gone.pdf").string()},
                                  {"https://example.com/a b"}};
    std::ranges::sort(expected);
    EXPECT_EQ(calls, expected);
}

TEST_F(OpenFileTest, RefusesProgramsAndUnreadableTextsWithoutStartingTheOpener) {
    const fs::path program = temp_ / "work" / "run.sh";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    // Each text is refused for its own reason, such as an executable file, an empty text, a line
    // break, a device or a URL scheme, yet all share one error text.
    for (const std::string& target : {program.string(), std::string("/bin/sh"), std::string(""),
                                      std::string("a\nb.pdf"), std::string("/dev/null"), std::string("file:///etc/passwd"),
                                      std::string("javascript://x")}) {
        SCOPED_TRACE(target);
        const core::Result<void> refused = handlers::exporter::open_file(target);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Failed to open file: not allowed");
    }
    // The barrier: one allowed call afterwards is the only call recorded.
    ASSERT_TRUE(handlers::exporter::open_file((temp_ / "work").string()));
    EXPECT_EQ(opened(1), (std::vector<Args>{{(temp_ / "work").string()}}));
    EXPECT_EQ(testkit::recorded_calls(records_, "xdg-open").size(), 1u);
}

TEST_F(OpenFileTest, AnOpenerThatCannotStartIsReported) {
    const core::Result<void> failed =
        handlers::exporter::open_with_opener((temp_ / "work").string(), (temp_ / "no-such-opener").string());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to open file: ")) << failed.error();
    // Rules out the refusal text, so the error has to come from starting the opener and not from
    // the check of the target.
    EXPECT_NE(failed.error(), "Failed to open file: not allowed");
}

}  // namespace
