// The ICE server commands against a fake TURN service on loopback: the request (ttl, bearer
// token), the reply's shapes and every failure text, the connectivity test's count, and the
// fallback list that sends nothing. The token, user names and credentials reach no log line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/fake_backend.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

using testkit::Reply;

// The key id is part of the request path, so kPath below is built from it. Constants in one file
// are initialised from top to bottom, so kPath has to stay after this line.
const std::string kKeyId = "0123456789abcdef0123456789abcdef";
const std::string kToken = "c4a7e2f1" + std::string(56, 'd');
const std::string kPath = "/v1/turn/keys/" + kKeyId + "/credentials/generate-ice-servers";
const std::string kUser = "user-canary-51d3";
const std::string kCredential = "cred-canary-8e02";

// Carries more than the commands hand on: the "note" in the first server and the outer "ttl" are
// there to be dropped. The first server has no username or credential, so a reply that invented
// empty ones for it would show up.
core::Json two_servers() {
    return {{"iceServers",
             {{{"urls", {"stun:stun.example.net:3478"}}, {"note", "dropped"}},
              {{"urls", {"turn:turn.example.net:3478?transport=udp", "turns:turn.example.net:5349?transport=tcp"}},
               {"username", kUser},
               {"credential", kCredential}}}},
            {"ttl", 600}};
}

// Member order matters. The fake server comes first because url_ needs its address, and the
// settings come before app_ so that they are in place when the app is built. Destruction runs in
// reverse, so the app is gone before the environment is restored and the fake server goes last.
class IceServersTest : public ::testing::Test {
protected:
    std::vector<testkit::RecordedRequest> requests() { return turn_.requests(); }

    testkit::FakeHttpServer turn_;
    // The address ends in a slash and kPath begins with one, so the tests that reach the route
    // also cover how the two are joined.
    testkit::ScopedEnv url_{"DOZEZAVIV_TURN_API_URL", turn_.base_url() + "/"};
    testkit::ScopedEnv key_{"DOZEZAVIV_TURN_KEY_ID", kKeyId};
    testkit::ScopedEnv token_{"DOZEZAVIV_TURN_API_TOKEN", kToken};
    testkit::TestApp app_;
};

TEST_F(IceServersTest, TheRequestCarriesTheTtlAndTheBearerToken) {
    turn_.on("POST", kPath, testkit::json_reply(200, two_servers()));
    struct Case {
        std::string command;
        core::Json args;
        std::string body;
    };
    // Without arguments the credentials command asks for 86400 and the connectivity test for 60,
    // while a ttl in the arguments goes through as given. The bodies are compared as text, so an
    // extra key or a space would fail.
    const std::vector<Case> cases = {
        {"generate_cloudflare_turn_credentials", core::Json::object(), "{\"ttl\":86400}"},
        {"generate_cloudflare_turn_credentials", {{"ttl", 600}}, "{\"ttl\":600}"},
        {"test_turn_connectivity", core::Json::object(), "{\"ttl\":60}"},
    };
    for (const Case& c : cases) {
        // Forgets the previous case's request, so the count of one below belongs to this command
        // alone. The reply registered before the loop has to survive this call.
        turn_.clear();
        auto answer = app_.invoke(c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const auto sent = requests();
        // Must stop the test here when nothing was sent, because the lines below index sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(testkit::header_of(sent[0], "authorization"), "Bearer " + kToken);
        EXPECT_EQ(testkit::header_of(sent[0], "content-type"), "application/json");
    }
}

TEST_F(IceServersTest, ServersComeBackInOrderWithOnlyTheKeysTheyHave) {
    turn_.on("POST", kPath, testkit::json_reply(200, two_servers()));
    // Both streams are captured before the call and taken back before the first assertion, so
    // failure messages of the test itself are not swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto answer = app_.invoke("generate_cloudflare_turn_credentials");
    const std::string out = testing::internal::GetCapturedStdout();
    // Secrets are searched for in both streams together, while the two expected log lines are
    // looked for in stdout alone.
    const std::string logs = out + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const core::Json expected = {
        {"iceServers",
         {{{"urls", {"stun:stun.example.net:3478"}}},
          {{"urls", {"turn:turn.example.net:3478?transport=udp", "turns:turn.example.net:5349?transport=tcp"}},
           {"username", kUser},
           {"credential", kCredential}}}}};
    // Comparing the serialised text also proves that the first server has no username or
    // credential key at all, not even a null one.
    EXPECT_EQ(answer->dump(), expected.dump());
    EXPECT_NE(out.find("Successfully generated TURN credentials: 2 servers"), std::string::npos) << out;
    // The log counts from zero: "Server 1" is the second entry, the one with the turn: address.
    EXPECT_NE(out.find("Server 1: urls=[\"turn:turn.example.net:3478?transport=udp\""), std::string::npos) << out;
    for (const std::string& secret : {kToken, kUser, kCredential}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in\n" << logs;
    }
}

TEST_F(IceServersTest, FailuresAnswerTheirTextsAndLogNoSecret) {
    struct Case {
        std::optional<Reply> reply;  // none: the service is unreachable
        std::string expected;        // the whole text, or its start when `prefix_only`
        bool prefix_only = false;
    };
    // In the third JSON case the text breaks off right after the user name, so a parser message
    // that quoted its input would leak it. Those cases check just the start of the text, since the
    // rest depends on the parser or the network layer.
    const std::vector<Case> cases = {
        {Reply{403, "t", "text/plain"}, "Cloudflare API error: 403 Forbidden - t"},
        {testkit::json_reply(200, {{"iceServers", {{{"username", kUser}, {"credential", kCredential}}}}}),
         "Failed to parse response: missing field `urls`", true},
        {testkit::json_reply(200, {{"servers", core::Json::array()}}), "Failed to parse response: missing field `iceServers`",
         true},
        {Reply{200, "{\"iceServers\": [" + kUser, "application/json"}, "Failed to parse response: ", true},
        {std::nullopt, "Network error: ", true},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> answers;
    for (const Case& c : cases) {
        // Declared outside the branch so that the override lasts for both commands of this case.
        // Its destructor then puts the fake server's address back before the next case.
        std::optional<testkit::ScopedEnv> dead;
        if (c.reply) {
            // Registers the same method and path again, so the newest reply has to win over that
            // of the case before.
            turn_.on("POST", kPath, *c.reply);
        } else {
            dead.emplace("DOZEZAVIV_TURN_API_URL", "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
        }
        for (const char* command : {"generate_cloudflare_turn_credentials", "test_turn_connectivity"}) {
            auto answer = app_.invoke(command);
            ASSERT_FALSE(answer.has_value()) << command;
            // The connectivity test wraps the same failure in its own prefix: the 403 case becomes
            // "TURN connectivity test failed: Cloudflare API error: 403 Forbidden - t".
            const std::string expected =
                std::string(command) == "test_turn_connectivity" ? "TURN connectivity test failed: " + c.expected : c.expected;
            if (c.prefix_only) {
                EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
            } else {
                EXPECT_EQ(answer.error(), expected);
            }
            answers.push_back(answer.error());
        }
    }
    const std::string logs = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    for (const std::string& secret : {kToken, kUser, kCredential}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in\n" << logs;
        // The error texts go back to the caller, so they are held to the same rule as the log.
        for (const std::string& answer : answers) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    }
}

TEST_F(IceServersTest, TheConnectivityTestCountsTheServers) {
    struct Case {
        core::Json reply;
        std::string expected;
    };
    // An empty list still counts as a successful connection and is reported as 0 servers, not as
    // an error.
    const std::vector<Case> cases = {
        {{{"iceServers", core::Json::array()}}, "Successfully connected to Cloudflare TURN API. Generated 0 ICE servers."},
        {two_servers(), "Successfully connected to Cloudflare TURN API. Generated 2 ICE servers."},
    };
    for (const Case& c : cases) {
        turn_.on("POST", kPath, testkit::json_reply(200, c.reply));
        auto answer = app_.invoke("test_turn_connectivity");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.expected);
    }
    turn_.on("POST", kPath, testkit::json_reply(200, {{"iceServers", core::Json::array()}}));
    auto empty = app_.invoke("generate_cloudflare_turn_credentials");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    // The key stays with an empty array, so a caller can loop over it without checking for its
    // presence.
    EXPECT_EQ(empty->dump(), "{\"iceServers\":[]}");
}

TEST_F(IceServersTest, AMissingSettingIsNamedAndNothingIsSent) {
    // An empty optional removes the variable that the fixture set, until the end of this test.
    testkit::ScopedEnv unset("DOZEZAVIV_TURN_KEY_ID", std::nullopt);
    auto answer = app_.invoke("generate_cloudflare_turn_credentials");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "TURN service is not configured: DOZEZAVIV_TURN_KEY_ID is not set");
    EXPECT_TRUE(requests().empty());
}

TEST_F(IceServersTest, TheFallbackIsOneServerWithThreeStunUrlsAndSendsNothing) {
    auto answer = app_.invoke("get_fallback_ice_servers");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), core::Json({{"iceServers",
                                           {{{"urls",
                                              {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302",
                                               "stun:stun2.l.google.com:19302"}}}}}})
                                  .dump());
    // The variable's number counts from one, so URL_2 replaces the entry at index 1. The same app
    // gives the changed answer, so the setting is read on the call and not just once at startup.
    testkit::ScopedEnv second("DOZEZAVIV_STUN_FALLBACK_URL_2", "stun:stun.example.org:19302");
    auto changed = app_.invoke("get_fallback_ice_servers");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->at("iceServers")[0].at("urls")[1], "stun:stun.example.org:19302");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
