// The feed request, the diagnostic request and impressions, against a fake server on 127.0.0.1.
#include "handlers/ads/ads_feed.h"

#include <gtest/gtest.h>

#include "ads_test_support.h"

namespace {

using handlers::ads::fetch_ads_body;

// Drives the feed and impression functions directly and checks both sides: the result handed back
// and the requests the fake server recorded. Each test scripts replies, builds a context from the
// fixture's current values and calls one of the functions. The recorded requests show whether a
// failure came before or after anything was sent. Coordinate parsing is tested separately, without
// the fixture.
class AdsFeed : public adtest::AdsTest {};

TEST_F(AdsFeed, PostsTheLocationAndReturnsTheFeedWrittenBack) {
    serve_feed({{"a1", "/m/a1.png"}});
    const auto feed = fetch_ads_body(context().services);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_NE(feed->find(R"("success":true,"ads":[{"id":"a1")"), std::string::npos) << *feed;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/ads/get");
    // The location arrives as text but is sent as JSON numbers: "52.5" becomes 52.5, without
    // quotes.
    EXPECT_EQ(requests[0].body, R"({"latitude":52.5,"longitude":13.4,"userAgent":"MacOS"})");
    EXPECT_EQ(requests[0].headers.find("accept")->second, "application/json");
    EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(AdsFeed, FailsWithThePartsTexts) {
    struct Case {
        const char* what;
        testkit::Reply reply;
        std::string latitude;
        std::string expected_prefix;
        // False for the bad coordinates, which must fail before any request goes out.
        bool sends;
    };
    testkit::Reply slow{200, "{}"};
    slow.chunks = {"{", "}"};
    // Five seconds is longer than the three-second feed timeout set in context(), so the reply
    // starts but its body cannot finish in time. That gives the response text error and not the
    // network one.
    slow.chunk_delay = std::chrono::milliseconds(5000);
    // The 500 case carries a body that is valid JSON, which shows that the status is judged before
    // the body is parsed.
    const Case cases[] = {
        {"404", testkit::Reply{404, "no"}, "52.5", "Ads API request failed: 404 Not Found", true},
        {"500", testkit::Reply{500, "{}"}, "52.5", "Ads API request failed: 500 Internal Server Error", true},
        {"no total", testkit::Reply{200, R"({"success":true,"ads":[],"location":[1,2],"timestamp":"t"})"}, "52.5",
         "Failed to parse ads response: missing field `total`", true},
        {"not json", testkit::Reply{200, "<html>"}, "52.5", "Failed to parse ads response: ", true},
        {"latitude null", testkit::Reply{200, "{}"}, "null", "Invalid latitude: ", false},
        {"latitude empty", testkit::Reply{200, "{}"}, "", "Invalid latitude: ", false},
        {"body too slow", slow, "52.5", "Failed to get response text: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the requests of the previous case, so that the count at the end of the loop
        // covers this case alone.
        server.clear();
        server.on("POST", "/ads/get", c.reply);
        latitude = c.latitude;
        const auto feed = fetch_ads_body(context().services);
        ASSERT_FALSE(feed);
        // Only the start is compared, because some messages go on with details of the parser or
        // the transport.
        EXPECT_EQ(feed.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << feed.error();
        EXPECT_EQ(server.requests().size(), c.sends ? 1u : 0u);
    }
}

TEST_F(AdsFeed, ReportsTheLocationAndNetworkFailures) {
    auto services = context().services;
    services.location = [] { return core::Result<handlers::ads::LocationText>(core::fail("error")); };
    EXPECT_EQ(fetch_ads_body(services).error(), "Failed to get location: error");

    // Starts again from a fresh copy so that the location works; otherwise its error would come
    // first and hide the network failure.
    services = context().services;
    services.settings.ads_server = "http://127.0.0.1:1";
    EXPECT_EQ(fetch_ads_body(services).error().substr(0, 15), "Network error: ");
}

TEST_F(AdsFeed, FeedWithoutSuccessIsReturnedAsIs) {
    // An answer of success false is still a well-formed feed: it comes back as a value, not as an
    // error, and the caller has to look at the flag.
    serve_feed({}, false);
    const auto feed = fetch_ads_body(context().services);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->substr(0, 26), R"({"success":false,"ads":[],)");
}

TEST_F(AdsFeed, DiagnosticRequestReturnsAnyBody) {
    // The same status makes fetch_ads_body fail, while the diagnostic call hands back the body
    // whatever the status and without parsing it as JSON.
    server.on("POST", "/ads/get", testkit::Reply{500, "server says no", "text/plain"});
    const auto body = handlers::ads::test_ads_api_direct(context().services.settings);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "server says no");
    EXPECT_NE(server.requests().at(0).body.find(R"("userAgent":"Windows")"), std::string::npos);
}

TEST_F(AdsFeed, ImpressionsReportTheStatusAndStayHomeWhenOffline) {
    // 204 stands for a success other than 200 and has no body, so the status alone must decide the
    // outcome.
    server.on("GET", "/visit/a1", testkit::Reply{204, ""});
    server.on("GET", "/visit/gone", testkit::Reply{404, ""});
    const auto settings = context().services.settings;
    EXPECT_EQ(handlers::ads::track_ad_impression(settings, "a1", server.base_url() + "/visit/a1").value(),
              "Ad impression tracked successfully for ad: a1");
    EXPECT_EQ(handlers::ads::track_ad_impression(settings, "a1", server.base_url() + "/visit/gone").error(),
              "Failed to track ad impression: 404 Not Found");
    EXPECT_EQ(handlers::ads::track_ad_impression(settings, "a1", "file:///etc/passwd").error().substr(0, 31),
              "Failed to track ad impression: ");

    // Clears the impressions recorded above; without this the check for an empty request list
    // would fail even if the offline call sent nothing.
    server.clear();
    online = false;
    EXPECT_EQ(handlers::ads::track_ad_impression_if_online(context().services, "a1", server.base_url() + "/visit/a1")
                  .value(),
              "Offline - impression for ad a1 not tracked");
    EXPECT_TRUE(server.requests().empty());
    auto failing = context().services;
    // A failed probe is not the same as being offline: its error is passed on unchanged. An
    // attempt to reach the address would have produced an impression error instead.
    failing.probe = [] { return core::Result<bool>(core::fail("Failed to create client: x")); };
    EXPECT_EQ(handlers::ads::track_ad_impression_if_online(failing, "a1", "http://127.0.0.1:1/").error(),
              "Failed to create client: x");
}

TEST(AdsCoordinates, ParseDecimalTextOnly) {
    EXPECT_EQ(handlers::ads::parse_coordinate("52.5").value(), 52.5);
    EXPECT_EQ(handlers::ads::parse_coordinate("+13.4").value(), 13.4);
    EXPECT_EQ(handlers::ads::parse_coordinate("-1e2").value(), -100.0);
    // The whole text must be one finite decimal number: a trailing space, a decimal comma,
    // hexadecimal and the words inf and nan are refused, and so is 1e999, which is too large for a
    // double.
    for (const char* bad : {"null", "", "1,5", "52.5 ", "inf", "nan", "0x10", "1e999"}) {
        EXPECT_FALSE(handlers::ads::parse_coordinate(bad)) << bad;
    }
}

}  // namespace
