// The version checks through the dispatcher against a files host on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/update_host.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

using core::Json;

class UpdateCheckTest : public ::testing::Test {
protected:
    testkit::FakeUpdateHost host_;
    testkit::ScopedEnv base_{"DOZEZAVIV_UPDATE_BASE_URL", host_.base_url()};
    testkit::TestApp app_;

    Json check() {
        const core::Result<Json> reply = app_.invoke("check_update");
        EXPECT_TRUE(reply) << reply.error();
        return reply.value_or(Json());
    }
};

Json forced(const Json& manifest, const Json& rule) {
    Json out = manifest;
    out["force_update"] = rule;
    return out;
}

TEST_F(UpdateCheckTest, AnswersEachManifestAsThePageExpects) {
    const Json newer = testkit::release_manifest("1.5.213", "https://files.example/DozezaViv_1.5.213_amd64.deb");
    Json no_platform = newer;
    no_platform["platforms"] = Json::object();
    struct Case {
        const char* name;
        Json manifest;
        Json reply;
    };
    const Case cases[] = {
        {"newer", newer,
         {{"message", "Update available: 1.5.213"}, {"is_update_available", true}, {"is_major_update", false},
          {"force_update", false}, {"minimum_version", nullptr}, {"notes", "Fixes"}}},
        {"forced", forced(newer, {{"enabled", true}, {"minimum_version", "1.5.213"}, {"message", "Please update"}}),
         {{"message", "Please update (Version 1.5.213 required)"}, {"is_update_available", true},
          {"is_major_update", false}, {"force_update", true}, {"minimum_version", "1.5.213"}, {"notes", "Fixes"}}},
        {"enabled as text", forced(newer, {{"enabled", "true"}, {"minimum_version", "1.5.213"}}),
         {{"message", "Update available: 1.5.213"}, {"is_update_available", true}, {"is_major_update", false},
          {"force_update", false}, {"minimum_version", "1.5.213"}, {"notes", "Fixes"}}},
        {"no platform entry", no_platform,
         {{"message", "Update available but package info not found: 1.5.213"}, {"is_update_available", true},
          {"is_major_update", false}, {"force_update", false}, {"minimum_version", nullptr}, {"notes", "Fixes"}}},
        {"forced but not newer",
         forced(testkit::release_manifest("1.5.212", "u"), {{"enabled", true}, {"minimum_version", "1.5.213"}}),
         {{"message", "Already running the latest version"}, {"is_update_available", false},
          {"is_major_update", false}, {"force_update", false}, {"minimum_version", nullptr}, {"notes", nullptr}}},
        {"no version", Json{{"notes", "x"}},
         {{"message", "Failed to parse version from update JSON"}, {"is_update_available", false},
          {"is_major_update", false}, {"force_update", false}, {"minimum_version", nullptr}, {"notes", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.put_manifest("linux_latest.json", c.manifest);
        EXPECT_EQ(check().dump(), c.reply.dump());
    }
}

TEST_F(UpdateCheckTest, FallsBackToTheGenericManifestAndReportsTheSecondFailure) {
    host_.put_manifest("latest.json", testkit::release_manifest("1.6.0", "https://files.example/DozezaViv.tar.gz"));
    EXPECT_EQ(check()["message"], "Update available: 1.6.0");
    const auto requests = host_.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/linux_latest.json");
    EXPECT_EQ(requests[1].path, "/latest.json");

    host_.server().on("GET", "/latest.json", testkit::closing(testkit::Reply{.status = 404, .body = "gone"}));
    const Json failed = check();
    EXPECT_EQ(failed["message"], "Failed to fetch update info: HTTP 404 Not Found");
    EXPECT_EQ(failed["is_update_available"], false);

    host_.server().on("GET", "/latest.json", testkit::closing(testkit::Reply{.status = 200, .body = "{no"}));
    EXPECT_TRUE(check()["message"].get<std::string>().starts_with("Failed to parse JSON: "));

    testkit::ScopedEnv dead("DOZEZAVIV_UPDATE_BASE_URL", "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/");
    EXPECT_TRUE(check()["message"].get<std::string>().starts_with("Network error checking for updates: "));
}

TEST_F(UpdateCheckTest, ForceUpdateIsRequiredOnlyBelowAnEnabledMinimum) {
    const Json base = testkit::release_manifest("1.6.0", "https://files.example/DozezaViv_1.6.0_x86_64.squashfs");
    struct Case {
        const char* name;
        Json manifest;
        bool required;
        const char* url;
    };
    const Case cases[] = {
        {"no rule", base, false, ""},
        {"not enabled", forced(base, {{"enabled", "true"}, {"minimum_version", "2.0"}}), false, ""},
        {"no minimum", forced(base, {{"enabled", true}}), false, ""},
        {"equal", forced(base, {{"enabled", true}, {"minimum_version", "1.5.212"}}), false, ""},
        {"below", forced(base, {{"enabled", true}, {"minimum_version", "1.5.212.1"}}), true,
         "https://files.example/DozezaViv_1.6.0_x86_64.squashfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.put_manifest("linux_latest.json", c.manifest);
        const core::Result<Json> info = app_.invoke("check_force_update");
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ((*info)["force_update_required"], c.required);
        EXPECT_EQ((*info)["current_version"], "1.5.212");
        EXPECT_EQ((*info)["latest_version"], "1.6.0");
        EXPECT_EQ((*info)["update_url"], c.url);
        EXPECT_EQ((*info)["update_message"], c.required ? "Critical update required" : "");
    }
    host_.server().on("GET", "/linux_latest.json", testkit::closing(testkit::Reply{.status = 404}));
    EXPECT_EQ(app_.invoke("check_force_update").error(), "Failed to fetch latest.json: HTTP 404 Not Found");
    EXPECT_EQ(app_.invoke("get_platform").value(), "linux-x86_64");
}

}  // namespace
