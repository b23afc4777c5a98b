// Redirect rules. Addresses are read with libcurl's URL parser, the same one that sends them.
#include "net/redirect_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace net {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Copies the part into a std::string and releases libcurl's own allocation, so callers have
// nothing to free. A part that the address lacks comes back as none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Searched for inside lowered names, so each word added here must be lower case.
constexpr std::array<std::string_view, 9> kCredentialWords = {"auth",     "key",    "token",      "secret",   "session",
                                                              "password", "cookie", "credential", "signature"};

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    // libcurl wants a NUL-terminated string, which a string_view does not promise.
    const std::string text(url);
    // With no flags set, an address without a scheme is refused rather than guessed at.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    const auto host = url_part(handle.get(), CURLUPART_HOST);
    // The flag fills in the scheme's port when none is written, so an https address without a port
    // and the same one with ":443" give equal origins.
    const auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    Origin origin{lower(*scheme), lower(*host), 0};
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    try {
        origin.port = std::stoi(*port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return origin;
}

std::optional<std::string> path_of(std::string_view url) {
    // Applies the http and https rule; the address is then parsed again because origin_of keeps no
    // handle.
    if (!origin_of(url)) return std::nullopt;
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return url_part(handle.get(), CURLUPART_PATH);
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string base_text(base);
    const std::string location_text(location);
    // The base must be set first, since the second call resolves against it: with a base path of
    // "/a/b", the location "c" gives "/a/c".
    if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a URL on a handle that holds one resolves it as a relative reference.
    if (curl_url_set(handle.get(), CURLUPART_URL, location_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // A result may have a scheme other than http or https, because the flag above admits those;
    // origin_of answers none for them.
    return url_part(handle.get(), CURLUPART_URL);
}

bool is_credential_header(std::string_view name, const std::vector<std::string>& extra) {
    const std::string lowered = lower(name);
    if (lowered == "authorization" || lowered == "proxy-authorization" || lowered == "cookie") return true;
    for (const std::string_view word : kCredentialWords) {
        // A match anywhere in the name counts: "X-Api-Key" is caught by "key", and a harmless
        // "Author" by "auth" as well. The rule prefers dropping too much to leaking a secret.
        if (lowered.find(word) != std::string::npos) return true;
    }
    // Extra names must match whole, unlike the words above.
    return std::ranges::any_of(extra, [&](const std::string& e) { return equal_ignoring_case(e, name); });
}

// Other 3xx statuses, such as 300 and 304, are not followed. redirect_step does not repeat this
// test and would keep method and body for them.
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectStep redirect_step(int status, Method method, const Headers& headers, std::string_view from,
                           std::string_view to, const std::vector<std::string>& extra_credentials) {
    RedirectStep step{method, true, {}};
    // A POST answered with 302 becomes a GET without a body, while a PUT answered with 302 keeps
    // both. A DELETE answered with 303 becomes a GET; HEAD stays HEAD.
    if ((status == 303 && method != Method::head) || ((status == 301 || status == 302) && method == Method::post)) {
        step.method = Method::get;
        step.keeps_body = false;
    }
    const auto from_origin = origin_of(from);
    const auto to_origin = origin_of(to);
    // An address that cannot be read counts as another origin, so doubt drops the credentials. A
    // hop from https to http on one host also differs, by scheme.
    const bool same_origin = from_origin && to_origin && *from_origin == *to_origin;
    for (const Header& header : headers) {
        if (!same_origin && is_credential_header(header.name, extra_credentials)) continue;
        // These two describe a body that is no longer sent; a Content-Length left in place would
        // make the server wait for bytes that never come.
        if (!step.keeps_body &&
            (equal_ignoring_case(header.name, "content-type") || equal_ignoring_case(header.name, "content-length"))) {
            continue;
        }
        // Headers that pass are copied in their original order, duplicates included.
        step.headers.push_back(header);
    }
    return step;
}

}  // namespace net
