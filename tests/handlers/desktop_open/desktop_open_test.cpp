// open_url and the sibling-application commands as the page calls them: a fake xdg-open on PATH
// records what is handed to the default handler, and fake desktop files found through
// XDG_DATA_DIRS and XDG_DATA_HOME (on a private session bus) record what is launched.
#include "handlers/desktop_open/desktop_open.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "kit/xvfb.h"

namespace {

using Args = std::vector<std::string>;

// Member order matters here: records_ is built from temp_, and the three environment overrides are
// declared last so that they are destroyed before the folder they point into.
class OpenCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_recording_program(temp_ / "bin" / "xdg-open", records_);
        testkit::write_recording_program(temp_ / "bin" / "duzive-code", records_);
        testkit::write_recording_program(temp_ / "bin" / "duzive-film", records_);
        // The temp folder goes in front so that the recording xdg-open is found before an
        // installed one, while the rest of PATH stays usable.
        path_.emplace("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
        // Neither this folder nor the one for XDG_DATA_HOME exists yet, so desktop files installed
        // on the machine stay out of sight and a lookup finds nothing until install() has run.
        data_dirs_.emplace("XDG_DATA_DIRS", (temp_ / "system").string());
        data_home_.emplace("XDG_DATA_HOME", (temp_ / "home-share").string());
    }
    // The id is the file name under applications/, which is how a desktop file is looked up. Exec
    // holds an absolute path, so the launch does not depend on PATH, and %U expands to no argument
    // when no URL is passed.
    void install(const std::filesystem::path& share, const std::string& id, const std::string& program) {
        testkit::write_file(share / "applications" / id, "[Desktop Entry]\nType=Application\nName=Sibling\nExec=" +
                                                             (temp_ / "bin" / program).string() + " %U\n");
    }

    testkit::TempDir temp_;
    std::filesystem::path records_ = temp_ / "records";
    std::optional<testkit::ScopedEnv> path_, data_dirs_, data_home_;
};

TEST_F(OpenCommandsTest, OpenUrlHandsAllowedTargetsToTheDefaultHandler) {
    testkit::TestApp app;
    // The file has to exist before the call, because a path to a missing PDF is among the refused
    // targets of the next test.
    testkit::write_file(temp_ / "report.pdf", "%PDF");
    const std::vector<std::string> allowed = {"https://example.com/docs", "mailto:a@b.c", (temp_ / "report.pdf").string()};
    for (const std::string& url : allowed) EXPECT_EQ(app.invoke("open_url", {{"url", url}}).value(), core::Json(nullptr));
    // The handler runs as a process of its own, so its records can arrive after invoke has
    // returned and in another order than the calls. Hence the wait for three calls and the sort,
    // which puts the absolute path first, as '/' comes before 'h' and 'm'.
    auto calls = testkit::wait_for_calls(records_, "xdg-open", allowed.size());
    std::vector<Args> opened;
    for (const auto& call : calls) opened.push_back(call.args);
    std::ranges::sort(opened);
    EXPECT_EQ(opened, (std::vector<Args>{{(temp_ / "report.pdf").string()}, {"https://example.com/docs"}, {"mailto:a@b.c"}}));
}

TEST_F(OpenCommandsTest, OpenUrlRefusesAnythingElseWithoutStartingTheHandler) {
    testkit::TestApp app;
    // Besides the empty string, option-like words and refused schemes, the list has a missing file
    // with a document extension and two paths that do exist, a program and a folder, so existence
    // alone does not admit a path.
    for (const char* url : {"", "-a", "--help", "file:///etc/passwd", "javascript:void(0)", "/nonexistent/file.pdf",
                            "/bin/sh", "/tmp"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(app.invoke("open_url", {{"url", url}}).error(), "Failed to open URL: not allowed");
    }
    // A missing key fails while the arguments are decoded and gets that error, not the "not
    // allowed" one.
    EXPECT_EQ(app.invoke("open_url").error(),
              "invalid args `url` for command `open_url`: command open_url missing required key url");
    // The barrier: an allowed call arrives and is the only one.
    ASSERT_TRUE(app.invoke("open_url", {{"url", "tel:100"}}));
    ASSERT_EQ(testkit::wait_for_calls(records_, "xdg-open", 1).size(), 1u);
    EXPECT_EQ(testkit::recorded_calls(records_, "xdg-open")[0].args, Args{"tel:100"});
}

TEST_F(OpenCommandsTest, OpenUrlReportsAHandlerThatCannotStart) {
    testkit::TestApp app;
    // Removing the fake is not enough: PATH must also shrink to the temp folder alone, or an
    // installed xdg-open would be started instead.
    std::filesystem::remove(temp_ / "bin" / "xdg-open");
    path_.reset();
    path_.emplace("PATH", (temp_ / "bin").string());
    EXPECT_EQ(app.invoke("open_url", {{"url", "https://example.com"}}).error(),
              "Failed to open URL: No such file or directory");
}

TEST_F(OpenCommandsTest, SiblingAppsStartFromTheirDesktopFilesOrAnswerFalse) {
    testkit::SessionBus bus;
    testkit::TestApp app;
    // Without a desktop file the answer is a plain false and not an error.
    EXPECT_EQ(app.invoke("open_duzivecode_app").value(), core::Json(false));
    EXPECT_EQ(app.invoke("open_duzivefilm_app").value(), core::Json(false));

    // One file goes to the user's data folder and the other to a system one, so both search places
    // are covered. The app is already running, so the earlier false must not be remembered.
    install(temp_ / "home-share", "app.duzive.Code.desktop", "duzive-code");
    install(temp_ / "system", "app.duzive.Film.desktop", "duzive-film");
    EXPECT_EQ(app.invoke("open_duzivecode_app").value(), core::Json(true));
    EXPECT_EQ(app.invoke("open_duzivefilm_app").value(), core::Json(true));
    EXPECT_EQ(testkit::wait_for_calls(records_, "duzive-code", 1).size(), 1u);
    EXPECT_EQ(testkit::wait_for_calls(records_, "duzive-film", 1).size(), 1u);
    EXPECT_EQ(testkit::recorded_calls(records_, "duzive-code")[0].args, Args{});
}

}  // namespace
