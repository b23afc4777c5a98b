// The GTK shell's bridge with real WebKit pages: our pages invoke commands and get replies, events
// travel both ways, log records reach the pages, the asset scheme carries its policy, and pages
// of other origins cannot call commands (admitted sign-in pages only their two calls).
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "kit/fake_http_server.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;
using gtktest::settle;
using namespace std::chrono_literals;

// The data folder text index.html shows once its get_app_data_dir call is answered.
constexpr std::string_view kDataDirText = R"(return document.getElementById("data-dir").textContent;)";

class GtkBridgeTest : public gtktest::ShellTest {
protected:
    // Answers get_app_data_dir from a worker thread (so the reply is marshalled back) and records
    // every call as "name@label".
    void answer_commands() {
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            calls_.push_back(message.name + "@" + message.window.label());
            if (message.name == "get_app_data_dir") {
                runtime_.spawn_detached([reply = std::move(reply)]() mutable { reply.resolve("/data/from/a/worker"); });
                return;
            }
            if (message.name == "echo") {
                reply.resolve(message.args);
                return;
            }
            reply.reject("command " + message.name + " not found");
        });
    }

    std::vector<std::string> calls_;
};

TEST_F(GtkBridgeTest, OurPageInvokesCommandsAndGetsReplies) {
    answer_commands();
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));

    ASSERT_TRUE(page_value_becomes(shell_, "main", std::string(kDataDirText), R"("/data/from/a/worker")"));
    EXPECT_EQ(calls_, std::vector<std::string>{"get_app_data_dir@main"});

    // A rejection, and a value that needs care in a script (a "__proto__" key, a line separator).
    EXPECT_EQ(page_value(shell_, "main", R"(const b = await import("./bridge.js");
        return await b.invoke("missing").catch((e) => "rejected: " + e);)"),
              R"("rejected: command missing not found")");
    EXPECT_EQ(page_value(shell_, "main", R"(const b = await import("./bridge.js");
        const v = await b.invoke("echo", JSON.parse('{"__proto__": {"x": 1}, "s": "a\u2028b"}'));
        return [Object.keys(v), v.s.length];)"),
              R"([["__proto__","s"],3])");
    // The page can read its label, and the key is there but never shown here.
    EXPECT_EQ(page_value(shell_, "main", "return [window.__DOZEZAVIV__.label, window.__DOZEZAVIV__.key.length];"),
              R"(["main",64])");
}

TEST_F(GtkBridgeTest, AReplyMeantForAnEarlierPageIsDropped) {
    std::vector<platform::Reply> held;
    shell_.set_command_handler([&](platform::CommandMessage, platform::Reply reply) { held.push_back(std::move(reply)); });
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return held.size() == 1; }));

    // The reloaded page makes the same call with the same callback id.
    webkit_web_view_reload(static_cast<WebKitWebView*>(shell_.native_web_view("main")));
    ASSERT_TRUE(pump_until([&] { return held.size() == 2; }));
    std::thread([&] { held[0].resolve("stale"); }).join();
    held[1].resolve("fresh");
    EXPECT_TRUE(page_value_becomes(shell_, "main", std::string(kDataDirText), R"("fresh")"));
    ASSERT_TRUE(settle(shell_, {"main"}));
    EXPECT_EQ(page_value(shell_, "main", std::string(kDataDirText)), R"("fresh")");
}

TEST_F(GtkBridgeTest, EventsAndLogRecordsTravelBothWays) {
    answer_commands();
    std::vector<platform::PageEvent> loaded;
    shell_.listen("splashscreen-loaded", [&](const platform::PageEvent& event) { loaded.push_back(event); });
    std::vector<platform::PageEvent> said;
    shell_.listen_window("main", "page-said", [&](const platform::PageEvent& event) { said.push_back(event); });

    // The loading page tells the native side once it has loaded.
    ASSERT_TRUE(shell_.create_window("splashscreen", page_window("/loading")));
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return !loaded.empty(); }));
    EXPECT_EQ(loaded[0].window_label, "splashscreen");
    EXPECT_EQ(loaded[0].payload, "null");

    // An event from a worker thread reaches the main page, whose listener invokes a command.
    ASSERT_TRUE(page_value_becomes(shell_, "main", std::string(kDataDirText), R"("/data/from/a/worker")"));
    std::thread([this] { shell_.emit("splash-complete", nullptr); }).join();
    ASSERT_TRUE(pump_until([&] { return calls_.size() >= 2; }));
    EXPECT_EQ(calls_[1], "show_main_window_when_ready@main");

    // The page's own emit and log.
    ASSERT_TRUE(page_value(shell_, "main", R"(const b = await import("./bridge.js");
        window.__logs = [];
        b.listen("log://log", ({ payload }) => window.__logs.push(payload));
        b.emit("page-said", { n: 1 });
        return true;)"));
    ASSERT_TRUE(pump_until([&] { return !said.empty(); }));
    EXPECT_EQ(said[0].payload, R"({"n":1})");

    core::log::warn("gtk-test", "hello pages");
    const std::string find_log =
        R"(return window.__logs.find((p) => p.message === "[gtk-test] hello pages") ?? null;)";
    EXPECT_TRUE(page_value_becomes(shell_, "main", find_log, R"({"level":4,"message":"[gtk-test] hello pages"})"));
    ASSERT_TRUE(page_value(shell_, "main", R"((await import("./bridge.js")).log("info", "from the page"); return 1;)"));
    const std::string find_page_log =
        R"(return window.__logs.find((p) => p.message === "[webview] from the page")?.level ?? null;)";
    EXPECT_TRUE(page_value_becomes(shell_, "main", find_page_log, "3"));
}

TEST_F(GtkBridgeTest, AssetsCarryTheContentSecurityPolicyAndRefusalsAre404) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return location.href + \" \" + document.readyState;",
                                   R"("dozezaviv://localhost/index.html complete")"));
    EXPECT_EQ(page_value(shell_, "main", R"(
        const page = await fetch("/index.html");
        const missing = await fetch("/nope.js");
        const escaped = await fetch("/loading%5cindex.html");
        return [page.status, page.headers.get("content-security-policy"), page.headers.get("content-type"),
                missing.status, escaped.status];)"),
              R"([200,"default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; )"
              R"(connect-src 'self' http://127.0.0.1:* http://[::1]:*; worker-src 'self'",)"
              R"("text/html; charset=utf-8",404,404])");
}

// An outside page that tries every way in: a guessed key, a key read from the page, no key, the
// sign-in helper. It reports what it found to "/done".
constexpr std::string_view kIntruderPage = R"(<!doctype html><html><body><script>
const handler = window.webkit.messageHandlers.dozezaviv;
const stolen = window.__DOZEZAVIV__ && window.__DOZEZAVIV__.key;
for (const key of ["0".repeat(64), stolen, undefined]) {
  handler.postMessage(JSON.stringify({ kind: "invoke", cmd: "get_app_data_dir", args: {}, callback: 1, key }));
  handler.postMessage(JSON.stringify({ kind: "invoke", cmd: "handle_sso_auth", args: {}, callback: 2, key }));
  handler.postMessage(JSON.stringify({ kind: "emit", event: "sso-auth-success", payload: 1, key }));
  handler.postMessage(JSON.stringify({ kind: "log", level: 5, message: "intruder", key }));
}
fetch("/done?bridge=" + (stolen ? "leaked" : "hidden") +
      "&external=" + (window.__DOZEZAVIV_EXTERNAL__ ? "present" : "absent"));
</script></body></html>)";

TEST_F(GtkBridgeTest, PagesOfOtherOriginsCannotInvokeAnything) {
    answer_commands();
    std::vector<platform::PageEvent> events;
    shell_.listen("sso-auth-success", [&](const platform::PageEvent& event) { events.push_back(event); });
    testkit::FakeHttpServer server;
    server.on("GET", "/", testkit::Reply{200, std::string(kIntruderPage), "text/html"});
    server.on("GET", "/done", testkit::Reply{200, "", "text/plain"});

    for (const char* label : {"main", "velnor-signin", "splashscreen"}) {
        ASSERT_TRUE(shell_.create_window(label, page_window(server.base_url() + "/")));
    }
    ASSERT_TRUE(pump_until([&] {
        size_t done = 0;
        for (const auto& request : server.requests()) done += request.path == "/done" ? 1 : 0;
        return done == 3;
    }));
    for (const auto& request : server.requests()) {
        if (request.path != "/done") continue;
        EXPECT_EQ(request.query.at("bridge"), "hidden");
        EXPECT_EQ(request.query.at("external"), "absent");
    }
    // The messages were posted before the report: once each page has answered, all have arrived.
    ASSERT_TRUE(settle(shell_, {"main", "velnor-signin", "splashscreen"}));
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(events.empty());
}

// An admitted sign-in page: it may emit "sso-auth-success" and call handle_sso_auth, nothing else.
constexpr std::string_view kSignInPage = R"(<!doctype html><html><body><script>
const external = window.__DOZEZAVIV_EXTERNAL__;
const where = location.search.slice(1);
external.emit("sso-auth-success", { token: "t" });
external.emit("other-event", 1);
external.invoke("get_app_data_dir");
external.invoke("handle_sso_auth", { token: "t" }).then((value) =>
  fetch("/resolved?w=" + where + "&value=" + encodeURIComponent(JSON.stringify(value))));
fetch("/loaded?w=" + where + "&key=" + (window.__DOZEZAVIV__ ? "leaked" : "hidden"));
</script></body></html>)";

// Bases are built in order: the server exists before the shell that admits its origin.
struct SignInServer {
    testkit::FakeHttpServer server_;
};

class GtkSignInTest : public SignInServer, public gtktest::ShellTest {
protected:
    static platform::GtkShellOptions admitting(const testkit::FakeHttpServer& server) {
        platform::GtkShellOptions options = gtktest::app_options();
        options.admitted_origins = {server.base_url()};
        return options;
    }

    GtkSignInTest() : gtktest::ShellTest(admitting(server_)) {}
};

TEST_F(GtkSignInTest, AdmittedOriginMakesOnlyTheSignInCallsInTheSignInWindow) {
    std::vector<std::string> calls;
    shell_.set_command_handler([&](platform::CommandMessage message, platform::Reply reply) {
        calls.push_back(message.name + "@" + message.window.label());
        reply.resolve("signed in");
    });
    std::vector<std::string> events;
    for (const char* name : {"sso-auth-success", "other-event"}) {
        shell_.listen(name, [&](const platform::PageEvent& event) {
            events.push_back(event.event + "@" + event.window_label + " " + event.payload);
        });
    }
    server_.on("GET", "/", testkit::Reply{200, std::string(kSignInPage), "text/html"});
    server_.on("GET", "/loaded", testkit::Reply{200, "", "text/plain"});
    server_.on("GET", "/resolved", testkit::Reply{200, "", "text/plain"});

    ASSERT_TRUE(shell_.create_window("velnor-signin", page_window(server_.base_url() + "/?velnor-signin")));
    ASSERT_TRUE(shell_.create_window("main", page_window(server_.base_url() + "/?main")));

    const auto requests_to = [&](const std::string& path) {
        std::map<std::string, std::map<std::string, std::string>> by_window;
        for (const auto& request : server_.requests()) {
            if (request.path == path) by_window[request.query.at("w")] = request.query;
        }
        return by_window;
    };
    ASSERT_TRUE(pump_until([&] { return requests_to("/resolved").size() == 1 && requests_to("/loaded").size() == 2; }));
    ASSERT_TRUE(settle(shell_, {"velnor-signin", "main"}));

    EXPECT_EQ(calls, std::vector<std::string>{"handle_sso_auth@velnor-signin"});
    EXPECT_EQ(events, std::vector<std::string>{R"(sso-auth-success@velnor-signin {"token":"t"})"});
    EXPECT_EQ(requests_to("/resolved").at("velnor-signin").at("value"), R"("signed in")");
    EXPECT_EQ(requests_to("/loaded").at("main").at("key"), "hidden");
    EXPECT_EQ(requests_to("/loaded").at("velnor-signin").at("key"), "hidden");
}

}  // namespace
