// The backend notification poll against a fake backend on 127.0.0.1: which requests each kind of
// account sends and with what query values, which findings count and notify, how meetings are
// compared with the last check, that unreadable, failing or slow replies are skipped, and that the
// command reaches the backend of the settings (the default address when nothing is set).
#include "handlers/notifications/notification_poll.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "handlers/api/backend_client.h"
#include "kit/fake_backend.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

namespace nt = handlers::notifications;
namespace api = handlers::api;
using namespace std::chrono;

std::string envelope(const core::Json& data) { return core::Json{{"success", true}, {"data", data}}.dump(); }

class NotificationPollTest : public ::testing::Test {
protected:
    nt::NotificationCheckResult check(const std::string& user_type, const std::string& last_check,
                                      milliseconds total_timeout = seconds(30)) {
        net::Timeouts timeouts;
        timeouts.connect = seconds(10);
        timeouts.total = total_timeout;
        const nt::PollPorts ports{
            nt::http_backend_get(api::BackendClient(server_.base_url(), timeouts)),
            [this](const nt::SystemNotification& n) { shown_.push_back(n.title + " | " + n.body); },
            [this](const std::string& sound) { sounds_.push_back(sound); },
            [] { return core::SysTime(sys_days{year{2026} / 5 / 4} + hours{10} + milliseconds{250}); },
        };
        return nt::run_notification_check(ports, "KEY+1&a=b", user_type, last_check);
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.path);
        return out;
    }

    testkit::FakeHttpServer server_;
    std::vector<std::string> shown_, sounds_;
};

TEST_F(NotificationPollTest, FacultyLearnsOfSubmissionsWithEncodedQueryValues) {
    server_.on("GET", "/api/submissions/recent",
               testkit::Reply{200, envelope({{{"id", "1"}, {"exam_id", "e"}, {"exam_title", "Algebra"}, {"is_resubmission", true}},
                                             {{"id", "2"}, {"exam_id", "e"}}})});
    const nt::NotificationCheckResult result = check("institution_faculty", "2026-05-04T09:00:00+02:00");
    EXPECT_EQ(result.to_json().dump(), R"({"notifications_count":2,"last_check":"2026-05-04T10:00:00.250+00:00"})");
    EXPECT_EQ(shown_, (std::vector<std::string>{"New Submission | Student resubmitted: Algebra", "New Submission | New submission for: Exam"}));
    EXPECT_EQ(sounds_, (std::vector<std::string>{"notification.mp3"}));  // one sound per check
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/submissions/recent", "/api/p2p/rooms"}));
    const auto first = server_.requests().at(0);
    EXPECT_EQ(first.query.at("license_key"), "KEY+1&a=b");
    EXPECT_EQ(first.query.at("since"), "2026-05-04T09:00:00+02:00");
    EXPECT_EQ(server_.requests().at(1).query.count("since"), 0u);
}

TEST_F(NotificationPollTest, StudentLearnsOfExamsGradesAndResubmissionRequests) {
    server_.on("GET", "/api/exams/published/new", testkit::Reply{200, envelope({{{"id", "x"}, {"title", "Physics"}}})});
    server_.on("GET", "/api/submissions/my-updates",
               testkit::Reply{200, envelope({{{"id", "1"}, {"exam_id", "e"}, {"exam_title", "A"}, {"status", "graded"}, {"resubmission_requested", true}},
                                             {{"id", "2"}, {"exam_id", "e"}, {"exam_title", "B"}, {"status", "graded"}},
                                             {{"id", "3"}, {"exam_id", "e"}, {"exam_title", "C"}, {"status", "Graded"}}})});
    const nt::NotificationCheckResult result = check("institution_student", "2026-05-04T09:00:00Z");
    EXPECT_EQ(result.notifications_count, 4u);  // the third update counts without a notification
    EXPECT_EQ(shown_, (std::vector<std::string>{"New Exam Available | New exam assigned: Physics", "Resubmission Requested | Please resubmit: A",
                                                "Exam Graded | Your grade is ready for: B"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/exams/published/new", "/api/submissions/my-updates", "/api/p2p/rooms"}));
}

TEST_F(NotificationPollTest, MeetingsAreReportedOnlyWhenActiveAndStrictlyAfterTheLastCheck) {
    server_.on("GET", "/api/p2p/rooms",
               testkit::Reply{404, envelope({{{"id", "1"}, {"name", "same instant"}, {"status", "active"}, {"created_at", "2026-05-04T11:00:00+02:00"}},
                                             {{"id", "2"}, {"name", "a moment later"}, {"status", "active"}, {"created_at", "2026-05-04T09:00:00.001Z"}},
                                             {{"id", "3"}, {"name", "ended"}, {"status", "Active"}, {"created_at", "2026-05-04T12:00:00Z"}},
                                             {{"id", "4"}, {"name", "bad time"}, {"status", "active"}, {"created_at", "soon"}}})});
    const nt::NotificationCheckResult result = check("teacher", "2026-05-04T09:00:00Z");
    EXPECT_EQ(result.notifications_count, 1u);
    EXPECT_EQ(shown_, (std::vector<std::string>{"Meeting Started | Meeting started: a moment later"}));
    EXPECT_EQ(sounds_, (std::vector<std::string>{"calling.mp3"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/p2p/rooms"}));  // other kinds ask only for rooms

    shown_.clear();
    EXPECT_EQ(check("teacher", "").notifications_count, 0u);  // an empty lastCheck never reports a meeting
    EXPECT_EQ(server_.requests().back().query.count("since"), 0u);
}

TEST_F(NotificationPollTest, ManyFindingsPostAFewAndOneSummaryWithOneSound) {
    const auto submissions = [](int n) {
        core::Json list = core::Json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"id", std::to_string(i)}, {"exam_id", "e"}, {"exam_title", fmt::format("E{}", i)}});
        return list;
    };
    const auto meetings = [](int n) {
        core::Json list = core::Json::array();
        for (int i = 0; i < n; ++i) {
            list.push_back({{"id", std::to_string(i)}, {"name", fmt::format("M{}", i)}, {"status", "active"}, {"created_at", "2030-01-01T00:00:00Z"}});
        }
        return list;
    };
    struct Case {
        const char* name;
        std::string submissions_body;
        std::string rooms_body;
        uint64_t count;
        std::vector<std::string> shown;
        std::vector<std::string> sounds;
    };
    const std::vector<Case> cases = {
        {"three: no summary", envelope(submissions(2)), envelope(meetings(1)), 3,
         {"New Submission | New submission for: E0", "New Submission | New submission for: E1", "Meeting Started | Meeting started: M0"},
         {"notification.mp3"}},
        {"300 findings", envelope(submissions(298)), envelope(meetings(2)), 300,
         {"New Submission | New submission for: E0", "New Submission | New submission for: E1", "New Submission | New submission for: E2",
          "More Notifications | \u2026and 297 more"},
         {"notification.mp3"}},
        {"only meetings: their sound", envelope(core::Json::array()), envelope(meetings(5)), 5,
         {"Meeting Started | Meeting started: M0", "Meeting Started | Meeting started: M1", "Meeting Started | Meeting started: M2",
          "More Notifications | \u2026and 2 more"},
         {"calling.mp3"}},
        {"lists read up to 1000 entries", envelope(submissions(5000)),
         core::Json::array({true, meetings(1500)}).dump(), 2000,
         {"New Submission | New submission for: E0", "New Submission | New submission for: E1", "New Submission | New submission for: E2",
          "More Notifications | \u2026and 1997 more"},
         {"notification.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        sounds_.clear();
        server_.on("GET", "/api/submissions/recent", testkit::Reply{200, c.submissions_body});
        server_.on("GET", "/api/p2p/rooms", testkit::Reply{200, c.rooms_body});
        EXPECT_EQ(check("institution_faculty", "2026-01-01T00:00:00Z").notifications_count, c.count);
        EXPECT_EQ(shown_, c.shown);
        EXPECT_EQ(sounds_, c.sounds);
    }
}

TEST_F(NotificationPollTest, UnreadableRepliesAreSkippedWhole) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "<html>"},
        {"text after the JSON", envelope(core::Json::array()) + " x"},
        {"duplicate key", R"({"success":true,"success":true,"data":[]})"},
        {"no success", R"({"data":[]})"},
        {"a room without created_at",
         envelope({{{"id", "1"}, {"name", "n"}, {"status", "active"}, {"created_at", "2030-01-01T00:00:00Z"}},
                   {{"id", "2"}, {"name", "n"}, {"status", "active"}}})},
        {"null data", R"({"success":false,"data":null})"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        server_.on("GET", "/api/p2p/rooms", testkit::Reply{200, body});
        EXPECT_EQ(check("x", "2026-01-01T00:00:00Z").notifications_count, 0u);
    }
    server_.on("GET", "/api/p2p/rooms", testkit::Reply{200, R"([true,[{"id":"1","name":"n","status":"active","created_at":"2030-01-01T00:00:00Z"}]])"});
    EXPECT_EQ(check("x", "2026-01-01T00:00:00Z").notifications_count, 1u);  // the envelope as an array
}

TEST_F(NotificationPollTest, ASlowBackendTimesOutAndCountsAsSkipped) {
    testkit::Reply slow;
    slow.chunks = {R"({"success":true,)", R"("data":[]})"};
    slow.chunk_delay = seconds(5);
    server_.on("GET", "/api/p2p/rooms", slow);
    const auto started = steady_clock::now();
    EXPECT_EQ(check("x", "2026-01-01T00:00:00Z", milliseconds(300)).notifications_count, 0u);
    EXPECT_LT(steady_clock::now() - started, seconds(5));
}

TEST(NotificationPoll, UnreachableOrUnsetBackendGivesZero) {
    for (const std::string base : {"", "http://127.0.0.1:1"}) {
        SCOPED_TRACE(base);
        int notified = 0;
        const nt::PollPorts ports{nt::http_backend_get(api::BackendClient(base, {})), [&](const nt::SystemNotification&) { ++notified; },
                                  [](const std::string&) {}, [] { return core::SysTime{}; }};
        const auto result = nt::run_notification_check(ports, "k", "institution_student", "");
        EXPECT_EQ(result.to_json().dump(), R"({"notifications_count":0,"last_check":"1970-01-01T00:00:00+00:00"})");
        EXPECT_EQ(notified, 0);
    }
}

TEST(NotificationPoll, QueryComponentsArePercentEncoded) {
    api::BackendRequest request;
    request.path = "/p";
    request.query = {{"a+b&c=d e/é~._-", "a+b&c=d e/é~._-"}};
    EXPECT_EQ(api::BackendClient("http://h", {}).address_of(request),
              "http://h/p?a%2Bb%26c%3Dd%20e%2F%C3%A9~._-=a%2Bb%26c%3Dd%20e%2F%C3%A9~._-");
}

}  // namespace

namespace {

TEST(NotificationPollCommand, AsksTheBackendInTheSetting) {
    testkit::FakeHttpServer server;
    server.on("GET", "/api/p2p/rooms", testkit::Reply{200, envelope(core::Json::array())});
    const testkit::ScopedEnv backend("DOZEZAVIV_BACKEND_URL", server.base_url());
    testkit::TestApp app;
    const auto answer = app.invoke("check_notifications", {{"licenseKey", "k"}, {"userType", "x"}, {"lastCheck", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["notifications_count"], 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace

namespace {

// The settings the command reads besides the base address, unset so that only the address is set.
struct OnlyTheBackendAddress {
    testkit::ScopedEnv connect{std::string(api::kBackendConnectTimeoutVariable), std::nullopt};
    testkit::ScopedEnv low_speed{std::string(api::kBackendLowSpeedVariable), std::nullopt};
};

TEST(NotificationPollCommand, WithOnlyTheBackendAddressSetEveryRouteIsAsked) {
    const OnlyTheBackendAddress only;
    testkit::FakeBackend backend;
    backend.server().on("GET", "/api/exams/published/new", testkit::Reply{200, envelope({{{"id", "x"}, {"title", "Physics"}}})});
    testkit::TestApp app;
    const auto answer = app.invoke("check_notifications",
                                   {{"licenseKey", "K 1"}, {"userType", "institution_student"}, {"lastCheck", "2026-01-01T00:00:00Z"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["notifications_count"], 1);
    const std::vector<testkit::RecordedRequest> received = backend.server().requests();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].target, "/api/exams/published/new?license_key=K%201&since=2026-01-01T00%3A00%3A00Z");
    EXPECT_EQ(received[1].path, "/api/submissions/my-updates");
    EXPECT_EQ(received[2].target, "/api/p2p/rooms?license_key=K%201");
}

TEST(NotificationPollCommand, WithNothingSetTheDefaultBackendIsAsked) {
    // The default address is https: the request goes through a proxy on loopback, which sees
    // whom it is meant for and refuses it, so nothing leaves this machine.
    const OnlyTheBackendAddress only;
    const testkit::ScopedEnv unset(std::string(api::kBackendUrlVariable), std::nullopt);
    testkit::RawHttpServer proxy(testkit::RawReply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
    const testkit::ScopedEnv https_proxy("https_proxy", proxy.base_url());
    const testkit::ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy.base_url());
    testkit::TestApp app;
    const auto answer = app.invoke("check_notifications", {{"licenseKey", "k"}, {"userType", "x"}, {"lastCheck", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["notifications_count"], 0);
    const std::vector<std::string> heads = proxy.requests();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("CONNECT api.duzive.app:443 ")) << heads[0];
}

}  // namespace
