// The backend client against a fake backend on 127.0.0.1: the address from the setting (trimmed,
// or the default), the query encoding, the header order, the JSON body and that any status is a
// reply.
#include "handlers/api/backend_client.h"

#include <gtest/gtest.h>

#include "handlers/api/service_settings.h"
#include "kit/fake_backend.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"

namespace {

namespace api = handlers::api;
using testkit::Reply;

TEST(BackendClient, TakesTheBaseAddressFromTheSetting) {
    EXPECT_STREQ(testkit::kBackendUrlVariable, std::string(api::kBackendUrlVariable).c_str());
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "https://api.duzive.app"},
        {"", "https://api.duzive.app"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
        {"http://127.0.0.1:9/base//", "http://127.0.0.1:9/base"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        const testkit::ScopedEnv env(std::string(api::kBackendUrlVariable), value);
        EXPECT_EQ(api::BackendClient().base_url(), expected);
    }
}

TEST(BackendClient, TakesItsTimeOutsFromTheSettings) {
    const testkit::ScopedEnv connect(std::string(api::kBackendConnectTimeoutVariable), "1500");
    const testkit::ScopedEnv low_speed(std::string(api::kBackendLowSpeedVariable), "not a number");
    const net::Timeouts timeouts = api::BackendClient().timeouts();
    EXPECT_EQ(timeouts.connect, std::chrono::milliseconds(1500));
    EXPECT_EQ(timeouts.low_speed_time, std::chrono::seconds(60));
    EXPECT_EQ(timeouts.total, std::nullopt);
}

class BackendClientTest : public testkit::BackendTest {};

TEST_F(BackendClientTest, SendsTheAccountHeaderFirstThenTheCallersThenTheJsonType) {
    backend_.on("POST", "/items", Reply{409, R"({"error":"taken"})"});
    api::BackendRequest request;
    request.method = net::Method::post;
    request.path = "/items";
    request.query = {{"q", "a b&c"}, {"é", "/"}};
    request.account_key = "KEY";
    request.headers = {{"X-First", "1"}, {"X-Second", "2"}};
    request.json = true;
    request.body = R"({"n":1})";
    const net::HttpResult<net::Response> reply = api::BackendClient().send(request);
    ASSERT_TRUE(reply) << reply.error().cause;
    EXPECT_EQ(reply->status(), 409);  // any status is a reply
    EXPECT_EQ(reply->body, R"({"error":"taken"})");

    const testkit::RecordedRequest sent = only_request();
    EXPECT_EQ(sent.target, "/items?q=a%20b%26c&%C3%A9=%2F");
    EXPECT_EQ(sent.body, R"({"n":1})");
    EXPECT_EQ(testkit::header_of(sent, "authorization"), "License KEY");
    EXPECT_EQ(testkit::header_of(sent, "content-type"), "application/json");
}

TEST(BackendClient, SendsItsHeadersInTheirOrder) {
    testkit::RawHttpServer raw(testkit::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    api::BackendRequest request;
    request.path = "/ping";
    request.account_key = "KEY";
    request.headers = {{"X-First", "1"}, {"X-Second", "2"}};
    request.json = true;
    ASSERT_TRUE(api::BackendClient(raw.base_url(), {}).send(request));
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string head = raw.requests().front();
    std::size_t last = 0;
    for (const char* line : {"\r\nAuthorization: License KEY\r\n", "\r\nX-First: 1\r\n", "\r\nX-Second: 2\r\n",
                             "\r\nContent-Type: application/json\r\n"}) {
        const std::size_t at = head.find(line);
        ASSERT_NE(at, std::string::npos) << line << head;
        EXPECT_GT(at, last) << line << head;
        last = at;
    }
}

TEST_F(BackendClientTest, SendsNoAccountHeaderOrTypeUnlessAsked) {
    backend_.on("GET", "/plain", Reply{200, "ok", "text/plain"});
    api::BackendRequest request;
    request.path = "/plain";
    const net::HttpResult<net::Response> reply = api::BackendClient().send(request);
    ASSERT_TRUE(reply) << reply.error().cause;
    const testkit::RecordedRequest sent = only_request();
    EXPECT_EQ(sent.target, "/plain");
    EXPECT_EQ(testkit::header_of(sent, "authorization"), std::nullopt);
    EXPECT_EQ(testkit::header_of(sent, "content-type"), std::nullopt);
}

}  // namespace
