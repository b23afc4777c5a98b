// The GTK shell's bridge against hostile texts: from our own page, a message nested 100,000 deep
// and one that gives a key twice are refused where they are read, and the page and the app go on;
// towards the page, replies and events holding script-breaking texts arrive intact.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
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

// Values that would break out of, or overwhelm, a reply or event spliced into script text. (Values
// nested deeper than the JSON reader's limit are never made from outside input, so none is sent.)
std::vector<std::pair<std::string, core::Json>> hostile_values() {
    return {
        {"script end", "</script><script>window.__owned = 1</script><!--"},
        {"line separators", "a\u2028b\u2029c"},
        {"quotes and escapes", "\"'`${window.__owned = 1}\\u0041\\"},
        {"controls and non-ASCII", std::string("nul\0tab\tline\n\xc3\xbc\xf0\x9f\x98\x80", 19)},
        {"proto key", core::Json::parse(R"({"__proto__": {"x": 1}, "constructor": "c"})")},
        {"large text", std::string(3'000'000, 'A')},
    };
}

// Reads a value back in the page: its JSON text and, for an object, its own keys.
constexpr const char* kReadBack = R"(const read = (v) =>
        ({text: JSON.stringify(v), keys: typeof v === "object" && v !== null ? Object.keys(v) : []});)";

TEST_F(GtkBridgeHostileTest, HostileRepliesAndEventsArriveIntact) {
    const std::vector<std::pair<std::string, core::Json>> values = hostile_values();
    shell_.set_command_handler([&values](platform::CommandMessage message, platform::Reply reply) {
        if (message.name == "hostile") {
            const core::Json value = values.at(message.args.at("index").get<size_t>()).second;
            if (message.args.at("reject").get<bool>()) {
                reply.reject(value.is_string() ? value.get<std::string>() : value.dump());
            } else {
                reply.resolve(value);
            }
        } else {
            reply.resolve(nullptr);
        }
    });
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.__dozezaviv_deliver;", R"("function")", 30s));
    ASSERT_TRUE(page_value(shell_, "main", R"(const b = await import("./bridge.js");
        window.__events = [];
        b.listen("hostile", ({ payload }) => window.__events.push(payload));
        return true;)"));

    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].first);
        const core::Json& value = values[i].second;
        core::Json keys = core::Json::array();
        if (value.is_object()) {
            for (const auto& item : value.items()) keys.push_back(item.key());
        }
        const std::string expected = core::Json{{"text", value.dump()}, {"keys", keys}}.dump();
        const std::string call = std::string(kReadBack) + R"(
            const b = await import("./bridge.js");
            return read(await b.invoke("hostile", {index: )" + std::to_string(i) + ", reject: false}));";
        EXPECT_EQ(page_value(shell_, "main", call, 30s), expected);
        if (value.is_string()) {
            const std::string rejected = std::string(kReadBack) + R"(
                const b = await import("./bridge.js");
                return read(await b.invoke("hostile", {index: )" + std::to_string(i) + ", reject: true}).catch((e) => e));";
            EXPECT_EQ(page_value(shell_, "main", rejected, 30s), expected);
        }
        shell_.emit("hostile", value);
        EXPECT_TRUE(page_value_becomes(shell_, "main", std::string(kReadBack) + "return read(window.__events.at(-1));",
                                       expected, 30s));
    }
    EXPECT_EQ(page_value(shell_, "main", "return typeof window.__owned;", 30s), R"("undefined")");
}

}  // namespace
