// The phone upload server against hostile machines on the local network, over real loopback
// sockets: connections that trickle their heads hold no worker while an upload goes through, a
// head that never ends and a body below the minimum rate are cut off, a huge head is refused, and
// connections beyond the caps are refused at once. Each fixture shrinks the limits it exercises.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "upload_server_fixture.h"

namespace {

using namespace std::chrono_literals;
using handlers::upload_server::kUploadServerHeadTimeoutVariable;
using handlers::upload_server::kUploadServerMaxConnectionsVariable;
using handlers::upload_server::kUploadServerMaxPeerConnectionsVariable;
using handlers::upload_server::kUploadServerMinBodyRateVariable;
using upload_test::kBoundary;
using upload_test::multipart_body;
using upload_test::RawReply;

// Every deadline the tests wait for is far longer than the limit that should end the wait.
constexpr auto kGenerous = 30s;

// One raw connection that a test writes to bit by bit, from a loopback address of its choice.
class Peer {
public:
    Peer(const std::string& source, int port) : fd_(upload_test::connect_from(source, "127.0.0.2", port)) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends all of `bytes`; false once the server closed or reset the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads what has arrived, waiting at most `wait`; true once the server closed the connection
    // (in order or by a reset).
    bool closed(std::chrono::milliseconds wait = 0ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            return false;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Waits until the server closes the connection, up to kGenerous; true when it did.
    bool wait_closed() {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::chrono::steady_clock::now() < deadline) {
            if (closed(100ms)) return true;
        }
        return false;
    }

    // The status of the reply that arrived, or 0.
    int status() const {
        if (!received_.starts_with("HTTP/1.1 ") || received_.size() < 12) return 0;
        return std::stoi(received_.substr(9, 3));
    }

private:
    int fd_;
    std::string received_;
};

std::string upload_head(const std::string& origin, std::size_t length) {
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nOrigin: " + origin +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string kPng = "\x89PNG\r\n\x1a\n phone picture";

// Heads that take their time: only the caps or the head's size can end a connection early.
class PatientHeadsTest : public upload_test::UploadServerTest {
protected:
    testkit::ScopedEnv head_{std::string(kUploadServerHeadTimeoutVariable), "120000"};
};

// A short head deadline and body allowance, 1000 bytes per second at least.
class ShortDeadlinesTest : public upload_test::UploadServerTest {
protected:
    testkit::ScopedEnv head_{std::string(kUploadServerHeadTimeoutVariable), "500"};
    testkit::ScopedEnv rate_{std::string(kUploadServerMinBodyRateVariable), "1000"};
};

// A two-second head deadline and caps high enough to admit a crowd of slow clients.
class CrowdTest : public upload_test::UploadServerTest {
protected:
    testkit::ScopedEnv head_{std::string(kUploadServerHeadTimeoutVariable), "2000"};
    testkit::ScopedEnv total_{std::string(kUploadServerMaxConnectionsVariable), "1000"};
    testkit::ScopedEnv per_peer_{std::string(kUploadServerMaxPeerConnectionsVariable), "1000"};
};

// Four connections from one peer, six in all.
class SmallCapsTest : public upload_test::UploadServerTest {
protected:
    testkit::ScopedEnv head_{std::string(kUploadServerHeadTimeoutVariable), "120000"};
    testkit::ScopedEnv total_{std::string(kUploadServerMaxConnectionsVariable), "6"};
    testkit::ScopedEnv per_peer_{std::string(kUploadServerMaxPeerConnectionsVariable), "4"};
};

// Sixteen connections from one machine (twice the workers) send their heads a byte at a time, or
// one byte and then nothing; a phone's upload from another address still goes through.
TEST_F(PatientHeadsTest, AnUploadGoesThroughWhileSixteenConnectionsTrickle) {
    std::vector<std::unique_ptr<Peer>> tricklers;
    for (int i = 0; i < 16; ++i) {
        tricklers.push_back(std::make_unique<Peer>("127.0.0.4", port_));
        ASSERT_TRUE(tricklers.back()->connected());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Padding: " + std::string(100'000, 'a');
        for (std::size_t at = 0; !done.load() && at < head.size(); ++at) {
            for (std::size_t i = 0; i < tricklers.size(); ++i) {
                if (i % 2 == 0 || at == 0) tricklers[i]->send(head.substr(at, 1));
            }
            std::this_thread::sleep_for(100ms);  // the pace of the attack, not a wait for readiness
        }
    });
    const std::string body = multipart_body({{"file", "phone.png", kPng}});
    const RawReply reply =
        upload_test::raw_exchange("127.0.0.2", port_, upload_head(address_, body.size()) + body, 60s, "127.0.0.3");
    done.store(true);
    trickle.join();
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(core::Json::parse(reply.body).value("status", ""), "success") << reply.body;
    EXPECT_TRUE(std::filesystem::exists(images() / "phone.png"));
}

// Crowds of clients each sending one header byte a second: a phone's upload goes through beside
// them, and each of them is answered 408 and closed once its whole-head deadline has passed, not
// before.
TEST_F(CrowdTest, AnUploadGoesThroughWhileSlowClientsAreCutAtTheHeadDeadline) {
    const auto head_timeout = 2000ms;
    for (const std::size_t crowd : {std::size_t{50}, std::size_t{500}}) {
        struct Slow {
            std::unique_ptr<Peer> peer;
            std::chrono::steady_clock::time_point connected;
            std::optional<std::chrono::steady_clock::time_point> closed;
        };
        std::vector<Slow> slow;
        for (std::size_t i = 0; i < crowd; ++i) {
            auto peer = std::make_unique<Peer>("127.0.0.4", port_);
            ASSERT_TRUE(peer->connected()) << i;
            slow.push_back(Slow{std::move(peer), std::chrono::steady_clock::now(), std::nullopt});
        }
        const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Slow: " + std::string(100, 's');
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            for (std::size_t at = 0; !done.load() && at < head.size(); ++at) {
                for (Slow& client : slow) client.peer->send(head.substr(at, 1));
                std::this_thread::sleep_for(1s);  // the pace of the attack, not a wait for readiness
            }
        });
        const std::string name = "crowd" + std::to_string(crowd) + ".png";
        const std::string body = multipart_body({{"file", name, kPng + std::string(1'000'000, 'p')}});
        const auto upload_start = std::chrono::steady_clock::now();
        const RawReply reply =
            upload_test::raw_exchange("127.0.0.2", port_, upload_head(address_, body.size()) + body, kGenerous, "127.0.0.3");
        const auto upload_time = std::chrono::steady_clock::now() - upload_start;
        EXPECT_EQ(reply.status, 200) << crowd << " slow clients: " << reply.head;
        EXPECT_TRUE(std::filesystem::exists(images() / name)) << crowd;
        EXPECT_LT(upload_time, kGenerous) << crowd;

        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        std::size_t open = crowd;
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            open = 0;
            for (Slow& client : slow) {
                if (client.closed) continue;
                if (client.peer->closed(0ms)) {
                    client.closed = std::chrono::steady_clock::now();
                } else {
                    ++open;
                }
            }
            if (open > 0) std::this_thread::sleep_for(10ms);  // polling many sockets at a gentle pace
        }
        done.store(true);
        trickle.join();
        EXPECT_EQ(open, 0u) << crowd << " slow clients: some were never cut off";
        for (const Slow& client : slow) {
            if (!client.closed) continue;
            EXPECT_GE(*client.closed - client.connected, head_timeout - 100ms) << crowd << ": cut before its deadline";
            EXPECT_EQ(client.peer->status(), 408) << crowd;
        }
    }
}

// Eight uploads from one machine stall in their bodies (each still inside its allowance, so none
// is cut off): they are served by at most all workers but two, and a phone's upload from another
// address is served beside them.
TEST_F(PatientHeadsTest, OneMachineCannotHoldEveryWorker) {
    const std::string body = multipart_body({{"file", "stalled.png", kPng + std::string(5000, 'x')}});
    std::vector<std::unique_ptr<Peer>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<Peer>("127.0.0.4", port_));
        ASSERT_TRUE(stalled.back()->connected());
        ASSERT_TRUE(stalled.back()->send(upload_head(address_, body.size()) + body.substr(0, 100)));
    }
    const std::string phone_body = multipart_body({{"file", "phone.png", kPng}});
    const RawReply reply = upload_test::raw_exchange(
        "127.0.0.2", port_, upload_head(address_, phone_body.size()) + phone_body, 60s, "127.0.0.3");
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_TRUE(std::filesystem::exists(images() / "phone.png"));
    for (const auto& peer : stalled) EXPECT_FALSE(peer->closed()) << "a stalled body inside its allowance stays open";
}

// A head sent a header line at a time, each well inside any per-read time-out, is closed once its
// whole-head deadline passes.
TEST_F(ShortDeadlinesTest, ClosesAConnectionWhoseHeadNeverEnds) {
    Peer peer("127.0.0.4", port_);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send("GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n"));
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        closed = !peer.send("X-Slow: 1\r\n") || peer.closed(100ms);
    }
    EXPECT_TRUE(closed);
    // The server answers as before.
    const RawReply page = send("GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
}

// A body trickling at 20 bytes a second, below the minimum of 1000, is cut off; nothing of it is
// stored, and the next upload at a normal pace is stored.
TEST_F(ShortDeadlinesTest, CutsOffABodyBelowTheMinimumRate) {
    const std::string body = multipart_body({{"file", "slow.png", kPng + std::string(5000, 'x')}});
    Peer peer("127.0.0.4", port_);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(upload_head(address_, body.size())));
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    bool closed = false;
    for (std::size_t at = 0; !closed && at < body.size() && std::chrono::steady_clock::now() < deadline; ++at) {
        closed = !peer.send(body.substr(at, 1)) || peer.closed(50ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(peer.status() == 0 || peer.status() == 408) << peer.status();
    EXPECT_FALSE(std::filesystem::exists(images() / "slow.png"));
    EXPECT_EQ(upload_events(), 0u);

    const RawReply reply = post("/upload", multipart_body({{"file", "quick.png", kPng}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(std::filesystem::exists(images() / "quick.png"));
}

// Header lines that keep coming are refused once the head outgrows 32 KiB, long before its
// deadline; the server answers others as before.
TEST_F(PatientHeadsTest, RefusesAHugeHead) {
    Peer peer("127.0.0.4", port_);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send("GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n"));
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 16; ++i) text += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
        return text;
    }();
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        closed = !peer.send(lines) || peer.closed(10ms);
    }
    EXPECT_TRUE(closed);
    const RawReply page = send("GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
}

// Beyond four connections from one address, or six in all, a connection is answered 503 and
// closed at once, while those admitted stay open; a place freed is taken again.
TEST_F(SmallCapsTest, RefusesConnectionsBeyondTheCaps) {
    struct Case {
        std::string source;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"127.0.0.4", true}, {"127.0.0.4", true}, {"127.0.0.4", true},  {"127.0.0.4", true},
        {"127.0.0.4", false},  // a fifth from one address
        {"127.0.0.5", true}, {"127.0.0.5", true},
        {"127.0.0.6", false},  // a seventh in all
    };
    std::vector<std::unique_ptr<Peer>> admitted;
    for (const Case& c : cases) {
        auto peer = std::make_unique<Peer>(c.source, port_);
        ASSERT_TRUE(peer->connected()) << c.source;
        if (c.admitted) {
            admitted.push_back(std::move(peer));
            continue;
        }
        EXPECT_TRUE(peer->wait_closed()) << c.source;
        EXPECT_EQ(peer->status(), 503) << c.source;
    }
    for (const auto& peer : admitted) EXPECT_FALSE(peer->closed()) << "an admitted connection stays open";

    admitted.front().reset();
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    RawReply page;
    while (page.status != 200 && std::chrono::steady_clock::now() < deadline) {
        page = upload_test::raw_exchange("127.0.0.2", port_,
                                         "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n", kGenerous,
                                         "127.0.0.6");
    }
    EXPECT_EQ(page.status, 200);
}

}  // namespace
