// Tests for redirects: the policy as tables of pure decisions, then followed hops over loopback,
// where 127.0.0.1 and localhost on another port count as two origins.
#include "net/redirect_policy.h"

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "net/http_client.h"

namespace {

using net::FailureKind;
using net::Method;
using net::Request;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::Reply;

std::vector<std::string> names(const net::Headers& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.name);
    return out;
}

TEST(RedirectPolicy, OriginIsSchemeHostAndPort) {
    struct Case {
        std::string url;
        std::optional<net::Origin> origin;
    };
    const Case cases[] = {
        {"http://example.test/a", net::Origin{"http", "example.test", 80}},
        {"HTTPS://Example.TEST/a?b", net::Origin{"https", "example.test", 443}},
        {"http://127.0.0.1:8080", net::Origin{"http", "127.0.0.1", 8080}},
        {"http://user:pw@host.test:81/", net::Origin{"http", "host.test", 81}},
        {"ftp://host.test/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(net::origin_of(c.url), c.origin);
    }
}

TEST(RedirectPolicy, PathKeepsItsPercentEncoding) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://cdn.test/models/part%20v2.glb?x=1", "/models/part%20v2.glb"},
        {"http://cdn.test", "/"},
        {"http://cdn.test/", "/"},
        {"http://cdn.test/a/../b/", "/b/"},
        {"ftp://cdn.test/a", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(net::path_of(url), path);
    }
}

TEST(RedirectPolicy, LocationResolvesAgainstTheAnsweringAddress) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"http://a.test/x/y", "/z", "http://a.test/z"},
        {"http://a.test/x/y", "z", "http://a.test/x/z"},
        {"http://a.test/x/y", "../z?q=1", "http://a.test/z?q=1"},
        {"http://a.test/x", "https://b.test:8443/p", "https://b.test:8443/p"},
        {"http://a.test/x", "//c.test/p", "http://c.test/p"},
        {"http://a.test/x", "ftp://c.test/p", "ftp://c.test/p"},
    };
    for (const auto& [base, location, expected] : cases) {
        SCOPED_TRACE(location);
        EXPECT_EQ(net::resolve_location(base, location).value_or("<none>"), expected);
    }
}

TEST(RedirectPolicy, KnowsCredentialHeaders) {
    const std::vector<std::string> extra = {"X-Device-Fingerprint"};
    for (const char* name : {"Authorization", "authorization", "Proxy-Authorization", "Cookie", "x-api-key",
                             "X-Auth-Token", "X-Goog-Api-Key", "X-Session-Id", "X-Client-Secret", "X-Signature",
                             "x-device-fingerprint"}) {
        EXPECT_TRUE(net::is_credential_header(name, extra)) << name;
    }
    for (const char* name : {"Accept", "Content-Type", "User-Agent", "X-Title", "HTTP-Referer", "anthropic-version",
                             "X-App-Id"}) {
        EXPECT_FALSE(net::is_credential_header(name, extra)) << name;
    }
}

TEST(RedirectPolicy, NextHopMethodBodyAndHeaders) {
    const net::Headers sent = {{"Authorization", "Bearer k"}, {"Cookie", "s=1"}, {"x-api-key", "k"},
                               {"Content-Type", "application/json"}, {"Accept", "*/*"}};
    struct Case {
        int status;
        Method method;
        std::string to;
        Method next_method;
        bool keeps_body;
        std::vector<std::string> headers;
    };
    const std::vector<std::string> all = {"Authorization", "Cookie", "x-api-key", "Content-Type", "Accept"};
    const std::vector<std::string> no_credentials = {"Content-Type", "Accept"};
    const std::vector<std::string> no_body = {"Authorization", "Cookie", "x-api-key", "Accept"};
    const Case cases[] = {
        {307, Method::post, "http://a.test/next", Method::post, true, all},
        {308, Method::put, "http://a.test/next", Method::put, true, all},
        {302, Method::get, "http://a.test/next", Method::get, true, all},
        {301, Method::post, "http://a.test/next", Method::get, false, no_body},
        {302, Method::post, "http://a.test/next", Method::get, false, no_body},
        {303, Method::put, "http://a.test/next", Method::get, false, no_body},
        {303, Method::head, "http://a.test/next", Method::head, true, all},
        {307, Method::post, "http://b.test/next", Method::post, true, no_credentials},
        {307, Method::post, "http://a.test:8080/next", Method::post, true, no_credentials},
        {307, Method::post, "https://a.test/next", Method::post, true, no_credentials},
        {307, Method::post, "http://A.TEST/next", Method::post, true, all},
        {303, Method::post, "http://b.test/next", Method::get, false, {"Accept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::string(net::method_name(c.method)) + " -> " + c.to);
        const auto step = net::redirect_step(c.status, c.method, sent, "http://a.test/start", c.to, {});
        EXPECT_EQ(step.method, c.next_method);
        EXPECT_EQ(step.keeps_body, c.keeps_body);
        EXPECT_EQ(names(step.headers), c.headers);
    }
}

class RedirectTest : public ::testing::Test {
protected:
    Request request(const std::string& path) {
        Request r;
        r.url = first_.base_url() + path;
        r.follow_redirects = true;
        r.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Api-Key", "k-1"},
                     {"X-Device-Fingerprint", "fp"}, {"Accept", "application/json"}, {"X-Title", "Duzive"}};
        r.credential_headers = {"X-Device-Fingerprint"};
        return r;
    }
    static std::string header(const RecordedRequest& r, const std::string& name) {
        const auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("<absent>") : it->second;
    }

    FakeHttpServer first_;
    FakeHttpServer second_;
};

TEST_F(RedirectTest, ARedirectIsAReplyUnlessAskedToFollow) {
    first_.on("GET", "/start", Reply{.status = 302, .headers = {{"Location", "/landing"}}});
    Request r = request("/start");
    r.follow_redirects = false;
    const auto response = net::send(r);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->head.reason, "Found");
    EXPECT_EQ(response->head.header("location").value_or(""), "/landing");
    EXPECT_EQ(first_.requests().size(), 1u);
}

TEST_F(RedirectTest, ASameOriginHopKeepsTheCredentials) {
    first_.on("GET", "/start", Reply{.status = 302, .headers = {{"Location", "/landing"}}});
    first_.on("GET", "/landing", Reply{.body = "landed"});
    const auto response = net::send(request("/start"));
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->body, "landed");
    EXPECT_EQ(response->head.url, first_.base_url() + "/landing");
    const auto recorded = first_.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(header(recorded[1], "authorization"), "Bearer secret");
    EXPECT_EQ(header(recorded[1], "x-api-key"), "k-1");
}

TEST_F(RedirectTest, ACrossHostHopCarriesNoCredentials) {
    const std::string landing = "http://localhost:" + std::to_string(second_.port()) + "/landing";
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        first_.clear();
        second_.clear();
        first_.on("GET", "/start", Reply{.status = status, .headers = {{"Location", landing}}});
        second_.on("GET", "/landing", Reply{.body = "landed"});
        const auto response = net::send(request("/start"));
        ASSERT_TRUE(response) << response.error().cause;
        EXPECT_EQ(response->body, "landed");

        ASSERT_EQ(first_.requests().size(), 1u);
        EXPECT_EQ(header(first_.requests()[0], "authorization"), "Bearer secret");
        const auto recorded = second_.requests();
        ASSERT_EQ(recorded.size(), 1u);
        for (const char* secret : {"authorization", "cookie", "x-api-key", "x-device-fingerprint"}) {
            EXPECT_EQ(header(recorded[0], secret), "<absent>") << secret;
        }
        EXPECT_EQ(header(recorded[0], "accept"), "application/json");
        EXPECT_EQ(header(recorded[0], "x-title"), "Duzive");
    }
}

TEST_F(RedirectTest, CredentialsStayDroppedOnTheWayBack) {
    const std::string away = "http://localhost:" + std::to_string(second_.port()) + "/away";
    first_.on("GET", "/start", Reply{.status = 302, .headers = {{"Location", away}}});
    second_.on("GET", "/away", Reply{.status = 302, .headers = {{"Location", first_.base_url() + "/home"}}});
    first_.on("GET", "/home", Reply{.body = "home"});
    const auto response = net::send(request("/start"));
    ASSERT_TRUE(response) << response.error().cause;
    const auto recorded = first_.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(header(recorded[1], "authorization"), "<absent>");
}

TEST_F(RedirectTest, SeeOtherTurnsAPostIntoAGetAndTemporaryKeepsIt) {
    first_.on("POST", "/see-other", Reply{.status = 303, .headers = {{"Location", "/result"}}});
    first_.on("POST", "/temporary", Reply{.status = 307, .headers = {{"Location", "/result"}}});
    first_.on("GET", "/result", Reply{.body = "got"});
    first_.on("POST", "/result", [](const RecordedRequest& r) { return Reply{.body = "posted " + r.body}; });

    Request r = request("/see-other");
    r.method = Method::post;
    r.body = R"({"a":1})";
    r.headers.push_back({"Content-Type", "application/json"});
    const auto see_other = net::send(r);
    ASSERT_TRUE(see_other);
    EXPECT_EQ(see_other->body, "got");
    EXPECT_EQ(header(first_.requests().back(), "content-type"), "<absent>");

    r.url = first_.base_url() + "/temporary";
    const auto temporary = net::send(r);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(temporary->body, R"(posted {"a":1})");
}

TEST_F(RedirectTest, RedirectLoopsAndOtherSchemesFail) {
    first_.on("GET", "/loop", Reply{.status = 302, .headers = {{"Location", "/loop"}}});
    first_.on("GET", "/ftp", Reply{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/file"}}});
    first_.on("GET", "/file", Reply{.status = 307, .headers = {{"Location", "file:///etc/passwd"}}});

    Request loop = request("/loop");
    loop.max_redirects = 3;
    const auto looped = net::send(loop);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind, FailureKind::transport);
    EXPECT_EQ(looped.error().cause, "Too many redirects (more than 3)");
    EXPECT_EQ(first_.requests().size(), 4u);

    for (const char* path : {"/ftp", "/file"}) {
        SCOPED_TRACE(path);
        const auto response = net::send(request(path));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::transport);
        EXPECT_EQ(response.error().cause, "The server redirected to an address that is not http or https");
    }
}

}  // namespace
