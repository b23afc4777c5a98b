// The IP location lookup against a fake location service: the request it sends, how each member
// becomes text, failures that all read "error", and the inline command's time limit.
#include "handlers/api/ip_location.h"

#include <chrono>

#include "handlers/api/service_settings.h"
#include "kit/fake_backend.h"
#include "kit/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using testkit::Reply;

class IpLocationTest : public ::testing::Test {
protected:
    static std::string host_of(const std::string& base_url) { return base_url.substr(std::string("http://").size()); }

    testkit::FakeHttpServer service_;
    testkit::ScopedEnv host_{std::string(handlers::api::kLocationHostVariable), host_of(service_.base_url())};
};

TEST_F(IpLocationTest, AnswersTheEightFieldsAsTextInOrder) {
    service_.on("GET", "/json/", Reply{200, R"({"status":"success","query":"203.0.113.7","lat":52.5,"lon":13.4,
        "city":"Berlin","regionName":"Land Berlin","country":"Germany","timezone":"Europe/Berlin"})"});
    testkit::TestApp app;
    testing::internal::CaptureStdout();
    const auto answer = app.invoke("get_app_location");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
              R"({"ip":"203.0.113.7","latitude":"52.5","longitude":"13.4","city":"Berlin","region":"Land Berlin",)"
              R"("country":"Germany","timezone":"Europe/Berlin","location":"Berlin, Land Berlin, Germany"})");
    EXPECT_NE(out.find("info: Berlin\n"), std::string::npos) << out;
    const auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/json/");
    EXPECT_EQ(sent[0].body, "");
}

TEST_F(IpLocationTest, TurnsEachMemberIntoText) {
    const std::pair<const char*, handlers::api::IpLocation> cases[] = {
        {R"({"query":"1.2.3.4","lat":52.52,"lon":-1,"regionName":"R","country":"C","timezone":"T"})",
         {"1.2.3.4", "52.52", "-1", "null", "R", "C", "T", "null, R, C"}},
        {R"({"status":"fail","message":"private range","query":"10.0.0.1"})",
         {"10.0.0.1", "null", "null", "null", "null", "null", "null", "null, null, null"}},
        {R"({"query":null,"lat":"1.5","lon":[1],"city":{"a":1},"regionName":true,"country":"","timezone":0})",
         {"null", "1.5", "[1]", R"({"a":1})", "true", "", "0", R"({"a":1}, true, )"}},
        {"[1, 2]", {"null", "null", "null", "null", "null", "null", "null", "null, null, null"}},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        const auto location = handlers::api::read_ip_location(body);
        ASSERT_TRUE(location) << location.error();
        EXPECT_EQ(location->to_json(), expected.to_json());
    }
}

TEST_F(IpLocationTest, ReadsAnErrorStatusLikeAnyOtherAnswer) {
    service_.on("GET", "/json/", Reply{500, R"({"city":"Oslo"})"});
    const auto location = handlers::api::fetch_ip_location(std::nullopt);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(location->city, "Oslo");
}

TEST_F(IpLocationTest, EveryFailureReadsError) {
    service_.on("GET", "/json/", Reply{200, R"({"city":)" + std::string(100000, '[') + std::string(100000, ']') + "}"});
    const auto too_deep = handlers::api::fetch_ip_location(std::nullopt);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "error");

    service_.on("GET", "/json/", Reply{200, "<html>", "text/html"});
    testing::internal::CaptureStdout();
    const auto not_json = handlers::api::fetch_ip_location(std::nullopt);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error(), "error");
    EXPECT_NE(out.find("error: Invalid JSON"), std::string::npos) << out;

    testkit::ScopedEnv dead(std::string(handlers::api::kLocationHostVariable),
                            "127.0.0.1:" + std::to_string(testkit::closed_port()));
    testkit::TestApp app;
    testing::internal::CaptureStdout();
    const auto answer = app.invoke("get_app_location");
    const std::string dead_out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "error");
    EXPECT_NE(dead_out.find("error: "), std::string::npos) << dead_out;
}

TEST_F(IpLocationTest, InlineCommandGivesUpOnASilentServiceWithinItsLimit) {
    testkit::RawHttpServer silent(testkit::RawReply{"", true});
    testkit::ScopedEnv host(std::string(handlers::api::kLocationHostVariable), host_of(silent.base_url()));
    testkit::ScopedEnv limit(std::string(handlers::api::kLocationTimeoutVariable), "300");
    testkit::TestApp app;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = app.invoke("get_app_location");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "error");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(AdLocation, ReadsAnObjectOrAPairOfNumbers) {
    const std::pair<core::Json, std::optional<std::pair<double, double>>> cases[] = {
        {{{"latitude", 10}, {"longitude", 20.5}, {"name", "x"}}, std::pair{10.0, 20.5}},
        {core::Json::array({1.5, 2.5}), std::pair{1.5, 2.5}},
        {{{"latitude", 10}}, std::nullopt},
        {core::Json::array({1.0, 2.0, 3.0}), std::nullopt},
        {{{"latitude", "10"}, {"longitude", 1}}, std::nullopt},
        {core::Json("here"), std::nullopt},
        {core::Json::array({1.0, core::Json::array({2.0})}), std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json.dump());
        const auto location = handlers::api::AdLocation::from_json(json);
        ASSERT_EQ(location.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(location->latitude, expected->first);
            EXPECT_EQ(location->longitude, expected->second);
        }
    }
}

}  // namespace
