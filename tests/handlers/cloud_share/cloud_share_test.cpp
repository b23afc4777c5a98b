// The cloud share against a fake backend on loopback: the register message and its failures, the
// share link, the poll loop's position, failure counting and end conditions, the stop mid-poll,
// and tickets fetched from the real sender program. A canary admin secret must reach no answer
// and no log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "fakes/peerlink_fakes.h"
#include "kit/fake_backend.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::Reply;

const std::string kSecret = "admin-canary-3b9f1e7d";
const std::string kRegisterPath = "/api/wifishare/register";

std::string poll_path(const std::string& token) { return "/api/wifishare/" + token + "/poll"; }
std::string close_path(const std::string& token) { return "/api/wifishare/" + token + "/close"; }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Holds the long polls of each share until the test lets that share's polls go.
class Gate {
public:
    Reply hold(const std::string& token, Reply reply) {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 30s, [&] { return all_ || released_.contains(token); });
        return reply;
    }
    void release(const std::string& token) {
        const std::lock_guard lock(mutex_);
        released_.insert(token);
        opened_.notify_all();
    }
    void release_all() {
        const std::lock_guard lock(mutex_);
        all_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::set<std::string> released_;
    bool all_ = false;
};

core::Json register_reply(const std::string& token, const std::string& link) {
    return {{"token", token}, {"admin_secret", kSecret}, {"exp", 1'900'000'000'000}, {"max_tickets", 30},
            {"share_url", link}, {"extra", "ignored"}};
}

Reply poll_reply(const core::Json& tickets, std::int64_t next_seq) {
    return testkit::json_reply(200, {{"tickets", tickets}, {"next_seq", next_seq}});
}

class CloudShareTest : public testkit::BackendTest {
protected:
    void SetUp() override {
        // Each register gives a new token: tok1, tok2, ...
        backend_.on("POST", kRegisterPath, [this](const testkit::RecordedRequest&) {
            const std::string token = "tok" + std::to_string(++registered_);
            return testkit::json_reply(200, register_reply(token, link_));
        });
        for (int i = 1; i <= 4; ++i) hold_polls("tok" + std::to_string(i));
    }
    void TearDown() override {
        (void)app_.invoke("stop_cloud_share");
        gate_->release_all();
    }

    // Stops the share and lets the polls of every share so far go.
    void stop() {
        auto stopped = app_.invoke("stop_cloud_share");
        ASSERT_TRUE(stopped.has_value()) << stopped.error();
        EXPECT_TRUE(stopped->is_null());
        for (int i = 1; i <= registered_; ++i) gate_->release("tok" + std::to_string(i));
    }

    // Polls of `token` wait at the gate and then answer nothing new.
    void hold_polls(const std::string& token) {
        backend_.on("GET", poll_path(token), [gate = gate_, token](const testkit::RecordedRequest&) {
            return gate->hold(token, poll_reply(core::Json::array(), 0));
        });
    }

    std::vector<testkit::RecordedRequest> requests_to(const std::string& path) {
        std::vector<testkit::RecordedRequest> out;
        for (auto& request : backend_.requests()) {
            if (request.path == path) out.push_back(std::move(request));
        }
        return out;
    }

    std::size_t events_named(const std::string& name) {
        std::size_t count = 0;
        for (const auto& event : app_.shell().emitted()) count += event.event == name;
        return count;
    }

    core::Result<core::Json> start(core::Json args = core::Json::object()) {
        return app_.invoke("start_cloud_share", std::move(args));
    }

    // Starts a share whose polls of tok1 take their replies from `replies` in turn, then wait at
    // the gate.
    void start_with_polls(std::vector<Reply> replies) {
        backend_.on("GET", poll_path("tok1"), [gate = gate_, replies, n = std::make_shared<std::atomic<std::size_t>>(0)](
                                                  const testkit::RecordedRequest&) {
            const std::size_t index = (*n)++;
            if (index < replies.size()) return replies[index];
            return gate->hold("tok1", poll_reply(core::Json::array(), 0));
        });
        auto started = start();
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    std::string serve(const std::string& bytes) {
        const auto file = files_.path() / ("f" + std::to_string(senders_.size()));
        EXPECT_TRUE(core::write_file_atomic(file, bytes).has_value());
        senders_.push_back(std::make_unique<peerlink_fakes::Sender>(DZ_PEERLINK_SEND_TOOL, file));
        return senders_.back()->ticket();
    }

    testkit::ScopedEnv retry_pause_{"DOZEZAVIV_CLOUD_SHARE_RETRY_PAUSE_MS", "20"};
    testkit::ScopedEnv bad_reply_pause_{"DOZEZAVIV_CLOUD_SHARE_BAD_REPLY_PAUSE_MS", "300"};
    // Shared with the fake's handlers, which may still be waking when the test ends.
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::atomic<int> registered_{0};
    std::string link_ = "https://share.example/s/abc";
    testkit::TempDir files_;
    std::vector<std::unique_ptr<peerlink_fakes::Sender>> senders_;
};

TEST_F(CloudShareTest, RegisterSendsTheLifetimeAndTheFixedBodyWithOurOrigin) {
    auto endpoint = app_.invoke("start_peerlink_node");
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    struct Case {
        core::Json args;
        std::string owner;  // as the body writes it
        std::uint64_t ttl_ms;
    };
    const std::vector<Case> cases = {
        {{{"ttlSeconds", 0}}, "null", 60'000},
        {{{"ttlSeconds", 5}, {"owner", "ann"}}, "\"ann\"", 60'000},
        {{{"ttlSeconds", 61}}, "null", 61'000},
        {{{"ttlSeconds", 10'000}}, "null", 3'600'000},
        {core::Json::object(), "null", 600'000},
    };
    for (const Case& c : cases) {
        backend_.clear();
        auto started = start(c.args);
        ASSERT_TRUE(started.has_value()) << started.error();
        const auto sent = requests_to(kRegisterPath);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "{\"endpoint_id\":\"" + endpoint->get<std::string>() + "\",\"owner\":" + c.owner +
                                    ",\"ttl_ms\":" + std::to_string(c.ttl_ms) + ",\"max_tickets\":30}");
        EXPECT_EQ(testkit::header_of(sent[0], "origin"), "dozezaviv://localhost");
        EXPECT_EQ(testkit::header_of(sent[0], "content-type"), "application/json");
        EXPECT_EQ(started->dump(), core::Json({{"token", "tok" + std::to_string(registered_.load())},
                                               {"share_url", link_},
                                               {"exp_ms", 1'900'000'000'000}})
                                       .dump());
        stop();
    }
}

TEST_F(CloudShareTest, TheAcceptFilterIsAppendedUnlessAllOrEmpty) {
    struct Case {
        std::string link;
        std::optional<std::string> accept;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://share.example/s/abc", "images", "https://share.example/s/abc?accept=images"},
        {"https://share.example/s/abc?lang=nl", "images", "https://share.example/s/abc?lang=nl&accept=images"},
        {"https://share.example/s/abc", "all", "https://share.example/s/abc"},
        {"https://share.example/s/abc", "", "https://share.example/s/abc"},
        {"https://share.example/s/abc", std::nullopt, "https://share.example/s/abc"},
        {"https://share.example/s/abc", "All", "https://share.example/s/abc?accept=All"},
        {"https://share.example/s/abc", "a b&c", "https://share.example/s/abc?accept=a b&c"},
    };
    for (const Case& c : cases) {
        link_ = c.link;
        core::Json args = core::Json::object();
        if (c.accept) args["acceptKinds"] = *c.accept;
        auto started = start(args);
        ASSERT_TRUE(started.has_value()) << started.error();
        EXPECT_EQ(started->at("share_url"), c.expected);
        stop();
    }
}

TEST_F(CloudShareTest, ASecondStartAnswersTheSameShareWithoutARequest) {
    auto first = start({{"acceptKinds", "images"}});
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = start({{"ttlSeconds", 60}, {"acceptKinds", "all"}, {"owner", "bob"}});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->dump(), first->dump());
    EXPECT_EQ(requests_to(kRegisterPath).size(), 1u);
    EXPECT_EQ(first->dump().find(kSecret), std::string::npos);
}

TEST_F(CloudShareTest, AFailedRegisterAnswersItsTextAndRecordsNothing) {
    core::Json without_max = register_reply("tokx", link_);
    without_max.erase("max_tickets");
    struct Case {
        std::function<void()> script;
        std::string expected;  // the whole text, or its start when `prefix_only`
        bool prefix_only = false;
    };
    const std::vector<Case> cases = {
        {[&] { backend_.on("POST", kRegisterPath, testkit::json_reply(200, without_max)); },
         "register json: missing field `max_tickets`"},
        {[&] { backend_.on("POST", kRegisterPath, Reply{500, "backend down", "text/plain"}); },
         "register failed: 500 Internal Server Error backend down"},
        {[&] { backend_.on("POST", kRegisterPath, Reply{200, "{\"token\": ", "application/json"}); }, "register json: ",
         true},
    };
    for (const Case& c : cases) {
        c.script();
        backend_.clear();
        auto started = start({{"ttlSeconds", 60}});
        ASSERT_FALSE(started.has_value());
        if (c.prefix_only) {
            EXPECT_TRUE(started.error().starts_with(c.expected)) << started.error();
        } else {
            EXPECT_EQ(started.error(), c.expected);
        }
        stop();
        EXPECT_EQ(backend_.requests().size(), 1u) << "no poll and no close after a failed start";
    }
    testkit::ScopedEnv unreachable(testkit::kBackendUrlVariable,
                                   "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    auto started = start();
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with("register: ")) << started.error();
}

TEST_F(CloudShareTest, TheLoopNeverMovesBackAndStillFetchesTheTicketsOfAnOlderPosition) {
    const std::string first = serve("first file\n");
    const std::string second = serve("second file\n");
    start_with_polls({
        poll_reply(core::Json::array({{{"seq", 4}, {"ticket", first}, {"name", "a.txt"}, {"ts", 1}}}), 5),
        poll_reply(core::Json::array({core::Json::array({1, second, "b.txt", 2})}), 2),
    });
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok1")).size() == 3; }));
    const auto polls = requests_to(poll_path("tok1"));
    EXPECT_EQ(polls[0].target, poll_path("tok1") + "?since=0");
    EXPECT_EQ(polls[1].target, poll_path("tok1") + "?since=5");
    EXPECT_EQ(polls[2].target, poll_path("tok1") + "?since=5");
    EXPECT_EQ(testkit::header_of(polls[0], "origin"), "dozezaviv://localhost");
    ASSERT_TRUE(wait_until([&] { return events_named("file_complete") == 2; }));
    std::vector<std::string> names;
    for (const auto& event : app_.shell().emitted()) {
        if (event.event == "file_complete") names.push_back(event.payload.at("name").get<std::string>().substr(9));
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(CloudShareTest, TwoTicketsStartTwoDownloadsAndTheNextPollGoesOutAtOnce) {
    testkit::ScopedEnv stall("DOZEZAVIV_PEERLINK_STALL_TIMEOUT_MS", "3000");
    peerlink_fakes::FaultyProvider one("one", peerlink_fakes::Fault::Stall);
    peerlink_fakes::FaultyProvider two("two", peerlink_fakes::Fault::Stall);
    start_with_polls({poll_reply(
        core::Json::array({{{"seq", 1}, {"ticket", one.ticket()}, {"ts", 1}}, {{"seq", 2}, {"ticket", two.ticket()}, {"ts", 1}}}),
        2)});
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok1")).size() == 2; }));
    EXPECT_EQ(events_named("file_error"), 0u) << "the second poll did not wait for the downloads";
    EXPECT_EQ(requests_to(poll_path("tok1"))[1].target, poll_path("tok1") + "?since=2");
    ASSERT_TRUE(wait_until([&] { return events_named("file_error") == 2; }));
}

TEST_F(CloudShareTest, AnUnreadableReplyIsRetriedAtTheSamePositionAfterThePause) {
    testing::internal::CaptureStderr();
    start_with_polls({Reply{200, "{\"tickets\": [", "application/json"},
                      testkit::json_reply(200, {{"tickets", core::Json::array()}})});
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok1")).size() == 3; }));
    const std::string err = testing::internal::GetCapturedStderr();
    const auto polls = requests_to(poll_path("tok1"));
    for (const auto& poll : polls) EXPECT_EQ(poll.query.at("since"), "0");
    EXPECT_NE(err.find("[cloud_share] bad poll json: "), std::string::npos) << err;
    EXPECT_NE(err.find("missing field `next_seq`"), std::string::npos) << err;
}

TEST_F(CloudShareTest, NetworkFailuresEndTheLoopOnlyWhenFiveComeInARow) {
    const std::string ok_register = register_reply("tok1", link_).dump();
    const std::string empty_poll = "{\"tickets\":[],\"next_seq\":0}";
    auto reply = [](const std::string& body) {
        return testkit::RawReply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    };
    const testkit::RawReply cut{""};
    testkit::RawHttpServer raw({reply(ok_register), cut, cut, cut, cut, reply(empty_poll), cut, cut, cut, cut, cut});
    testkit::ScopedEnv backend(testkit::kBackendUrlVariable, raw.base_url());
    testing::internal::CaptureStderr();
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(raw.wait_for_requests(11, 20s));
    // Once the loop has ended, a start no longer answers the old share: it tries to register anew
    // (and the raw server cuts that off).
    std::optional<std::string> restart_error;
    ASSERT_TRUE(wait_until([&] {
        auto again = start();
        if (!again) restart_error = again.error();
        return !again.has_value();
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(restart_error->starts_with("register: ")) << *restart_error;
    for (int n = 1; n <= 4; ++n) {
        const std::string line = "[cloud_share] poll error (" + std::to_string(n) + "): ";
        const auto first = err.find(line);
        ASSERT_NE(first, std::string::npos) << err;
        EXPECT_NE(err.find(line, first + 1), std::string::npos) << "twice: " << line << "\n" << err;
    }
    EXPECT_EQ(err.find("poll error (5)"), std::string::npos) << err;
    EXPECT_NE(err.find("[cloud_share] giving up after 5 network errors: "), std::string::npos) << err;
}

TEST_F(CloudShareTest, FiveFailedStatusesEndTheLoopNamingTheStatusWithoutAnEvent) {
    testing::internal::CaptureStderr();
    start_with_polls(std::vector<Reply>(5, Reply{500, "no", "text/plain"}));
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok1")).size() == 5; }));
    ASSERT_TRUE(wait_until([&] {
        auto again = start();
        return again.has_value() && again->at("token") == "tok2";
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[cloud_share] giving up after 5 errors (last status 500)"), std::string::npos) << err;
    EXPECT_EQ(requests_to(poll_path("tok1")).size(), 5u);
    EXPECT_EQ(events_named("cloud_share_closed"), 0u);
    const auto closes = requests_to(close_path("tok1"));
    ASSERT_EQ(closes.size(), 1u) << "the ended share is closed before the new one registers";
    EXPECT_EQ(testkit::header_of(closes[0], "x-admin-secret"), kSecret);
}

TEST_F(CloudShareTest, GoneSharesSendTheEventAndTheNextStartRegistersANewShare) {
    for (const int status : {410, 404}) {
        app_.shell().clear_emitted();
        backend_.clear();
        const std::string token = "tok" + std::to_string(registered_.load() + 1);
        backend_.on("GET", poll_path(token), Reply{status, "gone", "text/plain"});
        auto first = start();
        ASSERT_TRUE(first.has_value()) << first.error();
        ASSERT_EQ(first->at("token"), token);
        const auto event = app_.shell().wait_for_emitted("cloud_share_closed", 20s);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->payload.dump(), core::Json({{"reason", status}}).dump());
        ASSERT_TRUE(wait_until([&] {
            auto again = start();
            return again.has_value() && again->at("token") != token;
        }));
        EXPECT_EQ(requests_to(poll_path(token)).size(), 1u);
        EXPECT_EQ(requests_to(close_path(token)).size(), 1u);
        stop();
    }
}

TEST_F(CloudShareTest, StopEndsALongPollAtOnceAndClosesWithTheSecretOnlyInItsHeader) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto started = start({{"acceptKinds", "images"}});
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok1")).size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    auto stopped = app_.invoke("stop_cloud_share");
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string logs = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_TRUE(stopped->is_null());
    EXPECT_LT(took, 5s) << "the stop waited for the long poll";
    const auto closes = requests_to(close_path("tok1"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].method, "POST");
    EXPECT_EQ(testkit::header_of(closes[0], "x-admin-secret"), kSecret);
    EXPECT_EQ(testkit::header_of(closes[0], "origin"), "dozezaviv://localhost");
    EXPECT_EQ(started->dump().find(kSecret), std::string::npos);
    EXPECT_EQ(logs.find(kSecret), std::string::npos) << logs;
    // The held poll is answered now; a loop still running would poll again at once, before a new
    // share has registered and sent its first poll.
    gate_->release("tok1");
    ASSERT_TRUE(start().has_value());
    ASSERT_TRUE(wait_until([&] { return requests_to(poll_path("tok2")).size() == 1; }));
    EXPECT_EQ(requests_to(poll_path("tok1")).size(), 1u);
    stop();

    // Nothing recorded: nothing is sent.
    backend_.clear();
    auto again = app_.invoke("stop_cloud_share");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->is_null());
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(CloudShareTest, StopAnswersNullWhenTheBackendIsUnreachable) {
    auto other = std::make_unique<testkit::FakeHttpServer>();
    other->on("POST", kRegisterPath, testkit::json_reply(200, register_reply("tok9", link_)));
    other->on("GET", poll_path("tok9"), [gate = gate_](const testkit::RecordedRequest&) {
        return gate->hold("tok9", Reply{503, "busy", "text/plain"});
    });
    testkit::ScopedEnv backend(testkit::kBackendUrlVariable, other->base_url());
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(other->wait_for_requests(2, 20s));
    gate_->release("tok9");
    other.reset();
    auto stopped = app_.invoke("stop_cloud_share");
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_TRUE(stopped->is_null());
}

}  // namespace
