// The one-shot chat through the dispatcher, against the fake providers on loopback and a real
// store: each wire kind's reply as our pages read it, the single resend without sampling keys,
// and what a failure leaves on the key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>

#include "fakes/provider_fakes.h"
#include "handlers/content_test_support.h"
#include "handlers/gateway/chat_once.h"
#include "kit/scoped_env.h"

namespace {

using testkit::FakeProvider;
using testkit::Reply;
using testkit::WireKind;

// Requests run from the app's command through the gateway to local fake servers, with environment
// variables sending each provider's address to its fake. Tests replace single routes to script a
// reply, then check the answer, the request the fake recorded and the last_error column of the
// stored credential. The same key is saved for the app and given to the fakes, so the two must
// stay equal. Servers and variables live as long as the fixture, while the events test at the end
// needs neither.
constexpr const char* kKey = "sk-once-key-abcd1234";

// Builds a complete reply for a scripted route; the content type is a parameter so that a test can
// answer with HTML.
Reply raw_reply(int status, std::string body, std::string content_type = "application/json") {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

class GatewayChatOnce : public handlers_test::ContentTest {
protected:
    // The base set-up must come first because call() needs the running app. The fakes and
    // variables are fixture members, so they already exist when this runs.
    void SetUp() override {
        ContentTest::SetUp();
        for (const char* provider : {"openai", "anthropic", "google"}) {
            call("gateway_save_credential", {{"providerId", provider}, {"apiKey", kKey}});
        }
    }

    // Returns the result unopened, so a test can check a refusal as well as an answer.
    core::Result<core::Json> chat_once(const std::string& provider, const std::string& model, core::Json payload) {
        return app.invoke("gateway_chat_once",
                          {{"input", {{"request_id", "r-1"}, {"provider_id", provider}, {"model", model},
                                      {"payload", std::move(payload)}}}});
    }
    // A NULL column reads as "<null>", which is how the tests tell a cleared error from a stored
    // text.
    std::string last_error(const std::string& provider) {
        return text_of("SELECT last_error FROM byok_credentials WHERE provider_id = '" + provider + "'");
    }

    FakeProvider openai_{WireKind::openai, kKey};
    FakeProvider anthropic_{WireKind::anthropic, kKey};
    FakeProvider gemini_{WireKind::gemini, kKey};
    // Members are initialised in the order they are declared, so these must stay below the fakes
    // whose base_url() they read. They are also destroyed first, which ends the redirection before
    // the servers go away.
    testkit::ScopedEnv openai_env_{"DOZEZAVIV_GATEWAY_OPENAI_URL", openai_.base_url()};
    testkit::ScopedEnv anthropic_env_{"DOZEZAVIV_GATEWAY_ANTHROPIC_URL", anthropic_.base_url()};
    testkit::ScopedEnv google_env_{"DOZEZAVIV_GATEWAY_GOOGLE_URL", gemini_.base_url()};
};

// Json::array spells out the list of one message; nlohmann would otherwise turn a brace list of
// string-keyed pairs into an object.
const core::Json kHello = {{"messages", core::Json::array({{{"role", "user"}, {"content", "Hi"}}})}};

TEST_F(GatewayChatOnce, AnswersEveryWireKindAsTheChatCompletionOurPagesRead) {
    const std::string openai_text =
        R"({"zeta":1,"id":"cmpl-9","error":{"message":"soft warning"},"choices":[{"index":0,"message":)"
        R"({"role":"assistant","content":"Hi"},"finish_reason":"stop"}],"object":"chat.completion","x_own":[true]})";
    // The handler holds openai_text by reference, so the text has to outlive the requests made in
    // this test.
    openai_.server().on("POST", "/v1/chat/completions", [&](const auto&) { return raw_reply(200, openai_text); });
    // The two texts around the tool call join without a separator into "Let me look. Done.", the
    // tool input becomes a JSON string, and the tokens 11 and 7 move to prompt_tokens and
    // completion_tokens.
    anthropic_.server().on("POST", "/v1/messages", [](const auto&) {
        return raw_reply(200, R"({"id":"msg_1","content":[{"type":"text","text":"Let me look. "},)"
                              R"({"type":"tool_use","id":"toolu_7","name":"lookup","input":{"q":"cats","n":2}},)"
                              R"({"type":"text","text":"Done."}],"usage":{"input_tokens":11,"output_tokens":7}})");
    });
    // The first two calls have no id and become call_0 and call_1, as the text part between them
    // is not counted; the third keeps "own". There is no usage here, so both token counts become
    // 0. Only this model's route is replaced.
    gemini_.server().on("POST", "/v1beta/models/gemini-fake-pro:generateContent", [](const auto&) {
        return raw_reply(200, R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"a"}},)"
                              R"({"text":"x"},{"functionCall":{"name":"b","args":{"k":1}}},)"
                              R"({"functionCall":{"id":"own","name":"c"}}]}}]})");
    });

    const struct {
        const char* provider;
        const char* model;
        std::string expected;
    } cases[] = {
        // OpenAI-compatible: the very reply, its own members, "error" and member order included.
        {"openai", "gpt-fake-mini", openai_text},
        {"anthropic", "claude-fake-sonnet",
         R"({"id":"gateway","object":"chat.completion","model":"claude-fake-sonnet","choices":[{"index":0,)"
         R"("message":{"role":"assistant","content":"Let me look. Done.","tool_calls":[{"id":"toolu_7",)"
         R"("type":"function","function":{"name":"lookup","arguments":"{\"q\":\"cats\",\"n\":2}"}}]},)"
         R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":11,"completion_tokens":7}})"},
        {"google", "gemini-fake-pro",
         R"({"id":"gateway","object":"chat.completion","model":"gemini-fake-pro","choices":[{"index":0,)"
         R"("message":{"role":"assistant","content":"x","tool_calls":[)"
         R"({"id":"call_0","type":"function","function":{"name":"a","arguments":"{}"}},)"
         R"({"id":"call_1","type":"function","function":{"name":"b","arguments":"{\"k\":1}"}},)"
         R"({"id":"own","type":"function","function":{"name":"c","arguments":"{}"}}]},)"
         R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})"},
        // Gemini asked with "alt=sse" answers in event form (the fake's own route).
        {"google", "gemini-fake-flash",
         R"({"id":"gateway","object":"chat.completion","model":"gemini-fake-flash","choices":[{"index":0,)"
         R"("message":{"role":"assistant","content":"Hello from the fake."},"finish_reason":"stop"}],)"
         R"("usage":{"prompt_tokens":5,"completion_tokens":4}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.model);
        const core::Result<core::Json> answer = chat_once(c.provider, c.model, kHello);
        ASSERT_TRUE(answer) << answer.error();
        // Comparing the dumped text checks the order of members too, which a comparison of parsed
        // values might let through.
        EXPECT_EQ(answer->dump(), c.expected);
    }

    // What went out: the translated body, the key where each kind carries it, never streaming.
    const auto sent = openai_.requests().back();
    // The model and "stream":false are added behind the caller's own members.
    EXPECT_EQ(sent.body, R"({"messages":[{"role":"user","content":"Hi"}],"model":"gpt-fake-mini","stream":false})");
    EXPECT_EQ(sent.headers.find("authorization")->second, std::string("Bearer ") + kKey);
    EXPECT_EQ(sent.headers.find("content-type")->second, "application/json");
    EXPECT_EQ(anthropic_.requests().back().headers.find("x-api-key")->second, kKey);
    // The cases run in table order, so the last request to this fake is the flash one. Its key
    // travels in the query and not in a header.
    EXPECT_EQ(gemini_.requests().back().target,
              std::string("/v1beta/models/gemini-fake-flash:generateContent?alt=sse&key=") + kKey);
}

// The route refuses the first request of each case with a text naming temperature, and what it
// says next depends on the case. Counting the recorded requests shows whether there was a resend.
TEST_F(GatewayChatOnce, ResendsOnceWithoutSamplingKeysWhenARefusalNamesOne) {
    const std::string refusal = R"({"type":"error","error":{"message":"temperature: not supported for this model"}})";
    // In the second case only top_k was sent though the refusal names temperature, and it is still
    // stripped and resent. In the last case a second request would have been answered with 200, so
    // the expected error shows that none was made.
    const struct {
        const char* name;
        core::Json payload;
        int second_status;
        std::size_t requests;
        std::string error;  // empty: answered
        std::string last_error;
    } cases[] = {
        {"second refusal recorded", {{"temperature", 0.2}, {"top_p", 0.9}}, 400, 2,
         "Provider error 400: temperature: not supported for this model", "Provider error 400: temperature: not supported for this model"},
        {"second reply answers", {{"top_k", 3}}, 200, 2, "", "<null>"},
        {"nothing to strip", core::Json::object(), 200, 1,
         "Provider error 400: temperature: not supported for this model", "Provider error 400: temperature: not supported for this model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a text behind, and the check for "<null>" must see this
        // round's work alone.
        exec("UPDATE byok_credentials SET last_error = NULL");
        // Atomic because the handler runs on the server's side while the test waits. The counter
        // is new in each round and the route is registered again with it, so each case starts with
        // a refusal.
        std::atomic<int> seen{0};
        anthropic_.server().on("POST", "/v1/messages", [&](const auto&) {
            const bool first = seen++ == 0;
            if (first || c.second_status == 400) return raw_reply(400, refusal);
            return raw_reply(200, R"({"content":[{"type":"text","text":"ok"}]})");
        });
        // The fake's list of requests grows over all the cases. After the two of the first case,
        // before is 2, and requests[2] is the first request of the second case.
        const std::size_t before = anthropic_.requests().size();
        core::Json payload = kHello;
        // Adds the case's sampling keys next to the messages; with an empty object the payload
        // stays as it was.
        payload.update(c.payload);
        const core::Result<core::Json> answer = chat_once("anthropic", "claude-fake-haiku", payload);
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ((*answer)["choices"][0]["message"]["content"], "ok");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        }
        EXPECT_EQ(last_error("anthropic"), c.last_error);
        const auto requests = anthropic_.requests();
        ASSERT_EQ(requests.size() - before, c.requests);
        const core::Json first = core::Json::parse(requests[before].body);
        // The first attempt still carries temperature when the caller gave one, so keys are
        // removed only after a refusal.
        EXPECT_EQ(first.contains("temperature"), c.payload.contains("temperature"));
        // The expected body has none of the sampling keys. Its max_tokens of 4096 is not in the
        // caller's payload, so it comes from the translation, which also turns the text "Hi" into
        // a list of one text block.
        if (c.requests == 2) {
            // The resend is translated again from the stripped request.
            EXPECT_EQ(requests.back().body,
                      R"({"model":"claude-fake-haiku","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false,"max_tokens":4096})");
        }
    }
}

TEST_F(GatewayChatOnce, AnUnreadableSuccessStillClearsTheLastErrorAndAnUnreachableProviderKeepsIt) {
    // There is no WHERE, so the rows of both providers used below start with the same error.
    exec("UPDATE byok_credentials SET last_error = 'earlier failure'");
    // The status is 200 but the body is no JSON: the caller gets an error, yet the key worked, so
    // its stored error is cleared.
    openai_.server().on("POST", "/v1/chat/completions",
                        [](const auto&) { return raw_reply(200, "<html><body>Welcome</body></html>", "text/html"); });
    const core::Result<core::Json> html = chat_once("openai", "gpt-fake-mini", kHello);
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().starts_with("Unreadable reply: ")) << html.error();
    // Something must follow the prefix, so the caller learns more than that the reply was
    // unreadable.
    EXPECT_GT(html.error().size(), std::string("Unreadable reply: ").size());
    EXPECT_EQ(last_error("openai"), "<null>");

    // Replaces the fixture's address until the end of this test. It is set after the app has
    // started, so it only works because the address is read later than that.
    testkit::ScopedEnv closed{"DOZEZAVIV_GATEWAY_ANTHROPIC_URL",
                              "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1"};
    const core::Result<core::Json> unreachable = chat_once("anthropic", "claude-fake-haiku", kHello);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Could not reach the provider: ")) << unreachable.error();
    // No reply came, so nothing was learnt about the key and the earlier text stays.
    EXPECT_EQ(last_error("anthropic"), "earlier failure");
}

// The parts of successive events are joined into one candidate, and the usage arrives with the
// later event. Both CRLF and bare LF line ends are accepted. An event that is valid JSON but not
// an object, such as [1], gives no reply, just like HTML or an empty body.
TEST(GatewayChatOnceEvents, GeminiEventsMergeIntoOneReply) {
    const struct {
        std::string body;
        std::string expected;  // empty: none
    } cases[] = {
        {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"b\"}]}}],\"usageMetadata\":{\"promptTokenCount\":2}}\r\n\r\n",
         R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}],"usageMetadata":{"promptTokenCount":2}})"},
        {"data: {\"candidates\":[]}\n\n", R"({"candidates":[]})"},
        {"data: [1]\n\n", ""},
        {"<html></html>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::optional<core::Json> reply = handlers::gateway::gemini_events_reply(c.body);
        // A missing reply is shown as an empty string. That cannot hide a real one, since the dump
        // of a JSON value has at least one character.
        EXPECT_EQ(reply ? reply->dump() : std::string(), c.expected);
    }
}

}  // namespace
