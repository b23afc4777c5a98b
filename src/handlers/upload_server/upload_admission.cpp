// The phone upload server's admission rules (origins, preflights, body limits).
#include "handlers/upload_server/upload_admission.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/text.h"
#include "handlers/upload_server/multipart_form.h"
#include "platform/asset_protocol.h"

namespace handlers::upload_server {

namespace {

// Decides from header values alone whether a request goes on; an empty optional means yes, an
// UploadRefusal carries the status and text to answer. Both checks test the origin first through
// is_admitted_upload_origin, and the first failing rule decides the answer. The POST check reuses
// multipart_boundary, so a request it passes has a boundary the form reader can use.
std::string lower(std::string_view text) { return core::ascii_lower(text); }
std::string_view trim(std::string_view text) { return core::trim_blanks(text); }

std::optional<std::uint64_t> decimal(std::string_view text) {
    text = trim(text);
    // The digit test refuses signs, inner blanks and lists such as "5, 5". A number beyond 64 bits
    // fails in from_chars, so 99999999999999999999 is answered as invalid (400), not as too large
    // (413).
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string upload_server_origin(std::string_view address, int port) {
    return "http://" + std::string(address) + ":" + std::to_string(port);
}

bool is_admitted_upload_origin(std::string_view origin, std::string_view own_origin) {
    if (origin.empty()) return false;
    // Whole strings are compared, case included, so the same address with another port is not
    // admitted.
    return origin == own_origin || origin == platform::kAssetOrigin;
}

std::optional<UploadRefusal> check_upload_post(const UploadRequestHeaders& headers, std::string_view own_origin) {
    // The count is tested first because front() on an empty vector is undefined.
    if (headers.origin.size() != 1 || !is_admitted_upload_origin(headers.origin.front(), own_origin)) {
        return UploadRefusal{403, "Origin not allowed"};
    }
    if (!headers.transfer_encoding.empty()) return UploadRefusal{400, "Transfer-Encoding is not accepted"};
    if (headers.content_length.empty()) return UploadRefusal{411, "Content-Length required"};
    const auto length = headers.content_length.size() == 1 ? decimal(headers.content_length.front()) : std::nullopt;
    if (!length) return UploadRefusal{400, "Invalid Content-Length"};
    if (*length > kUploadBodyLimit) return UploadRefusal{413, "Upload too large: at most 50000000 bytes"};
    if (headers.content_type.size() != 1 || !multipart_boundary(headers.content_type.front())) {
        return UploadRefusal{400, "Expected multipart/form-data"};
    }
    return std::nullopt;
}

std::optional<UploadRefusal> check_preflight(std::string_view origin, std::string_view request_method,
                                             std::string_view request_headers, std::string_view own_origin) {
    if (!is_admitted_upload_origin(origin, own_origin)) return UploadRefusal{403, "Origin not allowed"};
    const std::string_view method = trim(request_method);
    if (method != "POST" && method != "GET" && method != "OPTIONS") {
        return UploadRefusal{400, "Method not allowed"};
    }
    // An empty list makes one round with an empty name and passes. "Content-Type, X-A" passes its
    // first name and is refused at "x-a".
    std::size_t pos = 0;
    while (pos <= request_headers.size()) {
        const std::size_t comma = std::min(request_headers.find(',', pos), request_headers.size());
        const std::string name = lower(trim(request_headers.substr(pos, comma - pos)));
        if (!name.empty() && name != "content-type") return UploadRefusal{400, "Header not allowed: " + name};
        pos = comma + 1;
    }
    return std::nullopt;
}

}  // namespace handlers::upload_server
