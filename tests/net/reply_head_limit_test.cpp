// Tests for the reply-head limit: a server may think before its head and then stream; the head
// limit bounds the thinking, and the idle limit then counts only the silence between pieces.
#include "net/http_client.h"

#include <thread>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using net::FailureKind;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::Reply;

struct HeadLimitCase {
    const char* name;
    std::chrono::milliseconds thinks;  // before the head
    std::chrono::milliseconds between_pieces;
    std::chrono::milliseconds head_limit;
    std::optional<FailureKind> failure;  // none: the whole reply arrives
};

TEST(HttpReplyHeadLimit, BoundsTheWaitForTheHeadApartFromTheIdleLimitBetweenPieces) {
    const HeadLimitCase cases[] = {
        {"thinks longer than the idle limit, then trickles", 1500ms, 300ms, 10'000ms, std::nullopt},
        {"thinks longer than the head limit", 3000ms, 0ms, 500ms, FailureKind::transport},
        {"goes silent after the head", 0ms, 60'000ms, 10'000ms, FailureKind::body},
    };
    for (const HeadLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        const std::vector<std::string> pieces = {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n", "data: 4\n\n"};
        server.on("POST", "/chat", [&](const RecordedRequest&) {
            std::this_thread::sleep_for(c.thinks);  // the model thinking
            return Reply{.content_type = "text/event-stream", .chunks = pieces, .chunk_delay = c.between_pieces};
        });
        net::Request r;
        r.method = net::Method::post;
        r.url = server.base_url() + "/chat";
        r.timeouts.head = c.head_limit;
        r.timeouts.low_speed_time = 1s;
        std::string body;
        const auto started = Clock::now();
        const auto head = net::stream(r, {{}, [&](std::string_view data) {
                                              body.append(data);
                                              return true;
                                          }});
        const auto took = Clock::now() - started;
        if (!c.failure) {
            ASSERT_TRUE(head) << head.error().cause;
            EXPECT_EQ(body, pieces[0] + pieces[1] + pieces[2] + pieces[3]);
            continue;
        }
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().kind, *c.failure) << head.error().cause;
        EXPECT_TRUE(head.error().timed_out);
        EXPECT_LT(took, 2500ms);  // well before the server would have gone on
        if (*c.failure == FailureKind::transport) {
            EXPECT_EQ(head.error().cause, "No reply head came within 500 ms");
        } else {
            EXPECT_EQ(head.error().cause, "The reply body stalled: less than 1 B/s for 1 s");
            EXPECT_EQ(body, pieces[0]);
        }
    }
}

}  // namespace
