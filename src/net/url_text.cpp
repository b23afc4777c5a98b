// Addresses for failure texts: the parts that name the place, none of the parts that carry secrets.
#include "net/url_text.h"

#include <memory>
#include <new>

#include <curl/curl.h>

namespace net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part, or empty when the address has none.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::string url_for_text(std::string_view url) {
    constexpr std::string_view kUnreadable = "an unreadable address";
    if (url.find('\0') != std::string_view::npos) return std::string(kUnreadable);
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::string(kUnreadable);
    }
    std::string out = part(parsed.get(), CURLUPART_SCHEME) + "://" + part(parsed.get(), CURLUPART_HOST);
    if (const std::string port = part(parsed.get(), CURLUPART_PORT); !port.empty()) out += ":" + port;
    const std::string path = part(parsed.get(), CURLUPART_PATH);
    return out + (path.empty() ? "/" : path);
}

}  // namespace net
