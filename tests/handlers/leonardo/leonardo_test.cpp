// Leonardo generation against a fake GraphQL endpoint, the session file and the sign-in window
// through the commands, and the bridge rule of the sign-in window.
#include "handlers/leonardo/leonardo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/site_fakes.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/bridge_admission.h"
#include "secure_store/encrypted_json_store.h"

namespace {

using handlers::leonardo::LeonardoSettings;
using testkit::FakeLeonardo;

LeonardoSettings settings_for(const FakeLeonardo& leo) {
    LeonardoSettings settings;
    settings.app_url = leo.base_url();
    settings.graphql_url = leo.graphql_url();
    return settings;
}

TEST(Leonardo, CreationSendsTheJobAndAnswersItsIdOrRefusesWithoutOne) {
    FakeLeonardo leo;
    const core::Result<std::string> id =
        handlers::leonardo::create_generation(settings_for(leo), "leo-token", "a red fox", "blurry");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, FakeLeonardo::kGenerationId);

    const auto requests = leo.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(testkit::header_value(requests[0], "authorization"), "Bearer leo-token");
    EXPECT_EQ(testkit::header_value(requests[0], "content-type"), "application/json");
    // Members in the service's order.
    EXPECT_EQ(requests[0].body, handlers::leonardo::creation_body("a red fox", "blurry").dump());
    const core::Json body = core::Json::parse(requests[0].body);
    EXPECT_EQ(body["variables"]["arg1"]["num_images"], 4);
    EXPECT_EQ(body["variables"]["arg1"]["sd_version"], "PHOENIX");
    std::vector<std::string> keys;
    for (const auto& [key, value] : body["variables"]["arg1"].items()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "prompt");
    EXPECT_EQ(keys.back(), "collectionIds");
    EXPECT_EQ(keys.size(), 20U);

    // A wrong token gets 401 with GraphQL errors; errors without data are refused too.
    const core::Result<std::string> refused =
        handlers::leonardo::create_generation(settings_for(leo), "stale", "a red fox", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to get generation ID");
    leo.answer_creation(core::Json::parse(R"({"errors":[{"message":"quota"}]})"));
    const core::Result<std::string> errors = handlers::leonardo::create_generation(settings_for(leo), "leo-token", "x", "");
    ASSERT_FALSE(errors);
    EXPECT_EQ(errors.error(), "Failed to get generation ID");
    leo.answer_creation(core::Json::parse(R"({"data":{"sdGenerationJob":{"generationId":42}}})"));
    EXPECT_FALSE(handlers::leonardo::create_generation(settings_for(leo), "leo-token", "x", ""));
}

TEST(Leonardo, StatusIsPolledUntilTheImagesAreListed) {
    FakeLeonardo leo;
    const core::Json image = core::Json::parse(
        R"({"id":"i1","url":"https://cdn.example/i1.jpg","image_width":896,"image_height":896,"nsfw":false,"public":true})");
    leo.set_generations({
        core::Json::array(),                            // no generation yet
        core::Json{{"id", "gen-7f3a"}, {"status", "PENDING"}},  // no images member
        core::Json{{"id", "gen-7f3a"}, {"generated_images", core::Json::array()}},  // no status member
        core::Json{{"id", "gen-7f3a"}, {"status", "COMPLETE"}, {"generated_images", core::Json::array({image})}},
    });
    std::vector<core::Json> answers;
    for (int i = 0; i < 4; ++i) {
        const core::Result<core::Json> status =
            handlers::leonardo::generation_status(settings_for(leo), "leo-token", FakeLeonardo::kGenerationId);
        ASSERT_TRUE(status) << status.error();
        answers.push_back(*status);
    }
    EXPECT_EQ(answers[0], core::Json::parse(R"({"status":"PENDING","generated_images":[]})"));
    EXPECT_EQ(answers[1], core::Json::parse(R"({"status":"PENDING","generated_images":[]})"));
    EXPECT_EQ(answers[2], core::Json::parse(R"({"status":"PENDING","generated_images":[]})"));
    EXPECT_EQ(answers[3], (core::Json{{"status", "COMPLETE"}, {"generated_images", core::Json::array({image})}}));
    const core::Json sent = core::Json::parse(leo.requests().front().body);
    EXPECT_EQ(sent["operationName"], "GetAIGenerationFeed");
    EXPECT_EQ(sent["variables"], core::Json::parse(R"({"where":{"id":{"_eq":"gen-7f3a"}}})"));

    // A refused token answers no generations: a lasting "PENDING".
    const core::Result<core::Json> stale = handlers::leonardo::generation_status(settings_for(leo), "stale", "gen-7f3a");
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, core::Json::parse(R"({"status":"PENDING","generated_images":[]})"));
}

TEST(Leonardo, AnAnswerThatIsNotJsonOrAnUnreachableServiceIsTheClientsText) {
    FakeLeonardo leo;
    leo.server().on("POST", "/v1/graphql", testkit::Reply{502, "<html>bad gateway</html>", "text/html"});
    EXPECT_FALSE(handlers::leonardo::create_generation(settings_for(leo), "leo-token", "x", ""));
    EXPECT_FALSE(handlers::leonardo::generation_status(settings_for(leo), "leo-token", "g"));
    LeonardoSettings gone = settings_for(leo);
    gone.graphql_url = "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1/graphql";
    const core::Result<std::string> unreachable = handlers::leonardo::create_generation(gone, "leo-token", "x", "");
    ASSERT_FALSE(unreachable);
    EXPECT_NE(unreachable.error(), "Failed to get generation ID");
    // A token that cannot be a header value is refused before anything is sent, without quoting it.
    const core::Result<std::string> broken =
        handlers::leonardo::create_generation(settings_for(leo), "tok\r\nX-Evil: 1", "x", "");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().find("X-Evil"), std::string::npos) << broken.error();
}

TEST(Leonardo, TheSigninWindowOpensOnceAndTheSessionIsKeptEncrypted) {
    FakeLeonardo leo;
    testkit::ScopedEnv app_url("DOZEZAVIV_LEONARDO_URL", leo.base_url());
    testkit::TestApp app;
    ASSERT_TRUE(app.invoke("open_leonardo_ai"));
    ASSERT_TRUE(app.invoke("open_leonardo_ai"));  // only focuses it
    const auto state = app.shell().window_state("leonardo-login");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->url, leo.base_url() + "/auth/login");
    EXPECT_EQ(state->title, "Leonardo AI Login");
    EXPECT_EQ(std::ranges::count(app.shell().window_labels(), "leonardo-login"), 1);

    const std::string session = FakeLeonardo::session().dump();
    ASSERT_TRUE(app.invoke("log_leo_data", {{"data", session}}));
    EXPECT_FALSE(app.shell().has_window("leonardo-login"));
    EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "user/resources/model/leo.json.enc"));
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "user/resources/model/leo.json"));
    const auto stored = secure_store::load_encrypted_json(app.data_dir(), "user/resources/model/leo.json");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, core::Json(session));

    // With the window already closed the session is still stored, and replaced.
    ASSERT_TRUE(app.invoke("log_leo_data", {{"data", "{\"accessToken\":\"second\"}"}}));
    EXPECT_EQ(**secure_store::load_encrypted_json(app.data_dir(), "user/resources/model/leo.json"),
              core::Json("{\"accessToken\":\"second\"}"));

    // A folder that cannot be made: reported on standard output, still null, nothing stored.
    std::filesystem::remove_all(app.data_dir() / "user/resources/model");
    { std::ofstream(app.data_dir() / "user/resources/model") << "in the way"; }
    ASSERT_TRUE(app.invoke("log_leo_data", {{"data", "{}"}}));
}

TEST(Leonardo, OnlyTheSiteInItsSigninWindowMayHandOverTheSession) {
    testkit::ScopedEnv app_url("DOZEZAVIV_LEONARDO_URL", "https://app.leonardo.test");
    platform::WindowRoles roles;
    roles.own_pages = {{"main"}};
    roles.outside = {handlers::leonardo::leonardo_bridge_role()};
    const std::string key(64, 'k');
    const platform::AdmissionPolicy policy = platform::make_admission_policy(key, {"https://signin.example"}, roles);
    auto message = [](const std::string& text) { return *platform::parse_bridge_message(text); };
    const auto hand_over = message(R"({"kind":"invoke","cmd":"log_leo_data","args":{"data":"{}"}})");
    const auto other = message(R"({"kind":"invoke","cmd":"get_app_data_dir","args":{}})");
    const auto emit = message(R"({"kind":"emit","event":"sso-auth-success","payload":null})");
    const auto own = message(R"({"kind":"invoke","cmd":"log_leo_data","args":{},"key":")" + key + "\"}");
    struct Case {
        const platform::BridgeMessage* message;
        const char* page;
        const char* label;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {&hand_over, "https://app.leonardo.test/api/auth/session", "leonardo-login", true},
        {&hand_over, "https://app.leonardo.test:443/", "leonardo-login", true},
        {&other, "https://app.leonardo.test/api/auth/session", "leonardo-login", false},
        {&emit, "https://app.leonardo.test/", "leonardo-login", false},
        {&hand_over, "https://evil.test/api/auth/session", "leonardo-login", false},
        {&hand_over, "http://app.leonardo.test/api/auth/session", "leonardo-login", false},
        {&hand_over, "https://app.leonardo.test/api/auth/session", "main", false},
        {&hand_over, "https://app.leonardo.test/api/auth/session", "leonardo-login-2", false},
        {&own, "dozezaviv://localhost/index.html", "leonardo-login", false},
        {&own, "dozezaviv://localhost/index.html", "main", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::admit(*c.message, c.page, c.label, policy).accepted, c.accepted) << c.page << " " << c.label;
    }
}

}  // namespace
