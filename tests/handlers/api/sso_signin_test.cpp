// The sign-in window and its completion on the headless shell: the address the window opens, the
// windows an open replaces, completion by event and by command with what it stores and emits,
// where a completion is accepted from, and the window commands.
#include "handlers/api/sso_signin.h"

#include <chrono>
#include <thread>

#include "core/host_name.h"
#include "core/machine_identity.h"
#include "handlers/api/service_settings.h"
#include "handlers/api/sso_address.h"
#include "kit/fake_backend.h"
#include "kit/temp_dir.h"
#include "secure_store/account_key.h"
#include "secure_store/session_store.h"

namespace {

using namespace std::chrono_literals;
using handlers::api::SigninQuery;
using handlers::api::signin_address;

TEST(SigninAddress, EncodesEachKeyAndValueAndLeavesOutWhatIsNotGiven) {
    const SigninQuery base{"duzive-studioma-1A2B", "Studio Mac", "1.5.212", {}, {}, 1700000000};
    const std::string fixed = "https://portal.test/sso-login?device_id=duzive-studioma-1A2B&device_name=Studio%20Mac"
                              "&platform=macos&app_version=1.5.212&app_id=dozezaviv";
    struct Case {
        const char* name;
        SigninQuery query;
        std::string address;
    };
    auto with = [&](auto change) {
        SigninQuery q = base;
        change(q);
        return q;
    };
    const Case cases[] = {
        {"plain", base, fixed + "&_t=1700000000"},
        {"dark theme", with([](SigninQuery& q) { q.theme = "dark"; }), fixed + "&theme=dark&_t=1700000000"},
        {"Dark is not a theme", with([](SigninQuery& q) { q.theme = "Dark"; }), fixed + "&_t=1700000000"},
        {"language unchanged, encoded", with([](SigninQuery& q) { q.language = "pt BR&x=1"; }),
         fixed + "&lang=pt%20BR%26x%3D1&_t=1700000000"},
        {"apostrophe and unknown device",
         with([](SigninQuery& q) {
             q.device_id = "unknown";
             q.device_name = "Ann's Mac";
         }),
         "https://portal.test/sso-login?device_id=unknown&device_name=Ann%27s%20Mac&platform=macos"
         "&app_version=1.5.212&app_id=dozezaviv&_t=1700000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signin_address("https://portal.test", c.query), c.address);
    }
}

TEST(SigninAddress, WindowLoadsTheAddressWithTheInitScriptAndNoKeptData) {
    const platform::WindowOptions options = handlers::api::signin_window_options("https://portal.test/sso-login?x=1");
    EXPECT_EQ(options.url, "https://portal.test/sso-login?x=1");
    EXPECT_EQ(options.title, "Duzive SSO Login");
    EXPECT_EQ(options.width, 800);
    EXPECT_EQ(options.height, 900);
    EXPECT_TRUE(options.ephemeral);
    EXPECT_EQ(options.init_script, handlers::api::signin_init_script());
    const std::string_view script = handlers::api::signin_init_script();
    for (const char* part : {"localStorage.clear()", "sessionStorage.clear()", "console.warn", "'/api/'", "'_t='",
                             "Date.now()", "typeof input === 'string'"}) {
        EXPECT_NE(script.find(part), std::string_view::npos) << part;
    }
}

TEST(SigninAddress, AdmitsCompletionOnlyFromTheSigninAndMainWindows) {
    const std::pair<const char*, bool> cases[] = {
        {"velnor-signin", true}, {"main", true},           {"velnor-signin-old", false}, {"main_2", false},
        {"splashscreen", false}, {"taskbar", false},       {"", false},                   {"velnor-signinx", false},
    };
    for (const auto& [label, admitted] : cases) EXPECT_EQ(handlers::api::completion_admitted(label), admitted) << label;
}

class SigninTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::override_machine_identity(std::string("1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"));
        core::override_host_name(std::optional<std::string>("Studio Mac"));
    }
    void TearDown() override {
        core::override_machine_identity(std::nullopt);
        core::override_host_name(std::nullopt);
    }

    platform::HeadlessShell& shell() { return app_.shell(); }

    // Waits until every task of the runtime has finished (detached completions included).
    void wait_for_idle_runtime() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (app_.runtime().idle_count() != app_.runtime().thread_count() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        (void)shell().emitted();  // and every event they posted has landed
    }

    std::size_t completions() {
        std::size_t count = 0;
        for (const auto& event : shell().emitted()) count += event.event == "sso-auth-completed" ? 1 : 0;
        return count;
    }

    void wait_until_gone(const std::string& label) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (shell().has_window(label) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
    }

    testkit::ScopedEnv portal_{std::string(handlers::api::kSigninPortalVariable), "http://127.0.0.1:9/"};
    testkit::TestApp app_;
};

constexpr const char* kAuth = R"({"user":{"email":"ann@school.org","name":"Ann"},"token":"tok-123",)"
                              R"("license":{"license_key":"LIC-42"},"extra":[1]})";

TEST_F(SigninTest, OpenReplacesEarlierSigninWindowsAndLoadsThePortal) {
    ASSERT_TRUE(shell().create_window("velnor-signin", {}));
    ASSERT_TRUE(shell().create_window("velnor-signin-old", {}));
    testing::internal::CaptureStdout();
    const auto opened = app_.invoke("open_velnor_signin_window", {{"language", "fr"}, {"theme", "Dark"}});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error();
    wait_until_gone("velnor-signin-old");
    EXPECT_FALSE(shell().has_window("velnor-signin-old"));

    const auto state = shell().window_state("velnor-signin");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "Duzive SSO Login");
    EXPECT_EQ(state->size, (platform::PhysicalSize{800, 900}));
    const std::string prefix = "http://127.0.0.1:9/sso-login?device_id=duzive-studioma-1A2B3C4D-5E6"
                               "&device_name=Studio%20Mac&platform=macos&app_version=" DOZEZAVIV_VERSION
                               "&app_id=dozezaviv&lang=fr&_t=";
    EXPECT_TRUE(state->url.starts_with(prefix)) << state->url;
    EXPECT_EQ(state->url.find("theme="), std::string::npos);
    EXPECT_NE(out.find("🔄 Closing existing SSO window to start fresh session"), std::string::npos) << out;
    EXPECT_NE(out.find("🔄 Closing old SSO window: velnor-signin-old"), std::string::npos) << out;
    EXPECT_NE(out.find("🌐 Setting SSO window language to: fr"), std::string::npos) << out;
    EXPECT_NE(out.find("👂 Listening for SSO auth events..."), std::string::npos) << out;
}

TEST_F(SigninTest, PageEventCompletesTheSignIn) {
    ASSERT_TRUE(app_.invoke("open_velnor_signin_window", core::Json::object()));
    ASSERT_TRUE(shell().emit_from_page("velnor-signin", "sso-auth-success", kAuth));
    const auto completed = shell().wait_for_emitted("sso-auth-completed", 30s);
    ASSERT_TRUE(completed);
    EXPECT_FALSE(completed->target.has_value());  // to every window
    EXPECT_EQ(completed->payload, core::parse_json(kAuth).value());
    wait_until_gone("velnor-signin");
    EXPECT_FALSE(shell().has_window("velnor-signin"));

    const auto session = secure_store::load_secure_session(app_.data_dir());
    ASSERT_TRUE(session && *session) << (session ? "no session" : session.error());
    EXPECT_EQ((*session)->token, "tok-123");
    EXPECT_EQ((*session)->auth_method, "sso");
    EXPECT_EQ((*session)->machine_id, "duzive-studioma-1A2B3C4D-5E6");
    EXPECT_EQ((*session)->expires_at - (*session)->created_at, 86400);
    EXPECT_EQ(secure_store::recorded_account_key(app_.data_dir()), "LIC-42");

    const std::string marker = testkit::read_file(app_.data_dir() / "sso_session.json");
    EXPECT_NE(marker.find(R"("deprecated":true,"use_secure_session":true)"), std::string::npos) << marker;
    EXPECT_EQ(marker.find("tok-123"), std::string::npos) << marker;
}

TEST_F(SigninTest, CompletionIsRefusedFromOtherWindows) {
    ASSERT_TRUE(app_.invoke("open_velnor_signin_window", core::Json::object()));
    ASSERT_TRUE(shell().create_window("velnor-signin-old", {}));
    for (const std::string label : {"splashscreen", "velnor-signin-old"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(shell().emit_from_page(label, "sso-auth-success", kAuth));
        const auto by_command = app_.invoke("handle_sso_auth", {{"authData", kAuth}}, label);
        ASSERT_FALSE(by_command);
        EXPECT_EQ(by_command.error(), "SSO authentication is only accepted from the sign-in window");
    }
    wait_for_idle_runtime();
    EXPECT_EQ(completions(), 0u);
    EXPECT_FALSE(std::filesystem::exists(app_.data_dir() / "secure_sso_session.json"));
    EXPECT_TRUE(shell().has_window("velnor-signin"));
}

TEST_F(SigninTest, CommandFromTheMainPageCompletesAndAnEventWithoutPayloadDoesNothing) {
    ASSERT_TRUE(app_.invoke("open_velnor_signin_window", core::Json::object()));
    ASSERT_TRUE(shell().emit_from_page("velnor-signin", "sso-auth-success", "null"));
    const auto done = app_.invoke("handle_sso_auth", {{"authData", R"({"user":null,"token":"t"})"}}, "main");
    ASSERT_TRUE(done) << done.error();
    wait_for_idle_runtime();
    EXPECT_EQ(completions(), 1u);
    EXPECT_EQ(secure_store::recorded_account_key(app_.data_dir()), std::nullopt);  // no license given
    EXPECT_TRUE(secure_store::session_is_valid(app_.data_dir()));
}

TEST_F(SigninTest, MainPageEventCompletesWithoutAnyWindowOpened) {
    ASSERT_TRUE(shell().emit_from_page("main", "sso-auth-success", kAuth));
    ASSERT_TRUE(shell().wait_for_emitted("sso-auth-completed", 30s));
    wait_for_idle_runtime();
    EXPECT_EQ(completions(), 1u);
    EXPECT_EQ(secure_store::recorded_account_key(app_.data_dir()), "LIC-42");
}

TEST_F(SigninTest, EachOpenKeepsOneListener) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app_.invoke("open_velnor_signin_window", core::Json::object()));
    ASSERT_TRUE(shell().emit_from_page("velnor-signin", "sso-auth-success", kAuth));
    ASSERT_TRUE(shell().wait_for_emitted("sso-auth-completed", 30s));
    wait_for_idle_runtime();
    EXPECT_EQ(completions(), 1u);
}

TEST_F(SigninTest, AFailedCompletionNeverQuotesTheTokenInItsReplyOrLog) {
    const std::string broken[] = {
        R"({"user":{"email":"ann@school.org"},"token":"tok-s3cret)",
        "{\"user\":{},\"token\":\"tok-s3cret\x01\"}",
        R"({"user":{},"token":"tok-s3cret"} "tok-s3cret)",
        R"({"user":{},"token":tok-s3cret})",
    };
    for (const std::string& auth : broken) {
        SCOPED_TRACE(auth);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto done = app_.invoke("handle_sso_auth", {{"authData", auth}}, "main");
        ASSERT_TRUE(shell().emit_from_page("main", "sso-auth-success", auth));
        wait_for_idle_runtime();
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with("Failed to parse SSO auth data: Invalid JSON at line 1")) << done.error();
        EXPECT_EQ(done.error().find("s3cret"), std::string::npos) << done.error();
        EXPECT_NE(log.find("❌ SSO authentication failed: Failed to parse SSO auth data"), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    }
    EXPECT_EQ(completions(), 0u);
}

TEST_F(SigninTest, CompletionRefusesAuthDataItCannotUseAndSavesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"{not json", "Failed to parse SSO auth data: "},
        {R"({"token":"t"})", "Missing user data in SSO response"},
        {R"({"user":{},"token":5})", "Missing token in SSO response"},
        {R"({"user":{}})", "Missing token in SSO response"},
        {"[1]", "Missing user data in SSO response"},
    };
    // A user record nested far too deep to copy or write safely.
    const std::string deep = R"({"user":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"token":"t"})";
    const auto refused = app_.invoke("handle_sso_auth", {{"authData", deep}}, "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to parse SSO auth data: Invalid JSON: nested deeper than 512 levels");
    for (const auto& [auth, error] : cases) {
        SCOPED_TRACE(auth);
        const auto done = app_.invoke("handle_sso_auth", {{"authData", auth}}, "main");
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with(error)) << done.error();
    }
    EXPECT_FALSE(std::filesystem::exists(app_.data_dir() / "secure_sso_session.json"));
    EXPECT_EQ(completions(), 0u);
}

TEST_F(SigninTest, WindowCommandsCloseAndReport) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app_.invoke("close_sso_window"));
    const std::string none = testing::internal::GetCapturedStdout();
    EXPECT_NE(none.find("⚠️ No SSO windows found (may already be closed)"), std::string::npos) << none;
    EXPECT_EQ(app_.invoke("check_sso_window_status"), core::Json("window_closed"));

    ASSERT_TRUE(app_.invoke("open_velnor_signin_window", core::Json::object()));
    EXPECT_EQ(app_.invoke("check_sso_window_status"), core::Json("window_exists"));
    const auto scripts = shell().evaluated_scripts("velnor-signin");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("sso_auth_result"), std::string::npos);

    ASSERT_TRUE(shell().create_window("velnor-signin-2", {}));
    ASSERT_TRUE(app_.invoke("close_sso_window"));
    wait_until_gone("velnor-signin");
    wait_until_gone("velnor-signin-2");
    EXPECT_FALSE(shell().has_window("velnor-signin"));
    EXPECT_FALSE(shell().has_window("velnor-signin-2"));
    EXPECT_EQ(app_.invoke("check_sso_window_status"), core::Json("window_closed"));
}

}  // namespace
