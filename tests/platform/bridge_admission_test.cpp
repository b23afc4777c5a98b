// Bridge admission: reading posted messages, origins, and the table of who may say what where.
#include "platform/bridge_admission.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using platform::Admission;
using platform::BridgeMessage;
using platform::Origin;

// The key is 64 characters long and ends in `f`. The admission tests make a wrong key by changing
// that last character, and a short one from the first four. It is spliced into JSON texts below,
// so it must hold nothing that needs escaping.
constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The roles the application gives its windows.
platform::WindowRoles roles() {
    // The two lists go by position. Windows in the first may hold our own pages; windows in the
    // second may also hold the outside sign-in pages. `velnor-signin` stands in both, which is why
    // the table below accepts a keyed message and a sign-in call in that same window.
    return {{{"main", "main_*", "splashscreen", "taskbar", "velnor-signin", "velnor-signin-*"}},
            {{"velnor-signin", "velnor-signin-*"}}};
}

platform::AdmissionPolicy policy() {
    return platform::make_admission_policy(std::string(kKey), {"https://signin.duzive.app", "http://localhost"}, roles());
}

BridgeMessage parsed(std::string_view text) {
    core::Result<BridgeMessage> message = platform::parse_bridge_message(text);
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // a message. A failed parse is reported here and the test goes on with a default message. The
    // streamed error() is evaluated only when the check fails.
    EXPECT_TRUE(message) << text << ": " << message.error();
    return message.value_or(BridgeMessage{});
}

TEST(BridgeMessage, ReadsTheThreeKinds) {
    const BridgeMessage invoke = parsed(R"({"kind":"invoke","cmd":"get_app_data_dir","args":{"a":1},"callback":7,"key":"k"})");
    EXPECT_EQ(invoke.kind, BridgeMessage::Kind::Invoke);
    EXPECT_EQ(invoke.cmd, "get_app_data_dir");
    EXPECT_EQ(invoke.args.dump(), R"({"a":1})");
    EXPECT_EQ(invoke.callback, 7u);
    EXPECT_EQ(invoke.key, "k");

    // An invoke needs no more than its kind and command name. Absent arguments become an empty
    // object, while an absent callback or key stays unset. A missing key is therefore no parse
    // error: it is admit() that turns such a message down.
    const BridgeMessage bare = parsed(R"({"kind":"invoke","cmd":"quit_app"})");
    EXPECT_EQ(bare.args.dump(), "{}");
    EXPECT_FALSE(bare.callback);
    EXPECT_FALSE(bare.key);

    // The payload is kept as JSON text, not as a parsed value, and comes out with the same
    // characters: the é is not turned into an escape sequence.
    const BridgeMessage emit = parsed(R"({"kind":"emit","event":"splashscreen-loaded","payload":{"x":[1,"é"]}})");
    EXPECT_EQ(emit.kind, BridgeMessage::Kind::Emit);
    EXPECT_EQ(emit.payload_json, R"({"x":[1,"é"]})");
    // An event sent without a payload carries the text `null`, so what is passed on is still valid
    // JSON.
    EXPECT_EQ(parsed(R"({"kind":"emit","event":"e"})").payload_json, "null");

    const BridgeMessage log = parsed(R"({"kind":"log","level":"Warn","message":"hi"})");
    EXPECT_EQ(log.level, core::log::Level::Warn);
    EXPECT_EQ(log.message, "hi");
    // A level comes by name or by number. The numbers run from 1 for Trace to 5 for Error, and 6
    // is refused in the next test. An empty log text is accepted; a missing one is not.
    EXPECT_EQ(parsed(R"({"kind":"log","level":5,"message":""})").level, core::log::Level::Error);
    EXPECT_EQ(parsed(R"({"kind":"log","level":1,"message":""})").level, core::log::Level::Trace);
}

TEST(BridgeMessage, RefusesMalformedMessagesWithoutEchoingThem) {
    // Rows are compared with the whole error text, so a reason that quoted the message would fail:
    // the row with the unknown kind carries the key `secret`, and neither that nor the word `run`
    // may come back. The one piece of input that is repeated is the name of a duplicated field.
    const struct {
        // This is an owning string because the two deeply nested rows are concatenated at run
        // time. A string_view would point into a temporary that is gone once the table is built.
        std::string text;
        std::string_view error;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"cmd":"x"})", "no kind"},
        {R"({"kind":"run","key":"secret"})", "unknown kind"},
        {R"({"kind":"invoke","cmd":""})", "invoke without a command name"},
        {R"({"kind":"invoke","cmd":"x","args":[1]})", "invoke arguments are not an object"},
        {R"({"kind":"invoke","cmd":"x","callback":-1})", "invoke callback is not an unsigned integer"},
        {R"({"kind":"invoke","cmd":"x","callback":1.5})", "invoke callback is not an unsigned integer"},
        {R"({"kind":"invoke","cmd":"x","key":5})", "the key is not a string"},
        {R"({"kind":"emit"})", "emit without an event name"},
        {R"({"kind":"log","level":6,"message":"m"})", "log with an unknown level"},
        {R"({"kind":"log","level":"loud","message":"m"})", "log with an unknown level"},
        {R"({"kind":"log","level":3})", "log without a message"},
        // A key given twice anywhere: the command's records would be read from an ambiguous text.
        {R"({"kind":"invoke","cmd":"x","args":{"record":{"a":1,"a":2}}})", "duplicate field `a`"},
        {R"({"kind":"invoke","cmd":"x","cmd":"quit_app"})", "duplicate field `cmd`"},
        // Nested past the reader's limit: refused before anything copies it.
        {R"({"kind":"invoke","cmd":"x","args":{"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}",
         "not valid JSON"},
        {R"({"kind":"emit","event":"e","payload":)" + std::string(600, '[') + std::string(600, ']') + "}",
         "not valid JSON"},
    };
    for (const auto& c : cases) {
        const core::Result<BridgeMessage> message = platform::parse_bridge_message(c.text);
        // ASSERT ends the test here because error() below needs a failed result. The cut to 80
        // characters matters for the nested rows, the longest of which has more than 200 000.
        ASSERT_FALSE(message) << c.text.substr(0, 80);
        EXPECT_EQ(message.error(), c.error) << c.text.substr(0, 80);
    }
}

TEST(BridgeOrigin, ParsesSchemeHostAndPort) {
    // Scheme and host are lowered in case and a missing port is filled in: 443 for https, 80 for
    // http, 0 for our own scheme. Path, query and fragment are dropped. There is no origin for a
    // text without a scheme or host, with a user name, or with a port that is not a number or
    // exceeds 65535, as 99999 does.
    const struct {
        std::string_view uri;
        std::optional<Origin> origin;
    } cases[] = {
        {"dozezaviv://localhost/index.html", Origin{"dozezaviv", "localhost", 0}},
        {"DozezaViv://LocalHost/", Origin{"dozezaviv", "localhost", 0}},
        {"https://signin.duzive.app", Origin{"https", "signin.duzive.app", 443}},
        {"https://signin.duzive.app:443/login?x=1", Origin{"https", "signin.duzive.app", 443}},
        {"http://localhost:9999/oauth/callback", Origin{"http", "localhost", 9999}},
        {"http://[::1]:8080/", Origin{"http", "[::1]", 8080}},
        {"http://127.0.0.1#frag", Origin{"http", "127.0.0.1", 80}},
        {"about:blank", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://user@localhost/", std::nullopt},
        {"http://localhost:99999/", std::nullopt},
        {"http://localhost:8x/", std::nullopt},
        {"://localhost/", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals checks both outcomes in one line: a refused URI must give nullopt, and a
    // parsed one must agree in scheme, host and port.
    for (const auto& c : cases) EXPECT_EQ(platform::parse_origin(c.uri), c.origin) << c.uri;
    // The text form is built from the parsed parts, so it shows the lowered host and spells out
    // the port even where it is the scheme's default.
    EXPECT_EQ(platform::to_string(*platform::parse_origin("http://LOCALHOST:80/x")), "http://localhost:80");
}

TEST(BridgeAdmission, AcceptsOnlyOurKeyedPagesAndTheSignInCalls) {
    const std::string key(kKey);
    // This key has the length of the real one and differs in the final character alone, `f` to
    // `0`, so a comparison of lengths or of leading parts would accept it. The short key below is
    // a true prefix and covers the opposite slip.
    std::string wrong_key = key;
    wrong_key.back() = '0';
    const std::string invoke = R"({"kind":"invoke","cmd":"get_app_data_dir","callback":1,"key":")" + key + R"("})";
    const std::string invoke_wrong_key = R"({"kind":"invoke","cmd":"get_app_data_dir","key":")" + wrong_key + R"("})";
    const std::string invoke_short_key = R"({"kind":"invoke","cmd":"get_app_data_dir","key":"0011"})";
    const std::string invoke_no_key = R"({"kind":"invoke","cmd":"get_app_data_dir"})";
    const std::string emit = R"({"kind":"emit","event":"splashscreen-loaded","key":")" + key + R"("})";
    const std::string log = R"({"kind":"log","level":3,"message":"m","key":")" + key + R"("})";
    const std::string painted = R"({"kind":"painted","key":")" + key + R"("})";
    const std::string painted_no_key = R"({"kind":"painted"})";
    // The sign-in messages carry no key: an outside page is admitted by its origin, its window and
    // the event or command it names. The log message comes from the same origin and window in the
    // table, so its refusal rests on what it asks for.
    const std::string sso_emit = R"({"kind":"emit","event":"sso-auth-success","payload":{"token":"t"}})";
    const std::string sso_invoke = R"({"kind":"invoke","cmd":"handle_sso_auth","args":{},"callback":2})";
    const std::string sso_log = R"({"kind":"log","level":3,"message":"m"})";

    // Refused rows stay close to accepted ones, so that a single condition decides.
    // `velnor-signin-3` fits the pattern `velnor-signin-*`, for example, while `velnor-signinx`
    // lacks the second dash and fits neither sign-in pattern.
    const struct {
        std::string_view message;
        std::string_view page;
        std::string_view label;
        bool accepted;
    } cases[] = {
        // Our pages, with the key, in the admitted labels.
        {invoke, "dozezaviv://localhost/index.html", "main", true},
        {invoke, "dozezaviv://localhost/index.html", "main_2", true},
        {emit, "dozezaviv://localhost/loading", "splashscreen", true},
        {log, "dozezaviv://localhost/", "taskbar", true},
        {painted, "dozezaviv://localhost/loading", "splashscreen", true},
        // The first-frame report is our pages' alone.
        {painted_no_key, "dozezaviv://localhost/loading", "splashscreen", false},
        {painted_no_key, "https://signin.duzive.app/done", "velnor-signin", false},
        {invoke, "dozezaviv://localhost/", "velnor-signin", true},
        {invoke, "dozezaviv://localhost/", "velnor-signin-3", true},
        // ... but not without the key, with a wrong one, or in other windows.
        {invoke_no_key, "dozezaviv://localhost/index.html", "main", false},
        {invoke_wrong_key, "dozezaviv://localhost/index.html", "main", false},
        {invoke_short_key, "dozezaviv://localhost/index.html", "main", false},
        {invoke, "dozezaviv://localhost/index.html", "settings", false},
        {invoke, "dozezaviv://localhost/index.html", "mainx", false},
        {invoke, "dozezaviv://localhost/index.html", "velnor-signinx", false},
        // The key is worthless elsewhere: another host of our scheme, or any outside page.
        {invoke, "dozezaviv://localhost.evil/index.html", "main", false},
        {invoke, "dozezaviv://evil/index.html", "main", false},
        {invoke, "https://signin.duzive.app/", "velnor-signin", false},
        {invoke, "http://127.0.0.1:8080/", "main", false},
        {invoke, "about:blank", "main", false},
        // Admitted outside origins: the two sign-in calls, in the sign-in windows only.
        {sso_emit, "https://signin.duzive.app/done", "velnor-signin", true},
        {sso_invoke, "https://signin.duzive.app:443/done", "velnor-signin-1", true},
        {sso_invoke, "http://localhost/callback", "velnor-signin", true},
        {sso_emit, "https://signin.duzive.app/done", "main", false},
        {sso_emit, "https://signin.duzive.app/done", "splashscreen", false},
        {sso_log, "https://signin.duzive.app/done", "velnor-signin", false},
        {emit, "https://signin.duzive.app/done", "velnor-signin", false},
        // Origins compare scheme, host and port exactly.
        {sso_emit, "http://signin.duzive.app/done", "velnor-signin", false},
        {sso_emit, "https://signin.duzive.app:8443/done", "velnor-signin", false},
        {sso_emit, "https://evil.signin.duzive.app/done", "velnor-signin", false},
        {sso_emit, "http://localhost:3000/", "velnor-signin", false},
        {sso_emit, "http://127.0.0.1/", "velnor-signin", false},
    };
    const platform::AdmissionPolicy admitted = policy();
    for (const auto& c : cases) {
        // admit() gets the page's full address, not a parsed origin, so an address that has no
        // origin, such as `about:blank`, has to be turned down inside it.
        const Admission admission = platform::admit(parsed(c.message), c.page, c.label, admitted);
        EXPECT_EQ(admission.accepted, c.accepted) << c.message << " from " << c.page << " in " << c.label;
        // A reason is present exactly when the message is refused; an accepted message must leave
        // it empty.
        EXPECT_EQ(admission.reason.empty(), c.accepted);
    }
}

TEST(BridgeAdmission, WindowsWithoutARoleAdmitNoOne) {
    // Empty roles leave both label lists without a pattern. The key, origins and labels used below
    // are ones that policy() accepts, so it is the missing roles that refuse them, on the keyed
    // path and on the sign-in path alike.
    const platform::AdmissionPolicy no_roles =
        platform::make_admission_policy(std::string(kKey), {"https://signin.duzive.app"}, {});
    const std::string own = R"({"kind":"emit","event":"e","key":")" + std::string(kKey) + R"("})";
    EXPECT_FALSE(platform::admit(parsed(own), "dozezaviv://localhost/", "main", no_roles).accepted);
    const std::string sso = R"({"kind":"emit","event":"sso-auth-success","payload":{}})";
    EXPECT_FALSE(platform::admit(parsed(sso), "https://signin.duzive.app/", "velnor-signin", no_roles).accepted);
}

TEST(LabelPatterns, MatchesExactLabelsAndPrefixes) {
    const platform::LabelPatterns patterns{{"main", "main_*"}};
    EXPECT_TRUE(patterns.matches("main"));
    // The star may stand for no characters at all, so the bare prefix matches. A pattern without a
    // star must equal the whole label, and case counts.
    EXPECT_TRUE(patterns.matches("main_"));
    EXPECT_TRUE(patterns.matches("main_1f"));
    EXPECT_FALSE(patterns.matches("mainx"));
    EXPECT_FALSE(patterns.matches("Main"));
    EXPECT_FALSE(patterns.matches(""));
    EXPECT_FALSE(platform::LabelPatterns{}.matches("main"));
    // A lone star has an empty prefix, and every label begins with that, even an empty one. A list
    // without patterns, as on the line above, matches nothing.
    EXPECT_TRUE(platform::LabelPatterns{{"*"}}.matches(""));
}

TEST(BridgeAdmission, AnEmptyLaunchKeyAdmitsNoOne) {
    const platform::AdmissionPolicy no_key = platform::make_admission_policy("", {}, roles());
    // The page and the window are ones that pass under policy(), so the refusal here comes from
    // the key.
    const BridgeMessage message = parsed(R"({"kind":"emit","event":"e","key":""})");
    EXPECT_FALSE(platform::admit(message, "dozezaviv://localhost/", "main", no_key).accepted);
}

TEST(BridgeAdmission, OriginsComeFromTheEnvironmentWhenSet) {
    std::vector<std::string> skipped;
    // An entry that does not parse as an origin is left out and handed back through the optional
    // last argument; it does not make the call fail.
    platform::make_admission_policy("k", {"https://ok.example", "not an origin"}, roles(), &skipped);
    EXPECT_EQ(skipped, std::vector<std::string>{"not an origin"});

    const char* saved = std::getenv("DOZEZAVIV_ADMITTED_ORIGINS");
    // The text is copied before setenv runs, because changing a variable may overwrite or free
    // what getenv pointed to. Afterwards the pointer serves just to tell whether the variable was
    // set.
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("DOZEZAVIV_ADMITTED_ORIGINS", " https://a.example , http://localhost:3000,,", 1);
    // Commas separate the entries, blanks around them are trimmed, and the empty items left by the
    // trailing commas are dropped.
    EXPECT_EQ(platform::default_admitted_origins(), (std::vector<std::string>{"https://a.example", "http://localhost:3000"}));
    ::unsetenv("DOZEZAVIV_ADMITTED_ORIGINS");
    // With the variable unset a default list takes over, and it is not empty.
    EXPECT_FALSE(platform::default_admitted_origins().empty());
    // The environment belongs to the whole process, so an earlier value is put back for the tests
    // that follow. If there was none, the unsetenv above has already restored that state.
    if (saved != nullptr) ::setenv("DOZEZAVIV_ADMITTED_ORIGINS", saved_value.c_str(), 1);
}

TEST(BridgeAdmission, KeysMatchOnlyWhenEqual) {
    EXPECT_TRUE(platform::keys_match("abc", "abc"));
    EXPECT_FALSE(platform::keys_match("abc", "abd"));
    // Keys of unequal length do not match, even when one begins with the other.
    EXPECT_FALSE(platform::keys_match("abc", "ab"));
    EXPECT_FALSE(platform::keys_match("abc", ""));
}

}  // namespace
