// Bing's image pages with the user's own web sign-in: the browsing window, image creation and
// image search. The pages are meant for browsers, so the requests imitate a desktop browser and
// the answers are read out of HTML with regular expressions. Nothing is stored.
//
// open_bing_images: opens the window "bing-images" (title "Bing Images") on
//   <base>/images?FORM=Z9LH with the shell's defaults; answers null. The window is the user's own
//   browsing: it gets no command bridge. A shell failure (the window exists) is the shell's text.
// generate_bing_images (prompt, authCookie, timeoutSeconds?, maxGenerateTimeSec?): creates images
//   and waits for them; answers {"images": [...], "request_id"}. Every request sends the cookie
//   "_U=<authCookie>". timeoutSeconds (absent or 0: 200) limits each request;
//   maxGenerateTimeSec (default 60) limits the polling, one second apart. Errors: the client's
//   text (transport, time-out, a cookie that cannot be a header value), "Failed to create image",
//   "No redirect location found", "The redirect location is not plain visible ASCII",
//   "No request ID found", "Failed to get results", "No images generated".
// search_bing_images (query, limit, page, filters?): one page of image search results, each
//   {"url", "title"}, advertising and tracking pictures left out. filters: {"transparent": bool,
//   "quality": "high" | "medium" | "low" | other}. Errors: "Failed to fetch images: <cause>".
//
// Settings (environment): DOZEZAVIV_BING_URL, the service's base address (default
// "https://www.bing.com"); DOZEZAVIV_BING_RESOURCE_URL, the resource host of the two placeholder
// pictures creation never answers (default "https://r.bing.com").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::bing {

inline constexpr std::string_view kBingWindowLabel = "bing-images";
inline constexpr std::string_view kBrowserIdentity =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

struct BingSettings {
    std::string base_url = "https://www.bing.com";
    std::string resource_url = "https://r.bing.com";
    // The length of one of the commands' seconds: the pause between polls, the units of
    // timeoutSeconds and maxGenerateTimeSec. Tests shorten it.
    std::chrono::milliseconds second{1000};
    std::chrono::milliseconds search_timeout{15000};
    // Pages are read into memory; a longer body is refused as it arrives.
    std::size_t max_body_bytes = std::size_t{8} * 1024 * 1024;

    static BingSettings from_environment();
    // The two placeholder pictures creation must never answer.
    std::vector<std::string> placeholders() const;
};

struct SearchFilters {
    bool transparent = false;
    std::string quality;

    // Both members are required; a missing or mistyped one is the reader's text.
    static core::Result<SearchFilters> from_json(const core::Json& json);
};

// The filter text behind the query: "", or " " and the words joined by spaces.
std::string filter_text(const std::optional<SearchFilters>& filters);

// Every byte but ASCII letters and digits as %XX.
std::string encode_search_query(std::string_view query);

// The results of one search page's body, by the rules above, at most `limit` of them.
core::Json parse_search_results(std::string_view body, uint32_t limit);

// The addresses of a creation result page, cut at "?w=", distinct, placeholders removed.
std::vector<std::string> result_images(std::string_view body, const std::vector<std::string>& placeholders);

core::Result<core::Json> generate_images(const BingSettings& settings, const std::string& prompt,
                                         const std::string& auth_cookie, std::optional<uint64_t> timeout_seconds,
                                         std::optional<uint64_t> max_generate_seconds);
core::Result<core::Json> search_images(const BingSettings& settings, const std::string& query, uint32_t limit,
                                       uint32_t page, const std::optional<SearchFilters>& filters);

// The commands.
core::Result<void> open_bing_images(platform::AppHandle app);
core::Result<core::Json> generate_bing_images(const std::string& prompt, const std::string& auth_cookie,
                                              std::optional<uint64_t> timeout_seconds,
                                              std::optional<uint64_t> max_generate_time_sec);
core::Result<core::Json> search_bing_images(const std::string& query, uint32_t limit, uint32_t page,
                                            std::optional<SearchFilters> filters);

}  // namespace handlers::bing
