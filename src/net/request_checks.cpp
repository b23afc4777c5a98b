// The checks a request passes before it is handed to the transfer thread. A header name that is
// not a token is never quoted in a failure text: it may be a whole header line, secret included.
#include "net/request_checks.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>

#include <curl/curl.h>


namespace net::detail {
namespace {

// libcurl refuses to build a request head over 1 MB, and says only "Out of memory"; requests whose
// address and headers come near it are refused up front with a clear text.
constexpr std::size_t kMaxRequestHeadBytes = 512 * 1024;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); });
}

// A value may hold any byte but those that would end the header line or the C string under it.
bool is_valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Failure make_failure(FailureKind kind, std::string cause, int status) {
    return Failure{kind, std::move(cause), status, false};
}

std::string trim_blanks(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Checks what libcurl would otherwise send as given, and answers the address as libcurl reads it.
HttpResult<std::string> checked_url(const Request& request) {
    if (request.url.find('\0') != std::string::npos) {
        return std::unexpected(make_failure(FailureKind::invalid_request, "Invalid URL: it holds a NUL byte"));
    }
    UrlHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK) {
        return std::unexpected(
            make_failure(FailureKind::invalid_request, std::string("Invalid URL: ") + curl_url_strerror(parsed)));
    }
    char* scheme = nullptr;
    char* text = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    const std::string scheme_text = scheme ? lower(scheme) : std::string();
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") {
        return std::unexpected(make_failure(FailureKind::invalid_request, "Unsupported URL scheme: " + scheme_text));
    }
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        // The address is not quoted: its path or query may hold a key.
        return std::unexpected(make_failure(FailureKind::invalid_request, "Invalid URL: it cannot be read back"));
    }
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<Failure> check_headers(const Request& request) {
    std::size_t head_bytes = request.url.size();
    for (const Header& header : request.headers) head_bytes += header.name.size() + header.value.size() + 4;
    if (head_bytes > kMaxRequestHeadBytes) {
        return make_failure(FailureKind::invalid_request, "The request's address and headers are larger than " +
                                                              std::to_string(kMaxRequestHeadBytes) + " bytes");
    }
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
        const Header& header = request.headers[i];
        // A name that is not a token may be a whole header line, secret included: it is not quoted.
        if (!is_valid_header_name(header.name)) {
            return make_failure(FailureKind::invalid_request,
                                "Invalid header name (header " + std::to_string(i + 1) + " of the request)");
        }
        if (!is_valid_header_value(header.value)) {
            return make_failure(FailureKind::invalid_request, "Invalid header value for " + header.name);
        }
    }
    return std::nullopt;
}

}  // namespace net::detail
