// What the account-service tests share: a fake backend on 127.0.0.1 that the backend address
// setting points to, the application driven as a page drives it, and small helpers to read what
// the backend received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "handlers/api/service_settings.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace api_test {

// The value of the header `name` (lower case) as received, or nothing when it was not sent.
inline std::optional<std::string> header_of(const testkit::RecordedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

// A loopback port that nothing listens on.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class BackendTest : public ::testing::Test {
protected:
    // The one request the backend received (fails the test when there is not exactly one).
    testkit::RecordedRequest only_request() {
        const std::vector<testkit::RecordedRequest> received = backend_.requests();
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? testkit::RecordedRequest{} : received.front();
    }

    testkit::FakeHttpServer backend_;
    testkit::ScopedEnv backend_url_{std::string(handlers::api::kBackendUrlVariable), backend_.base_url()};
    testkit::TestApp app_;
};

}  // namespace api_test
