// The direct OpenRouter chat through the dispatcher, as a page calls it, against a fake OpenRouter
// on loopback: the request as sent, the status table, the strict reading of the reply, the body
// cap, and the key kept out of every error text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fakes/openrouter_fake.h"
#include "handlers/openai/legacy_chat.h"
#include "handlers/openai/openrouter_chat_settings.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

using handlers::openai::kOpenRouterChatMaxBodyVariable;
using handlers::openai::kOpenRouterChatUrlVariable;
using handlers::openai::kSchoolSafetyPrompt;

// A distinctive key, so that a search for it in an error text cannot match by chance.
constexpr const char* kKey = "sk-or-v1-canary-7f3a9c";
constexpr const char* kModel = "openai/gpt-4o-mini";

// Builds the command's arguments, with everything under `request`. The key can be replaced, also
// by an empty one, which is passed on and not left out.
core::Json request_args(const core::Json& messages, const std::string& key = kKey) {
    return {{"request", {{"messages", messages}, {"model", kModel}, {"api_key", key}}}};
}

// Looks up one header by its lower-case name. A missing header fails the expectation but returns
// an empty text instead of reading past the end, so the caller's comparison still runs and reports
// its own difference.
std::string header_of(const testkit::RecordedRequest& request, const std::string& name) {
    EXPECT_EQ(request.headers.count(name), 1u) << name;
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

// The order of the members matters. The router must exist before url_env_ asks for its address,
// and both variables are set before the app is made. On the way out the app goes first, then the
// variables are restored, and the router goes last.
class OpenRouterChat : public ::testing::Test {
protected:
    // Returns the result unopened, since most tests here look at the error and not at an answer.
    core::Result<core::Json> chat(const core::Json& messages, const std::string& key = kKey) {
        return app_.invoke("chat", request_args(messages, key));
    }

    testkit::FakeOpenRouter router_{kKey};
    testkit::ScopedEnv url_env_{std::string(kOpenRouterChatUrlVariable), router_.base_url()};
    // Unset for the length of each test, so a value in the developer's own environment cannot
    // change the cap.
    testkit::ScopedEnv cap_env_{std::string(kOpenRouterChatMaxBodyVariable), std::nullopt};
    testkit::TestApp app_;
};

TEST(OpenRouterChatPrompt, IsTheFixedOneLineText) {
    // The length in bytes catches edits between the first and last words, which are the only text
    // compared below.
    EXPECT_EQ(kSchoolSafetyPrompt.size(), 1194u);
    EXPECT_EQ(kSchoolSafetyPrompt.find('\n'), std::string_view::npos);
    EXPECT_TRUE(kSchoolSafetyPrompt.starts_with("You are an AI assistant deployed inside a K-12 school"));
    EXPECT_TRUE(kSchoolSafetyPrompt.ends_with("offer a safe educational alternative when one exists."));
}

TEST(OpenRouterChatSettings, DefaultsToOpenRouterOverHttpsWithA32MiBCap) {
    testkit::ScopedEnv url(std::string(kOpenRouterChatUrlVariable), std::nullopt);
    testkit::ScopedEnv cap(std::string(kOpenRouterChatMaxBodyVariable), std::nullopt);
    const auto defaults = handlers::openai::OpenRouterChatSettings::from_environment();
    EXPECT_EQ(defaults.base_url, "https://openrouter.ai");
    // 32 shifted left by 20 is 33,554,432 bytes, or 32 MiB.
    EXPECT_EQ(defaults.max_body_bytes, std::size_t{32} << 20);

    // The slash at the end must be dropped; otherwise a path appended to the base would start with
    // two. These two settings lie over the unset ones above and are undone before them.
    testkit::ScopedEnv moved(std::string(kOpenRouterChatUrlVariable), "http://127.0.0.1:9/");
    testkit::ScopedEnv smaller(std::string(kOpenRouterChatMaxBodyVariable), "4096");
    const auto set = handlers::openai::OpenRouterChatSettings::from_environment();
    EXPECT_EQ(set.base_url, "http://127.0.0.1:9");
    EXPECT_EQ(set.max_body_bytes, 4096u);
}

// The system message goes first, the page's messages follow unchanged (its own system message
// too), the keys in order, and the answer holds only the reply's four fields.
TEST_F(OpenRouterChat, SendsTheFixedRequestAndAnswersTheFourFields) {
    // The prompt is placed into the JSON text without escaping. That holds only while it contains
    // no quote, backslash or newline; a prompt with one of these would need escaping here.
    const std::string system = R"({"role":"system","content":")" + std::string(kSchoolSafetyPrompt) + R"("})";
    struct Case {
        const char* name;
        core::Json messages;
        // The exact text expected between the brackets of `messages`, the system message included.
        std::string sent_messages;
    };
    // An empty conversation still sends the system message. The extra `name` field is dropped from
    // the message that has it, and the é goes out as plain UTF-8, not as an escape.
    const std::vector<Case> cases = {
        {"no messages", core::Json::array(), system},
        {"a conversation",
         core::Json::parse(R"([{"role":"user","content":"Hi","name":"ignored"},{"role":"assistant","content":"Hello"},
                              {"role":"user","content":"Thanks é"}])"),
         system + R"(,{"role":"user","content":"Hi"},{"role":"assistant","content":"Hello"},)" +
             R"({"role":"user","content":"Thanks é"})"},
        {"the page's own system message stays behind",
         core::Json::parse(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Q"}])"),
         system + R"(,{"role":"system","content":"Be brief."},{"role":"user","content":"Q"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The router keeps its record across the loop, so each case counts from here. Exactly one
        // more request means the chat was sent once, without a retry.
        const std::size_t before = router_.requests().size();
        core::Result<core::Json> answer = chat(c.messages);
        ASSERT_TRUE(answer) << answer.error();
        // Compared as text, so the order of the fields counts too.
        EXPECT_EQ(
            answer->dump(),
            R"({"id":"gen-fake-1","choices":[{"message":{"role":"assistant","content":"Hello from the fake router."},)"
            R"("index":0,"finish_reason":"stop"}],"model":"openai/gpt-4o-mini","created":1735689600})");

        // A local list, so the reference `sent` below stays valid for as long as the checks need
        // it.
        const std::vector<testkit::RecordedRequest> requests = router_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const testkit::RecordedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/v1/chat/completions");
        EXPECT_EQ(header_of(sent, "content-type"), "application/json");
        EXPECT_EQ(header_of(sent, "authorization"), std::string("Bearer ") + kKey);
        EXPECT_EQ(header_of(sent, "http-referer"), "http://localhost:1420");
        EXPECT_EQ(header_of(sent, "x-title"), "Radero");
        // The raw body is compared, not the parsed one. This pins the order of the keys and the
        // two fixed values, 0.7 and 1000, that the page does not send.
        EXPECT_EQ(sent.body, R"({"model":"openai/gpt-4o-mini","messages":[)" + c.sent_messages +
                                 R"(],"temperature":0.7,"max_tokens":1000})");
    }
}

// The head as written on the wire: the four headers in their order, and an empty key sent as
// "Bearer " with nothing behind it, which OpenRouter refuses with 401.
TEST(OpenRouterChatWire, WritesTheHeadersInOrderAndAnEmptyKeyAsABareBearer) {
    // A raw server is used because the order and the letter case of headers can only be checked on
    // the bytes received. The reply is complete as written: Content-Length 2 covers the "{}", and
    // the connection then closes.
    testkit::RawHttpServer server(
        {"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}"});
    testkit::ScopedEnv url(std::string(kOpenRouterChatUrlVariable), server.base_url());
    testkit::TestApp app;
    core::Result<core::Json> answer = app.invoke("chat", request_args(core::Json::array(), ""));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid API key. Please check your OpenRouter API key in settings.");

    const std::vector<std::string> heads = server.requests();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads.front();
    EXPECT_TRUE(head.starts_with("POST /api/v1/chat/completions HTTP/1.1\r\n")) << head;
    // Each entry has a line break on both sides, so it matches a whole header line. That is what
    // shows nothing follows "Bearer " when the key is empty.
    const std::vector<std::string> lines = {"\r\nContent-Type: application/json\r\n", "\r\nAuthorization: Bearer \r\n",
                                            "\r\nHTTP-Referer: http://localhost:1420\r\n", "\r\nX-Title: Radero\r\n"};
    // Each header must be found further on than the one before. The request line takes up the
    // start of the head, so even the first header lies beyond 0.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = head.find(line);
        ASSERT_NE(found, std::string::npos) << line << " in " << head;
        EXPECT_GT(found, at) << line << " out of order in " << head;
        at = found;
    }
}

TEST_F(OpenRouterChat, AnswersEachFailedStatusWithItsText) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // 401, 429 and 500 answer a fixed text whatever the body says. The other statuses quote the
    // body as it came, JSON or not, so the empty 502 leaves nothing after the colon.
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"User not found.","code":401}})",
         "Invalid API key. Please check your OpenRouter API key in settings."},
        {429, R"({"error":{"message":"Rate limit exceeded: free-models-per-min."}})",
         "Rate limit exceeded. Please wait a moment before trying again."},
        {500, "Internal Server Error", "OpenRouter server error. Please try again later."},
        {403, R"({"error":{"message":"Key limit exceeded","code":403}})",
         R"(OpenRouter API error: {"error":{"message":"Key limit exceeded","code":403}})"},
        {404, "model not found", "OpenRouter API error: model not found"},
        {502, "", "OpenRouter API error: "},
        // A server that quotes the key does not carry it into the answer.
        {400, std::string("bad key ") + kKey + ".", "OpenRouter API error: bad key ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        testkit::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        // Sent as plain text even when the body is JSON, so the quoted body cannot depend on the
        // content type.
        reply.content_type = "text/plain";
        router_.answer(reply);
        core::Result<core::Json> answer = chat(core::Json::array({{{"role", "user"}, {"content", "Hi"}}}));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
}

// A successful reply is read strictly: every field required, null refused, other fields dropped.
TEST_F(OpenRouterChat, RefusesASuccessfulReplyThatIsNotAResponse) {
    // A valid reply that each case below spoils in a single place, so the error can have only that
    // one cause.
    const core::Json good = testkit::FakeOpenRouter::completion(kModel);
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Works on a copy, so the cases do not affect each other. The pointer names the value to
    // replace, such as /choices/0/index for the index of the first choice.
    auto with = [&](const char* pointer, core::Json value) {
        core::Json out = good;
        out[core::Json::json_pointer(pointer)] = std::move(value);
        return out.dump();
    };
    // Removes a field of the outer object only; fields inside `choices` are out of its reach.
    auto without = [&](const char* key) {
        core::Json out = good;
        out.erase(key);
        return out.dump();
    };
    // Errors name the place from the inside out: the field that failed first, then each object
    // around it. 4294967296 is 2^32, which a 32-bit field cannot hold, and it must be refused
    // instead of wrapping to 0.
    const std::vector<Case> cases = {
        {"null finish_reason", with("/choices/0/finish_reason", nullptr),
         "Failed to parse response: invalid type: null, expected a string (field `finish_reason` of Choice) "
         "(field `choices` of OpenRouterResponse)"},
        {"null content", with("/choices/0/message/content", nullptr),
         "Failed to parse response: invalid type: null, expected a string (field `content` of Message) "
         "(field `message` of Choice) (field `choices` of OpenRouterResponse)"},
        {"no created", without("created"), "Failed to parse response: missing field `created`"},
        {"index beyond 32 bits", with("/choices/0/index", 4294967296LL),
         "Failed to parse response: invalid value: integer `4294967296`, expected int32 (field `index` of Choice) "
         "(field `choices` of OpenRouterResponse)"},
        {"not JSON", "<html>busy</html>", "Failed to parse response: Invalid JSON at line 1, column 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Reply reply;
        reply.body = c.body;
        router_.answer(reply);
        core::Result<core::Json> answer = chat(core::Json::array());
        ASSERT_FALSE(answer);
        // Only the start is compared, because the JSON case goes on with the parser's own words
        // after the position.
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
    }
}

// Nothing is buffered beyond the cap: a larger successful reply cannot be read, a larger failed
// one answers its status with the empty body.
TEST_F(OpenRouterChat, RefusesAReplyBodyOverTheCap) {
    // The app was made before this line, so the test relies on the cap being read when the command
    // runs. The router's usual reply is longer than 64 bytes.
    testkit::ScopedEnv cap(std::string(kOpenRouterChatMaxBodyVariable), "64");
    core::Result<core::Json> answer = chat(core::Json::array());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to parse response: The reply is larger than 64 bytes");

    // The 200 letters alone pass the cap of 64. The status still decides the kind of error, and
    // none of the body is quoted, not even its first 64 bytes.
    router_.answer_json(403, {{"error", {{"message", std::string(200, 'x')}}}});
    answer = chat(core::Json::array());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "OpenRouter API error: ");
}

TEST_F(OpenRouterChat, AnswersRequestFailedWhenNoReplyComes) {
    struct Case {
        const char* name;
        std::string url;
    };
    // One address that refuses the connection and one with a scheme the client does not speak.
    // Both end without a reply and must give the same opening words.
    const std::vector<Case> cases = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(testkit::closed_port())},
        {"not http", "ftp://127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScopedEnv url(std::string(kOpenRouterChatUrlVariable), c.url);
        core::Result<core::Json> answer = chat(core::Json::array());
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Request failed: ")) << answer.error();
        // Some reason must follow the opening words, though its text is left open since it depends
        // on the failure.
        EXPECT_GT(answer.error().size(), std::string("Request failed: ").size());
        EXPECT_EQ(answer.error().find(kKey), std::string::npos);
    }
}

TEST_F(OpenRouterChat, RefusesAnArgumentThatIsNotAChatRequest) {
    struct Case {
        const char* name;
        core::Json request;
        std::string expected;
    };
    // These requests go straight to invoke(), because the fixture's helper can only build complete
    // ones. The second case shows that a number is not turned into text and that the error names
    // the field in the message, then the list around it.
    const std::vector<Case> cases = {
        {"no key",
         {{"messages", core::Json::array()}, {"model", kModel}},
         "invalid args `request` for command `chat`: missing field `api_key`"},
        {"content not text",
         {{"messages", {{{"role", "user"}, {"content", 5}}}}, {"model", kModel}, {"api_key", kKey}},
         "invalid args `request` for command `chat`: invalid type: integer `5`, expected a string (field `content` of "
         "Message) (field `messages` of ChatRequest)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Result<core::Json> answer = app_.invoke("chat", {{"request", c.request}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
    // Bad arguments are refused before anything is sent, so neither case may have reached the
    // router.
    EXPECT_TRUE(router_.requests().empty());
}

}  // namespace
