// Web search with page scraping: an HTML-only search page is asked for the query, the first few
// result links are taken out of it ("uddg=" redirect links), each linked page is downloaded, its
// main text pulled out and condensed into a title, a snippet, key points and a summary. Everything
// runs under hard limits (time, bytes, element and match counts) and the answer shares a budget of
// 2,000 bytes across the pages. Nothing is stored. Log lines go to standard output.
//
// wavelo_web_search (query, maxResults?, safeSearch?): always answers
//   {"success", "results": [{"title", "url", "snippet", "key_points", "content_summary"}...],
//    "query", "total_results", "error"}; maxResults absent is 3, above 5 is 5. Error texts:
//   "Search query cannot be empty", "Web scraping timed out to prevent system hang",
//   "Failed to create HTTP client: <cause>", "Search failed: <cause>", the body's read failure,
//   "Search HTML too large (<bytes read> bytes), aborting", "No relevant URLs found",
//   "No content could be extracted from any website". safeSearch changes nothing.
// test_wavelo_browser: one scrape of the fixed self-test query with two pages: "✅ Test successful:
//   <n> results, <k> total key points, no infinite loops"; rejects with "No results from test
//   scraping", "Test failed: <text>" or "Test timed out - infinite loop prevention working".
// get_wavelo_status: a fixed description of the feature.
//
// Result links are outside content: only http:// and https:// links are fetched, and only from
// public addresses (net::outside_address_check, redirect hops included).
//
// Settings (environment): DOZEZAVIV_WEB_SEARCH_URL, the search page's scheme and host (default
// "https://html.duckduckgo.com"); DOZEZAVIV_WEB_SEARCH_EXCLUDED, the excluded link words,
// comma-separated (default the search service's domain, facebook.com, twitter.com,
// instagram.com); DOZEZAVIV_WEB_SEARCH_TEST_QUERY, the self-test's query (default
// "Rust programming language").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/shell.h"

namespace handlers::web_search {

struct WebSearchSettings {
    std::string search_url = "https://html.duckduckgo.com";
    std::vector<std::string> excluded{"duckduckgo.com", "facebook.com", "twitter.com", "instagram.com"};
    std::string test_query = "Rust programming language";

    static WebSearchSettings from_environment();
};

// The hard limits; tests shorten the times.
struct WebSearchLimits {
    std::chrono::milliseconds command{45'000};
    std::chrono::milliseconds self_test{15'000};
    std::chrono::milliseconds search_request{10'000};
    std::chrono::milliseconds page_request{15'000};
    std::chrono::milliseconds parse{5'000};
    std::chrono::milliseconds pause{1'000};
    std::size_t search_bytes = 1'000'000;
    std::size_t page_bytes = 500'000;
};

struct ScrapedPage {
    std::string title;
    std::string url;
    std::string snippet;
    std::vector<std::string> key_points;
    std::string content_summary;

    core::Json to_json() const;
};

// The scrape's end: pages, a failure text, or the time ran out.
struct ScrapeOutcome {
    std::vector<ScrapedPage> pages;
    std::optional<std::string> failure;
    bool timed_out = false;
};

// The result links of a search page, at most `limit`, by the scan's rules.
std::vector<std::string> result_links(std::string_view html, std::size_t limit, const std::vector<std::string>& excluded);

// Trims the pages to the 2,000-byte answer budget.
void apply_answer_budget(std::vector<ScrapedPage>& pages);

// The whole scrape of `query` for at most `page_limit` pages, given `time_limit` in all.
ScrapeOutcome wavelo_scrape(core::Runtime& runtime, const WebSearchSettings& settings, const WebSearchLimits& limits,
                            const std::string& query, std::size_t page_limit, std::chrono::milliseconds time_limit);

core::Json web_search(core::Runtime& runtime, const WebSearchSettings& settings, const WebSearchLimits& limits,
                      const std::string& query, std::optional<uint64_t> max_results);
core::Result<std::string> self_test(core::Runtime& runtime, const WebSearchSettings& settings,
                                    const WebSearchLimits& limits);

// The commands.
core::Json wavelo_web_search(platform::AppHandle app, const std::string& query, std::optional<uint64_t> max_results,
                             std::optional<bool> safe_search);
core::Result<std::string> test_wavelo_browser(platform::AppHandle app);
core::Json get_wavelo_status();

}  // namespace handlers::web_search
