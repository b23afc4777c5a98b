// The outside-client installers against a temp HOME, through the commands; python3's tomllib and
// json read back what they write, as the clients would.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "handlers/mcp/mcp_clients.h"
#include "kit/child.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;

// Runs the install and auto-approve commands on client files under a temporary HOME and compares
// what they leave behind with exact expected text or compact JSON. The fixture sets the
// environment before it builds the app, so the path helpers and the commands mean the same files.
// Most tests write a starting file, invoke a command, read the file back and then ask the matching
// status command, so the write and the later detection are checked together. One test calls the
// TOML writer directly and lets Python parse the result.
unsigned mode_of(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The link resolves to the running process, here the test binary, and that is the command the
// installers are expected to write.
std::string exe() { return fs::read_symlink("/proc/self/exe").string(); }

class McpClientsTest : public ::testing::Test {
protected:
    fs::path home() const { return temp_ / "home"; }
    fs::path codex() const { return home() / ".codex" / "config.toml"; }
    fs::path desktop() const { return home() / ".config" / "Claude" / "claude_desktop_config.json"; }
    fs::path settings() const { return home() / ".claude" / "settings.json"; }

    core::Result<core::Json> install(const std::string& client) { return app_.invoke("mcp_install_client", {{"client", client}}); }

    testkit::TempDir temp_;
    // Members are built in this order: the directory exists before HOME names it, and the
    // environment is ready before app_ starts. Destruction runs in reverse, so app_ goes first.
    testkit::ScopedEnv home_{"HOME", (temp_ / "home").string()};
    // A value from the developer's own shell could send the commands to other files than the
    // helpers above name, so these three get no value.
    testkit::ScopedEnv codex_home_{"CODEX_HOME", std::nullopt};
    testkit::ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
    testkit::ScopedEnv claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
    testkit::TestApp app_;
};

TEST_F(McpClientsTest, CodexFileIsWrittenOnceAndAgainTheSame) {
    const auto first = install("codex");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, codex().string());
    // The path is pasted in unescaped, so this comparison relies on a test binary path without
    // quotes or backslashes.
    const std::string block = "[mcp_servers.dozezaviv]\ncommand = \"" + exe() +
                              "\"\nargs = [\"--mcp-stdio\"]\nstartup_timeout_sec = 30\ntool_timeout_sec = 600\n";
    EXPECT_EQ(testkit::read_file(codex()), block);
    // There was no earlier file to keep. The second install below does replace one, and its backup
    // holds the previous text.
    EXPECT_FALSE(fs::exists(codex().string() + ".duzive-backup"));
    EXPECT_EQ(app_.invoke("mcp_client_installed", {{"client", "codex"}}), core::Json(true));

    ASSERT_TRUE(install("codex"));
    EXPECT_EQ(testkit::read_file(codex()), block);
    EXPECT_EQ(testkit::read_file(codex().string() + ".duzive-backup"), block);
    // mode_of() gives 0 when stat fails, so a missing backup fails here too.
    EXPECT_EQ(mode_of(codex().string() + ".duzive-backup"), 0600U);
}

TEST_F(McpClientsTest, CodexTablesOfThisServerAreDroppedAndOthersKept) {
    const std::string other = "[mcp_servers.other]\ncommand = \"x\"\r\n";
    // The indented header and the .env subtable both go, up to the next foreign header. The CR LF
    // inside the kept table becomes LF, and the blank lines at the end shrink to one before the
    // new table.
    testkit::write_file(codex(), "model = \"o3\"\n\n" + other + "  [mcp_servers.dozezaviv]\ncommand = \"old\"\n"
                                 "[mcp_servers.dozezaviv.env]\nA = \"1\"\n[profiles.x]\nk = 1\n\n\n");
    ASSERT_TRUE(install("codex"));
    const std::string text = testkit::read_file(codex());
    EXPECT_TRUE(text.starts_with("model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n[profiles.x]\nk = 1\n\n"
                                 "[mcp_servers.dozezaviv]\n"))
        << text;
    EXPECT_EQ(text.find("old"), std::string::npos);
    // An indented header with no command under it is enough to count as installed.
    testkit::write_file(codex(), "   [mcp_servers.dozezaviv]\n");
    EXPECT_EQ(app_.invoke("mcp_client_installed", {{"client", "codex"}}), core::Json(true));
}

TEST(McpTomlStrings, HostilePathsParseBackExactly) {
    // Quote, backslash, newline, tab and DEL cannot stand raw in a one-line TOML basic string. The
    // second path has backslashes before P and D, which form no valid TOML escape unless doubled.
    const std::string paths[] = {"/opt/a \"quoted\" \\ path\nline two\tx\x7f", "C:\\Program Files\\Duzive"};
    for (const std::string& path : paths) {
        // The install command writes its own executable's path, so odd paths can be tried only by
        // calling the writer directly.
        const std::string toml = handlers::mcp::codex_config_with_server("", "dozezaviv", path);
        const auto out = testkit::run_with_deadline(
            {"python3", "-c",
             "import sys, tomllib, json; d = tomllib.loads(sys.argv[1]); "
             "print(json.dumps(d['mcp_servers']['dozezaviv']['command']))",
             toml});
        ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
        EXPECT_EQ(core::Json::parse(out->out), path);
    }
}

TEST_F(McpClientsTest, ClaudeDesktopFile) {
    // A Duzive entry goes when its args are --mcp-stdio and stays with other args. In the first
    // case the last key moves into the freed place: Duzive, keep, last becomes last, keep, and the
    // new entry follows. A list under mcpServers is replaced by an object, and a blank file counts
    // as empty.
    const struct {
        const char* before;
        const char* after;  // the file after the install, with EXE for the executable
    } cases[] = {
        {R"({"mcpServers": {"Duzive": {"command": "a", "args": ["--mcp-stdio"]}, "keep": {"command": "k"}, "last": 1}})",
         R"({"mcpServers":{"last":1,"keep":{"command":"k"},"DozezaViv":{"command":EXE,"args":["--mcp-stdio"]}}})"},
        {R"({"mcpServers": {"Duzive": {"command": "a", "args": ["--other"]}}})",
         R"({"mcpServers":{"Duzive":{"command":"a","args":["--other"]},"DozezaViv":{"command":EXE,"args":["--mcp-stdio"]}}})"},
        {R"({"theme": "dark", "mcpServers": [1, 2]})",
         R"({"theme":"dark","mcpServers":{"DozezaViv":{"command":EXE,"args":["--mcp-stdio"]}}})"},
        {"  ", R"({"mcpServers":{"DozezaViv":{"command":EXE,"args":["--mcp-stdio"]}}})"},
    };
    for (const auto& c : cases) {
        testkit::write_file(desktop(), c.before);
        ASSERT_TRUE(install("claude_desktop")) << c.before;
        std::string expected = c.after;
        // dump() adds the quotes and escapes the path, which is why EXE stands unquoted in the
        // table.
        expected.replace(expected.find("EXE"), 3, core::Json(exe()).dump());
        // Parsing and dumping removes whitespace but keeps key order, so the order of entries is
        // part of the check.
        EXPECT_EQ(core::Json::parse(testkit::read_file(desktop())).dump(), expected) << c.before;
        EXPECT_EQ(app_.invoke("mcp_client_installed", {{"client", "claude_desktop"}}), core::Json(true));
    }
    const struct {
        const char* text;
        std::string error;
    } refused[] = {
        {"{not json", desktop().string() + " is not valid JSON; fix or remove it first"},
        {"[1]", desktop().string() + " has an unexpected shape"},
    };
    for (const auto& c : refused) {
        testkit::write_file(desktop(), c.text);
        const auto result = install("claude_desktop");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(testkit::read_file(desktop()), c.text) << "left as it was";
    }
    // An unknown client is an error to install, but a plain false when asked about.
    EXPECT_EQ(install("cursor").error(), "Unknown app");
    EXPECT_EQ(app_.invoke("mcp_client_installed", {{"client", "cursor"}}), core::Json(false));
}

TEST_F(McpClientsTest, UnreadableClientFileFailsAndStays) {
    // A directory in the file's place makes reading fail whatever the user's rights, which
    // permission bits would not do for root.
    fs::create_directories(desktop());
    testkit::write_file(desktop() / "kept", "x");
    const auto result = install("claude_desktop");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory");
    EXPECT_EQ(testkit::read_file(desktop() / "kept"), "x");
}

TEST_F(McpClientsTest, AutoApproveAllowList) {
    const std::string own = R"("mcp__dozezaviv","mcp__dozezaviv-dev","mcp__DozezaViv","mcp__DozezaViv_Dev")";
    // Enabling first removes this server's own names and then appends all four, so foreign
    // entries, even the number 3, keep their order in front. Disabling leaves an allow list behind
    // even where none existed. The j delimiter is needed because Bash(ls) followed by a quote
    // would end a plain raw string.
    const struct {
        const char* before;
        bool enabled;
        std::string after;  // the compact document afterwards
        bool status;
    } cases[] = {
        {R"({"model": "x"})", false, R"({"model":"x","permissions":{"allow":[]}})", false},
        {R"j({"permissions": {"allow": ["mcp__dozezaviv", 3, "mcp__DozezaViv", "Bash(ls)", "mcp__DozezaViv_Dev"]}})j", true,
         R"j({"permissions":{"allow":[3,"Bash(ls)",)j" + own + "]}}", true},
        {R"({"permissions": {"allow": [3, "mcp__other", "mcp__dozezaviv-dev"]}})", false,
         R"({"permissions":{"allow":[3,"mcp__other"]}})", false},
        {R"({"permissions": []})", true, R"({"permissions":{"allow":[)" + own + "]}}", true},
    };
    for (const auto& c : cases) {
        testkit::write_file(settings(), c.before);
        const auto result = app_.invoke("mcp_set_auto_approve", {{"enabled", c.enabled}});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, core::Json(c.status)) << c.before;
        EXPECT_EQ(core::Json::parse(testkit::read_file(settings())).dump(), c.after) << c.before;
        EXPECT_EQ(app_.invoke("mcp_auto_approve_status"), core::Json(c.status));
        // The backup is the raw text of this case, so each run replaces the backup of the one
        // before.
        EXPECT_EQ(testkit::read_file(settings().string() + ".duzive-backup"), c.before);
    }
    // Three of the four names are present; the status stays false until none is lacking.
    testkit::write_file(settings(), R"({"permissions": {"allow": ["mcp__dozezaviv", "mcp__dozezaviv-dev", "mcp__DozezaViv"]}})");
    EXPECT_EQ(app_.invoke("mcp_auto_approve_status"), core::Json(false));
    testkit::write_file(settings(), "{oops");
    EXPECT_EQ(app_.invoke("mcp_set_auto_approve", {{"enabled", true}}).error(),
              settings().string() + " is not valid JSON; fix it first");
    testkit::write_file(settings(), "7");
    EXPECT_EQ(app_.invoke("mcp_set_auto_approve", {{"enabled", true}}).error(), "Unexpected settings file");
}

}  // namespace
