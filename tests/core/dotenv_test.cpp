// The start-up .env loader: syntax, precedence, stopping rules, the search upwards and the safety rules.
#include "core/dotenv.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace core {
namespace {

namespace fs = std::filesystem;

using Expected = std::vector<std::pair<const char*, std::optional<std::string>>>;

// Keeps an unset variable (nullopt) apart from one set to empty text, a difference the "DZTEST_D="
// case depends on. The value is copied, so later changes to the environment do not affect it.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The mode is set explicitly because the mode of a newly created file depends on the umask, and
// the loader refuses files that the group or others can write.
void write_env(const fs::path& file, std::string_view content, mode_t mode = 0600) {
    testkit::write_file(file, content);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// The environment is shared by the whole process, so a variable left over from one test would
// count as already set in the next and would not be loaded.
class DotenvTest : public ::testing::Test {
protected:
    // Every variable a test may touch; all are unset before and after each test.
    static constexpr const char* kNames[] = {"DZTEST_A", "DZTEST_B", "DZTEST_C", "DZTEST_D", "DZTEST_E",
                                             "DZTEST_F", "LD_DZTEST_PRELOAD"};
    // The names these tests' files may set (an LD_ name is refused even when listed).
    static constexpr std::string_view kAllowed[] = {"DZTEST_A", "DZTEST_B", "DZTEST_C", "DZTEST_D",
                                                    "DZTEST_E", "DZTEST_F", "LD_DZTEST_PRELOAD"};
    void SetUp() override { unset_all(); }
    void TearDown() override { unset_all(); }
    static void unset_all() {
        for (const char* name : kNames) ::unsetenv(name);
    }

    testkit::TempDir temp_;
};

TEST_F(DotenvTest, ReadsTheUsualSyntaxAndStopsQuietlyAtTheFirstBadLine) {
    struct Case {
        const char* label;
        const char* content;
        // Variables put into the environment before the load.
        std::vector<std::pair<const char*, const char*>> preset;
        // A nullopt value means the variable must still be unset after the load.
        Expected expected;
        // Counts variables the loader really set: a name that was already set, or a repeated one,
        // adds nothing.
        size_t set_count;
    };
    // Single quotes keep their text literally. Double quotes turn \n into a newline and drop the
    // backslash before a quote or another backslash, while an unknown escape such as \x stays as
    // written. A # starts a comment after white space or a closing quote, so "value # note" gives
    // "value" but "a#b" stays whole. In the stopping cases, assignments before the bad line stay
    // in force and later ones are not read.
    const Case cases[] = {
        {"plain, export, blanks, comments",
         "# settings\n\nDZTEST_A=one\n  export DZTEST_B=two\nDZTEST_C = three\nDZTEST_D=\n", {},
         {{"DZTEST_A", "one"}, {"DZTEST_B", "two"}, {"DZTEST_C", "three"}, {"DZTEST_D", ""}}, 4},
        {"quotes",
         "DZTEST_A='lit \\n $X \"q\"'\nDZTEST_B=\"a\\nb \\\"q\\\" \\\\ \\x\"\nDZTEST_C=\"multi\nline\"\n"
         "DZTEST_D='also\nmulti'\n",
         {},
         {{"DZTEST_A", "lit \\n $X \"q\""},
          {"DZTEST_B", "a\nb \"q\" \\ \\x"},
          {"DZTEST_C", "multi\nline"},
          {"DZTEST_D", "also\nmulti"}},
         4},
        {"comments after values",
         "DZTEST_A=value # note\nDZTEST_B=a#b\nDZTEST_C='x # y' # note\nDZTEST_D=  two words  \nDZTEST_E= # none\n"
         "DZTEST_F=\"q\"# note\n",
         {},
         {{"DZTEST_A", "value"},
          {"DZTEST_B", "a#b"},
          {"DZTEST_C", "x # y"},
          {"DZTEST_D", "two words"},
          {"DZTEST_E", ""},
          {"DZTEST_F", "q"}},
         6},
        {"windows line ends", "DZTEST_A=one\r\nDZTEST_B=\"two\"\r\n", {},
         {{"DZTEST_A", "one"}, {"DZTEST_B", "two"}}, 2},
        {"line without '=' stops", "DZTEST_A=1\nnot an assignment\nDZTEST_B=2\n", {},
         {{"DZTEST_A", "1"}, {"DZTEST_B", std::nullopt}}, 1},
        {"bad name stops", "DZTEST_A=1\n9DZTEST=x\nDZTEST_B=2\n", {},
         {{"DZTEST_A", "1"}, {"DZTEST_B", std::nullopt}}, 1},
        {"unclosed quote stops", "DZTEST_A=1\nDZTEST_B=\"open\nDZTEST_C=3\n", {},
         {{"DZTEST_A", "1"}, {"DZTEST_B", std::nullopt}, {"DZTEST_C", std::nullopt}}, 1},
        {"text after closing quote stops", "DZTEST_A=1\nDZTEST_B='x' y\nDZTEST_C=3\n", {},
         {{"DZTEST_A", "1"}, {"DZTEST_B", std::nullopt}, {"DZTEST_C", std::nullopt}}, 1},
        {"already set is not overwritten", "DZTEST_A=new\nDZTEST_B=2\nDZTEST_B=again\n", {{"DZTEST_A", "kept"}},
         {{"DZTEST_A", "kept"}, {"DZTEST_B", "2"}}, 1},
        {"LD_ names are skipped", "LD_DZTEST_PRELOAD=/tmp/evil.so\nDZTEST_A=2\n", {},
         {{"LD_DZTEST_PRELOAD", std::nullopt}, {"DZTEST_A", "2"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp runs once for the whole test, so the table's cases have to clear each other's
        // variables here.
        unset_all();
        for (const auto& [name, value] : c.preset) ::setenv(name, value, 1);
        write_env(temp_ / ".env", c.content);

        // The test names are passed as the permitted list; under the default list DZTEST_A would
        // be skipped.
        const DotenvOutcome outcome = load_dotenv(temp_.path(), kAllowed);
        EXPECT_EQ(outcome.file, temp_ / ".env");
        EXPECT_FALSE(outcome.refused_unsafe);
        EXPECT_EQ(outcome.set_count, c.set_count);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(env(name), value) << name;
    }
}

TEST_F(DotenvTest, FindsTheFileInAParentFolderSkippingNonFiles) {
    write_env(temp_ / ".env", "DZTEST_A=from parent\n");
    // Also creates the folders a and a/b. The search starts in a/b, passes over the folder named
    // .env there, finds nothing in a and ends at the file in the temp folder.
    fs::create_directories(temp_ / "a" / "b" / ".env");  // a folder named .env does not count

    const DotenvOutcome outcome = load_dotenv(temp_ / "a" / "b", kAllowed);
    EXPECT_EQ(outcome.file, temp_ / ".env");
    EXPECT_EQ(outcome.set_count, 1u);
    EXPECT_EQ(env("DZTEST_A"), "from parent");
}

TEST_F(DotenvTest, RefusesFilesOthersCouldHaveWritten) {
    // The nearest file is refused; the safe one above it is not used instead.
    write_env(temp_ / ".env", "DZTEST_B=parent\n");
    const fs::path child = temp_ / "child";
    fs::create_directories(child);

    struct Case {
        const char* label;
        mode_t mode;
        bool other_owner;
    };
    // Both modes add a single write bit to 0600, so the group check and the check for others are
    // tested separately.
    std::vector<Case> cases = {{"group-writable", 0620, false}, {"world-writable", 0602, false}};
    // Giving a file away needs root, so this case is left out for ordinary users. Its mode is
    // 0600, which leaves ownership as the sole ground for refusal.
    if (::geteuid() == 0) cases.push_back({"owned by someone else", 0600, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_env(child / ".env", "DZTEST_A=injected\n", c.mode);
        if (c.other_owner) {
            ASSERT_EQ(::chown((child / ".env").c_str(), 65534, 65534), 0);
        }

        const DotenvOutcome outcome = load_dotenv(child, kAllowed);
        // A refused file is still reported, together with the refusal flag.
        EXPECT_EQ(outcome.file, child / ".env");
        EXPECT_TRUE(outcome.refused_unsafe);
        EXPECT_EQ(outcome.set_count, 0u);
        EXPECT_EQ(env("DZTEST_A"), std::nullopt);
        // DZTEST_B is defined only in the parent's file, so finding it unset shows that the search
        // ended at the refused one.
        EXPECT_EQ(env("DZTEST_B"), std::nullopt);
        // The next case then creates a new file instead of rewriting one with the previous owner
        // and mode.
        fs::remove(child / ".env");
    }
}

TEST_F(DotenvTest, SetsOnlyTheApplicationsOwnNamesAndReportsTheOthers) {
    // Each of these makes a library load code, or widens which pages may call the app.
    const char* refused[] = {"GTK_MODULES",   "GIO_EXTRA_MODULES", "GST_PLUGIN_PATH", "GDK_PIXBUF_MODULE_FILE",
                             "NODE_OPTIONS",  "PYTHONPATH",        "DOZEZAVIV_ADMITTED_ORIGINS",
                             "LD_PRELOAD",    "DZTEST_A"};
    // Most of these names lie outside kNames, so the fixture does not clear them. The pointers
    // keep the guards alive until the test ends and let the vector grow without moving them.
    std::vector<std::unique_ptr<testkit::ScopedEnv>> cleared;
    std::string content;
    for (const char* name : refused) {
        cleared.push_back(std::make_unique<testkit::ScopedEnv>(name, std::nullopt));
        content += std::string(name) + "=/tmp/evil\n";
    }
    cleared.push_back(std::make_unique<testkit::ScopedEnv>("DOZEZAVIV_CRASH_WAIT_MS", std::nullopt));
    // Comes after the refused names, which shows that a refused name is skipped and does not end
    // the reading as a malformed line does.
    content += "DOZEZAVIV_CRASH_WAIT_MS=7\n";
    write_env(temp_ / ".env", content);

    // No list is passed, so the default one applies and DZTEST_A, permitted in other tests, is
    // refused here.
    const DotenvOutcome outcome = load_dotenv(temp_.path());
    EXPECT_FALSE(outcome.refused_unsafe);
    EXPECT_EQ(outcome.set_count, 1u);
    EXPECT_EQ(env("DOZEZAVIV_CRASH_WAIT_MS"), "7");
    // Skipped names are reported in the order of the file.
    EXPECT_EQ(outcome.skipped, std::vector<std::string>(std::begin(refused), std::end(refused)));
    for (const char* name : refused) EXPECT_EQ(env(name), std::nullopt) << name;
}

TEST_F(DotenvTest, RefusesALinkAndLooksPastWhatIsNotARegularFile) {
    write_env(temp_ / ".env", "DZTEST_A=parent\n");
    const fs::path child = temp_ / "child";
    fs::create_directories(child);

    // A link to a safe file is still refused: the name is checked as opened, never followed.
    write_env(temp_ / "real.env", "DZTEST_B=through a link\n");
    // The linked file and the parent's file set different names, so the checks below can tell
    // reading through the link from falling back to the parent.
    fs::create_symlink(temp_ / "real.env", child / ".env");
    DotenvOutcome outcome = load_dotenv(child, kAllowed);
    EXPECT_EQ(outcome.file, child / ".env");
    EXPECT_TRUE(outcome.refused_unsafe);
    EXPECT_EQ(env("DZTEST_A"), std::nullopt);
    EXPECT_EQ(env("DZTEST_B"), std::nullopt);
    // Removes the link itself, not the file it points to, and frees the name for the pipe.
    fs::remove(child / ".env");

    // A pipe named .env neither blocks the start nor counts as the file.
    ASSERT_EQ(::mkfifo((child / ".env").c_str(), 0600), 0);
    // An ordinary open for reading waits on a pipe until a writer appears, so a loader that opened
    // it that way would hang here.
    outcome = load_dotenv(child, kAllowed);
    EXPECT_EQ(outcome.file, temp_ / ".env");
    EXPECT_EQ(env("DZTEST_A"), "parent");
}

TEST_F(DotenvTest, NoFileLoadsNothing) {
    // The loader searches upwards, so a .env in a folder above the temp folder would be found and
    // break the expectations. The loop ends at the root, whose parent path is the root itself.
    for (fs::path folder = temp_.path();; folder = folder.parent_path()) {
        if (fs::exists(folder / ".env")) GTEST_SKIP() << "a .env exists above the temp folder: " << folder;
        if (folder == folder.parent_path()) break;
    }
    const DotenvOutcome outcome = load_dotenv(temp_.path());
    EXPECT_EQ(outcome.file, std::nullopt);
    EXPECT_EQ(outcome.set_count, 0u);
    EXPECT_FALSE(outcome.refused_unsafe);
}

}  // namespace
}  // namespace core
