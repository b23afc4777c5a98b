// The web search against a fake search page and fake result pages on loopback, with its time
// limits shortened (one run on real seconds), and its text rules on their own.
#include "handlers/web_search/web_search.h"

#include <chrono>

#include <gtest/gtest.h>

#include "fakes/site_fakes.h"
#include "core/text.h"
#include "handlers/web_search/page_text.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

using namespace std::chrono_literals;
using handlers::web_search::ScrapedPage;
using handlers::web_search::WebSearchLimits;
using handlers::web_search::WebSearchSettings;
using testkit::FakeSearchSite;

// Fields not named here keep their defaults. The 2 s for a request lie below the 4 s for the whole
// command, so a single slow request hits its own limit first.
WebSearchLimits short_limits() {
    WebSearchLimits limits;
    limits.command = 4s;
    limits.self_test = 4s;
    limits.search_request = 2s;
    limits.page_request = 2s;
    limits.parse = 2s;
    limits.pause = 10ms;
    return limits;
}

// A sentence of some 60 bytes; `n` of them make a long article.
std::string long_text(const std::string& topic, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "The " + topic + " garden has many plants growing in row " + std::to_string(i) + ". ";
    return text;
}

// Calls web_search directly, with the settings pointing at a fake site. Tests steer it through the
// targets, which are the links that the search page shows, and the pages registered on the same
// site.
class WebSearchTest : public ::testing::Test {
protected:
    WebSearchSettings settings() const {
        WebSearchSettings out;
        out.search_url = site_.base_url();
        return out;
    }
    // An empty max_results leaves the number of pages to web_search's default.
    core::Json search(const std::string& query, std::optional<uint64_t> max_results,
                      const WebSearchLimits& limits = short_limits()) {
        return handlers::web_search::web_search(runtime_, settings(), limits, query, max_results);
    }
    size_t requests_to(const std::string& path) const {
        size_t n = 0;
        for (const auto& request : site_.requests()) n += request.path == path ? 1 : 0;
        return n;
    }
    void add_articles(int count) {
        for (int i = 1; i <= count; ++i) {
            const std::string path = "/a" + std::to_string(i);
            site_.add_page(path, FakeSearchSite::article_page("Article number " + std::to_string(i), long_text("g" + std::to_string(i), 5)));
        }
    }

    // The fake sites are on loopback, which scraped links may not point to unless this variable is
    // set.
    testkit::ScopedEnv allow_{"DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", std::string("1")};
    FakeSearchSite site_;
    core::Runtime runtime_;
};

TEST_F(WebSearchTest, SearchesCollectsUsableLinksOnceAndCondensesEachPage) {
    add_articles(4);
    site_.set_targets({site_.url("/a1"), site_.url("/a1"), "ftp://files.example/a.txt", "http://a.b",
                       "https://www.facebook.com/page", "javascript:alert(1)//http", site_.url("/a2"),
                       site_.url("/a3"), site_.url("/a4")});
    const core::Json answer = search("garden  plants?", std::nullopt);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["query"], "garden  plants?");
    EXPECT_EQ(answer["error"], nullptr);
    EXPECT_EQ(answer["total_results"], 3);
    ASSERT_EQ(answer["results"].size(), 3U);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "results", "query", "total_results", "error"}));
    const core::Json& first = answer["results"][0];
    EXPECT_EQ(first["url"], site_.url("/a1"));
    EXPECT_EQ(first["title"], "Article number 1");
    EXPECT_FALSE(first["key_points"].empty());
    EXPECT_LE(first["snippet"].get<std::string>().size(), 200U);
    EXPECT_EQ(answer["results"][2]["url"], site_.url("/a3"));
    EXPECT_EQ(requests_to("/a1"), 1U);
    EXPECT_EQ(requests_to("/a4"), 0U);
    ASSERT_FALSE(site_.requests().empty());
    // The search request precedes the page requests, so it is at the front. Both spaces become %20
    // and "?" becomes %3F; the double space is not condensed.
    EXPECT_EQ(site_.requests().front().target, "/html/?q=garden%20%20plants%3F");
    EXPECT_EQ(testkit::header_value(site_.requests().front(), "user-agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
}

TEST_F(WebSearchTest, ThePageLimitComesFromMaxResults) {
    add_articles(6);
    std::vector<std::string> targets;
    for (int i = 1; i <= 6; ++i) targets.push_back(site_.url("/a" + std::to_string(i)));
    site_.set_targets(targets);
    // Nine is cut down to five pages: /a5 is fetched and /a6 is not.
    const core::Json nine = search("garden", 9);
    EXPECT_EQ(nine["total_results"], 4) << "the answer budget drops the last of five";
    EXPECT_EQ(requests_to("/a5"), 1U);
    EXPECT_EQ(requests_to("/a6"), 0U);
    site_.server().clear();
    const core::Json zero = search("garden", 0);
    EXPECT_EQ(zero["success"], false);
    EXPECT_EQ(zero["error"], "No relevant URLs found");
    // With a limit of zero the search page is still asked once, but none of its links are taken.
    EXPECT_EQ(site_.requests().size(), 1U);
}

TEST_F(WebSearchTest, ABlankQueryAsksNobody) {
    const core::Json answer = search(" \t ", 3);
    EXPECT_EQ(answer, core::Json::parse(
                          R"({"success":false,"results":[],"query":" \t ","total_results":0,"error":"Search query cannot be empty"})"));
    EXPECT_TRUE(site_.requests().empty());
}

TEST_F(WebSearchTest, SlowAndOversizedPagesAreSkippedAndSlowOrOversizedSearchesFail) {
    WebSearchLimits limits = short_limits();
    // 300 ms against the page's 1500 ms delay makes /slow fail, while /a1, listed after it, is
    // still fetched.
    limits.page_request = 300ms;
    site_.add_page("/slow", FakeSearchSite::article_page("Slow page", long_text("s", 12)), 1500ms);
    site_.add_oversized_page("/huge", 700'000);
    add_articles(1);
    site_.set_targets({site_.url("/slow"), site_.url("/a1")});
    const core::Json one = search("garden", 2, limits);
    ASSERT_EQ(one["total_results"], 1) << one.dump();
    EXPECT_EQ(one["results"][0]["url"], site_.url("/a1"));

    site_.set_targets({site_.url("/huge")});
    EXPECT_EQ(search("garden", 2, limits)["error"], "No content could be extracted from any website");

    // The search page: past its byte cap while it streams (the bytes read when the cap passed, not
    // the page's length), past its own time limit, and past the whole command's.
    site_.set_oversized_search(1'500'000);
    const std::string too_large = search("garden", 2, limits)["error"].get<std::string>();
    ASSERT_TRUE(too_large.starts_with("Search HTML too large (")) << too_large;
    ASSERT_TRUE(too_large.ends_with(" bytes), aborting")) << too_large;
    // "Search HTML too large (" is 23 characters long, so the number starts there, and stoull
    // stops at the following space. The assertions come first because stoull throws when it finds
    // no digits.
    const uint64_t read = std::stoull(too_large.substr(23));
    EXPECT_GT(read, 1'000'000U);
    // Less than the page's full 1,500,000 bytes shows that reading stopped on the way.
    EXPECT_LT(read, 1'500'000U);

    FakeSearchSite slow;
    slow.set_targets({site_.url("/a1")});
    slow.set_search_delay(1500ms);
    WebSearchSettings slow_settings = settings();
    slow_settings.search_url = slow.base_url();
    // 300 ms run out before the 1500 ms delay, while the command still has 4 s, so the request's
    // limit is the one that ends it.
    limits.search_request = 300ms;
    const core::Json search_failed = handlers::web_search::web_search(runtime_, slow_settings, limits, "garden", 2);
    EXPECT_TRUE(search_failed["error"].get<std::string>().starts_with("Search failed: ")) << search_failed.dump();

    // Now the other way round: with 10 s for the request, the command's 500 ms must end the call.
    limits.search_request = 10s;
    limits.command = 500ms;
    const auto start = std::chrono::steady_clock::now();
    const core::Json timed_out = handlers::web_search::web_search(runtime_, slow_settings, limits, "garden", 2);
    EXPECT_EQ(timed_out["error"], "Web scraping timed out to prevent system hang");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

// Addresses that the search page names are outside content: loopback is refused.
TEST_F(WebSearchTest, AScrapedLinkToTheLocalMachineIsRefused) {
    add_articles(1);
    site_.set_targets({site_.url("/a1")});
    testkit::ScopedEnv check("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", std::nullopt);
    const core::Json answer = search("garden", 1);
    EXPECT_EQ(answer["error"], "No content could be extracted from any website");
    // The search page is on loopback too and is still asked: its address comes from the settings,
    // and the refusal applies to scraped links.
    EXPECT_EQ(requests_to("/html/"), 1U);
    EXPECT_EQ(requests_to("/a1"), 0U);
}

// On real seconds: one page, then the one-second pause after it.
TEST_F(WebSearchTest, PausesASecondAfterEachPageOnRealTime) {
    add_articles(1);
    site_.set_targets({site_.url("/a1")});
    const auto start = std::chrono::steady_clock::now();
    // WebSearchLimits{} holds the real defaults. The pause follows even the last page, so a single
    // page takes at least a second.
    const core::Json answer = search("garden", 1, WebSearchLimits{});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer["success"], true);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 4s);
}

TEST_F(WebSearchTest, TheSelfTestScrapesTwoPagesOfItsQuery) {
    add_articles(3);
    site_.set_targets({site_.url("/a1"), site_.url("/a2"), site_.url("/a3")});
    const core::Result<std::string> passed = handlers::web_search::self_test(runtime_, settings(), short_limits());
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_TRUE(passed->starts_with("✅ Test successful: 2 results, ")) << *passed;
    EXPECT_TRUE(passed->ends_with(" total key points, no infinite loops"));
    EXPECT_EQ(site_.requests().front().target, "/html/?q=Rust%20programming%20language");

    site_.set_targets({});
    const core::Result<std::string> failed = handlers::web_search::self_test(runtime_, settings(), short_limits());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Test failed: No relevant URLs found");

    site_.set_search_delay(1500ms);
    // The self-test's own 300 ms are far below the 2 s for the search request, so the answer is
    // the self-test's timeout and not a failed search.
    WebSearchLimits limits = short_limits();
    limits.self_test = 300ms;
    const core::Result<std::string> late = handlers::web_search::self_test(runtime_, settings(), limits);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Test timed out - infinite loop prevention working");
}

TEST(WebSearchLinks, OnlyTheFirstHundredOccurrencesAreLookedAt) {
    std::string page;
    for (int i = 0; i < 150; ++i) page += "<a href=\"/l/?uddg=ftp%3A%2F%2Fx.example%2F" + std::to_string(i) + "&amp;r=1\">x</a>";
    // The one acceptable link is occurrence 151, so it is out of reach even though no earlier one
    // was usable.
    page += "<a href=\"/l/?uddg=https%3A%2F%2Fgood.example%2Fpage\">x</a>";
    EXPECT_TRUE(handlers::web_search::result_links(page, 5, {}).empty());
    // Decoding keeps "+", skips what is not UTF-8, and stops at the page limit.
    const std::string two = "uddg=https%3A%2F%2Fa.example%2Fx+y\" uddg=https%3A%2F%2Fb.example%2F%FF\" "
                            "uddg=https%3A%2F%2Fc.example%2Fz\" uddg=https%3A%2F%2Fd.example%2Fw\"";
    // The link with %FF is passed over without using up a place: /x+y is first, /z second, and /w
    // falls beyond the limit of 2.
    EXPECT_EQ(handlers::web_search::result_links(two, 2, {}),
              (std::vector<std::string>{"https://a.example/x+y", "https://c.example/z"}));
}

TEST(WebSearchText, TitlesMainTextAndCondensing) {
    using namespace handlers::web_search;
    // No-break and ideographic spaces count as white space, as do tabs and line breaks; runs
    // shrink to one space and both ends are trimmed.
    EXPECT_EQ(clean_text("  a\tb\n\nc \u00a0 d\u3000e  "), "a b c d e");

    const HtmlDocument short_title("<title>Home</title><p>x</p>");
    // A title as short as "Home" is passed over for the address's host; with no host to take, a
    // fixed title is used.
    EXPECT_EQ(page_title(short_title, "https://news.example/a/b"), "news.example");
    EXPECT_EQ(page_title(short_title, "nowhere"), "Web Page");
    const HtmlDocument spaced_title("<title>\n  A   good\ttitle </title>");
    EXPECT_EQ(page_title(spaced_title, "https://x.example/"), "A good title");

    const HtmlDocument empty("<html><body><div>short</div><p>tiny</p></body></html>");
    EXPECT_EQ(extract_main_text(empty), "Content could not be extracted safely");
    // "content" is found as one of several classes. Both sides go through clean_text because
    // long_text ends in a space.
    const HtmlDocument classed("<div class=\"x content\">" + long_text("c", 5) + "</div>");
    EXPECT_EQ(clean_text(extract_main_text(classed)), clean_text(long_text("c", 5)));

    // Exactly 600 bytes of main text: one key point, the whole text; the snippet is cut.
    const std::string text600 = std::string(599, 'a') + ".";
    const Condensed whole = condense(text600, "q");
    EXPECT_EQ(whole.key_points, std::vector<std::string>{text600});
    EXPECT_EQ(whole.summary, text600);
    EXPECT_EQ(whole.snippet, std::string(197, 'a') + "...");

    // Capitals: six score 0.6 and qualify, five score 0.5 and do not; equal scores keep their order.
    EXPECT_FLOAT_EQ(sentence_score("ABCDEF xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", {}), 0.6F);
    EXPECT_GT(sentence_score("ABCDEF xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", {}), 0.5F);
    EXPECT_FALSE(sentence_score("ABCDE xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", {}) > 0.5F);
    std::string text = "first garden sentence with words enough here. ABCDE five capitals in this long sentence. "
                       "ABCDEF six capitals in this other long sentence. second garden sentence with words enough. ";
    // Takes the text past the 600 bytes at which the case above comes back whole, so the sentences
    // are ranked. Both garden sentences come first in their original order, since the query
    // matches in either case, then the six capitals; the five capitals do not qualify.
    text += std::string(700, 'z');
    const Condensed ranked = condense(text, "Garden GARDEN");
    EXPECT_EQ(ranked.key_points, (std::vector<std::string>{"first garden sentence with words enough here",
                                                           "second garden sentence with words enough",
                                                           "ABCDEF six capitals in this other long sentence"}));

    // Multi-byte text is never cut inside a character.
    std::string chinese;
    while (chinese.size() < 700) chinese += "中文内容";
    // Each character takes 3 bytes and the loop stops at 708. A plain cut at 500 would fall inside
    // a character, as 166 * 3 is 498.
    const Condensed cut = condense(chinese, "x");
    EXPECT_TRUE(core::is_valid_utf8(cut.summary));
    EXPECT_TRUE(core::is_valid_utf8(cut.snippet));
    EXPECT_LE(cut.summary.size(), 500U);
    // 4 bytes reach one byte into the second character, so the cut moves back to 3.
    EXPECT_EQ(cut_bytes("中文", 4), "中");
}

// A title of 1, key points of 2 * 50 and a summary for the rest add up to `size`, which must be at
// least 101 or the subtraction wraps around. page_of(900) has a summary of 799.
ScrapedPage page_of(size_t size) {
    ScrapedPage page;
    page.title = "T";
    page.content_summary = std::string(size - 1 - 100, 's');
    page.key_points = {std::string(50, 'k'), std::string(50, 'l')};
    return page;
}

TEST(WebSearchBudget, PagesShareTwoThousandBytes) {
    using handlers::web_search::apply_answer_budget;
    std::vector<ScrapedPage> three = {page_of(900), page_of(900), page_of(900)};
    apply_answer_budget(three);
    ASSERT_EQ(three.size(), 3U);
    EXPECT_EQ(three[1].content_summary.size(), 799U);
    // The first two pages use 1800 of the 2000 bytes. With 200 left, the third summary is cut to
    // 150 bytes, dots included.
    EXPECT_EQ(three[2].content_summary, std::string(147, 's') + "...");
    EXPECT_EQ(three[2].key_points.size(), 2U);  // 100 bytes fit in half of 200

    std::vector<ScrapedPage> two = {page_of(1950), page_of(1950)};
    apply_answer_budget(two);
    // After 1950 bytes just 50 remain, and the second page is dropped rather than cut.
    EXPECT_EQ(two.size(), 1U);

    std::vector<ScrapedPage> last = {page_of(1950), page_of(1950), page_of(150)};
    apply_answer_budget(last);
    ASSERT_EQ(last.size(), 2U);
    EXPECT_EQ(last[1].content_summary.size(), 1849U);
}

TEST(WebSearchCommands, StatusIsFixedAndTheCommandsAnswerThroughTheDispatcher) {
    testkit::TestApp app;
    const core::Result<core::Json> status = app.invoke("get_wavelo_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), core::Json::parse(R"({"ready":true,"version":"3.0.0",
      "description":"Safe, generic web scraping with infinite loop prevention",
      "features":["Timeout Protection","Size Limits","Generic Content Extraction","Token Optimization"],
      "approach":"Generic and adaptive for any topic","infinite_loop_prevention":true,"max_html_size":"500KB",
      "max_total_timeout":"45s","token_optimized":true})").dump());
    const core::Result<core::Json> blank = app.invoke("wavelo_web_search", {{"query", ""}, {"safeSearch", true}});
    ASSERT_TRUE(blank);
    // A blank query is a successful call with the error inside its answer; a query of the wrong
    // type, as below, fails the call itself.
    EXPECT_EQ((*blank)["error"], "Search query cannot be empty");
    EXPECT_FALSE(app.invoke("wavelo_web_search", {{"query", 5}}));
}

}  // namespace
