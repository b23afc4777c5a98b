// The OpenRouter model count and listing through the dispatcher against the fake OpenRouter on
// loopback: the request as sent (query encoding, headers, no Authorization for an empty key) and
// the error texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fakes/openrouter_fake.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/openai/openrouter_chat_settings.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

// Member order matters. The fake must be running before its address goes into the environment, and
// both variables must be set before the app is built. Destruction runs the other way round, so the
// app is gone before the variables are restored and the fake stops.
class OpenRouterModels : public ::testing::Test {
protected:
    // The tests send other keys than this one and are still answered, so the listing does not
    // depend on it.
    testkit::FakeOpenRouter router_{"sk-or-unused"};
    testkit::ScopedEnv url_env_{std::string(handlers::openai::kOpenRouterChatUrlVariable), router_.base_url()};
    testkit::ScopedEnv referer_env_{std::string(handlers::gateway::kRefererUrlVariable),
                                    std::string("https://site.example")};
    testkit::TestApp app_;
};

// Looks a header up by its lower-case name. A missing header is recorded as a failure and gives an
// empty text, so the caller's own comparison still runs and end() is never dereferenced.
std::string only_header(const testkit::RecordedRequest& request, const std::string& name) {
    EXPECT_EQ(request.headers.count(name), 1u) << name;
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

TEST_F(OpenRouterModels, AsksForTheTrimmedEncodedModalitiesWithTheKeyOnlyWhenThereIsOne) {
    // A null modality stands for an argument left out, and both it and a blank one turn into
    // "text". Keys are trimmed, and one that is blank after trimming sends no Authorization
    // header. In the last row an unencoded & would end the value and start a second parameter c,
    // hence %26 and %3D. `models` is the number of entries the fake gives for that target.
    const struct {
        core::Json modalities;
        std::string key;
        std::string target;
        std::optional<std::string> authorization;
        size_t models;
    } cases[] = {
        {"image", " sk-or-1 ", "/api/v1/models?output_modalities=image", "Bearer sk-or-1", 1},
        {"  ", "sk-or-2", "/api/v1/models?output_modalities=text", "Bearer sk-or-2", 2},
        {nullptr, "", "/api/v1/models?output_modalities=text", std::nullopt, 2},
        {" text,image ", "   ", "/api/v1/models?output_modalities=text%2Cimage", std::nullopt, 0},
        {"a b&c=d", "", "/api/v1/models?output_modalities=a%20b%26c%3Dd", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Forgets the requests of the case before, so the count of one below belongs to this case
        // alone.
        router_.clear();
        core::Json args = {{"apiKey", c.key}};
        // The argument is left out for null instead of being sent as a JSON null.
        if (!c.modalities.is_null()) args["outputModalities"] = c.modalities;
        core::Result<core::Json> listed = app_.invoke("fetch_openrouter_models", args);
        ASSERT_TRUE(listed) << listed.error();
        // The command hands the response body on as text, not as a JSON object, so the test has to
        // parse it before counting.
        ASSERT_TRUE(listed->is_string());
        const core::Json body = core::parse_json(listed->get<std::string>()).value();
        EXPECT_EQ(body["data"].size(), c.models) << c.target;

        const auto requests = router_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].headers.count("authorization"), c.authorization ? 1u : 0u) << c.target;
        if (c.authorization) {
            EXPECT_EQ(only_header(requests[0], "authorization"), *c.authorization);
        }
        EXPECT_EQ(only_header(requests[0], "http-referer"), "https://site.example");
        EXPECT_EQ(only_header(requests[0], "x-title"), "Duzive");
    }
}

// Differs from the listing, which leaves the Authorization header out for an empty key: the count
// request carries the header in any case.
TEST_F(OpenRouterModels, CountsWithTheKeyUnchangedEvenWhenEmpty) {
    core::Result<core::Json> count = app_.invoke("fetch_openrouter_models_count", {{"apiKey", ""}});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 2);
    const auto requests = router_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/models/count");
    // "Bearer " with nothing behind it; the blank at the end of a header value is not part of it
    // once the server has read it.
    EXPECT_EQ(only_header(requests[0], "authorization"), "Bearer");
    EXPECT_EQ(only_header(requests[0], "x-title"), "Duzive");
}

// Each row scripts the fake's answer for one path and then runs the command that reads this path.
// Only the beginning of the error is compared, because the parse failure goes on with the parser's
// own words.
TEST_F(OpenRouterModels, ReportsStatusesBodiesAndCountsItCannotUse) {
    // The last four rows answer with status 200 and still fail. The count must stand at the top
    // level, so one inside `data` is not found, and it must be a whole number not below zero, so
    // -1 and 2.5 get the same text as a missing field.
    const struct {
        std::string path;
        int status;
        std::string body;
        std::string command;
        std::string error;
    } cases[] = {
        {"/api/v1/models/count", 401, R"({"error":{}})", "fetch_openrouter_models_count",
         "HTTP error! status: 401 Unauthorized"},
        {"/api/v1/models", 503, "down", "fetch_openrouter_models", "HTTP error! status: 503 Service Unavailable"},
        {"/api/v1/models/count", 200, R"({"data":{"count":3}})", "fetch_openrouter_models_count",
         "Missing or invalid count field"},
        {"/api/v1/models/count", 200, R"({"count":-1})", "fetch_openrouter_models_count",
         "Missing or invalid count field"},
        {"/api/v1/models/count", 200, R"({"count":2.5})", "fetch_openrouter_models_count",
         "Missing or invalid count field"},
        {"/api/v1/models/count", 200, "<html>", "fetch_openrouter_models_count", "Failed to parse response: "},
    };
    for (const auto& c : cases) {
        testkit::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        // Replaces the scripted answer for this path, so the rows that share a path do not disturb
        // each other.
        router_.answer_listing(c.path, reply);
        core::Result<core::Json> answer = app_.invoke(c.command, {{"apiKey", "k"}});
        ASSERT_FALSE(answer) << c.body;
        EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    }
}

// Stands outside the fixture because it needs an address where no server answers, while the
// fixture points the variable at a running fake.
TEST(OpenRouterModelsUnreachable, ReportsTheTransportFailure) {
    // Set before the app is built, as in the fixture. The port is a closed one, so the connection
    // fails and there is no HTTP status to report.
    testkit::ScopedEnv url(std::string(handlers::openai::kOpenRouterChatUrlVariable),
                           "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    testkit::TestApp app;
    const struct {
        const char* command;
        const char* prefix;
    } cases[] = {{"fetch_openrouter_models_count", "Failed to fetch models count: "},
                 {"fetch_openrouter_models", "Failed to fetch models: "}};
    for (const auto& c : cases) {
        core::Result<core::Json> answer = app.invoke(c.command, {{"apiKey", "k"}});
        ASSERT_FALSE(answer);
        // What follows the prefix comes from the transport and can differ between systems, so it
        // is only printed on failure.
        EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
    }
}

}  // namespace
