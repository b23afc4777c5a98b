// The sign-in window with real WebKit pages: it opens the fake portal's sign-in page with the
// init script in place, the page completes the sign-in, the session is stored and
// "sso-auth-completed" reaches our main page; a page of a loopback origin that is not admitted
// completes nothing, whatever it sends.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/host_name.h"
#include "core/machine_identity.h"
#include "handlers/api/service_settings.h"
#include "handlers/api/sso_signin.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "main/dispatcher.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "secure_store/account_key.h"
#include "secure_store/session_store.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;
using gtktest::settle;

// The portal's sign-in page: it checks that the init script ran first (storage cleared, fetch
// wrapped), then signs in by event.
constexpr std::string_view kPortalPage = R"(<!doctype html><html><body><script>
const cleared = localStorage.length === 0 ? "yes" : "no";
localStorage.setItem("left-behind", "1");
fetch("/api/ping").then(() => {
  window.__DOZEZAVIV_EXTERNAL__.emit("sso-auth-success", {
    user: { email: "ann@school.org" }, token: "tok-77", license: { license_key: "LIC-77" }, plan: "pro" });
  fetch("/emitted?cleared=" + cleared);
});
</script></body></html>)";

// A page of an origin that is not admitted: it tries both ways of completing.
constexpr std::string_view kIntruderPage = R"(<!doctype html><html><body><script>
const auth = { user: { email: "eve@x" }, token: "stolen", license: { license_key: "EVE" } };
const handler = window.webkit.messageHandlers.dozezaviv;
handler.postMessage(JSON.stringify({ kind: "emit", event: "sso-auth-success", payload: auth }));
handler.postMessage(JSON.stringify({ kind: "invoke", cmd: "handle_sso_auth", args: { authData: JSON.stringify(auth) },
                                     callback: 1 }));
fetch("/done");
</script></body></html>)";

struct Servers {
    testkit::FakeHttpServer portal_;
    testkit::FakeHttpServer intruder_;
};

class SsoSigninWindowTest : public Servers, public gtktest::ShellTest {
protected:
    static platform::GtkShellOptions admitting(const testkit::FakeHttpServer& portal) {
        platform::GtkShellOptions options = gtktest::app_options();
        options.admitted_origins = {portal.base_url()};
        return options;
    }

    SsoSigninWindowTest()
        : gtktest::ShellTest(admitting(portal_)), dispatcher_(app::product_commands(), runtime_) {}

    void SetUp() override {
        core::override_machine_identity(std::string("1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"));
        core::override_host_name(std::optional<std::string>("Studio Mac"));
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher_.dispatch(std::move(message), std::move(reply));
        });
    }
    void TearDown() override {
        core::override_machine_identity(std::nullopt);
        core::override_host_name(std::nullopt);
    }

    std::filesystem::path data_dir() const { return temp_.path() / "data"; }

    bool requested(const testkit::FakeHttpServer& server, const std::string& path) {
        for (const auto& request : server.requests()) {
            if (request.path == path) return true;
        }
        return false;
    }

    app::Dispatcher dispatcher_;
};

TEST_F(SsoSigninWindowTest, PortalPageCompletesSignInAndAnotherOriginCompletesNothing) {
    portal_.on("GET", "/sso-login", testkit::Reply{200, std::string(kPortalPage), "text/html"});
    portal_.on("GET", "/api/ping", testkit::Reply{200, "{}"});
    portal_.on("GET", "/emitted", testkit::Reply{200, "", "text/plain"});
    intruder_.on("GET", "/sso-login", testkit::Reply{200, std::string(kIntruderPage), "text/html"});
    intruder_.on("GET", "/done", testkit::Reply{200, "", "text/plain"});

    // Our main page listens for the completion.
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    // Asked again until the page has loaded far enough to answer.
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(if (!window.__completed) {
          const b = await import("./bridge.js");
          window.__completed = [];
          b.listen("sso-auth-completed", ({ payload }) => window.__completed.push(payload));
        }
        return true;)", "true"));

    {
        testkit::ScopedEnv portal(std::string(handlers::api::kSigninPortalVariable), intruder_.base_url());
        ASSERT_TRUE(handlers::api::open_velnor_signin_window(shell_.app(), std::nullopt, std::nullopt));
    }
    ASSERT_TRUE(pump_until([&] { return requested(intruder_, "/done"); }));
    ASSERT_TRUE(settle(shell_, {"velnor-signin", "main"}));
    EXPECT_EQ(page_value(shell_, "main", "return window.__completed.length;"), "0");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "secure_sso_session.json"));

    {
        testkit::ScopedEnv portal(std::string(handlers::api::kSigninPortalVariable), portal_.base_url());
        ASSERT_TRUE(handlers::api::open_velnor_signin_window(shell_.app(), std::string("de"), std::string("dark")));
    }
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return window.__completed.map((p) => p.token + ' ' + p.plan);",
                                   R"(["tok-77 pro"])"));
    ASSERT_TRUE(pump_until([&] { return !shell_.has_window("velnor-signin"); }));

    const auto session = secure_store::load_secure_session(data_dir());
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->token, "tok-77");
    EXPECT_EQ(secure_store::recorded_account_key(data_dir()), "LIC-77");

    // The page was opened with its query, and the init script ran before the page's own script.
    bool saw_login = false;
    for (const auto& request : portal_.requests()) {
        if (request.path == "/sso-login") {
            saw_login = true;
            EXPECT_EQ(request.query.at("lang"), "de");
            EXPECT_EQ(request.query.at("theme"), "dark");
            EXPECT_EQ(request.query.at("device_name"), "Studio Mac");
            EXPECT_EQ(request.query.at("platform"), "macos");
        }
        if (request.path == "/api/ping") {
            EXPECT_TRUE(request.query.contains("_t")) << request.target;
        }
        if (request.path == "/emitted") {
            EXPECT_EQ(request.query.at("cleared"), "yes");
        }
    }
    EXPECT_TRUE(saw_login);
}

}  // namespace
