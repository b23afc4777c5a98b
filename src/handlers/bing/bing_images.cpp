// Bing image creation and search (see bing_images.h).
#include "handlers/bing/bing_images.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/json_args.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::bing {
namespace {

constexpr uint64_t kDefaultTimeoutSeconds = 200;
constexpr uint64_t kDefaultGenerateSeconds = 60;

std::string lower(std::string_view text) { return core::ascii_lower(text); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

net::Headers creation_headers(const std::string& auth_cookie) {
    return {
        {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8"},
        {"accept-language", "en-US,en;q=0.9"},
        {"content-type", "application/x-www-form-urlencoded"},
        {"user-agent", std::string(kBrowserIdentity)},
        {"cookie", "_U=" + auth_cookie},
    };
}

// Plain visible ASCII, as a header value must be to be read as text.
bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// The digits after the first `key` up to the next "&" (or the end), as a number.
std::optional<uint64_t> number_after(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + key.size());
    rest = rest.substr(0, std::min(rest.find('&'), rest.size()));
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
    return value;
}

bool passes_picture_rules(const std::string& address) {
    if (!address.starts_with("http") || address.find("data:") != std::string::npos) return false;
    const std::string low = lower(address);
    constexpr std::array<std::string_view, 5> kEndings{".jpg", ".jpeg", ".png", ".webp", ".gif"};
    if (std::ranges::none_of(kEndings, [&](std::string_view end) { return low.ends_with(end); })) return false;
    constexpr std::array<std::string_view, 16> kRefused{
        "doubleclick", "ad.doubleclick", "google.com/ads", "tracking",     "analytics", "pixel.",
        "1x1",         "blank.",         "transparent",    "placeholder",  "spacer",    "banner",
        "advertisement", "thumb.",       "icon.",          "button."};
    if (std::ranges::any_of(kRefused, [&](std::string_view word) { return low.find(word) != std::string::npos; })) {
        return false;
    }
    if (low.find("width=") != std::string::npos && low.find("height=") != std::string::npos) {
        const std::optional<uint64_t> width = number_after(low, "width=");
        const std::optional<uint64_t> height = number_after(low, "height=");
        if (width && height && (*width < 100 || *height < 100)) return false;
    }
    return true;
}

}  // namespace

BingSettings BingSettings::from_environment() {
    BingSettings out;
    out.base_url = core::settings::address("DOZEZAVIV_BING_URL", out.base_url);
    out.resource_url = core::settings::address("DOZEZAVIV_BING_RESOURCE_URL", out.resource_url);
    return out;
}

std::vector<std::string> BingSettings::placeholders() const {
    return {resource_url + "/rp/in-2zU3AJUdkgFe7ZKv19yPBHVs.png", resource_url + "/rp/TX9QuO3WzcCJz1uaaSwQAz39Kb0.jpg"};
}

core::Result<SearchFilters> SearchFilters::from_json(const core::Json& json) {
    core::RecordReader reader(json, "SearchFilters");
    SearchFilters out;
    reader.field("transparent", out.transparent).field("quality", out.quality);
    return reader.finish(std::move(out));
}

std::string filter_text(const std::optional<SearchFilters>& filters) {
    std::vector<std::string_view> words;
    if (filters) {
        if (filters->transparent) words.emplace_back("imgt:png");
        if (filters->quality == "high") words.emplace_back("qft:+filterui:imagesize-large");
        if (filters->quality == "medium") words.emplace_back("qft:+filterui:imagesize-medium");
        if (filters->quality == "low") words.emplace_back("qft:+filterui:imagesize-small");
    }
    std::string text;
    for (const std::string_view word : words) text += " " + std::string(word);
    return text;
}

std::string encode_search_query(std::string_view query) {
    std::string out;
    for (const unsigned char c : query) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

core::Json parse_search_results(std::string_view body, uint32_t limit) {
    static const RE2 kPattern("murl&quot;:&quot;(.*?)&quot;.*?t&quot;:&quot;(.*?)&quot;");
    core::Json results = core::Json::array();
    std::unordered_set<std::string> seen;
    re2::StringPiece input(body.data(), body.size());
    std::string murl;
    std::string title;
    while (results.size() < limit && RE2::FindAndConsume(&input, kPattern, &murl, &title)) {
        std::string address = murl;
        replace_all(address, "&amp;", "&");
        if (!seen.insert(address).second) continue;
        if (!passes_picture_rules(address)) continue;
        results.push_back(core::Json{{"url", address}, {"title", title}});
    }
    return results;
}

std::vector<std::string> result_images(std::string_view body, const std::vector<std::string>& placeholders) {
    static const RE2 kSource("src=\"([^\"]+)\"");
    std::set<std::string> found;
    re2::StringPiece input(body.data(), body.size());
    std::string source;
    while (RE2::FindAndConsume(&input, kSource, &source)) {
        found.insert(source.substr(0, source.find("?w=")));
    }
    for (const std::string& placeholder : placeholders) found.erase(placeholder);
    return {found.begin(), found.end()};
}

core::Result<core::Json> generate_images(const BingSettings& settings, const std::string& prompt,
                                         const std::string& auth_cookie, std::optional<uint64_t> timeout_seconds,
                                         std::optional<uint64_t> max_generate_seconds) {
    // 0 is the default of 200, never "no limit".
    const uint64_t limit_seconds =
        timeout_seconds.value_or(0) == 0 ? kDefaultTimeoutSeconds : std::min<uint64_t>(*timeout_seconds, 1'000'000);
    const net::Headers headers = creation_headers(auth_cookie);
    const std::string encoded = core::percent_encode(prompt);

    auto request = [&](net::Method method, std::string url, std::optional<std::string> body) {
        net::Request out;
        out.method = method;
        out.url = std::move(url);
        out.headers = headers;
        out.body = std::move(body);
        out.timeouts.total = settings.second * static_cast<int64_t>(limit_seconds);
        out.max_body_bytes = settings.max_body_bytes;
        return net::send(out);
    };

    const std::string create = settings.base_url + "/images/create?q=" + encoded;
    net::HttpResult<net::Response> created =
        request(net::Method::post, create + "&rt=4&FORM=GUH2CR", "q=" + encoded + "&qs=ds");
    if (!created) return core::fail(created.error().cause);
    if (created->status() != 302) {
        created = request(net::Method::post, create + "&rt=3&FORM=GUH2CR", std::nullopt);
        if (!created) return core::fail(created.error().cause);
        if (created->status() != 302) return core::fail("Failed to create image");
    }

    const std::optional<std::string_view> location_header = created->head.header("location");
    if (!location_header) return core::fail("No redirect location found");
    if (!visible_ascii(*location_header)) return core::fail("The redirect location is not plain visible ASCII");
    std::string location(*location_header);
    replace_all(location, "&nfy=1", "");
    const size_t id_at = location.rfind("id=");
    if (id_at == std::string::npos) return core::fail("No request ID found");
    const std::string request_id = location.substr(id_at + 3);

    if (net::HttpResult<net::Response> landing = request(net::Method::get, settings.base_url + location, std::nullopt);
        !landing) {
        return core::fail(landing.error().cause);
    }

    const std::string results_url =
        settings.base_url + "/images/create/async/results/" + request_id + "?q=" + encoded;
    const uint64_t max_seconds = max_generate_seconds.value_or(kDefaultGenerateSeconds);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> placeholders = settings.placeholders();
    while (static_cast<uint64_t>((std::chrono::steady_clock::now() - start) / settings.second) < max_seconds) {
        net::HttpResult<net::Response> polled = request(net::Method::get, results_url, std::nullopt);
        if (!polled) return core::fail(polled.error().cause);
        if (polled->status() != 200) return core::fail("Failed to get results");
        const std::string body = net::body_text(*polled);
        if (!body.empty() && body.find("errorMessage") == std::string::npos) {
            std::vector<std::string> images = result_images(body, placeholders);
            if (!images.empty()) return core::Json{{"images", images}, {"request_id", request_id}};
        }
        std::this_thread::sleep_for(settings.second);
    }
    return core::fail("No images generated");
}

core::Result<core::Json> search_images(const BingSettings& settings, const std::string& query, uint32_t limit,
                                       uint32_t page, const std::optional<SearchFilters>& filters) {
    // The product of two 32-bit numbers always fits in 64 bits.
    const uint64_t first = uint64_t{page} * uint64_t{limit};
    const std::string address = settings.base_url + "/images/async?q=" + encode_search_query(query) +
                                filter_text(filters) + "&first=" + std::to_string(first) +
                                "&count=" + std::to_string(limit) + "&tsc=ImageHoverTitle&datsrc=I";
    core::print_line("Fetching images from: " + address);

    net::Request request;
    // The filter words' spaces, as a browser would send them.
    request.url = address;
    replace_all(request.url, " ", "%20");
    request.headers = {
        {"User-Agent", std::string(kBrowserIdentity)},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.5"},
    };
    request.timeouts.total = settings.search_timeout;
    request.max_body_bytes = settings.max_body_bytes;
    const net::HttpResult<net::Response> response = net::send(request);
    if (!response) {
        if (response.error().kind == net::FailureKind::body) return core::fail(response.error().cause);
        return core::fail("Failed to fetch images: " + response.error().cause);
    }
    core::Json results = parse_search_results(net::body_text(*response), limit);
    core::print_line("Found " + std::to_string(results.size()) + " results");
    return results;
}

core::Result<void> open_bing_images(platform::AppHandle app) {
    const BingSettings settings = BingSettings::from_environment();
    platform::WindowOptions options;
    options.url = settings.base_url + "/images?FORM=Z9LH";
    options.title = "Bing Images";
    return app.shell().create_window(std::string(kBingWindowLabel), options);
}

core::Result<core::Json> generate_bing_images(const std::string& prompt, const std::string& auth_cookie,
                                              std::optional<uint64_t> timeout_seconds,
                                              std::optional<uint64_t> max_generate_time_sec) {
    return generate_images(BingSettings::from_environment(), prompt, auth_cookie, timeout_seconds,
                           max_generate_time_sec);
}

core::Result<core::Json> search_bing_images(const std::string& query, uint32_t limit, uint32_t page,
                                            std::optional<SearchFilters> filters) {
    return search_images(BingSettings::from_environment(), query, limit, page, filters);
}

}  // namespace handlers::bing
