// Board part models: fetched from the part catalogue's host once, then served from the cache.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/whole_file.h"
#include "handlers/memory/memory_folders.h"
#include "handlers/memory/picture_search.h"
#include "net/address_check.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "net/redirect_policy.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxModelRedirects = 10;

// The last path segment as the parser gives it, with every byte other than an ASCII letter or
// digit, "-", "." or "_" written as "_"; "model" for an address without a path.
std::string model_name(const std::string& path) {
    if (path.empty()) return "model";
    std::string name = path.substr(path.rfind('/') + 1);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          byte == '-' || byte == '.' || byte == '_';
        if (!kept) c = '_';
    }
    return name;
}

// GETs the model. Redirects are followed hop by hop, each only to an http or https address whose
// every peer address is public (the address check), all within the one time limit.
core::Result<std::string> download_model(const PictureSearchSettings& settings, const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + settings.model_timeout;
    std::string current = url;
    for (int hop = 0;; ++hop) {
        net::Request request;
        request.url = current;
        request.headers = {{"User-Agent", settings.user_agent()}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        request.timeouts.total = std::max(left, std::chrono::milliseconds(1));
        request.max_body_bytes = settings.model_max_bytes;
        if (hop > 0) request.address_check = net::outside_address_check();
        auto reply = net::send(request);
        if (!reply) return core::fail(reply.error().cause);
        const auto location = reply->head.header("Location");
        if (net::is_followed_redirect(reply->status()) && location) {
            if (hop >= kMaxModelRedirects) return core::fail("Too many redirects");
            auto next = net::resolve_location(current, *location);
            if (!next || !net::origin_of(*next)) return core::fail("Redirect to an address that is not http or https");
            current = std::move(*next);
            continue;
        }
        if (!reply->success()) return core::fail("Model download failed (" + net::status_text(reply->status()) + ")");
        return std::move(reply->body);
    }
}

}  // namespace

core::Result<std::string> board_model(const std::string& url, platform::AppHandle app) {
    const auto origin = net::origin_of(url);
    const auto path = net::path_of(url);
    if (!origin || !path) return core::fail("Bad model address");
    const PictureSearchSettings settings = PictureSearchSettings::from_environment();
    if (origin->host != settings.part_catalogue_host) return core::fail("Only part catalogue models are kept here");
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("No app data folder");
    const fs::path folder = *data_dir / "board-models";
    const fs::path cached = folder / (short_digest(url) + "-" + model_name(*path));
    if (auto bytes = core::read_whole_file(cached); bytes) return core::base64_encode(std::string_view(*bytes));

    auto body = download_model(settings, url);
    if (!body) return core::fail(body.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Written whole under a temporary name and renamed, so a torn write is never served; a
    // failure only means the next call downloads again.
    if (!ec) (void)core::write_file_atomic(cached, std::string_view(*body));
    return core::base64_encode(std::string_view(*body));
}

}  // namespace handlers::memory
