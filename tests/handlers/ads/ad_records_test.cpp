// The advertisement records: both input forms, the reading rules, and the written forms.
#include "handlers/ads/ad_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using handlers::ads::compact;
using handlers::ads::parse_ad_cache;
using handlers::ads::parse_ads_response;
using handlers::ads::to_json;

// One advert with its required members only. The closing brace is left off so that feed_with can
// add members before it.
constexpr const char* kAd =
    R"({"id":"a1","name":"One","type":"image","url":"u","mediaUrl":"m","visit_register_url":"v","landing_url":"l")";

// Both tails go inside an object that is still open, so each must be empty or begin with a comma.
// With ,"duration":15 as ad_tail the advert ends in "landing_url":"l","duration":15} and the rest
// of the feed follows.
std::string feed_with(const std::string& ad_tail, const std::string& top_tail = "") {
    return std::string(R"({"success":true,"ads":[)") + kAd + ad_tail +
           R"(}],"location":{"latitude":1,"longitude":2},"total":1,"timestamp":"t")" + top_tail + "}";
}

// Reading and writing again normalises a feed: unknown members vanish, and a null optional member
// is treated like a missing one.
TEST(AdRecords, FeedIsWrittenBackInTableOrderWithoutUnknownOrNullMembers) {
    struct Case {
        const char* what;
        std::string text;
        std::string ad_out;
    };
    const std::string base = R"({"id":"a1","name":"One","type":"image","url":"u","mediaUrl":"m",)";
    // The second case gives trackingUrl before duration but expects duration between mediaUrl and
    // visit_register_url: the order of writing is fixed and does not follow the input.
    const Case cases[] = {
        {"no optional members", feed_with(""), base + R"("visit_register_url":"v","landing_url":"l"})"},
        {"both optional members", feed_with(R"(,"trackingUrl":"t","duration":15)"),
         base + R"("duration":15,"visit_register_url":"v","landing_url":"l","trackingUrl":"t"})"},
        {"null optional members", feed_with(R"(,"trackingUrl":null,"duration":null)"),
         base + R"("visit_register_url":"v","landing_url":"l"})"},
        {"extra members", feed_with(R"(,"extra":1)", R"(,"more":[1])"),
         base + R"("visit_register_url":"v","landing_url":"l"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto feed = parse_ads_response(c.text);
        ASSERT_TRUE(feed) << feed.error();
        // The coordinates go in as 1 and 2 and come out as 1.0 and 2.0 because they are held as
        // floating point; total is an integer and stays 1.
        EXPECT_EQ(compact(to_json(*feed)),
                  R"({"success":true,"ads":[)" + c.ad_out +
                      R"(],"location":{"latitude":1.0,"longitude":2.0},"total":1,"timestamp":"t"})");
    }
}

// Each text breaks one rule, so a reader that became laxer shows up as one named failure.
TEST(AdRecords, RefusesFeedsThatBreakTheReadingRules) {
    // Numbers are strict in one direction: a whole number is accepted for a coordinate, but total
    // 2.0 is refused because it is written as a fraction. A duration must fit 32 unsigned bits,
    // and 4294967296 is one past the largest. The location [1,2] in several texts is a valid short
    // form and not the reason for the refusal; [1,2,3] is refused for its length. The array feed
    // lacks its fourth member's successor, the timestamp.
    const std::string refused[] = {
        R"({"success":true,"ads":[],"location":{"latitude":1,"longitude":2},"timestamp":"t"})",  // no total
        R"({"success":true,"success":true,"ads":[],"location":[1,2],"total":0,"timestamp":"t"})",  // twice
        feed_with(R"(,"duration":1.5)"),
        feed_with(R"(,"duration":-1)"),
        feed_with(R"(,"duration":4294967296)"),
        R"({"success":true,"ads":[],"location":{"latitude":1},"total":0,"timestamp":"t"})",
        R"({"success":true,"ads":[],"location":[1,2,3],"total":0,"timestamp":"t"})",
        R"({"success":true,"ads":[],"location":[1,2],"total":2.0,"timestamp":"t"})",
        R"({"success":"yes","ads":[],"location":[1,2],"total":0,"timestamp":"t"})",
        R"({"success":true,"ads":[],"location":[1,2],"total":0,"timestamp":5})",
        R"([true,[],[1,2],0])",
        "not json",
    };
    for (const std::string& text : refused) EXPECT_FALSE(parse_ads_response(text)) << text;
    EXPECT_EQ(parse_ads_response(refused[0]).error(), "missing field `total`");
}

// In the array form the position alone names a member, in the same order as the written object:
// duration is the sixth element of an advert and trackingUrl the ninth. An optional member without
// a value needs a null in its place, or those after it would shift.
TEST(AdRecords, ReadsTheArrayFormWithEveryMemberPositional) {
    const auto feed = parse_ads_response(
        R"([false,[["a1","One","video","u","m",null,"v","l",null]],[1.5,2.5],0,"t"])");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_FALSE(feed->success);
    // An ASSERT, since the lines below index the first advert.
    ASSERT_EQ(feed->ads.size(), 1u);
    EXPECT_EQ(feed->ads[0].type, "video");
    EXPECT_FALSE(feed->ads[0].duration);
    EXPECT_EQ(feed->location.latitude, 1.5);
    EXPECT_EQ(feed->location.longitude, 2.5);
    // An array short of the optional members is not the positional form.
    EXPECT_FALSE(parse_ads_response(R"([false,[["a1","One","video","u","m","v","l"]],[1,2],0,"t"])"));
}

// The version is carried as text and not checked against "1.0", so a file marked "2" is read. It
// must be present all the same, as the last cases show.
TEST(AdRecords, CacheDocumentReadsAnyVersionAndWritesTheEmptyAndPrettyForms) {
    EXPECT_EQ(compact(to_json(handlers::ads::AdCache{})), R"({"ads":[],"last_updated":0,"version":"1.0"})");
    const auto cache = parse_ad_cache(
        R"({"ads":[{"id":"a","name":"n","type":"t","url":"u","local_media_path":"a_x.png","original_media_url":"m",)"
        R"("visit_register_url":"v","landing_url":"l","cached_at":-5,"file_size":12}],)"
        R"("last_updated":7,"version":"2"})");
    ASSERT_TRUE(cache) << cache.error();
    EXPECT_EQ(cache->version, "2");
    // The time is a signed number: a negative value is read as it stands.
    EXPECT_EQ(cache->ads[0].cached_at, -5);
    const std::string pretty = handlers::ads::pretty(to_json(*cache));
    EXPECT_TRUE(pretty.starts_with("{\n  \"ads\": [\n    {\n      \"id\": \"a\",\n")) << pretty;
    // The pretty form must be readable by the same parser, since layout is its only difference
    // from the compact one.
    EXPECT_EQ(parse_ad_cache(pretty)->ads[0].file_size, 12u);
    EXPECT_FALSE(parse_ad_cache(R"({"ads":[],"last_updated":0})"));
    // One incomplete advert fails the whole document; it is not skipped.
    EXPECT_FALSE(parse_ad_cache(R"({"ads":[{"id":"a"}],"last_updated":0,"version":"1.0"})"));
}

// The member order is compared as text, and the agent goes out under the key userAgent.
TEST(AdRecords, RequestBodyHasItsMembersInOrder) {
    EXPECT_EQ(compact(to_json(handlers::ads::AdRequest{52.5, 13.4, "MacOS"})),
              R"({"latitude":52.5,"longitude":13.4,"userAgent":"MacOS"})");
}

}  // namespace
