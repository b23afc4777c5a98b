// The process-wide node through its command and the Wi-Fi server: one id per node, a new one
// after the server's stop, one start for concurrent first callers; the ticket route's admission,
// body reading and replies, and the pre-warm on the upload page.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "core/atomic_file.h"
#include "fakes/peerlink_fakes.h"
#include "handlers/peerlink/node.h"
#include "handlers/upload_server/upload_server_fixture.h"
#include "handlers/wifi/wifi_state.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

namespace {

using namespace std::chrono_literals;
namespace peerlink = handlers::peerlink;

// The replies are compared as whole strings, so the order and spelling of these headers are part
// of what the tests fix.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n";

// The node belongs to the process, not to app_, so a node left over from another test would still
// answer here. Stopping it on both sides gives each test a start with no node.
class PeerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { peerlink::stop_peer_node(); }
    void TearDown() override { peerlink::stop_peer_node(); }

    // An error comes back as text in place of the id. It is not 64 characters long, or fails the
    // hex check, so the assertions on the id catch it, and the first test prints it.
    std::string node_id() {
        auto answer = app_.invoke("start_peerlink_node");
        if (!answer) return "error: " + answer.error();
        return answer->get<std::string>();
    }

    int start_wifi() {
        auto link = app_.invoke("start_wifi_server");
        if (!link) return 0;
        return std::stoi(link->get<std::string>().substr(std::string("http://127.0.0.2:").size()));
    }

    // Builds the request by hand, so headers can be left out: an empty origin sends no Origin
    // line, and length = false sends no Content-Length. Head and body are joined again with the
    // blank line, so a test can compare the complete reply with one string.
    std::string ticket_post(int port, const std::string& origin, const std::string& body, bool length = true) {
        std::string request = "POST /peerlink-ticket HTTP/1.1\r\nHost: 127.0.0.2\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        request += "Content-Type: application/json\r\n";
        if (length) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        const auto reply = upload_test::raw_exchange("127.0.0.2", port, request);
        return reply.head + "\r\n\r\n" + reply.body;
    }

    // Both variables are declared before app_, so they are set before the app is built and
    // restored after it is destroyed. Moving them below app_ would let the app start without them.
    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.2"};
    // Port 0 has the system choose a free port, which is why start_wifi reads the port from the
    // link.
    testkit::ScopedEnv port_env_{std::string(handlers::wifi::kWifiPortVariable), "0"};
    testkit::TempDir files_;
    testkit::TestApp app_;
};

TEST_F(PeerNodeTest, OneIdPerNodeAndANewOneAfterTheWifiServerStops) {
    const std::string first = node_id();
    ASSERT_EQ(first.size(), 64u) << first;
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second call finds the running node and returns its id; it does not start another.
    EXPECT_EQ(node_id(), first);
    // The server was not started in this test, yet the stop command must still succeed and take
    // the node down with it.
    ASSERT_TRUE(app_.invoke("stop_wifi_server").has_value());
    EXPECT_FALSE(peerlink::running_peer_node().has_value());
    const std::string second = node_id();
    EXPECT_EQ(second.size(), 64u);
    EXPECT_NE(second, first);
}

TEST_F(PeerNodeTest, ConcurrentFirstCallersShareOneStart) {
    std::vector<std::future<std::string>> callers;
    // std::launch::async gives each call its own thread. Under the default policy the calls could
    // be deferred until get(), run one after another, and not race for the first start.
    for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, [this] { return node_id(); }));
    std::set<std::string> ids;
    for (auto& caller : callers) ids.insert(caller.get());
    // The set merges equal answers, so one entry means all eight callers saw the same node. The
    // length check below rules out eight equal error texts.
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.begin()->size(), 64u);
}

TEST_F(PeerNodeTest, TheUploadPageLeavesANodeRunning) {
    const int port = start_wifi();
    ASSERT_GT(port, 0);
    // Starting the server does not start a node by itself; the page request below does.
    EXPECT_FALSE(peerlink::running_peer_node().has_value());
    const auto page = upload_test::raw_exchange("127.0.0.2", port, "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The page may be answered before the node is up, so the test polls for up to 10 s and stops
    // at the first sight of it.
    while (!peerlink::running_peer_node() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(peerlink::running_peer_node().has_value());
    // The command must hand out the id of the node the page started, not that of a fresh one.
    EXPECT_EQ(node_id(), peerlink::endpoint_id_hex(*peerlink::running_peer_node()));
}

TEST_F(PeerNodeTest, TheTicketRouteAdmitsTheOwnOriginReadsItsBodyAndReports) {
    const int port = start_wifi();
    ASSERT_GT(port, 0);
    const std::string origin = "http://127.0.0.2:" + std::to_string(port);
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n" + kCors +
                                  "Content-Length: 30\r\n\r\n{\"error\":\"Origin not allowed\"}";
    const std::string accepted = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + kCors +
                                 "Content-Length: 31\r\n\r\n{\"success\":1,\"processing\":true}";
    const std::string bad_json_head = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n" + kCors;

    // A foreign or missing Origin is refused and nothing is fetched.
    const auto file = files_.path() / "a.txt";
    ASSERT_TRUE(core::write_file_atomic(file, "ticket body").has_value());
    // The sender really serves this file, so a refused post that was fetched all the same could
    // produce a file_complete event.
    peerlink_fakes::Sender sender(DZ_PEERLINK_SEND_TOOL, file);
    const std::string good = R"({"ticket":")" + sender.ticket() + R"(","name":"a.txt"})";
    EXPECT_EQ(ticket_post(port, "http://evil.example", good), forbidden);
    EXPECT_EQ(ticket_post(port, "", good), forbidden);

    // Content-Length 0 and no body: the route waits its 3 s for more, then answers 400.
    const auto before = std::chrono::steady_clock::now();
    const std::string empty = ticket_post(port, origin, "", false);
    // The bound lies 100 ms under the 3 s wait, leaving room for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2900ms);
    EXPECT_TRUE(empty.starts_with(bad_json_head)) << empty;
    EXPECT_NE(empty.find("{\"error\":\"bad json: "), std::string::npos) << empty;
    // This is well-formed JSON without "name"; a missing member is answered with the same "bad
    // json: " text as a body that does not parse.
    const std::string one_member = ticket_post(port, origin, R"({"ticket":"blobx"})");
    EXPECT_NE(one_member.find("bad json: "), std::string::npos) << one_member;
    // Covers all the posts so far. The 1 ms wait in effect looks at what has been emitted by now.
    EXPECT_FALSE(app_.shell().wait_for_emitted("file_complete", 1ms).has_value());

    // A good post is answered at once; the receive then stores the file.
    EXPECT_EQ(ticket_post(port, origin, good), accepted);
    const auto complete = app_.shell().wait_for_emitted("file_complete", 30s);
    ASSERT_TRUE(complete.has_value());
    // The stored name begins with an id that differs from run to run, so just its ending is
    // compared.
    EXPECT_TRUE(complete->payload.at("name").get<std::string>().ends_with("-a.txt"));

    // The reply does not wait for the fetch: a sender that stalls holds only the receive.
    {
        // The shorter timeout holds until the end of this block. The wait for file_error keeps the
        // block open until the receive has given up; leaving earlier could restore the variable
        // while the receive still depends on it.
        testkit::ScopedEnv stall_env("DOZEZAVIV_PEERLINK_STALL_TIMEOUT_MS", "1000");
        peerlink_fakes::FaultyProvider stalled("stalled content", peerlink_fakes::Fault::Stall);
        const auto posted = std::chrono::steady_clock::now();
        EXPECT_EQ(ticket_post(port, origin, R"({"ticket":")" + stalled.ticket() + R"(","name":"s.txt"})"), accepted);
        EXPECT_LT(std::chrono::steady_clock::now() - posted, 5s);
        const auto stalled_error = app_.shell().wait_for_emitted("file_error", 30s);
        ASSERT_TRUE(stalled_error.has_value());
        EXPECT_NE(stalled_error->payload.dump().find("no progress for 1000 ms"), std::string::npos);
        // Without this, the wait for file_error further down could be met by the stalled receive's
        // event instead of the one from the wrong key.
        app_.shell().clear_emitted();
    }

    // A fetch that fails is reported with its text.
    peerlink_fakes::FaultyProvider wrong("some content", peerlink_fakes::Fault::WrongKey);
    // The post is accepted although the fetch is bound to fail: the reply says that the receive
    // has begun, and its outcome arrives later as an event.
    EXPECT_EQ(ticket_post(port, origin, R"({"ticket":")" + wrong.ticket() + R"(","name":"b.txt"})"), accepted);
    const auto error = app_.shell().wait_for_emitted("file_error", 30s);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->payload.at("error").get<std::string>().starts_with("download failed: ")) << error->payload;
}

}  // namespace
