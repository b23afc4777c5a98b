// The Gemini live-session token against the fake Google on loopback and a real store, with the
// time of the request fixed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/local_time.h"
#include "fakes/provider_fakes.h"
#include "handlers/content_test_support.h"
#include "handlers/gateway/live_token.h"
#include "kit/scoped_env.h"

namespace {

using testkit::FakeProvider;
using testkit::Reply;
using testkit::WireKind;

// The fake is built with this key and the tests save the same one, so the header sent to Google
// can be compared exactly.
constexpr const char* kKey = "AIza-live-key-abcd1234";

// Saves the key through the command, then calls the handler with a chosen time. The fake is
// declared before the override that reads its address, since members are built in that order.
class GatewayLiveToken : public handlers_test::ContentTest {
protected:
    void save_google_key() { call("gateway_save_credential", {{"providerId", "google"}, {"apiKey", kKey}}); }
    // Passes the time in directly, which the command does not allow. The parsed result is used
    // unchecked, so the text must be a valid RFC 3339 time.
    core::Result<core::Json> token_at(const char* when) {
        return handlers::gateway::gemini_live_token(platform::AppHandle(app.shell()), *core::parse_rfc3339(when));
    }
    std::string last_error() {
        // Chat keys are stored under the plain provider id, without the "image:" prefix that image
        // keys have.
        return text_of("SELECT last_error FROM byok_credentials WHERE provider_id = 'google'");
    }

    FakeProvider gemini_{WireKind::gemini, kKey};
    testkit::ScopedEnv live_env_{"DOZEZAVIV_GATEWAY_GOOGLE_LIVE_URL", gemini_.server().base_url()};
};

TEST_F(GatewayLiveToken, AsksGoogleForOneSessionWithTheSavedKey) {
    save_google_key();
    const core::Result<core::Json> token = token_at("2026-03-01T10:05:09.250Z");
    ASSERT_TRUE(token) << token.error();
    // Four hours after the request: 10:05:09.250 becomes 14:05:09.250, with the milliseconds kept
    // and UTC written as +00:00.
    EXPECT_EQ(token->dump(), R"({"token":"auth_tokens/fake-live-pass","expires_at":"2026-03-01T14:05:09.250+00:00"})");

    const auto sent = gemini_.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1alpha/auth_tokens");
    // Google gets whole seconds, so the .250 is dropped here. The token allows one use, lasts four
    // hours, and must start its session within five minutes, by 10:10:09.
    EXPECT_EQ(sent.body, R"({"uses":1,"expireTime":"2026-03-01T14:05:09Z","newSessionExpireTime":"2026-03-01T10:10:09Z"})");
    EXPECT_EQ(sent.headers.find("x-goog-api-key")->second, kKey);
    EXPECT_EQ(sent.headers.find("content-type")->second, "application/json");

    // The command as a page calls it, at the system clock's time; a whole second has no fraction.
    const core::Json called = call("gateway_gemini_live_token");
    EXPECT_EQ(called["token"], "auth_tokens/fake-live-pass");
    EXPECT_TRUE(core::parse_rfc3339(called["expires_at"].get<std::string>())) << called.dump();
    EXPECT_EQ((*token_at("2026-03-01T10:05:09Z"))["expires_at"], "2026-03-01T14:05:09+00:00");
}

TEST_F(GatewayLiveToken, RefusalsAreRecordedOnTheGoogleKeyAndOtherFailuresAreNot) {
    save_google_key();
    // An error status means the key was refused and is recorded, with a fixed text when no message
    // string can be read. A 200 without a usable name fails as well but says nothing against the
    // key, so nothing is stored.
    const struct {
        const char* name;
        Reply reply;
        std::string error;
        std::string last_error;
    } cases[] = {
        {"refused with a message", {403, R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers."}})"},
         "Method doesn't allow unregistered callers.", "Method doesn't allow unregistered callers."},
        {"refused without JSON", {500, "<html>Internal error</html>", "text/html"}, "Google refused the key.",
         "Google refused the key."},
        {"message not a string", {400, R"({"error":{"message":7}})"}, "Google refused the key.", "Google refused the key."},
        {"no name", {200, "{}"}, "Google did not return a lesson pass.", "<null>"},
        {"not JSON", {200, "auth_tokens/x"}, "Google did not return a lesson pass.", "<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's message; the rows that expect "<null>" would otherwise find
        // it.
        exec("UPDATE byok_credentials SET last_error = NULL");
        // The handler takes its own copy of the reply, so it does not depend on the loop variable.
        gemini_.server().on("POST", "/v1alpha/auth_tokens", [reply = c.reply](const auto&) { return reply; });
        const core::Result<core::Json> token = token_at("2026-03-01T10:05:09.250Z");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), c.error);
        EXPECT_EQ(last_error(), c.last_error);
    }
}

TEST_F(GatewayLiveToken, FailsBeforeAnyRequestWithoutAKeyAndNamesAnUnreachableGoogle) {
    const std::string no_key = rejection("gateway_gemini_live_token");
    EXPECT_EQ(no_key, "No key saved for Google Gemini.");
    EXPECT_TRUE(gemini_.requests().empty());

    save_google_key();
    // Set after the key is saved, so the call gets past the key check and fails on the connection.
    testkit::ScopedEnv closed{"DOZEZAVIV_GATEWAY_GOOGLE_LIVE_URL",
                              "http://127.0.0.1:" + std::to_string(testkit::closed_port())};
    const core::Result<core::Json> token = token_at("2026-03-01T10:05:09.250Z");
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().starts_with("Google could not be reached: ")) << token.error();
    // The text must name the failure once, without the transport's general wording nested inside
    // it.
    EXPECT_EQ(token.error().find("Could not reach"), std::string::npos);
    // Losing the connection does not discredit the key, so nothing is recorded on it.
    EXPECT_EQ(last_error(), "<null>");
}

}  // namespace
