// The open image search: Commons and Openverse at once, merged.
#include "handlers/memory/picture_search.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "db/field_text.h"
#include "net/http_async.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace {

// Asks two picture services the same question and merges their answers into one JSON reply.
// image_search builds both query strings, starts both requests before waiting for either, and
// parses each reply with answer_json. commons_pictures and openverse_pictures then turn two
// differently shaped documents into the common Picture form, reading them through at_path and its
// helpers so that an absent member becomes an empty value and not an exception. The merged list is
// cut to the limit, stripped of repeated addresses and written out by picture_json. Settings are
// read from the environment on each search.
struct Picture {
    std::string title;
    std::string image_url;
    std::string source_url;
    std::string source;
    std::optional<std::uint64_t> width;
    std::optional<std::uint64_t> height;
    std::optional<std::string> license;
};

core::Json picture_json(const Picture& p) {
    // Unknown sizes are written as null, so the keys are present in every picture whatever the
    // service supplied.
    const auto size = [](const std::optional<std::uint64_t>& v) { return v ? core::Json(*v) : core::Json(nullptr); };
    return core::Json{{"title", p.title},          {"imageUrl", p.image_url},
                      {"sourceUrl", p.source_url}, {"source", p.source},
                      {"width", size(p.width)},    {"height", size(p.height)},
                      {"license", p.license ? core::Json(*p.license) : core::Json(nullptr)}};
}

// The member at a path of object keys and array positions; null when any step is missing.
const core::Json* at_path(const core::Json& root, std::initializer_list<std::string_view> steps) {
    // The result points into root and is valid only while that document lives and is not changed.
    const core::Json* at = &root;
    for (const std::string_view step : steps) {
        // The value reached decides how a step is read: in an object "0" is an ordinary key, in an
        // array it is the first element. No other array position is supported. For {"imageinfo",
        // "0"} the first step is a key lookup and the second takes the front of the list.
        if (at->is_object()) {
            const auto found = at->find(std::string(step));
            if (found == at->end()) return nullptr;
            at = &*found;
        } else if (at->is_array() && step == "0") {
            if (at->empty()) return nullptr;
            at = &(*at)[0];
        } else {
            return nullptr;
        }
    }
    return at;
}

std::optional<std::string> text_at(const core::Json& root, std::initializer_list<std::string_view> steps) {
    const core::Json* at = at_path(root, steps);
    // A member of another type, such as a number or null, counts as absent; get would throw on it.
    if (at == nullptr || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

std::optional<std::uint64_t> unsigned_at(const core::Json& root, std::string_view key) {
    const core::Json* at = at_path(root, {key});
    return at == nullptr ? std::nullopt : core::json_as_u64(*at);
}

// A Commons file title as a readable title: no "File:" prefix, no extension, blanks for "_".
std::string commons_title(std::string title) {
    while (title.starts_with("File:")) title.erase(0, 5);
    // Only the last dot ends the name: "File:Red_fox.v2.jpg" becomes "Red_fox.v2" here and "Red
    // fox.v2" after the replacement.
    if (const auto dot = title.rfind('.'); dot != std::string::npos) title.resize(dot);
    std::ranges::replace(title, '_', ' ');
    return title;
}

std::uint64_t commons_page_index(const core::Json& page) {
    // A page without a usable index gets the largest value and so sorts behind the ranked ones.
    return unsigned_at(page, "index").value_or(std::numeric_limits<std::uint64_t>::max());
}

std::vector<Picture> commons_pictures(const core::Json& answer, std::size_t limit) {
    std::vector<Picture> out;
    const core::Json* pages = at_path(answer, {"query", "pages"});
    if (pages == nullptr || !pages->is_object()) return out;
    std::vector<const core::Json*> ordered;
    // The pages are members of an object, whose order says nothing about search rank, so pointers
    // to them are collected and sorted by index. Pages with equal indexes keep the order they were
    // met in.
    for (const auto& page : *pages) ordered.push_back(&page);
    std::ranges::stable_sort(ordered, {}, [](const core::Json* page) { return commons_page_index(*page); });
    for (const core::Json* page : ordered) {
        // The limit counts accepted pictures, not examined pages, so a page skipped below costs no
        // place.
        if (out.size() >= limit) break;
        const core::Json* info = at_path(*page, {"imageinfo", "0"});
        if (info == nullptr || !info->is_object()) continue;
        // The scaled image is preferred when it is offered. If "thumburl" is present but is not
        // text, the page is skipped and "url" is not tried.
        const auto image_url = text_at(*info, {info->contains("thumburl") ? "thumburl" : "url"});
        if (!image_url) continue;
        // Width and height follow the same preference, so that they describe the scaled image when
        // that is the one linked.
        const auto width = unsigned_at(*info, info->contains("thumbwidth") ? "thumbwidth" : "width");
        const auto height = unsigned_at(*info, info->contains("thumbheight") ? "thumbheight" : "height");
        // An unknown size is refused like a small one, and is tested first because the comparisons
        // read the values. 300 by 200 passes; 299 by 200 does not.
        if (!width || !height || *width < 300 || *height < 200) continue;
        out.push_back(Picture{commons_title(text_at(*page, {"title"}).value_or("")), *image_url,
                              text_at(*info, {"descriptionurl"}).value_or(""), "Wikimedia Commons", width, height,
                              text_at(*info, {"extmetadata", "LicenseShortName", "value"})});
    }
    return out;
}

std::string ascii_upper(std::string text) {
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Unlike the Commons reader this applies neither a size minimum nor a limit: pictures of unknown
// size are kept with empty dimensions, and image_search does the cutting. Only an item without an
// image address is dropped.
std::vector<Picture> openverse_pictures(const core::Json& answer) {
    std::vector<Picture> out;
    const core::Json* results = at_path(answer, {"results"});
    if (results == nullptr || !results->is_array()) return out;
    for (const core::Json& item : *results) {
        const auto image_url = text_at(item, {"url"});
        if (!image_url) continue;
        // A code such as "by-sa" is shown as "CC BY-SA"; without a code the licence stays empty.
        const auto code = text_at(item, {"license"});
        out.push_back(Picture{text_at(item, {"title"}).value_or(""), *image_url,
                              text_at(item, {"foreign_landing_url"}).value_or(""),
                              "Openverse · " + text_at(item, {"source"}).value_or(""), unsigned_at(item, "width"),
                              unsigned_at(item, "height"),
                              code ? std::optional<std::string>("CC " + ascii_upper(*code)) : std::nullopt});
    }
    return out;
}

std::string query_string(std::initializer_list<std::pair<std::string_view, std::string>> parameters) {
    std::string out;
    for (const auto& [key, value] : parameters) {
        // The empty output marks the first parameter, giving "?q=...&page_size=8". The address
        // this is appended to must therefore carry no query of its own.
        out += out.empty() ? "?" : "&";
        out += core::percent_encode(key) + "=" + core::percent_encode(value);
    }
    return out;
}

net::Request search_request(const PictureSearchSettings& settings, std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", settings.user_agent()}};
    request.timeouts.total = settings.search_timeout;
    request.max_body_bytes = settings.search_max_bytes;
    return request;
}

// The reply's JSON whatever its status, or the failure text.
core::Result<core::Json> answer_json(net::HttpResult<net::Response> reply) {
    if (!reply) return core::fail(reply.error().cause);
    // An error page that is not JSON fails here and counts as a failed service. An error sent as
    // JSON parses, counts as an answer, and simply yields no pictures.
    return core::parse_json(reply->body);
}

}  // namespace

PictureSearchSettings PictureSearchSettings::from_environment() {
    // Starts from the member defaults, and each line below offers the current value as the
    // fallback. The two timeouts are not read from the environment and keep their defaults.
    PictureSearchSettings s;
    namespace set = core::settings;
    s.commons_url = set::text("DOZEZAVIV_COMMONS_API_URL", s.commons_url);
    s.openverse_url = set::text("DOZEZAVIV_OPENVERSE_API_URL", s.openverse_url);
    s.contact_url = set::text("DOZEZAVIV_PICTURE_SEARCH_CONTACT", s.contact_url);
    s.support_mailbox = set::text("DOZEZAVIV_PICTURE_SEARCH_MAILBOX", s.support_mailbox);
    // The bounds run from 1 byte to 1 GiB; the model limit below may go up to 4 GiB.
    s.search_max_bytes = set::whole_number("DOZEZAVIV_PICTURE_SEARCH_MAX_BYTES", s.search_max_bytes, 1, 1ULL << 30);
    // Lowered because host names are compared without regard to case.
    s.part_catalogue_host = core::ascii_lower(set::text("DOZEZAVIV_PART_CATALOGUE_HOST", s.part_catalogue_host));
    s.model_max_bytes = set::whole_number("DOZEZAVIV_BOARD_MODEL_MAX_BYTES", s.model_max_bytes, 1, 1ULL << 32);
    return s;
}

std::string PictureSearchSettings::user_agent() const {
    return "DozezaViv/1.0 (" + contact_url + "; " + support_mailbox + ") picture search";
}

core::Result<core::Json> image_search(const std::string& query, const std::optional<std::uint64_t>& max_results,
                                      platform::AppHandle app) {
    const std::string words(db::trim_white_space(query));
    if (words.empty()) return core::fail("Empty search");
    // Absent gives 8, 0 is raised to 1 and 50 is cut to 20. Clamping is done in 64 bits, before
    // the conversion to size_t, so a huge request cannot wrap to a small number.
    const std::size_t limit = std::clamp<std::uint64_t>(max_results.value_or(8), 1, 20);
    const PictureSearchSettings settings = PictureSearchSettings::from_environment();

    // Twice the limit is requested because commons_pictures drops pages that are too small or
    // incomplete: 8 asks for 16, and the largest limit, 20, for 40. The "iiurlwidth" entry is what
    // makes the service add the scaled address and size that the reader prefers.
    const std::string commons_query = query_string({{"action", "query"},
                                                    {"format", "json"},
                                                    {"generator", "search"},
                                                    {"gsrsearch", words + " filetype:bitmap|drawing"},
                                                    {"gsrnamespace", "6"},
                                                    {"gsrlimit", std::to_string(std::min<std::size_t>(limit * 2, 40))},
                                                    {"prop", "imageinfo"},
                                                    {"iiprop", "url|size|extmetadata"},
                                                    {"iiurlwidth", "1280"}});
    const std::string openverse_query =
        query_string({{"q", words}, {"page_size", std::to_string(limit)}, {"mature", "false"}});
    // Both requests are under way before the first get below, so the wait is about that of the
    // slower service and not the sum of the two.
    auto commons_task = net::send_async(app.runtime(), search_request(settings, settings.commons_url + commons_query));
    auto openverse_task =
        net::send_async(app.runtime(), search_request(settings, settings.openverse_url + openverse_query));
    const core::Result<core::Json> commons = answer_json(commons_task.get());
    const core::Result<core::Json> openverse = answer_json(openverse_task.get());

    std::vector<Picture> candidates;
    // Commons goes in first, which gives it priority in both the cut and the removal of repeats.
    // With a limit of 8 and 5 Commons pictures, Openverse fills at most 3 places.
    if (commons) candidates = commons_pictures(*commons, limit);
    if (openverse) std::ranges::move(openverse_pictures(*openverse), std::back_inserter(candidates));
    core::Json images = core::Json::array();
    std::set<std::string> seen;
    for (const Picture& picture : candidates) {
        if (images.size() >= limit) break;
        // insert reports false for an address already met, so the earlier picture stays. Addresses
        // are compared as exact text.
        if (!seen.insert(picture.image_url).second) continue;
        images.push_back(picture_json(picture));
    }
    // Even this is returned as a successful result, so a caller must look at "method" or "error";
    // only a blank query gives a failed one. When just one service fails, the reply below still
    // has a null error.
    if (!commons && !openverse) {
        return core::Json{{"images", core::Json::array()},
                          {"method", "error"},
                          {"error", "Picture search is unreachable (" + commons.error() + "; " + openverse.error() + ")"}};
    }
    return core::Json{{"images", std::move(images)}, {"method", "commons+openverse"}, {"error", nullptr}};
}

}  // namespace handlers::memory
