// Bing image creation and search against a fake Bing on loopback, with the commands' second
// shortened; one creation runs on real seconds.
#include "handlers/bing/bing_images.h"

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "fakes/site_fakes.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

using handlers::bing::BingSettings;
using handlers::bing::SearchFilters;
using testkit::FakeBing;
using testkit::Reply;

constexpr auto kShortSecond = std::chrono::milliseconds(20);

BingSettings settings_for(const FakeBing& bing, std::chrono::milliseconds second = kShortSecond) {
    BingSettings settings;
    settings.base_url = bing.base_url();
    settings.resource_url = "https://r.bing.test";
    settings.second = second;
    return settings;
}

Reply page(std::string body, int status = 200) { return Reply{status, std::move(body), "text/html"}; }

std::vector<testkit::RecordedRequest> with_path(const FakeBing& bing, const std::string& prefix) {
    std::vector<testkit::RecordedRequest> out;
    for (const auto& request : bing.requests()) {
        if (request.path.starts_with(prefix)) out.push_back(request);
    }
    return out;
}

TEST(BingImages, CreationTakesTheSecondRedirectPollsUntilImagesAndAnswersEachAddressOnce) {
    FakeBing bing;
    bing.set_creation_statuses(200, 302);
    const BingSettings settings = settings_for(bing);
    const std::vector<std::string> placeholders = settings.placeholders();
    bing.set_results({
        page(""),                                                         // not ready
        page("<div class=\"errorMessage\">pending</div>"),                  // not ready
        page(FakeBing::result_page(placeholders)),                         // only the placeholders
        page(FakeBing::result_page({"https://th.example/id/OIG.a?w=270&h=270", "https://th.example/id/OIG.a?w=90",
                                    "https://th.example/id/OIG.b", placeholders[0]})),
    });

    const core::Result<core::Json> answer =
        handlers::bing::generate_images(settings, "a cat & dog", "cookie-value", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["request_id"], "1-abc");
    const auto images = (*answer)["images"].get<std::set<std::string>>();
    EXPECT_EQ(images, (std::set<std::string>{"https://th.example/id/OIG.a", "https://th.example/id/OIG.b"}));
    EXPECT_EQ(answer->at("images").size(), 2U);

    const auto posts = with_path(bing, "/images/create");
    ASSERT_GE(posts.size(), 3U);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/images/create?q=a%20cat%20%26%20dog&rt=4&FORM=GUH2CR");
    EXPECT_EQ(posts[0].body, "q=a%20cat%20%26%20dog&qs=ds");
    EXPECT_EQ(posts[1].target, "/images/create?q=a%20cat%20%26%20dog&rt=3&FORM=GUH2CR");
    EXPECT_EQ(posts[1].body, "");
    // The landing page of the redirect, without "&nfy=1".
    EXPECT_EQ(posts[2].method, "GET");
    EXPECT_EQ(posts[2].target, "/images/create?q=cat&rt=4&FORM=GENCRE&id=1-abc");
    const auto polls = with_path(bing, "/images/create/async/results/1-abc");
    EXPECT_EQ(polls.size(), 4U);
    EXPECT_EQ(polls.front().target, "/images/create/async/results/1-abc?q=a%20cat%20%26%20dog");
    for (const auto& request : bing.requests()) {
        EXPECT_EQ(testkit::header_value(request, "cookie"), "_U=cookie-value") << request.target;
        EXPECT_EQ(testkit::header_value(request, "user-agent"), handlers::bing::kBrowserIdentity);
        EXPECT_EQ(testkit::header_value(request, "accept-language"), "en-US,en;q=0.9");
        EXPECT_EQ(testkit::header_value(request, "content-type"), "application/x-www-form-urlencoded");
    }
}

TEST(BingImages, CreationFailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        int first;
        int second;
        std::optional<std::string> location;
        std::vector<Reply> results;
        std::optional<uint64_t> max_seconds;
        const char* error;
    };
    const std::string placeholders_only = FakeBing::result_page(settings_for(FakeBing{}).placeholders());
    const std::vector<Case> cases = {
        {"no redirect", 200, 404, "/x?id=1-abc", {page("")}, 5, "Failed to create image"},
        {"no location", 302, 302, std::nullopt, {page("")}, 5, "No redirect location found"},
        {"no id", 302, 302, "/images/create?q=cat&nfy=1", {page("")}, 5, "No request ID found"},
        {"poll refused", 302, 302, "/x?id=1-abc", {page(""), page("", 401)}, 50, "Failed to get results"},
        {"poll missing", 302, 302, "/x?id=1-abc", {page("", 404)}, 50, "Failed to get results"},
        {"placeholders only", 302, 302, "/x?id=1-abc", {page(placeholders_only)}, 3, "No images generated"},
        {"no time to poll", 302, 302, "/x?id=1-abc", {page("", 500)}, 0, "No images generated"},
    };
    for (const Case& c : cases) {
        FakeBing bing;
        bing.set_creation_statuses(c.first, c.second);
        bing.set_location(c.location);
        bing.set_results(c.results);
        const core::Result<core::Json> answer =
            handlers::bing::generate_images(settings_for(bing), "cat", "k", std::nullopt, c.max_seconds);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        if (c.max_seconds == 0U) {
            EXPECT_TRUE(with_path(bing, "/images/create/async").empty());
        }
    }
}

// A time limit of 0 is the default 200 seconds, not "no limit" and not "at once".
TEST(BingImages, ATimeLimitOfZeroIsTheDefaultOfTwoHundredSeconds) {
    FakeBing bing;
    bing.server().on("GET", "/images/create", [](const testkit::RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return page("landing");
    });
    const BingSettings settings = settings_for(bing, std::chrono::milliseconds(10));
    EXPECT_TRUE(handlers::bing::generate_images(settings, "cat", "k", 0, 50));
    const core::Result<core::Json> short_limit = handlers::bing::generate_images(settings, "cat", "k", 5, 50);
    ASSERT_FALSE(short_limit);
    EXPECT_NE(short_limit.error().find("imed out"), std::string::npos) << short_limit.error();
}

// On real seconds: polls one second apart, and gives up once two whole seconds have passed.
TEST(BingImages, PollsOnceASecondOnRealTime) {
    FakeBing bing;
    bing.set_results({page("errorMessage")});
    const auto start = std::chrono::steady_clock::now();
    const core::Result<core::Json> answer = handlers::bing::generate_images(
        settings_for(bing, std::chrono::milliseconds(1000)), "cat", "k", std::nullopt, 2);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No images generated");
    EXPECT_EQ(with_path(bing, "/images/create/async").size(), 2U);
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(BingImages, SearchAsksForItsPageWithTheFilterWordsAndKeepsOnlyPictures) {
    FakeBing bing;
    std::string body;
    const std::vector<std::pair<std::string, bool>> items = {
        {"https://a.example/one.JPG", true},
        {"https://a.example/one.JPG", false},  // seen before
        {"https://a.example/vector.svg", false},
        {"http://b.example/p.png?width=80&height=600&x=.png", false},
        {"http://b.example/q.webp?width=abc&height=50&x=.webp", true},
        {"https://c.example/transparent-cat.png", false},
        {"https://ad.doubleclick.net/x.gif", false},
        {"ftp://d.example/x.png", false},
        {"https://e.example/a.jpeg?x=1&y=2.jpeg", true},  // written "&amp;" in the page
        {"https://f.example/last.gif", true},
    };
    for (const auto& [address, kept] : items) body += FakeBing::search_item(address, "Title of " + address);
    bing.set_search_page(body);

    const core::Result<core::Json> answer = handlers::bing::search_images(
        settings_for(bing), "a cat", 20, 2, SearchFilters{.transparent = true, .quality = "medium"});
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> urls;
    for (const core::Json& result : *answer) urls.push_back(result["url"].get<std::string>());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/one.JPG",
                                              "http://b.example/q.webp?width=abc&height=50&x=.webp",
                                              "https://e.example/a.jpeg?x=1&y=2.jpeg", "https://f.example/last.gif"}));
    EXPECT_EQ((*answer)[0]["title"], "Title of https://a.example/one.JPG");

    const auto requests = bing.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/images/async?q=a%20cat%20imgt:png%20qft:+filterui:imagesize-medium&first=40&"
                                  "count=20&tsc=ImageHoverTitle&datsrc=I");
    EXPECT_EQ(testkit::header_value(requests[0], "accept-language"), "en-US,en;q=0.5");
    EXPECT_EQ(testkit::header_value(requests[0], "user-agent"), handlers::bing::kBrowserIdentity);

    // The limit ends the list; a page past four thousand million results still counts exactly.
    const core::Result<core::Json> two = handlers::bing::search_images(settings_for(bing), "x", 2, 4'000'000'000U, {});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2U);
    EXPECT_NE(bing.requests().back().target.find("&first=8000000000&count=2&"), std::string::npos);
}

TEST(BingImages, SearchFiltersAreWordsInTheirOrder) {
    using handlers::bing::filter_text;
    EXPECT_EQ(filter_text(std::nullopt), "");
    EXPECT_EQ(filter_text(SearchFilters{false, "any"}), "");
    EXPECT_EQ(filter_text(SearchFilters{true, "high"}), " imgt:png qft:+filterui:imagesize-large");
    EXPECT_EQ(filter_text(SearchFilters{false, "low"}), " qft:+filterui:imagesize-small");
}

TEST(BingImages, SearchThatReachesNobodyFailsWithTheCause) {
    BingSettings settings;
    settings.base_url = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
    const core::Result<core::Json> answer = handlers::bing::search_images(settings, "x", 5, 0, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to fetch images: ")) << answer.error();
}

TEST(BingImages, CommandsOpenTheWindowOnceAndRejectBadFilters) {
    FakeBing bing;
    testkit::ScopedEnv base("DOZEZAVIV_BING_URL", bing.base_url());
    testkit::TestApp app;
    ASSERT_TRUE(app.invoke("open_bing_images"));
    const auto state = app.shell().window_state("bing-images");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->url, bing.base_url() + "/images?FORM=Z9LH");
    EXPECT_EQ(state->title, "Bing Images");
    const core::Result<core::Json> again = app.invoke("open_bing_images");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("bing-images"), std::string::npos);

    const core::Result<core::Json> bad =
        app.invoke("search_bing_images", {{"query", "x"}, {"limit", 2}, {"page", 0}, {"filters", {{"quality", "high"}}}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bing.requests().empty());
    bing.set_search_page(FakeBing::search_item("https://a.example/x.png", "X"));
    const core::Result<core::Json> found =
        app.invoke("search_bing_images", {{"query", "x"}, {"limit", 2}, {"page", 0}, {"filters", nullptr}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, core::Json::parse(R"([{"url":"https://a.example/x.png","title":"X"}])"));
}

}  // namespace
