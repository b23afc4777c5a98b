// The backend client over the project's HTTP client.
#include "handlers/api/backend_client.h"

#include "core/text.h"
#include "net/http_client.h"

namespace handlers::api {

BackendClient::BackendClient() : BackendClient(ServiceSettings::from_environment()) {}

BackendClient::BackendClient(const ServiceSettings& settings)
    : BackendClient(settings.backend_url, settings.backend_timeouts()) {}

BackendClient::BackendClient(std::string base_url, net::Timeouts timeouts)
    : base_url_(std::move(base_url)), timeouts_(timeouts) {}

std::string BackendClient::address_of(const BackendRequest& request) const {
    std::string url = base_url_ + request.path;
    for (std::size_t i = 0; i < request.query.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += core::percent_encode(request.query[i].first) + "=" + core::percent_encode(request.query[i].second);
    }
    return url;
}

net::HttpResult<net::Response> BackendClient::send(const BackendRequest& request) const {
    net::Request out;
    out.method = request.method;
    out.url = address_of(request);
    out.timeouts = timeouts_;
    if (request.account_key) out.headers.push_back({"Authorization", "License " + *request.account_key});
    out.headers.insert(out.headers.end(), request.headers.begin(), request.headers.end());
    if (request.json) out.headers.push_back({"Content-Type", "application/json"});
    out.body = request.body;
    out.max_body_bytes = request.max_body_bytes;
    out.cancel = request.cancel;
    return net::send(out);
}

}  // namespace handlers::api
