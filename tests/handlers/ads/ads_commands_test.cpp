// The advertisement commands through the dispatcher, as a page calls them, with the services
// registered as a managed state.
#include "handlers/ads/ads_commands.h"

#include <gtest/gtest.h>

#include "ads_test_support.h"
#include "kit/test_app.h"

namespace {

// Checks that named commands with JSON arguments reach the advert functions and that their answers
// come back as text. The first test runs one sequence in which the download's answer supplies the
// file name that the later address and figures calls depend on. The second feeds a single argument
// bad and good values without registering any services.
class AdsCommands : public adtest::AdsTest {};

TEST_F(AdsCommands, PageCallsReachTheBodiesWithTheirArguments) {
    testkit::TestApp app;
    // The copied services hold callbacks into the fixture, so the app that keeps them must not
    // outlive it; as a local of the test it is destroyed first.
    auto services = std::make_shared<handlers::ads::AdsServices>(context().services);
    ASSERT_TRUE(app.shell().states().manage(services));
    serve_media("/m/a1.png", "PNG1");
    serve_feed({{"a1", "/m/a1.png"}});

    const auto feed = app.invoke("fetch_ads");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_TRUE(feed->is_string());
    const auto cached = app.invoke("download_and_cache_ads");
    ASSERT_TRUE(cached) << cached.error();
    const auto cache = handlers::ads::parse_ad_cache(cached->get<std::string>());
    ASSERT_TRUE(cache && cache->ads.size() == 1);
    // The stored name is picked by the download, so the test reads it from the answer instead of
    // assuming it.
    const std::string name = cache->ads[0].local_media_path;
    EXPECT_EQ(app.invoke("get_local_ad_url", {{"localPath", name}}).value(), "dozezaviv://localhost/ads_cache/" + name);
    EXPECT_EQ(app.invoke("get_cached_ads").value(), *cached);
    // The advert was cached moments ago, well inside seven days, so nothing is removed and the
    // figures below still show one.
    EXPECT_EQ(app.invoke("cleanup_old_cache", {{"daysOld", 7}}).value(), "Cleaned up 0 old cached ads");
    EXPECT_EQ(app.invoke("get_ads_cache_info")->get<std::string>().substr(0, 15), R"({"cached_ads":1)");
    EXPECT_EQ(app.invoke("background_sync_ads").value(), "Background sync started");

    server.on("GET", "/visit/a1", testkit::Reply{200, ""});
    EXPECT_EQ(app.invoke("track_ad_impression", {{"adId", "a1"}, {"visitRegisterUrl", server.base_url() + "/visit/a1"}})
                  .value(),
              "Ad impression tracked successfully for ad: a1");
    EXPECT_TRUE(app.invoke("track_ad_impression_if_online",
                           {{"adId", "a1"}, {"visitRegisterUrl", server.base_url() + "/visit/a1"}}));
    EXPECT_TRUE(app.invoke("test_ads_api_direct"));
    EXPECT_TRUE(app.invoke("force_refresh_ads"));
}

TEST_F(AdsCommands, DaysOldMustBeAPlainWholeNumber) {
    testkit::TestApp app;
    // The type counts as well as the value: 7.0 is whole but is a JSON float, so it is refused
    // just like 7.5, -1 and the string "7".
    for (const core::Json& bad : {core::Json(7.0), core::Json(7.5), core::Json(-1), core::Json("7")}) {
        const auto answer = app.invoke("cleanup_old_cache", {{"daysOld", bad}});
        ASSERT_FALSE(answer) << bad.dump();
        EXPECT_EQ(answer.error().substr(0, 50), "invalid args `daysOld` for command `cleanup_old_ca") << bad.dump();
    }
    EXPECT_NE(app.invoke("cleanup_old_cache").error().find("missing required key daysOld"), std::string::npos);
    // A valid 7 gets past the argument check and reaches the body, which finds no folder because
    // this test never creates one.
    EXPECT_EQ(app.invoke("cleanup_old_cache", {{"daysOld", 7}}).value(), "No cache directory found");
}

}  // namespace
