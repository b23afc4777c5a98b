// Tests for streamed reads: the head before the body, pieces in order, and cancellation that
// returns promptly even while the server sends nothing.
#include "net/http_async.h"
#include "net/http_client.h"

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using net::FailureKind;
using net::Request;
using testkit::FakeHttpServer;
using testkit::RawHttpServer;
using testkit::RawReply;
using testkit::Reply;

// The bound from the moment of cancelling to the moment the call returned.
constexpr auto kCancelLatency = 200ms;

TEST(HttpStream, HandsTheHeadOnceThenThePiecesInOrder) {
    FakeHttpServer server;
    const std::vector<std::string> events = {"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "data: [DONE]\n\n"};
    server.on("POST", "/chat", Reply{.content_type = "text/event-stream", .chunks = events, .chunk_delay = 10ms});

    std::vector<std::string> seen;  // "head <status>" then the pieces
    net::StreamCallbacks callbacks;
    callbacks.on_head = [&](const net::ResponseHead& head) {
        seen.push_back("head " + std::to_string(head.status) + " " + std::string(head.header("content-type").value_or("")));
        return true;
    };
    callbacks.on_data = [&](std::string_view data) {
        if (seen.size() == 1) seen.emplace_back();
        seen.back().append(data);
        return true;
    };
    Request r;
    r.method = net::Method::post;
    r.url = server.base_url() + "/chat";
    r.body = R"({"stream":true})";
    const auto head = net::stream(r, callbacks);
    ASSERT_TRUE(head) << head.error().cause;
    EXPECT_EQ(head->status, 200);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "head 200 text/event-stream");
    EXPECT_EQ(seen[1], events[0] + events[1] + events[2]);
}

TEST(HttpStream, StreamsTheBodyOfAnErrorStatusToo) {
    FakeHttpServer server;
    server.on("POST", "/chat", Reply{.status = 400, .body = R"({"error":{"message":"bad top_p"}})"});
    int status = 0;
    std::string body;
    Request r;
    r.method = net::Method::post;
    r.url = server.base_url() + "/chat";
    const auto head = net::stream(r, {[&](const net::ResponseHead& h) {
                                          status = h.status;
                                          return true;
                                      },
                                      [&](std::string_view data) {
                                          body.append(data);
                                          return true;
                                      }});
    ASSERT_TRUE(head);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(head->reason, "Bad Request");
    EXPECT_EQ(body, R"({"error":{"message":"bad top_p"}})");
}

// Runs `stream` on another thread; `returned_at` is when it came back.
struct Running {
    std::future<net::HttpResult<net::ResponseHead>> result;
    std::shared_ptr<Clock::time_point> returned_at = std::make_shared<Clock::time_point>();
};

Running start_stream(Request request, net::StreamCallbacks callbacks) {
    Running running;
    running.result = std::async(std::launch::async, [request = std::move(request), callbacks = std::move(callbacks),
                                                     returned_at = running.returned_at] {
        auto result = net::stream(request, callbacks);
        *returned_at = Clock::now();
        return result;
    });
    return running;
}

TEST(HttpStream, CancelDuringASilentStreamReturnsPromptly) {
    FakeHttpServer server;
    server.on("GET", "/events", Reply{.content_type = "text/event-stream", .chunks = {"data: 1\n\n", "never"},
                                      .chunk_delay = 60s});
    std::latch first_piece(1);
    std::string received;
    Request r;
    r.url = server.base_url() + "/events";
    net::StreamCallbacks callbacks;
    callbacks.on_data = [&](std::string_view data) {
        const bool first = received.empty();
        received.append(data);
        if (first) first_piece.count_down();
        return true;
    };
    Running running = start_stream(r, callbacks);
    first_piece.wait();  // from here on the server stays silent for a minute

    const auto cancelled_at = Clock::now();
    r.cancel.cancel();
    ASSERT_EQ(running.result.wait_for(10s), std::future_status::ready);
    const auto result = running.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::cancelled);
    EXPECT_EQ(result.error().cause, "cancelled");
    EXPECT_EQ(result.error().status, 200);
    EXPECT_EQ(received, "data: 1\n\n");
    EXPECT_LT(*running.returned_at - cancelled_at, kCancelLatency);
}

TEST(HttpStream, CancelBeforeAnyReplyHeadReturnsPromptly) {
    RawHttpServer server(RawReply{.bytes = "", .hold_open = true});
    Request r;
    r.url = server.base_url() + "/";
    bool head_seen = false;
    Running running = start_stream(r, {[&](const net::ResponseHead&) { return head_seen = true; }, {}});
    ASSERT_TRUE(server.wait_for_requests(1, 10s));

    const auto cancelled_at = Clock::now();
    r.cancel.cancel();
    ASSERT_EQ(running.result.wait_for(10s), std::future_status::ready);
    const auto result = running.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::cancelled);
    EXPECT_FALSE(head_seen);
    EXPECT_LT(*running.returned_at - cancelled_at, kCancelLatency);
}

TEST(HttpStream, AnAlreadyCancelledTokenSendsNothing) {
    FakeHttpServer server;
    Request r;
    r.url = server.base_url() + "/x";
    r.cancel.cancel();
    const auto result = net::stream(r, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::cancelled);
    EXPECT_FALSE(server.wait_for_requests(1, 100ms));
}

TEST(HttpStream, ACallbackThatReturnsFalseStopsTheExchange) {
    FakeHttpServer server;
    server.on("GET", "/events", Reply{.chunks = {"a", "b", "c"}, .chunk_delay = 20ms});
    Request r;
    r.url = server.base_url() + "/events";

    int pieces = 0;
    const auto stopped_in_body = net::stream(r, {{}, [&](std::string_view) { return ++pieces < 1; }});
    ASSERT_FALSE(stopped_in_body);
    EXPECT_EQ(stopped_in_body.error().kind, FailureKind::cancelled);
    EXPECT_EQ(pieces, 1);

    pieces = 0;
    const auto stopped_at_head = net::stream(r, {[](const net::ResponseHead&) { return false; },
                                                 [&](std::string_view) { return ++pieces > 0; }});
    ASSERT_FALSE(stopped_at_head);
    EXPECT_EQ(stopped_at_head.error().kind, FailureKind::cancelled);
    EXPECT_EQ(pieces, 0);
}

TEST(HttpStream, ABodyCutShortIsABodyFailureAfterTheHead) {
    const std::string cut[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this much",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
    };
    for (const std::string& bytes : cut) {
        SCOPED_TRACE(bytes);
        RawHttpServer server(RawReply{bytes});
        Request r;
        r.url = server.base_url() + "/";
        bool head_seen = false;
        std::string body;
        const auto result = net::stream(r, {[&](const net::ResponseHead&) { return head_seen = true; },
                                            [&](std::string_view data) {
                                                body.append(data);
                                                return true;
                                            }});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, FailureKind::body) << result.error().cause;
        EXPECT_EQ(result.error().status, 200);
        EXPECT_TRUE(head_seen);
    }
}

TEST(HttpStream, AnExceptionFromACallbackComesOutOfTheCall) {
    FakeHttpServer server;
    server.on("GET", "/x", Reply{.body = "body"});
    Request r;
    r.url = server.base_url() + "/x";
    EXPECT_THROW(net::stream(r, {{}, [](std::string_view) -> bool { throw std::runtime_error("parse failed"); }}),
                 std::runtime_error);
    // The client is still usable afterwards.
    EXPECT_TRUE(net::send(r));
}

TEST(HttpAsync, CancellingTheTaskCancelsTheRequest) {
    RawHttpServer server(RawReply{.bytes = "", .hold_open = true});
    core::Runtime runtime;
    Request r;
    r.url = server.base_url() + "/";
    auto task = net::send_async(runtime, r);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    const auto cancelled_at = Clock::now();
    task.cancel();
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_LT(Clock::now() - cancelled_at, kCancelLatency);
    const auto result = task.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::cancelled);
}

TEST(HttpAsync, SendsOnTheRuntime) {
    FakeHttpServer server;
    server.on("GET", "/x", Reply{.body = "from the pool"});
    core::Runtime runtime;
    Request r;
    r.url = server.base_url() + "/x";
    auto result = net::send_async(runtime, r).get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "from the pool");
}

}  // namespace
