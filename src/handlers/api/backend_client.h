// The one client of the maker's backend: every request to it goes to the base address of the
// setting DOZEZAVIV_BACKEND_URL (see service_settings.h) with the backend time-outs, carries the
// account header when there is an account key, and encodes its query through core::percent_encode.
// Any status is a reply: callers read the status and the body themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handlers/api/service_settings.h"
#include "net/http_types.h"

namespace handlers::api {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct BackendRequest {
    net::Method method = net::Method::get;
    std::string path;       // appended to the base address as it is: "/system"
    QueryParams query{};    // "?k=v&k2=v2", each key and value percent-encoded
    // Headers, in this order: Authorization "License <key>" when a key is given; `headers` as
    // given; Content-Type "application/json" when `json` is set.
    std::optional<std::string> account_key{};
    net::Headers headers{};
    bool json = false;
    std::optional<std::string> body{};  // sent byte for byte
    std::size_t max_body_bytes = net::kDefaultMaxBodyBytes;
    // Cancelling it ends the exchange at once (a long poll that its owner stops).
    core::CancelToken cancel{};
};

class BackendClient {
public:
    // The base address and time-outs of the settings of this moment.
    BackendClient();
    explicit BackendClient(const ServiceSettings& settings);
    // A base address (without a trailing "/") and time-outs of the caller's choosing.
    BackendClient(std::string base_url, net::Timeouts timeouts);

    const std::string& base_url() const { return base_url_; }
    const net::Timeouts& timeouts() const { return timeouts_; }

    // <base><path>?<encoded query>.
    std::string address_of(const BackendRequest& request) const;

    // One exchange over the project's HTTP client (it blocks the calling thread).
    net::HttpResult<net::Response> send(const BackendRequest& request) const;

private:
    std::string base_url_;
    net::Timeouts timeouts_;
};

}  // namespace handlers::api
