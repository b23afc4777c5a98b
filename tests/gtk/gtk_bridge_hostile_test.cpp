// The GTK shell's bridge against hostile texts from our own page: a message nested 100,000 deep
// and one that gives a key twice are refused where they are read, and the page and the app go on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_window;
using gtktest::pump_until;
using namespace std::chrono_literals;

class GtkBridgeHostileTest : public gtktest::ShellTest {};

TEST_F(GtkBridgeHostileTest, DeepAndAmbiguousMessagesAreRefusedAndThePageGoesOn) {
    std::vector<std::string> calls;
    shell_.set_command_handler([&calls](platform::CommandMessage message, platform::Reply reply) {
        calls.push_back(message.name);
        reply.resolve(message.args);
    });
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }, 30s));  // index.html's first call

    // Posted as bridge.js posts, with the page's key, so only the reading can refuse them.
    const std::string script = R"(
        const post = (text) => window.webkit.messageHandlers.dozezaviv.postMessage(text);
        const key = JSON.stringify(window.__DOZEZAVIV__.key);
        const deep = "[".repeat(100000) + "]".repeat(100000);
        post(`{"kind":"invoke","cmd":"deep","args":{"a":${deep}},"callback":901,"key":${key}}`);
        post(`{"kind":"invoke","cmd":"twice","args":{"a":1,"a":2},"callback":902,"key":${key}}`);
        const b = await import("./bridge.js");
        return await b.invoke("after", {ok: true});)";
    EXPECT_EQ(page_value(shell_, "main", script, 30s), R"({"ok":true})");
    EXPECT_EQ(calls, (std::vector<std::string>{"get_app_data_dir", "after"}));
}

}  // namespace
