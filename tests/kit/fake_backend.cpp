// The fake backend and its helpers (see fake_backend.h).
#include "kit/fake_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace testkit {

std::optional<std::string> header_of(const RecordedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

int closed_port() {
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

FakeBackend::FakeBackend() : url_(kBackendUrlVariable, server_.base_url()) {}

RecordedRequest BackendTest::only_request() {
    const std::vector<RecordedRequest> received = backend_.requests();
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? RecordedRequest{} : received.front();
}

}  // namespace testkit
