// Tests for the raw-bytes server, driven by a real HTTP client over loopback.
#include "kit/raw_http_server.h"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;
using testkit::RawHttpServer;
using testkit::RawReply;

TEST(RawHttpServer, WritesTheScriptedBytesAndRecordsTheHead) {
    // The reason phrase after 200 is empty, and Content-Length matches the five bytes of "hello";
    // the client must accept both as written.
    RawHttpServer server(RawReply{"HTTP/1.1 200 \r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"});
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
    httplib::Client client(server.base_url());
    const auto res = client.Get("/path?q=1", {{"X-Test", "yes"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");

    // Waiting first makes sure there is an entry for at(0). The head is kept raw, from the request
    // line to the blank line that closes it.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    const std::string head = server.requests().at(0);
    EXPECT_TRUE(head.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("X-Test: yes\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

TEST(RawHttpServer, StoppingEndsAConnectionHeldOpen) {
    // Nothing is sent and the connection stays open, so the client waits in its read. Its own
    // timeout is 60 s, so an end within the 5 s limit comes from the server closing the
    // connection.
    auto server = std::make_unique<RawHttpServer>(RawReply{.bytes = "", .hold_open = true});
    std::thread reader([url = server->base_url()] {
        httplib::Client client(url);
        client.set_read_timeout(60s);
        const auto res = client.Get("/");
        EXPECT_FALSE(res);  // the connection closed without a reply
    });
    ASSERT_TRUE(server->wait_for_requests(1, 10s));
    const auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    reader.join();
}

}  // namespace
