// The desktop's launcher: what may be handed to the default handler (a table), where desktop
// files are looked for (a table), and real launches of fake programs: the opener on PATH, and
// applications from fake desktop files on a private session bus.
#include "platform/launcher.h"

#include <gtest/gtest.h>

#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/xvfb.h"
#include "platform/detached_process.h"

namespace {

using testkit::TempDir;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin_);
        path_.emplace("PATH", bin_.string() + ":" + std::getenv("PATH"));
        testkit::write_file(temp_ / "notes.pdf", "%PDF");
        testkit::write_file(temp_ / "tool.sh", "#!/bin/sh\n");
        std::filesystem::permissions(temp_ / "tool.sh", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        std::filesystem::create_directory_symlink(temp_.path(), temp_ / "folder-link");
        std::filesystem::create_symlink(temp_ / "notes.pdf", temp_ / "notes-link.pdf");
    }

    TempDir temp_;
    std::filesystem::path bin_ = temp_ / "bin";
    std::filesystem::path records_ = temp_ / "records";
    std::optional<testkit::ScopedEnv> path_;
};

TEST_F(LauncherTest, HandsOnlyLinksAndDocumentsToTheDefaultHandler) {
    const std::string doc = (temp_ / "notes.pdf").string();
    struct Case {
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.com/page?q=1#top", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://Example.com", true},
        {"mailto:teacher@example.com", true},
        {"tel:+441234567", true},
        {doc, true},
        {(temp_ / "notes-link.pdf").string(), true},  // a link to a document
        {"", false},
        {"-", false},
        {"--help", false},
        {"-https://example.com", false},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"mailto:", false},
        {"tel:", false},
        {"file://" + doc, false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/file", false},
        {"smb://server/share", false},
        {"https://example.com/\nsecond line", false},
        {std::string("https://example.com/\0x", 22), false},
        {"https://example.com/\xff", false},
        {temp_.path().string(), false},                    // a folder
        {(temp_ / "folder-link").string(), false},         // a link to a folder
        {(temp_ / "tool.sh").string(), false},             // a program
        {(temp_ / "missing.pdf").string(), false},
        {(temp_ / "bin" / ".." / "notes.pdf").string(), true},  // ".." still names the same document
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const core::Result<void> checked = platform::check_open_target(c.target);
        EXPECT_EQ(checked.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(checked.error(), "not allowed");
        }
    }
}

TEST_F(LauncherTest, LooksForDesktopFilesSystemWideFirstThenInTheUsersOwnFolder) {
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        const char* name;
        platform::XdgDataDirs dirs;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {"defaults", {std::nullopt, std::nullopt, "/home/u"},
         {"/usr/local/share/applications/a.desktop", "/usr/share/applications/a.desktop",
          "/home/u/.local/share/applications/a.desktop"}},
        {"data dirs in order, relative ones and empty entries skipped", {"/opt/x::rel/y:/srv/z/", std::nullopt, "/home/u"},
         {"/opt/x/applications/a.desktop", "/srv/z/applications/a.desktop",
          "/home/u/.local/share/applications/a.desktop"}},
        {"data home wins over home", {"/opt/x", "/data/home", "/home/u"},
         {"/opt/x/applications/a.desktop", "/data/home/applications/a.desktop"}},
        {"no home: system-wide only", {"/opt/x", std::nullopt, std::nullopt}, {"/opt/x/applications/a.desktop"}},
        {"empty variables count as unset", {"", "", ""},
         {"/usr/local/share/applications/a.desktop", "/usr/share/applications/a.desktop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::desktop_file_candidates("a.desktop", c.dirs), c.expected);
    }
}

TEST_F(LauncherTest, StartsTheOpenerWithTheTargetAloneAndReapsIt) {
    testkit::write_recording_program(bin_ / "xdg-open", records_);
    ASSERT_TRUE(platform::open_with_default_handler("https://example.com/a b"));
    const auto calls = testkit::wait_for_calls(records_, "xdg-open", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"https://example.com/a b"});

    // A detached child is waited for when it ends: no zombie stays behind.
    const core::Result<pid_t> pid = platform::start_detached({.argv = {"xdg-open", "mailto:a@b.c"}});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(testkit::poll_until([&] { return !testkit::process_exists(*pid); })) << "child not reaped";
}

TEST_F(LauncherTest, RefusesBeforeStartingAnythingAndReportsAMissingOpener) {
    testkit::write_recording_program(bin_ / "xdg-open", records_);
    EXPECT_EQ(platform::open_with_default_handler("--version").error(), "not allowed");
    EXPECT_EQ(platform::open_with_default_handler("https://example.com", "dz-no-such-opener").error(),
              "No such file or directory");
    // The barrier: a call that is let through arrives, and it is the only one.
    ASSERT_TRUE(platform::open_with_default_handler("tel:123"));
    ASSERT_EQ(testkit::wait_for_calls(records_, "xdg-open", 1).size(), 1u);
    EXPECT_EQ(testkit::recorded_calls(records_, "xdg-open")[0].args, std::vector<std::string>{"tel:123"});
}

// Fake applications installed as desktop files; GIO launches them, talking to a private bus.
class DesktopAppTest : public LauncherTest {
protected:
    void install(const std::filesystem::path& data_dir, const std::string& exec, const std::string& extra = "") {
        testkit::write_file(data_dir / "applications" / "app.test.Sibling.desktop",
                            "[Desktop Entry]\nType=Application\nName=Sibling\nExec=" + exec + "\n" + extra);
    }
    std::string recorder() {
        testkit::write_recording_program(bin_ / "sibling", records_);
        return (bin_ / "sibling").string();
    }

    testkit::SessionBus bus_;
    std::filesystem::path system_ = temp_ / "system";
    std::filesystem::path home_ = temp_ / "home";
};

TEST_F(DesktopAppTest, LaunchesTheUsersOwnCopyWhenNoSystemWideOneExists) {
    install(home_ / ".local/share", recorder() + " --from-home");
    EXPECT_TRUE(platform::launch_desktop_app("app.test.Sibling.desktop", {system_.string(), std::nullopt, home_.string()}));
    const auto calls = testkit::wait_for_calls(records_, "sibling", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"--from-home"});
}

TEST_F(DesktopAppTest, PrefersTheSystemWideCopyAndSkipsOnesThatCannotStart) {
    const std::string sibling = recorder();
    install(system_ / "first", "/nonexistent/sibling --broken");
    install(system_ / "second", sibling + " --system");
    install(home_ / ".local/share", sibling + " --from-home");
    install(system_ / "hidden", sibling + " --hidden", "Hidden=true\n");
    const std::string dirs = (system_ / "hidden").string() + ":" + (system_ / "first").string() + ":" +
                             (system_ / "second").string();
    EXPECT_TRUE(platform::launch_desktop_app("app.test.Sibling.desktop", {dirs, std::nullopt, home_.string()}));
    const auto calls = testkit::wait_for_calls(records_, "sibling", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"--system"});
}

TEST_F(DesktopAppTest, AnswersFalseWhenNoCopyIsInstalled) {
    install(home_ / ".local/share", recorder());
    // HOME unset: the user's own folder is not looked at, and nothing is started.
    EXPECT_FALSE(platform::launch_desktop_app("app.test.Sibling.desktop", {system_.string(), std::nullopt, std::nullopt}));
    EXPECT_FALSE(platform::launch_desktop_app("app.test.Other.desktop", {system_.string(), std::nullopt, home_.string()}));
    EXPECT_TRUE(testkit::recorded_calls(records_, "sibling").empty());
}

}  // namespace
