// Tests for the scripted fake HTTP server, driven by a real HTTP client over loopback.
#include "kit/fake_http_server.h"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::Reply;

class FakeHttpServerTest : public ::testing::Test {
protected:
    // Declared before the client, whose initializer asks for base_url(); members are destroyed in
    // reverse, so the client goes before the server does.
    FakeHttpServer server_;
    httplib::Client client_{server_.base_url()};
};

TEST_F(FakeHttpServerTest, BindsLoopbackOnItsOwnPort) {
    EXPECT_GT(server_.port(), 0);
    EXPECT_EQ(server_.base_url(), "http://127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(FakeHttpServerTest, ScriptedReplyCarriesStatusHeadersAndBody) {
    // No content type is scripted here, so the application/json expected below is the default of
    // Reply.
    server_.on("GET", "/v1/models",
               Reply{.status = 201, .body = R"({"ok":true})", .headers = {{"X-Request-Id", "abc"}}});
    auto res = client_.Get("/v1/models");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"ok":true})");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->get_header_value("X-Request-Id"), "abc");
}

TEST_F(FakeHttpServerTest, RecordsMethodPathBodyHeadersAndQuery) {
    // Scripted in lower case on purpose: the POST request must still match, and its record shows
    // the method in upper case. The path is scripted without a query, so matching must ignore what
    // follows the question mark.
    server_.on("post", "/v1/chat", Reply{.body = "{}"});
    auto res = client_.Post("/v1/chat?model=m1&stream=true", {{"Authorization", "Bearer k-1"}}, R"({"q":1})",
                            "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 1u);
    const RecordedRequest& r = recorded[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat");
    EXPECT_EQ(r.body, R"({"q":1})");
    // Looked up in lower case although the client sent "Authorization", so header names in a
    // record must be found whatever case the sender used.
    ASSERT_EQ(r.headers.count("authorization"), 1u);
    EXPECT_EQ(r.headers.find("authorization")->second, "Bearer k-1");
    EXPECT_EQ(r.headers.find("content-type")->second, "application/json");
    // httplib adds a REMOTE_ADDR entry to the headers of a request it receives; the record must
    // hold what the client sent, without that addition.
    EXPECT_EQ(r.headers.count("remote_addr"), 0u);
    EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"model", "m1"}, {"stream", "true"}}));
}

TEST_F(FakeHttpServerTest, RecordsThePartsOfAMultipartForm) {
    server_.on("POST", "/upload", Reply{});
    // The fields of an item are name, content, file name and content type, so "note" is a plain
    // field with no file name.
    const httplib::MultipartFormDataItems items = {{"file", "bytes", "a.png", "image/png"}, {"note", "hi", "", ""}};
    auto res = client_.Post("/upload", items);
    ASSERT_TRUE(res);
    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(recorded[0].parts.size(), 2u);
    EXPECT_EQ(recorded[0].parts[0].name, "file");
    EXPECT_EQ(recorded[0].parts[0].content, "bytes");
    EXPECT_EQ(recorded[0].parts[0].filename, "a.png");
    EXPECT_EQ(recorded[0].parts[0].content_type, "image/png");
    EXPECT_EQ(recorded[0].parts[1].name, "note");
    EXPECT_EQ(recorded[0].parts[1].content, "hi");
    EXPECT_EQ(recorded[0].parts[1].filename, "");
}

TEST_F(FakeHttpServerTest, StreamsChunksInOrder) {
    // The empty third event is the edge case: in chunked transfer encoding a chunk of length zero
    // ends the body, so writing it out would lose the [DONE] event. The client must receive events
    // 0, 1 and 3 joined.
    const std::vector<std::string> events = {"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "", "data: [DONE]\n\n"};
    server_.on("GET", "/events",
               Reply{.content_type = "text/event-stream", .chunks = events, .chunk_delay = 20ms});
    std::string received;
    auto res = client_.Get("/events", [&](const char* data, size_t size) {
        received.append(data, size);
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(received, events[0] + events[1] + events[3]);
}

TEST_F(FakeHttpServerTest, SequenceTakesNextReplyThenRepeatsLast) {
    server_.on_sequence("GET", "/poll",
                        {Reply{.status = 503, .body = "busy"}, Reply{.body = "a"}, Reply{.body = "b"}});
    // Four requests meet three scripted replies: 503, "a" and "b" are used up in turn, and the
    // fourth request gets "b" again.
    const std::pair<int, std::string> expected[] = {{503, "busy"}, {200, "a"}, {200, "b"}, {200, "b"}};
    for (const auto& [status, body] : expected) {
        auto res = client_.Get("/poll");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status);
        EXPECT_EQ(res->body, body);
    }
}

TEST_F(FakeHttpServerTest, DynamicReplySeesTheRequest) {
    // The reply is computed from the recorded request: method "PUT", body "payload" and x=7 give
    // "PUT payload 7".
    server_.on("PUT", "/echo", [](const RecordedRequest& r) {
        return Reply{.body = r.method + " " + r.body + " " + r.query.at("x"), .content_type = "text/plain"};
    });
    auto res = client_.Put("/echo?x=7", "payload", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "PUT payload 7");
}

TEST_F(FakeHttpServerTest, UnscriptedRequestsGet404AndAreRecorded) {
    server_.on("GET", "/known", Reply{});
    // Two ways to miss: a path that was not scripted, and a scripted path asked for with another
    // method. Both get 404 and both still count as recorded requests.
    for (const auto& [method, path] : {std::pair{"GET", "/unknown"}, std::pair{"DELETE", "/known"}}) {
        auto res = std::string(method) == "GET" ? client_.Get(path) : client_.Delete(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body, "not scripted");
    }
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FakeHttpServerTest, WaitForRequestsSeesRequestsFromAnotherThread) {
    server_.on("POST", "/hit", Reply{});
    // The thread takes a copy of the URL and makes its own client, so it shares nothing with the
    // fixture's client. Its posts run one after another, which fixes the order of the bodies as 0,
    // 1, 2.
    std::thread sender([url = server_.base_url()] {
        httplib::Client client(url);
        for (int i = 0; i < 3; ++i) client.Post("/hit", std::to_string(i), "text/plain");
    });
    EXPECT_TRUE(server_.wait_for_requests(3, 10s));
    sender.join();
    // The sender has been joined, so no fourth request can come and the wait must run out its 50
    // ms and return false.
    EXPECT_FALSE(server_.wait_for_requests(4, 50ms));
    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2].body, "2");

    server_.clear();
    EXPECT_TRUE(server_.requests().empty());
}

TEST(FakeHttpServer, StoppingCutsShortAStreamStillSending) {
    auto server = std::make_unique<FakeHttpServer>();
    // The second chunk is due 60 s after the first, so a server that slept through its delay would
    // break the 5 s limit below.
    server->on("GET", "/slow", Reply{.chunks = {"first", "never"}, .chunk_delay = 60s});
    std::string received;
    std::thread reader([&, url = server->base_url()] {
        httplib::Client client(url);
        client.Get("/slow", [&](const char* data, size_t size) {
            received.append(data, size);
            return true;
        });
    });
    // Once the request is recorded, the server has the slow reply in hand when it is destroyed.
    ASSERT_TRUE(server->wait_for_requests(1, 10s));
    const auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The reader thread appends to the string without a lock, so it must be joined before the
    // string is read. How much arrived depends on timing: nothing or "first" are both fine, and
    // just the complete body is ruled out.
    reader.join();
    EXPECT_NE(received, "firstnever");
}

}  // namespace
