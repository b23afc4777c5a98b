// Tests for whole requests: what goes on the wire, what comes back, refusals and time-outs,
// against the fake server and a raw socket server on 127.0.0.1.
#include "net/http_client.h"

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using net::FailureKind;
using net::Method;
using net::Request;
using testkit::FakeHttpServer;
using testkit::RawHttpServer;
using testkit::RawReply;
using testkit::Reply;

std::string recorded_header(const testkit::RecordedRequest& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<absent>") : it->second;
}

using testkit::closed_port;

class HttpSendTest : public ::testing::Test {
protected:
    Request request(Method method, const std::string& path) {
        Request r;
        r.method = method;
        r.url = server_.base_url() + path;
        return r;
    }

    FakeHttpServer server_;
};

TEST_F(HttpSendTest, SendsMethodHeadersAndBodyAsGiven) {
    struct Case {
        Method method;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {Method::get, std::nullopt},       {Method::post, R"({"a":1})"}, {Method::put, "put body"},
        {Method::patch, "{}"},             {Method::delete_, std::nullopt}, {Method::delete_, R"({"ids":[1]})"},
        {Method::post, std::string("a\0b", 3)}, {Method::post, std::nullopt},
    };
    for (const auto& [method, body] : cases) {
        const std::string name(net::method_name(method));
        SCOPED_TRACE(name + " " + body.value_or("<none>"));
        server_.clear();
        server_.on(name, "/echo", Reply{.status = 201, .body = "ok", .headers = {{"X-Reply", "r1"}}});
        Request r = request(method, "/echo?x=1");
        r.headers = {{"Authorization", "License k-1"}, {"X-App-Id", ""}, {"Content-Type", "application/json"}};
        r.body = body;

        const auto response = net::send(r);
        ASSERT_TRUE(response) << response.error().cause;
        EXPECT_EQ(response->status(), 201);
        EXPECT_EQ(response->head.reason, "Created");
        EXPECT_EQ(response->body, "ok");
        EXPECT_EQ(response->head.header("x-reply").value_or(""), "r1");
        EXPECT_TRUE(response->success());

        const auto recorded = server_.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].method, name);
        EXPECT_EQ(recorded[0].path, "/echo");
        EXPECT_EQ(recorded[0].query.at("x"), "1");
        EXPECT_EQ(recorded[0].body, body.value_or(""));
        EXPECT_EQ(recorded_header(recorded[0], "authorization"), "License k-1");
        EXPECT_EQ(recorded_header(recorded[0], "content-type"), "application/json");
        EXPECT_EQ(recorded_header(recorded[0], "expect"), "<absent>");
    }
}

TEST(HttpSend, SendsAnEmptyHeaderValueAsAnEmptyHeader) {
    RawHttpServer server(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    Request r;
    r.url = server.base_url() + "/";
    r.headers = {{"X-App-Id", ""}, {"X-Other", "v"}};
    ASSERT_TRUE(net::send(r));
    const std::string head = server.requests().at(0);
    EXPECT_NE(head.find("\r\nX-App-Id:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Other: v\r\n"), std::string::npos) << head;
}

TEST_F(HttpSendTest, AddsNoContentTypeTheCallerDidNotGive) {
    server_.on("POST", "/plain", Reply{});
    Request r = request(Method::post, "/plain");
    r.body = "a=1";
    ASSERT_TRUE(net::send(r));
    EXPECT_EQ(recorded_header(server_.requests().at(0), "content-type"), "<absent>");
}

TEST_F(HttpSendTest, ErrorStatusesAreRepliesNotFailures) {
    server_.on("GET", "/missing", Reply{.status = 404, .body = R"({"error":"no"})"});
    server_.on("GET", "/empty", Reply{.status = 204, .body = ""});
    server_.on("GET", "/broken", Reply{.status = 500, .body = "<html>"});

    const auto missing = net::send(request(Method::get, "/missing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    EXPECT_EQ(missing->head.reason, "Not Found");
    EXPECT_EQ(missing->body, R"({"error":"no"})");
    EXPECT_FALSE(missing->success());

    const auto empty = net::send(request(Method::get, "/empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status(), 204);
    EXPECT_EQ(empty->body, "");
    EXPECT_TRUE(empty->success());

    const auto broken = net::send(request(Method::get, "/broken"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status(), 500);
    EXPECT_EQ(broken->head.reason, "Internal Server Error");
}

TEST_F(HttpSendTest, HeadRequestReadsTheHeadOnly) {
    server_.on("HEAD", "/page", Reply{.body = "a body that a HEAD reply must not carry"});
    const auto response = net::send(request(Method::head, "/page"));
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->body, "");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].method, "HEAD");
}

TEST_F(HttpSendTest, ReadsALargeBodyIntact) {
    std::string big(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    server_.on("GET", "/big", Reply{.body = big, .content_type = "application/octet-stream"});
    const auto response = net::send(request(Method::get, "/big"));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->body == big);
}

TEST_F(HttpSendTest, RefusesABodyLargerThanTheLimit) {
    server_.on("GET", "/big", Reply{.body = std::string(1000, 'x')});
    Request r = request(Method::get, "/big");
    r.max_body_bytes = 999;
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::body);
    EXPECT_EQ(response.error().cause, "The reply is larger than 999 bytes");
    EXPECT_EQ(response.error().status, 200);

    r.max_body_bytes = 1000;
    EXPECT_TRUE(net::send(r));
}

TEST_F(HttpSendTest, CallsAtOnceGetTheirOwnReplies) {
    server_.on("POST", "/echo", [](const testkit::RecordedRequest& r) { return Reply{.body = "echo " + r.body}; });
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 16; ++i) {
        calls.push_back(std::async(std::launch::async, [this, i] {
            Request r = request(Method::post, "/echo");
            r.body = std::to_string(i);
            const auto response = net::send(r);
            return response ? response->body : "failed: " + response.error().cause;
        }));
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(calls[i].get(), "echo " + std::to_string(i));
}

TEST_F(HttpSendTest, RefusesAddressesThatAreNotHttpOrHttps) {
    const std::string port = std::to_string(server_.port());
    const std::string urls[] = {
        "ftp://127.0.0.1:" + port + "/x",  "file:///etc/passwd",          "gopher://127.0.0.1:" + port + "/",
        "dict://127.0.0.1:" + port + "/",  "telnet://127.0.0.1:" + port,  "ldap://127.0.0.1:" + port,
        "smb://127.0.0.1:" + port + "/s",  "scp://127.0.0.1:" + port + "/f", "javascript:alert(1)",
        "",                                "127.0.0.1:" + port + "/x",    "http://",
        "http://127.0.0.1:" + port + "/a b", "http://127.0.0.1:" + port + std::string("/\0x", 3),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        Request r;
        r.url = url;
        const auto response = net::send(r);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::invalid_request) << response.error().cause;
    }
    EXPECT_TRUE(server_.requests().empty());

    Request ftp;
    ftp.url = "ftp://127.0.0.1:" + port + "/x";
    EXPECT_EQ(net::send(ftp).error().cause, "Unsupported URL scheme: ftp");
}

TEST_F(HttpSendTest, RefusesHeadersThatCouldSplitTheRequest) {
    const net::Header bad[] = {
        {"X-Evil", "a\r\nX-Injected: 1"}, {"X-Evil", "a\nb"}, {"X-Evil", std::string("a\0b", 3)},
        {"", "v"}, {"Bad Name", "v"}, {"Bad:Name", "v"}, {"X-\r\n", "v"},
    };
    for (const net::Header& header : bad) {
        SCOPED_TRACE(header.name);
        Request r = request(Method::get, "/x");
        r.headers = {header};
        const auto response = net::send(r);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::invalid_request);
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpSendTest, RefusesARequestHeadTooLargeToSend) {
    Request long_address = request(Method::get, "/" + std::string(600 * 1024, 'a'));
    Request many_headers = request(Method::get, "/x");
    for (int i = 0; i < 100000; ++i) many_headers.headers.push_back({"X-H" + std::to_string(i), "v"});
    Request huge_header = request(Method::get, "/x");
    huge_header.headers = {{"X-Big", std::string(2 * 1024 * 1024, 'v')}};
    for (const Request* r : {&long_address, &many_headers, &huge_header}) {
        const auto response = net::send(*r);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::invalid_request);
        EXPECT_EQ(response.error().cause, "The request's address and headers are larger than 524288 bytes");
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST(HttpSend, AClosedPortIsATransportFailure) {
    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_FALSE(response.error().cause.empty());
    EXPECT_FALSE(response.error().timed_out);
}

TEST(HttpSend, HttpsIsAcceptedAsAScheme) {
    Request r;
    r.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
}

TEST(HttpSend, ReasonPhraseIsTheServersOwnElseTheStandardOne) {
    struct Case {
        std::string status_line;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 404, "Not Found"},
        {"HTTP/1.1 404 Nothing Here", 404, "Nothing Here"},
        {"HTTP/1.1 200 ", 200, "OK"},
        {"HTTP/1.1 503", 503, "Service Unavailable"},
        {"HTTP/1.0 401", 401, "Unauthorized"},
        {"HTTP/1.1 599", 599, ""},
        {"HTTP/1.1 299 Fine Anyway", 299, "Fine Anyway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status_line);
        RawHttpServer server(RawReply{c.status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"});
        Request r;
        r.url = server.base_url() + "/";
        const auto response = net::send(r);
        ASSERT_TRUE(response) << response.error().cause;
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(response->head.reason, c.reason);
        EXPECT_EQ(response->body, "hi");
    }
}

TEST(HttpSend, InterimRepliesAreSkipped) {
    RawHttpServer server(RawReply{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\nok"});
    Request r;
    r.url = server.base_url() + "/";
    const auto response = net::send(r);
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->body, "ok");
}

// A loopback listener that never accepts, with its queue filled: further connection attempts get
// no answer, as from a host that has gone away.
class UnansweredListener {
public:
    UnansweredListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }
    ~UnansweredListener() {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(HttpSend, ConnectTimeOutEndsAConnectionThatIsNeverAnswered) {
    UnansweredListener listener;
    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    r.timeouts.connect = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_TRUE(response.error().timed_out) << response.error().cause;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpSend, TotalTimeOutEndsAReplyThatNeverComes) {
    RawHttpServer server(RawReply{.bytes = "", .hold_open = true});
    Request r;
    r.url = server.base_url() + "/";
    r.timeouts.total = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_TRUE(response.error().timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpSend, TotalTimeOutEndsABodyThatStalls) {
    FakeHttpServer server;
    server.on("GET", "/slow", Reply{.chunks = {"first", "never"}, .chunk_delay = 60s});
    Request r;
    r.url = server.base_url() + "/slow";
    r.timeouts.total = 300ms;
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::body);
    EXPECT_EQ(response.error().status, 200);
    EXPECT_TRUE(response.error().timed_out);
}

TEST(HttpSend, LowSpeedAbortEndsASilentPeer) {
    for (const bool head_sent : {false, true}) {
        SCOPED_TRACE(head_sent);
        RawHttpServer server(RawReply{.bytes = head_sent ? "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc" : "",
                                      .hold_open = true});
        Request r;
        r.url = server.base_url() + "/";
        r.timeouts.low_speed_time = 1s;
        const auto started = std::chrono::steady_clock::now();
        const auto response = net::send(r);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, head_sent ? FailureKind::body : FailureKind::transport);
        EXPECT_TRUE(response.error().timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

// libcurl itself refuses reply heads beyond 300 KB.
TEST(HttpSend, RefusesAnEndlessReplyHead) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 150000; ++i) head += "X-Filler-" + std::to_string(i) + ": v\r\n";
    RawHttpServer server(RawReply{head + "Content-Length: 0\r\n\r\n"});
    Request r;
    r.url = server.base_url() + "/";
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_FALSE(response.error().cause.empty());
}

}  // namespace
