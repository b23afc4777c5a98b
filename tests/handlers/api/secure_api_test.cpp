// The backend request client against a fake backend: the account headers, the method and the
// endpoint as sent, replies of every status passed back unread, refusals that send nothing, and
// the limits that stop a silent backend; the command secure_api_call; the connectivity probe.
#include "handlers/api/secure_api.h"

#include <chrono>

#include "handlers/api/service_settings.h"
#include "kit/fake_backend.h"
#include "kit/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using testkit::BackendTest;
using testkit::header_of;
using handlers::api::secure_api_request;
using testkit::Reply;

using SecureApiTest = BackendTest;

TEST_F(SecureApiTest, PutsTheAccountHeadersOnInTheirRules) {
    struct Case {
        const char* name;
        std::optional<std::string> key, fingerprint, app_id;
        std::optional<std::string> authorization, fingerprint_header, app_id_header;
    };
    const Case cases[] = {
        {"all given", "K-1", "fp-9", "web", "License K-1", "fp-9", "web"},
        {"nothing given", {}, {}, {}, {}, {}, "dozezaviv"},
        {"empty key", "", {}, {}, "License", {}, "dozezaviv"},
        {"empty fingerprint is not sent", "K", "", {}, "License K", {}, "dozezaviv"},
    };
    backend_.on("GET", "/ping", Reply{200, "{}"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend_.clear();
        const auto reply = secure_api_request("/ping", "GET", std::nullopt, c.key, c.fingerprint, c.app_id);
        ASSERT_TRUE(reply) << reply.error();
        const testkit::RecordedRequest sent = only_request();
        // A header sent with the empty value "License " arrives trimmed of its blank.
        EXPECT_EQ(header_of(sent, "authorization"), c.authorization);
        EXPECT_EQ(header_of(sent, "x-device-fingerprint"), c.fingerprint_header);
        EXPECT_EQ(header_of(sent, "x-app-id"), c.app_id_header);
        EXPECT_EQ(header_of(sent, "content-type"), "application/json");  // also without a body
        EXPECT_EQ(sent.body, "");
    }
}

TEST_F(SecureApiTest, SendsAnEmptyAppIdAsAnEmptyHeader) {
    testkit::RawHttpServer raw(testkit::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    testkit::ScopedEnv url(std::string(handlers::api::kBackendUrlVariable), raw.base_url());
    const auto reply = secure_api_request("/ping", "GET", std::nullopt, "K", std::nullopt, std::string());
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string head = raw.requests().front();
    EXPECT_TRUE(head.find("\r\nX-App-Id:\r\n") != std::string::npos ||
                head.find("\r\nX-App-Id: \r\n") != std::string::npos)
        << head;
    EXPECT_EQ(head.find("dozezaviv"), std::string::npos) << head;
}

TEST_F(SecureApiTest, AcceptsTheFiveMethodsInAnyLetterCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"patch", "PATCH"}, {"Get", "GET"}, {"post", "POST"}, {"pUt", "PUT"}, {"delete", "DELETE"}};
    for (const auto& [given, sent] : cases) {
        SCOPED_TRACE(given);
        backend_.clear();
        backend_.on(sent, "/m", Reply{200, "ok", "text/plain"});
        const auto reply = secure_api_request("/m", given, std::string("{\"a\":1}"), "K", {}, {});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->body, "ok");
        const testkit::RecordedRequest received = only_request();
        EXPECT_EQ(received.method, sent);
        // The fake server reads no body for GET and DELETE.
        if (received.method != "GET" && received.method != "DELETE") {
            EXPECT_EQ(received.body, "{\"a\":1}");
        }
    }
}

TEST_F(SecureApiTest, RefusesOtherMethodsAndForeignEndpointsWithoutSending) {
    testing::internal::CaptureStdout();
    const auto options = secure_api_request("/x", "OPTIONS", std::nullopt, "K", {}, {});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), "Unsupported HTTP method: OPTIONS");
    EXPECT_NE(out.find("🔒 [SECURE API] Making OPTIONS request to: /x"), std::string::npos) << out;

    for (const std::string endpoint : {"", "x", "@evil.example/x", "evil.example", ":9/x"}) {
        SCOPED_TRACE(endpoint);
        const auto refused = secure_api_request(endpoint, "GET", std::nullopt, "K", {}, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Endpoint must begin with /: " + endpoint);
    }
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(SecureApiTest, HandsBackEveryStatusAsAReplyWithTheBodyUnread) {
    struct Case {
        Reply reply;
        std::string body;
        bool success;
    };
    const Case cases[] = {
        {Reply{404, R"({"success":false,"message":"nope"})"}, R"({"success":false,"message":"nope"})", false},
        {Reply{204, "", ""}, "", true},
        {Reply{500, "<html>oops</html>", "text/html"}, "<html>oops</html>", false},
        {Reply{200, "caf\xE9", "text/plain; charset=ISO-8859-1"}, "caf\xC3\xA9", true},
        {Reply{299, "edge", "text/plain"}, "edge", true},
        {Reply{302, "moved", "text/plain", {{"Location", "http://127.0.0.1:1/elsewhere"}}}, "moved", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        backend_.on("GET", "/r", c.reply);
        const auto reply = secure_api_request("/r", "GET", std::nullopt, "K", {}, {});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, c.reply.status);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->success, c.success);
    }
}

TEST_F(SecureApiTest, ReportsAnExchangeThatFails) {
    testkit::ScopedEnv dead(std::string(handlers::api::kBackendUrlVariable),
                            "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    const auto reply = secure_api_request("/x", "GET", std::nullopt, "K", {}, {});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Failed to send request: ")) << reply.error();

    // A header value that could split the request is refused by the client, not sent.
    const auto split = secure_api_request("/x", "GET", std::nullopt, "K\r\nX-Evil: 1", {}, {});
    ASSERT_FALSE(split);
    EXPECT_TRUE(split.error().starts_with("Failed to send request: ")) << split.error();
}

TEST_F(SecureApiTest, GivesUpOnABackendThatFallsSilent) {
    testkit::ScopedEnv low_speed(std::string(handlers::api::kBackendLowSpeedVariable), "1");
    {
        testkit::RawHttpServer silent(testkit::RawReply{"", true});
        testkit::ScopedEnv url(std::string(handlers::api::kBackendUrlVariable), silent.base_url());
        const auto reply = secure_api_request("/x", "GET", std::nullopt, "K", {}, {});
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with("Failed to send request: ")) << reply.error();
    }
    {
        testkit::RawHttpServer stalled(
            testkit::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true});
        testkit::ScopedEnv url(std::string(handlers::api::kBackendUrlVariable), stalled.base_url());
        const auto reply = secure_api_request("/x", "GET", std::nullopt, "K", {}, {});
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with("Failed to read response body: ")) << reply.error();
    }
}

TEST_F(SecureApiTest, CommandSendsTheRequestRecordAndAnswersStatusBodyAndSuccess) {
    backend_.on("POST", "/api/things", Reply{404, R"({"error":"missing"})"});
    const auto answer = app_.invoke("secure_api_call", {{"request",
                                                         {{"endpoint", "/api/things"},
                                                          {"method", "post"},
                                                          {"body", "{}"},
                                                          {"license_key", nullptr},
                                                          {"device_fingerprint", "fp"},
                                                          {"app_id", nullptr},
                                                          {"extra", 5}}}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"status":404,"body":"{\"error\":\"missing\"}","success":false})");
    const testkit::RecordedRequest sent = only_request();
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(header_of(sent, "authorization"), std::nullopt);
    EXPECT_EQ(header_of(sent, "x-device-fingerprint"), "fp");
    EXPECT_EQ(header_of(sent, "x-app-id"), "dozezaviv");
}

TEST_F(SecureApiTest, CommandRefusesARequestRecordOfTheWrongShape) {
    const std::pair<core::Json, std::string> cases[] = {
        {{{"endpoint", "/x"}, {"method", "GET"}, {"body", {{"a", 1}}}}, "invalid type: map, expected a string"},
        {{{"endpoint", "/x"}}, "missing field `method`"},
        {{{"method", "GET"}}, "missing field `endpoint`"},
    };
    for (const auto& [request, detail] : cases) {
        SCOPED_TRACE(request.dump());
        const auto answer = app_.invoke("secure_api_call", {{"request", request}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "invalid args `request` for command `secure_api_call`: " + detail);
    }
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(SecureApiTest, ProbeAnswersOnlineOnlyForASuccessfulReply) {
    backend_.on("HEAD", "/up", Reply{200, ""});
    backend_.on("HEAD", "/down", Reply{503, ""});
    const std::pair<std::string, bool> cases[] = {
        {backend_.base_url() + "/up", true},
        {backend_.base_url() + "/down", false},
        {"http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/", false},
    };
    for (const auto& [url, online] : cases) {
        SCOPED_TRACE(url);
        testkit::ScopedEnv probe(std::string(handlers::api::kProbeUrlVariable), url);
        const auto answer = app_.invoke("check_internet_connection");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, core::Json(online));
    }
    EXPECT_EQ(backend_.requests().front().method, "HEAD");
}

TEST_F(SecureApiTest, ProbeGivesUpAfterItsTimeOut) {
    testkit::RawHttpServer silent(testkit::RawReply{"", true});
    testkit::ScopedEnv probe(std::string(handlers::api::kProbeUrlVariable), silent.base_url());
    testkit::ScopedEnv timeout(std::string(handlers::api::kProbeTimeoutVariable), "300");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(handlers::api::probe_connectivity());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
