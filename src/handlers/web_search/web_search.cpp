// The web search and its page scraping (see web_search.h).
#include "handlers/web_search/web_search.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "handlers/web_search/page_text.h"
#include "net/address_check.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::web_search {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Builds an answer of at most five condensed web pages from one query. web_search checks the query
// and the page count, self_test uses the configured test query, and both hand over to
// wavelo_scrape, which fetches the search page, takes links from it with result_links and passes
// them one by one to scrape_page. One deadline, set when wavelo_scrape starts, bounds the
// requests, the parses and the pauses, each of which also has a limit of its own. A page that
// fails is logged and passed over, while reaching the deadline ends the scrape and drops the pages
// gathered so far. apply_answer_budget runs last, on the finished list.
constexpr std::string_view kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";
// A larger request is lowered to this without an error: asking for 20 results gives at most 5
// pages.
constexpr std::size_t kMaxPages = 5;
constexpr std::size_t kDefaultPages = 3;
// Counts the non-empty "uddg=" values met in a search page, refused and repeated links included,
// so the scan stays bounded even when no link is kept.
constexpr std::size_t kMaxOccurrences = 100;
constexpr std::size_t kAnswerBudget = 2'000;

// "%" and two hexadecimal digits become that byte; everything else, "+" included, stays.
std::string percent_decode_lenient(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digit reads inside the text, so "%2" at the very end is copied
        // unchanged, as is "%zz". "%3A" gives 3 * 16 + 10 = 58, the byte of ":".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Together with the loop's own step this passes the whole escape. Decoded bytes are
            // not looked at again: "%2541" comes out as "%41", not as "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The time left before `deadline`, at most `cap`; zero once it has passed.
milliseconds time_left(Clock::time_point deadline, milliseconds cap) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The cast above drops fractions, so less than a millisecond counts as no time left. `cap`
    // must not be negative, since std::clamp needs its lower bound to be no greater than its upper
    // one.
    return std::clamp(left, milliseconds(0), cap);
}

// Why a fetch gave no text. For too_large `cause` stays empty and `bytes_read` is filled; the
// other two kinds do the reverse. Callers read `timed_out` together with Limit::is_deadline to
// tell a slow server from the end of the whole scrape.
struct FetchFailure {
    enum class Kind { request, body, too_large } kind = Kind::request;
    std::string cause;
    std::size_t bytes_read = 0;
    bool timed_out = false;
};

// A limit cut short by the deadline: reaching it means the whole scrape's time is up, even when
// the clock that ended the request ran a moment ahead of ours.
struct Limit {
    milliseconds value;
    bool is_deadline = false;
};

// With 12,000 ms left and an own limit of 15,000 the result is 12,000 with is_deadline set; with
// 20,000 ms left it is 15,000 without it. Equal values count as the step's own limit.
Limit limit_before(Clock::time_point deadline, milliseconds own) {
    const milliseconds left = time_left(deadline, own);
    return {left, left < own};
}

// GETs `url` as text, refusing a body past `cap` bytes as it arrives.
std::expected<std::string, FetchFailure> fetch_text(const std::string& url, milliseconds limit, std::size_t cap,
                                                    net::AddressCheck check) {
    net::Request request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(kUserAgent)}};
    // A deadline already passed makes `limit` zero; the request is then given 1 ms, never a total
    // of zero.
    request.timeouts.total = std::max(limit, milliseconds(1));
    request.address_check = std::move(check);
    std::string body;
    std::string content_type;
    bool too_large = false;
    const net::HttpResult<net::ResponseHead> head = net::stream(
        request, {.on_head =
                      [&](const net::ResponseHead& reply) {
                          // Copied out because decode_text needs it after the stream has ended. A
                          // reply without the header leaves it empty.
                          content_type = std::string(reply.header("content-type").value_or(""));
                          return true;
                      },
                  .on_data =
                      [&](std::string_view piece) {
                          body.append(piece);
                          // Tested after the append, so a body of exactly `cap` bytes is accepted
                          // and the size reported for a refused one includes the piece that
                          // crossed the cap.
                          if (body.size() > cap) too_large = true;
                          return !too_large;
                      }});
    // Comes before the look at `head`: the stop was asked for by on_data, so it has to be reported
    // as too_large whatever result the stream gives for it.
    if (too_large) return std::unexpected(FetchFailure{FetchFailure::Kind::too_large, {}, body.size()});
    if (!head) {
        const bool in_body = head.error().kind == net::FailureKind::body;
        return std::unexpected(FetchFailure{in_body ? FetchFailure::Kind::body : FetchFailure::Kind::request,
                                            head.error().cause, 0, head.error().timed_out});
    }
    return net::decode_text(body, content_type);
}

// Fetches and condenses one page; a failure text otherwise.
// `deadline_hit` is set when the page ran into the whole scrape's deadline.
core::Result<ScrapedPage> scrape_page(core::Runtime& runtime, const WebSearchLimits& limits, const std::string& link,
                                      const std::string& query, Clock::time_point deadline, bool& deadline_hit) {
    const Limit fetch_limit = limit_before(deadline, limits.page_request);
    std::expected<std::string, FetchFailure> html =
        fetch_text(link, fetch_limit.value, limits.page_bytes, net::outside_address_check());
    if (!html) {
        // Both conditions are needed. A page that uses up its own request limit while the scrape
        // still has time is an ordinary failure, and the caller goes on to the next link.
        deadline_hit = html.error().timed_out && fetch_limit.is_deadline;
        switch (html.error().kind) {
            case FetchFailure::Kind::request: return core::fail("Failed to fetch " + link + ": " + html.error().cause);
            case FetchFailure::Kind::body: return core::fail("Failed to read HTML: " + html.error().cause);
            case FetchFailure::Kind::too_large:
                return core::fail("HTML too large (" + std::to_string(html.error().bytes_read) +
                                  " bytes), skipping to prevent hanging");
        }
    }
    // fetch_text counted the bytes as they arrived; this counts the decoded text, whose length can
    // differ from them.
    if (html->size() > limits.page_bytes) {
        return core::fail("HTML too large (" + std::to_string(html->size()) + " bytes), skipping to prevent hanging");
    }
    core::print_line("📄 Processing HTML (" + std::to_string(html->size()) + " bytes)");

    // The parser cannot be interrupted: it runs on its own task, which is left to finish alone
    // when it takes too long.
    auto text = std::make_shared<std::string>(std::move(*html));
    // The lambda holds its own share of the text, so a parse that is left behind still reads valid
    // memory after this function has returned.
    core::Task<std::shared_ptr<HtmlDocument>> parsing =
        runtime.spawn_blocking([text] { return std::make_shared<HtmlDocument>(*text); });
    // Worked out anew after the fetch, because the download has used up part of the time.
    const Limit parse_limit = limit_before(deadline, limits.parse);
    if (!parsing.wait_for(parse_limit.value)) {
        deadline_hit = parse_limit.is_deadline;
        return core::fail("HTML parsing timed out");
    }
    const std::shared_ptr<HtmlDocument> document = parsing.get();

    ScrapedPage page;
    page.title = page_title(*document, link);
    page.url = link;
    // The cleaning has to come first, as condense expects text whose white space is already
    // collapsed.
    const std::string main_text = clean_text(extract_main_text(*document));
    Condensed condensed = condense(main_text, query);
    page.key_points = std::move(condensed.key_points);
    page.content_summary = std::move(condensed.summary);
    page.snippet = std::move(condensed.snippet);
    return page;
}

// The bytes of a page that count against the answer budget: title, summary and key points. The URL
// and the snippet are not counted.
std::size_t budget_size(const ScrapedPage& page) {
    std::size_t size = page.title.size() + page.content_summary.size();
    for (const std::string& point : page.key_points) size += point.size();
    return size;
}

// Starts from an empty outcome, so pages gathered before the time ran out are not returned.
ScrapeOutcome timed_out_outcome() {
    ScrapeOutcome outcome;
    outcome.timed_out = true;
    return outcome;
}

// Has the same keys as the successful answer in web_search, so a reader of the JSON can rely on
// them in both cases. A key added to one has to be added to the other.
core::Json failed_answer(const std::string& query, const std::string& error) {
    core::Json answer = core::Json::object();
    answer["success"] = false;
    answer["results"] = core::Json::array();
    answer["query"] = query;
    answer["total_results"] = 0;
    answer["error"] = error;
    return answer;
}

}  // namespace

WebSearchSettings WebSearchSettings::from_environment() {
    WebSearchSettings out;
    out.search_url = core::settings::address("DOZEZAVIV_WEB_SEARCH_URL", out.search_url);
    if (const std::optional<std::string> excluded = core::settings::text("DOZEZAVIV_WEB_SEARCH_EXCLUDED")) {
        // A list from the environment replaces the default words instead of adding to them.
        out.excluded.clear();
        std::string_view rest = *excluded;
        while (!rest.empty()) {
            // Without a further comma the word runs to the end and the loop then stops. "a.com,
            // ,b.com" gives "a.com" and "b.com": the blank entry is dropped, as an empty word
            // would be found in every link and refuse them all.
            const size_t comma = std::min(rest.find(','), rest.size());
            const std::string_view word = core::trim_blanks(rest.substr(0, comma));
            if (!word.empty()) out.excluded.emplace_back(word);
            rest = comma < rest.size() ? rest.substr(comma + 1) : std::string_view{};
        }
    }
    out.test_query = core::settings::text("DOZEZAVIV_WEB_SEARCH_TEST_QUERY", out.test_query);
    return out;
}

core::Json ScrapedPage::to_json() const {
    core::Json out = core::Json::object();
    out["title"] = title;
    out["url"] = url;
    out["snippet"] = snippet;
    out["key_points"] = key_points;
    out["content_summary"] = content_summary;
    return out;
}

std::vector<std::string> result_links(std::string_view html, std::size_t limit,
                                      const std::vector<std::string>& excluded) {
    std::vector<std::string> links;
    std::size_t occurrences = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = html.find("uddg=", at);
        if (found == std::string_view::npos) break;
        const std::size_t start = found + 5;
        // The value ends at the next parameter or at the closing quote, or at the end of the page
        // if neither follows. An "&" belonging to the link itself is written "%26" at this point,
        // so the cut has to come before the decoding.
        const std::size_t end = std::min(html.find_first_of("&\"", start), html.size());
        if (end == start) {
            // Moves past the marker, so that the next search cannot find the same one again.
            at = start;
            continue;
        }
        // Set before the checks below, so each `continue` among them still moves the scan forward.
        at = end;
        if (++occurrences > kMaxOccurrences) {
            core::print_line("⚠️ Too many regex matches, breaking at 100 to prevent infinite loop");
            break;
        }
        if (links.size() >= limit) break;
        std::string link = percent_decode_lenient(html.substr(start, end - start));
        // Decoding can yield arbitrary bytes, and the link later goes into log lines and the JSON
        // answer, which need valid UTF-8.
        if (!core::is_valid_utf8(link)) continue;
        // Only web pages: a scraped link of another scheme is never fetched.
        if (!link.starts_with("http://") && !link.starts_with("https://")) continue;
        const bool refused = std::ranges::any_of(excluded, [&](const std::string& word) {
            return link.find(word) != std::string::npos;
        }) || link.find("javascript:") != std::string::npos || link.find("mailto:") != std::string::npos;
        if (refused) continue;
        if (link.size() < 11 || link.size() > 1999) continue;
        if (std::ranges::find(links, link) != links.end()) continue;
        links.push_back(std::move(link));
        core::print_line("✅ Found URL " + std::to_string(links.size()) + ": " + links.back());
    }
    return links;
}

void apply_answer_budget(std::vector<ScrapedPage>& pages) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ScrapedPage& page = pages[i];
        const std::size_t size = budget_size(page);
        if (total + size <= kAnswerBudget) {
            total += size;
            continue;
        }
        // `total` can already be past the budget here, and the unsigned subtraction would then
        // wrap round to a huge number.
        const std::size_t room = total > kAnswerBudget ? 0 : kAnswerBudget - total;
        if (room <= 100) {
            pages.pop_back();
            return;
        }
        // `room` is above 100 here, so neither subtraction can wrap. With 600 bytes of room, a
        // summary over 550 is cut to at most 547 bytes, and the three dots bring it to 550 at
        // most.
        if (page.content_summary.size() > room - 50) {
            page.content_summary = std::string(cut_bytes(page.content_summary, room - 53)) + "...";
        }
        // Summed again after each removal. Points go from the end of the list, so the first ones
        // stay: with 600 bytes of room they are dropped until 300 bytes or fewer remain.
        auto points_size = [&] {
            std::size_t sum = 0;
            for (const std::string& point : page.key_points) sum += point.size();
            return sum;
        };
        while (!page.key_points.empty() && points_size() > room / 2) page.key_points.pop_back();
        total += size;
    }
}

ScrapeOutcome wavelo_scrape(core::Runtime& runtime, const WebSearchSettings& settings, const WebSearchLimits& limits,
                            const std::string& query, std::size_t page_limit, milliseconds time_limit) {
    const Clock::time_point deadline = Clock::now() + time_limit;
    const auto out_of_time = [&] { return Clock::now() >= deadline; };
    ScrapeOutcome outcome;
    core::print_line("🧠 Starting intelligent web scraping for: " + query);

    const Limit search_limit = limit_before(deadline, limits.search_request);
    // The search address comes from the settings and not from a fetched page, so it is given an
    // empty address check, unlike the links in scrape_page.
    std::expected<std::string, FetchFailure> search = fetch_text(
        settings.search_url + "/html/?q=" + core::percent_encode(query), search_limit.value, limits.search_bytes, {});
    // Tested before the failure kinds, so a request cut off by the deadline is reported as a
    // timeout and not as a failed search.
    if (out_of_time() || (!search && search.error().timed_out && search_limit.is_deadline)) return timed_out_outcome();
    if (!search) {
        switch (search.error().kind) {
            case FetchFailure::Kind::request: outcome.failure = "Search failed: " + search.error().cause; break;
            case FetchFailure::Kind::body: outcome.failure = search.error().cause; break;
            case FetchFailure::Kind::too_large:
                outcome.failure =
                    "Search HTML too large (" + std::to_string(search.error().bytes_read) + " bytes), aborting";
                break;
        }
        return outcome;
    }
    if (search->size() > limits.search_bytes) {
        outcome.failure = "Search HTML too large (" + std::to_string(search->size()) + " bytes), aborting";
        return outcome;
    }

    const std::vector<std::string> links = result_links(*search, page_limit, settings.excluded);
    if (links.empty()) {
        outcome.failure = "No relevant URLs found";
        return outcome;
    }
    core::print_line("🎯 Found " + std::to_string(links.size()) + " URLs to scrape");

    for (std::size_t i = 0; i < links.size(); ++i) {
        core::print_line("🕷️ Scraping URL " + std::to_string(i + 1) + "/" + std::to_string(links.size()) + ": " +
                         links[i]);
        bool deadline_hit = false;
        core::Result<ScrapedPage> page = scrape_page(runtime, limits, links[i], query, deadline, deadline_hit);
        // Also checked after a page that succeeded, since condensing it may have used up the
        // remaining time.
        if (deadline_hit || out_of_time()) return timed_out_outcome();
        if (page) {
            core::print_line("✅ Successfully processed: " + page->title);
            outcome.pages.push_back(std::move(*page));
        } else {
            core::print_line("❌ Failed to process " + links[i] + ": " + page.error());
        }
        // With 400 ms left and a pause of 1,000 the sleep lasts 400 ms, and the check after it
        // ends the scrape. The pause follows each link, the last one included.
        std::this_thread::sleep_for(time_left(deadline, limits.pause));
        if (out_of_time()) return timed_out_outcome();
    }
    if (outcome.pages.empty()) {
        outcome.failure = "No content could be extracted from any website";
        return outcome;
    }
    apply_answer_budget(outcome.pages);
    return outcome;
}

core::Json web_search(core::Runtime& runtime, const WebSearchSettings& settings, const WebSearchLimits& limits,
                      const std::string& query, std::optional<uint64_t> max_results) {
    core::print_line("🔍 Generic Web Content Scraping: " + query);
    // White space alone counts as empty and is turned away before any request. The query itself is
    // passed on and echoed as it was given.
    if (clean_text(query).empty()) return failed_answer(query, "Search query cannot be empty");
    // The minimum is taken in 64 bits before the cast, so a huge value cannot be cut down to a
    // small one. Absent gives 3 and 20 gives 5; 0 stays 0, keeps no link and ends as "No relevant
    // URLs found".
    const std::size_t page_limit =
        static_cast<std::size_t>(std::min<uint64_t>(max_results.value_or(kDefaultPages), kMaxPages));

    const ScrapeOutcome outcome = wavelo_scrape(runtime, settings, limits, query, page_limit, limits.command);
    if (outcome.timed_out) {
        core::print_line("❌ Web scraping timed out after 45 seconds - preventing infinite loop");
        return failed_answer(query, "Web scraping timed out to prevent system hang");
    }
    if (outcome.failure) {
        core::print_line("❌ Web scraping failed: " + *outcome.failure);
        return failed_answer(query, *outcome.failure);
    }
    core::print_line("✅ Intelligent scraping successful: " + std::to_string(outcome.pages.size()) + " results");
    core::Json answer = core::Json::object();
    answer["success"] = true;
    answer["results"] = core::Json::array();
    for (const ScrapedPage& page : outcome.pages) answer["results"].push_back(page.to_json());
    answer["query"] = query;
    answer["total_results"] = outcome.pages.size();
    answer["error"] = nullptr;
    return answer;
}

core::Result<std::string> self_test(core::Runtime& runtime, const WebSearchSettings& settings,
                                    const WebSearchLimits& limits) {
    core::print_line("🧪 Testing intelligent web scraping with safety limits...");
    const ScrapeOutcome outcome = wavelo_scrape(runtime, settings, limits, settings.test_query, 2, limits.self_test);
    if (outcome.timed_out) return core::fail("Test timed out - infinite loop prevention working");
    if (outcome.failure) return core::fail("Test failed: " + *outcome.failure);
    if (outcome.pages.empty()) return core::fail("No results from test scraping");
    std::size_t points = 0;
    for (const ScrapedPage& page : outcome.pages) points += page.key_points.size();
    return "✅ Test successful: " + std::to_string(outcome.pages.size()) + " results, " + std::to_string(points) +
           " total key points, no infinite loops";
}

core::Json wavelo_web_search(platform::AppHandle app, const std::string& query, std::optional<uint64_t> max_results,
                             std::optional<bool> /*safe_search: read, and changes nothing*/) {
    // The settings are read from the environment on each call, so a changed variable takes effect
    // with the next search.
    return web_search(app.runtime(), WebSearchSettings::from_environment(), WebSearchLimits{}, query, max_results);
}

core::Result<std::string> test_wavelo_browser(platform::AppHandle app) {
    return self_test(app.runtime(), WebSearchSettings::from_environment(), WebSearchLimits{});
}

core::Json get_wavelo_status() {
    core::Json status = core::Json::object();
    status["ready"] = true;
    status["version"] = "3.0.0";
    status["description"] = "Safe, generic web scraping with infinite loop prevention";
    status["features"] = {"Timeout Protection", "Size Limits", "Generic Content Extraction", "Token Optimization"};
    status["approach"] = "Generic and adaptive for any topic";
    status["infinite_loop_prevention"] = true;
    // Fixed text that matches the defaults of page_bytes here and of command below. Neither is
    // computed from WebSearchLimits, so a changed limit needs a change here too.
    status["max_html_size"] = "500KB";
    status["max_total_timeout"] = "45s";
    status["token_optimized"] = true;
    return status;
}

}  // namespace handlers::web_search
